// CapturedLog: the process's log written to a file of the test's own while it lives.
#ifndef TESTING_CAPTURED_LOG_H_
#define TESTING_CAPTURED_LOG_H_

#include <memory>
#include <string>

#include "common/file_log.h"
#include "platform/file_system.h"
#include "testing/test_folder.h"

class CapturedLog {
 public:
  CapturedLog() {
    auto log = std::make_shared<CFileLog>();
    log->Create(folder_ / "test.log", 0, false, false, false, false, false);
    g_pFileLog.store(log);
  }
  ~CapturedLog() { g_pFileLog.store(nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // What was written so far.
  std::string Text() const {
    platform::Result<std::string> text = platform::ReadWholeFile(folder_ / "test.log");
    return text.ok() ? std::move(text).value() : std::string();
  }

 private:
  TestFolder folder_;
};

#endif  // TESTING_CAPTURED_LOG_H_
