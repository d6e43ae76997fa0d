// CBaseLog: the level threshold, line options, lock and line formatting every log shares.
#ifndef COMMON_BASE_LOG_H_
#define COMMON_BASE_LOG_H_

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "platform/critical_section.h"

// Levels and thresholds in use.
constexpr uint32_t LOG_INFO = 400;
constexpr uint32_t LOG_ERROR = 1000;
constexpr uint32_t LOG_OFF = 999999;

class CBaseLog {
 public:
  CBaseLog() = default;
  virtual ~CBaseLog() = default;
  CBaseLog(const CBaseLog&) = delete;
  CBaseLog& operator=(const CBaseLog&) = delete;

  virtual bool IsOpen() = 0;
  virtual bool Open(bool append) = 0;
  virtual bool Close() = 0;
  // Writes one piece of UTF-8 text.
  virtual bool Write(std::string_view text) = 0;
  virtual bool Flush() = 0;

  // Writes one line when `level` is at least the threshold and the log is open.
  bool Printf(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool VPrintf(uint32_t level, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));

  void SetLevel(uint32_t threshold) { threshold_.store(threshold, std::memory_order_relaxed); }
  uint32_t GetLevel() const { return threshold_.load(std::memory_order_relaxed); }
  bool ResetLineCounter();

 protected:
  std::atomic<uint32_t> threshold_{1000};
  bool timestamps_ = false;
  bool line_counter_on_ = false;
  platform::CriticalSection lock_;
  uint32_t line_counter_ = 0;
};

#endif  // COMMON_BASE_LOG_H_
