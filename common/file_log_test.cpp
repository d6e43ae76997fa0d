/*
 * Runs CFileLog against real files in a test folder and compares the exact bytes it leaves there.
 * The usual course is to create the log over path_, print a few lines and read the file back while
 * the log is still open. A fixed clock, a forced short write and a device without space reach
 * paths that ordinary files do not. The last test goes through g_pFileLog and LogPrintf instead,
 * and drops the log while threads are still using it.
 */
#include "common/file_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/time.h"
#include "testing/test_folder.h"

namespace {

// Members are destroyed in reverse order, so log_ goes before folder_, which holds its file; path_
// is built from folder_ and must stay below it.
class FileLogTest : public ::testing::Test {
 protected:
  // A failed read is recorded as a test failure and yields an empty string, so a check for empty
  // content cannot pass unnoticed on a missing file.
  std::string Content() {
    std::string content;
    platform::Result<std::string> content_read = platform::ReadWholeFile(path_);
    EXPECT_TRUE(content_read.ok()) << content_read.status().ToString();
    if (content_read.ok()) content = std::move(content_read).value();
    return content;
  }
  // No timestamps, a truncated file at each call, the file kept open between lines, and no UTF-16
  // conversion.
  bool CreatePlain(uint32_t threshold = 0, bool line_counter = false) {
    return log_.Create(path_, threshold, false, line_counter, false, false, false);
  }
  TestFolder folder_;
  std::string path_ = folder_ / "Caldrin.log";
  CFileLog log_;
};

TEST_F(FileLogTest, LevelDecidesTheMarkAndTheThresholdTheLine) {
  ASSERT_TRUE(CreatePlain(0));
  EXPECT_TRUE(log_.Printf(LOG_INFO, "trace %d", 1));
  EXPECT_TRUE(log_.Printf(LOG_ERROR, "error %s", "two"));
  EXPECT_TRUE(log_.Printf(1001, "other"));
  // The first character of a line is its mark: an asterisk for LOG_ERROR, a space for the other
  // two levels.
  EXPECT_EQ(Content(), " trace 1\r\n*error two\r\n other\r\n");

  log_.SetLevel(LOG_OFF);
  EXPECT_FALSE(log_.Printf(LOG_INFO, "hidden"));
  EXPECT_FALSE(log_.Printf(LOG_ERROR, "hidden"));
  EXPECT_EQ(Content(), " trace 1\r\n*error two\r\n other\r\n");
}

TEST_F(FileLogTest, ClosedUntilCreateAndCreateTruncates) {
  EXPECT_FALSE(log_.IsOpen());
  EXPECT_FALSE(log_.Printf(LOG_ERROR, "dropped"));  // passes threshold 1000, log closed
  // A dropped line must not create the file as a side effect.
  EXPECT_FALSE(platform::PathExists(path_));
  ASSERT_TRUE(CreatePlain());
  EXPECT_EQ(Content(), "");
  log_.Printf(LOG_INFO, "line");
  ASSERT_TRUE(CreatePlain());
  EXPECT_EQ(Content(), "");
  // Create does not make the missing folders, and after the failure the log is closed, so the next
  // line is refused.
  EXPECT_FALSE(log_.Create(folder_ / "no/such/folder.log", 0, false, false, false, false, false));
  EXPECT_FALSE(log_.Printf(LOG_ERROR, "dropped"));
}

TEST_F(FileLogTest, TimestampAndLineCounterFields) {
  // 2024-03-05 00:07:09 UTC, three hours east: 03:07:09, with its padding.
  platform::FileTime instant = 0;
  ASSERT_TRUE(platform::FileTimeFromCalendar({2024, 3, 5, 0, 7, 9}, &instant));
  platform::ScopedCurrentTime fixed(instant);
  // POSIX TZ counts offsets westward, so the minus sign means ahead of UTC.
  setenv("TZ", "UTC-3", 1);
  ASSERT_TRUE(log_.Create(path_, 0, true, true, false, false, false));
  setenv("TZ", "UTC", 1);  // the offset was fixed when the log opened
  log_.Printf(LOG_INFO, "first");
  log_.Printf(LOG_INFO, "second");
  std::regex line(R"( \[         1\] 03:07:09:\d{3} : first\r\n \[         2\] 03:07:09:\d{3} : second\r\n)");
  EXPECT_TRUE(std::regex_match(Content(), line)) << Content();
}

TEST_F(FileLogTest, CapRestartsTheFileAfterThePieceThatPassesIt) {
  ASSERT_TRUE(CreatePlain());
  log_.size_cap = 100;
  std::string ninety_eight(98, 'a');
  log_.Printf(LOG_INFO, "%s", ninety_eight.c_str());  // " " + 98 = 99 bytes, then "\r\n" = 101
  EXPECT_EQ(Content(), "");                           // truncated after the 101st byte
  log_.Printf(LOG_INFO, "next");
  EXPECT_EQ(Content(), " next\r\n");
}

TEST_F(FileLogTest, LongMessagesAreWrittenWhole) {
  ASSERT_TRUE(CreatePlain());
  // Lengths just below and at 16384, and one well beyond it: a fixed buffer of that size would cut
  // the text.
  for (size_t length : {16383u, 16384u, 40000u}) {
    ASSERT_TRUE(CreatePlain());
    std::string message(length, 'm');
    EXPECT_TRUE(log_.Printf(LOG_INFO, "%s", message.c_str()));
    EXPECT_EQ(Content(), " " + message + "\r\n") << length;
  }
}

// The failing line first writes its one-byte mark, so 7 + 1 = 8 bytes are complete when the
// message piece stops after 3 of its 7 bytes. The note reports those 8 and has no line end, so the
// asterisk of the next error line follows it directly.
TEST_F(FileLogTest, ShortWriteRestartsWithANoteAndTheNextLineContinuesIt) {
  ASSERT_TRUE(CreatePlain());
  log_.Printf(LOG_INFO, "kept");  // 7 bytes
  int calls = 0;
  {
    platform::ScopedShortWrite second_fails([&calls](size_t requested) {
      return ++calls == 2 ? requested / 2 : requested;  // the message piece fails
    });
    EXPECT_FALSE(log_.Printf(LOG_INFO, "message"));
  }
  EXPECT_TRUE(log_.Printf(LOG_ERROR, "after"));
  EXPECT_EQ(Content(), "*** removed 8 bytes and reset log file ****after\r\n");
}

TEST_F(FileLogTest, Utf16OutputStartsWithAByteOrderMark) {
  ASSERT_TRUE(log_.Create(path_, 0, false, false, false, false, true));
  log_.Printf(LOG_ERROR, "\xC3\xA9");  // é
  // The length is given because the text holds NUL bytes: two for the byte order mark, then two
  // each for the asterisk, the letter, CR and LF.
  EXPECT_EQ(Content(), std::string("\xFF\xFE*\0\xE9\0\r\0\n\0", 10));
}

// On Linux this device opens normally but every write fails for lack of space, so Create succeeds
// and the note after a restart cannot be written either.
TEST_F(FileLogTest, AFullDeviceNeverLoopsOrCrashes) {
  path_ = "/dev/full";
  ASSERT_TRUE(CreatePlain());
  EXPECT_FALSE(log_.Printf(LOG_INFO, "lost"));
  EXPECT_FALSE(log_.Printf(LOG_ERROR, "lost too"));
}

TEST_F(FileLogTest, ConcurrentLinesNeverInterleave) {
  ASSERT_TRUE(CreatePlain());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) log_.Printf(LOG_INFO, "thread %d line %d end", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::string content = Content();
  // The search skips text that does not match, so a torn line shows up as a count below 4 * 200 =
  // 800.
  std::regex line(R"( thread \d line \d+ end\r\n)");
  size_t lines = 0;
  for (auto it = std::sregex_iterator(content.begin(), content.end(), line);
       it != std::sregex_iterator(); ++it) {
    ++lines;
  }
  EXPECT_EQ(lines, 800u);
}

TEST_F(FileLogTest, ConcurrentWritersSurviveTheLogBeingDropped) {
  auto log = std::make_shared<CFileLog>();
  ASSERT_TRUE(log->Create(path_, 0, true, false, false, false, false));
  g_pFileLog.store(log);
  // From here only the slot, and the copies that LogPrintf takes during a call, keep the log
  // alive.
  log.reset();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 500; ++i) LogPrintf(LOG_INFO, "line %d", i);
    });
  }
  g_pFileLog.store(nullptr);  // the engine deletes the log while calls run
  for (auto& writer : writers) writer.join();
  EXPECT_FALSE(LogPrintf(LOG_ERROR, "nobody listens"));
}

}  // namespace
