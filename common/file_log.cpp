// CFileLog: capped, restartable log file.
#include "common/file_log.h"

#include <cinttypes>
#include <cstdio>

#include "common/auto_cs_lock.h"
#include "platform/system_log.h"
#include "platform/text.h"
#include "platform/time.h"

// Keeps a log file that is emptied and started again when its written bytes pass size_cap or a
// write fails. LogPrintf and ReportProblem reach the shared log through this pointer; lines then
// come from VPrintf as pieces, each ending in WritePiece. Create sets the options and opens the
// file through Restart. Methods call each other while holding lock_, so it must be re-entrant.
SharedLogPointer g_pFileLog;

bool LogPrintf(uint32_t level, const char* format, ...) {
  // The local shared_ptr keeps the log alive until the line is written, even if another thread
  // replaces the global one meanwhile.
  std::shared_ptr<CFileLog> log = g_pFileLog.load();
  if (!log) return false;
  va_list args;
  va_start(args, format);
  bool written = log->VPrintf(level, format, args);
  va_end(args);
  return written;
}

void ReportProblem(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes in as an argument, not as the format, so percent signs in it are not
  // interpreted again.
  LogPrintf(LOG_ERROR, "%s", text);
  platform::SystemLogError(text);
}

CFileLog::~CFileLog() {
  CAutoCsLock hold(&lock_);
  Close();
}

bool CFileLog::Create(const std::string& path, uint32_t threshold, bool timestamps,
                      bool line_counter, bool append_at_first_open, bool close_after_write,
                      bool utf16_output) {
  CAutoCsLock hold(&lock_);
  Close();
  path_ = path;
  timestamps_ = timestamps;
  line_counter_on_ = line_counter;
  append_at_first_open_ = append_at_first_open;
  close_after_write_ = close_after_write;
  utf16_output_ = utf16_output;
  SetLevel(threshold);
  return Restart();
}

bool CFileLog::Restart() {
  CAutoCsLock hold(&lock_);
  ResetLineCounter();
  Close();
  bytes_written_ = 0;
  return Open(false);
}

bool CFileLog::Open(bool append) {
  if (IsOpen()) return false;
  CAutoCsLock hold(&lock_);
  // Checked again under the lock, since another thread may have opened the file after the first
  // check.
  if (IsOpen()) return false;
  // Overrides the false that Restart passes, but only once: the first open keeps the old content
  // and later restarts empty the file.
  if (append_at_first_open_) {
    append = true;
    append_at_first_open_ = false;
  }
  // Line times use one offset, taken here rather than per line.
  platform::FixLocalOffset();
  platform::Result<platform::File> opened = platform::File::Open(
      path_, append ? platform::File::Mode::kAppend : platform::File::Mode::kCreateAlways);
  if (!opened.ok()) return false;
  file_ = std::move(opened).value();
  // Set only after file_ holds the file, so the flag never announces one that is not there yet.
  open_.store(true, std::memory_order_release);
  // Logging goes on without the mark; a file that cannot be written fails the next line too.
  if (utf16_output_) (void)file_->Write("\xFF\xFE", 2);
  return true;
}

bool CFileLog::Close() {
  if (IsOpen()) {
    CAutoCsLock hold(&lock_);
    file_.reset();
    open_.store(false, std::memory_order_release);
  }
  return true;
}

bool CFileLog::Flush() {
  if (!IsOpen()) return false;
  // Pieces go straight to the file descriptor: there is no buffer to empty.
  CAutoCsLock hold(&lock_);
  return file_.has_value();
}

bool CFileLog::Write(std::string_view text) { return WritePiece(text, false); }

bool CFileLog::WritePiece(std::string_view text, bool is_note) {
  if (close_after_write_ && !IsOpen()) Open(true);
  CAutoCsLock hold(&lock_);
  if (!IsOpen()) return false;

  std::string utf16;
  // The cap counts converted bytes: "abc" adds 6 here, but 3 when written as UTF-8.
  if (utf16_output_) utf16 = platform::Utf16ToLeBytes(platform::Utf8ToUtf16(text));
  std::string_view bytes = utf16_output_ ? std::string_view(utf16) : text;
  bool complete = file_->Write(bytes.data(), bytes.size()).ok();
  if (complete) {
    bytes_written_ += bytes.size();
    uint64_t cap = size_cap.load(std::memory_order_relaxed);
    // The check follows the write. With a cap of 100 and 98 bytes written, a 5-byte piece makes
    // 103 and the restart removes it with the rest; exactly 100 stays.
    if (cap != 0 && bytes_written_ > cap) Restart();
  } else {
    // Saved first because Restart sets the count to zero.
    uint64_t removed = bytes_written_;
    Restart();
    // A failing note must not restart and note again: one note per failure.
    if (IsOpen() && !is_note) {
      char note[128];
      snprintf(note, sizeof(note), "*** removed %" PRId64 " bytes and reset log file ***",
               static_cast<int64_t>(removed));
      WritePiece(note, true);
    }
  }
  if (close_after_write_) Close();
  // Reports on this piece alone: after a failed write the result is false even if the note got
  // through.
  return complete;
}
