// CFileLog: the log written to one file with a size cap, and the process-wide
// log pointer g_pFileLog.
#ifndef COMMON_FILE_LOG_H_
#define COMMON_FILE_LOG_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/base_log.h"
#include "common/shared_pointer_slot.h"
#include "platform/file_system.h"

class CFileLog : public CBaseLog {
 public:
  CFileLog() = default;
  ~CFileLog() override;

  bool IsOpen() override { return open_.load(std::memory_order_acquire); }
  bool Open(bool append) override;
  bool Close() override;
  bool Write(std::string_view text) override;
  bool Flush() override;

  // Closes the file, takes the path and options, and restarts the file.
  bool Create(const std::string& path, uint32_t threshold, bool timestamps, bool line_counter,
              bool append_at_first_open, bool close_after_write, bool utf16_output);
  // Truncates and reopens the file; the byte count starts again at 0.
  bool Restart();

  // Bytes after which the file is restarted; 0 means no cap.
  std::atomic<uint64_t> size_cap{0};

 private:
  bool WritePiece(std::string_view text, bool is_note);

  bool append_at_first_open_ = false;
  bool close_after_write_ = false;
  bool utf16_output_ = false;
  std::string path_;
  uint64_t bytes_written_ = 0;
  std::optional<platform::File> file_;
  std::atomic<bool> open_{false};  // mirrors file_ for the lock-free open test
};

using SharedLogPointer = SharedPointerSlot<CFileLog>;

// The process-wide log: created and deleted by the engine, null outside that
// span. Writers copy the pointer with a reference, so a log deleted by the
// engine is never freed under a call that is still writing.
extern SharedLogPointer g_pFileLog;

// Printf on g_pFileLog; writes nothing and returns false while it is null.
bool LogPrintf(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A problem the administrator must learn of whatever the log's threshold: an
// error line in the log and an error entry in the system log.
void ReportProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // COMMON_FILE_LOG_H_
