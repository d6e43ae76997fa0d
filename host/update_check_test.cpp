/*
 * These tests check how the update-check address is formed and how a reply turns into a version
 * and a download address. Replies come from a local HTTP server, so the real request path runs.
 * The fixture points the global log at a file in a temporary folder, and the tests read that file
 * back, because the log is the only place where the reason for an empty result shows.
 */
#include "host/update_check.h"

#include <gtest/gtest.h>

#include "common/file_log.h"
#include "platform/file_system.h"
#include "testing/loopback_http_server.h"
#include "testing/test_folder.h"

namespace {

TEST(UpdateCheckTest, UrlPatternNeedsExactlyTwoPlaceholders) {
  // The second pattern shows that "%20", "%d", "%n" and a lone "%" at the end are copied
  // untouched; only "%s" counts. One, three or no placeholders give no address.
  struct Case { const char* pattern; std::optional<std::string> url; } cases[] = {
      {"http://h/v?sku=%s&p=%s", "http://h/v?sku=7&p=ZAV"},
      {"http://h/%s/%s/a%20b%d%n%", "http://h/7/ZAV/a%20b%d%n%"},
      {"http://h/%s", std::nullopt},
      {"http://h/%s%s%s", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLatestVersionUrl(c.pattern, 7, "ZAV"), c.url);
}

class UpdateCheckReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto log = std::make_shared<CFileLog>();
    log->Create(folder_ / "test.log", 0, false, false, false, false, false);
    g_pFileLog.store(log);
  }
  // Clears the global pointer so that later tests don't log into this test's folder.
  void TearDown() override { g_pFileLog.store(nullptr); }

  // A log that can't be read gives empty text, which fails the checks that look for a line.
  std::string Log() {
    std::string text;
    if (platform::Result<std::string> text_read = platform::ReadWholeFile(folder_ / "test.log");
        text_read.ok()) {
      text = std::move(text_read).value();
    }
    return text;
  }

  TestFolder folder_;
  const platform::HttpTimeouts timeouts_{300, 600};
};

TEST_F(UpdateCheckReplyTest, ReportsANewerVersionOnly) {
  struct Case {
    std::string reply, current, version, download_url;
    // Tells whether the "Current=..., Latest=..." line is expected, which needs both a version and
    // a Url in the reply.
    bool compared;
  } cases[] = {
      {"<r><Version>2.0</Version><Url>http://get</Url></r>", "1.9", "2.0", "http://get", true},
      {"<r><Version>1.9</Version><Url>http://get</Url></r>", "1.9", "1.9", "", true},
      {"<r><Version>1.10</Version><Url>http://get</Url></r>", "1.9", "1.10", "", true},
      {"<r><Version>3.0</Version></r>", "1.9", "3.0", "", false},
      {"not xml", "1.9", "", "", false},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server(c.reply);
    // Filled beforehand, so an output that the call leaves alone is noticed.
    std::string version = "x", download_url = "x";
    CheckForNewVersion(server.Url("/latest"), c.current, timeouts_, &version, &download_url);
    EXPECT_EQ(version, c.version) << c.reply;
    EXPECT_EQ(download_url, c.download_url) << c.reply;
    // The log grows over all cases, so the line must end in the text searched for. Without the
    // line break, the "not xml" case with its empty version would match the line of an earlier
    // case.
    std::string compared = "Current=" + c.current + ", Latest=" + c.version + "\r\n";
    EXPECT_EQ(Log().find(compared) != std::string::npos, c.compared) << c.reply;
    EXPECT_NE(Log().find("IsNewVersionAvailable result=" + c.download_url + "\r\n"),
              std::string::npos);
  }
}

TEST_F(UpdateCheckReplyTest, FailuresAreLoggedAndGiveNoVersion) {
  LoopbackHttpServer silent(std::nullopt);
  // The body is a valid reply with a newer version; the 404 status alone must keep it from being
  // used.
  LoopbackHttpServer not_found(std::string("<r><Version>9</Version><Url>u</Url></r>"), 404);
  for (const std::string& url : {silent.Url(), not_found.Url()}) {
    std::string version = "x", download_url = "x";
    CheckForNewVersion(url, "1.0", timeouts_, &version, &download_url);
    EXPECT_EQ(version, "");
    EXPECT_EQ(download_url, "");
  }
  EXPECT_NE(Log().find("IsNewVersionAvailable exception=0x1c"), std::string::npos);  // time-out
  EXPECT_NE(Log().find("IsNewVersionAvailable exception=0x16"), std::string::npos);  // 404
}

TEST_F(UpdateCheckReplyTest, AnUnusablePatternSendsNoRequest) {
  std::string version, download_url;
  CheckForNewVersion(std::nullopt, "1.0", timeouts_, &version, &download_url);
  EXPECT_EQ(download_url, "");
  // The skipped line is written only on the path that makes no request.
  EXPECT_NE(Log().find("IsNewVersionAvailable skipped"), std::string::npos);
}

}  // namespace
