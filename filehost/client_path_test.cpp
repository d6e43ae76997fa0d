// Tests of the client-path translation: a table of accepted and refused paths.
#include "filehost/client_path.h"

#include <gtest/gtest.h>

namespace {

TEST(ClientPathTest, AcceptedPaths) {
  struct Case {
    std::string_view client;
    std::string folder;  // as_folder
    std::string plain;   // without the final "/"
  } cases[] = {
      {"", "", ""},
      {"\\", "", ""},
      {"docs", "docs/", "docs"},
      {"\\docs", "docs/", "docs"},
      {"docs\\", "docs/", "docs"},
      {"\\a\\b c\\report.final.txt", "a/b c/report.final.txt/", "a/b c/report.final.txt"},
      {"...\\.x\\x.", ".../.x/x./", ".../.x/x."},
      {"CONSOLE\\COM0\\LPT10\\con1", "CONSOLE/COM0/LPT10/con1/", "CONSOLE/COM0/LPT10/con1"},
      {"caf\xC3\xA9\\\xF0\x9F\x98\x80", "caf\xC3\xA9/\xF0\x9F\x98\x80/", "caf\xC3\xA9/\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientPathBelowRoot(c.client, true), c.folder) << c.client;
    EXPECT_EQ(ClientPathBelowRoot(c.client, false), c.plain) << c.client;
  }
}

TEST(ClientPathTest, RefusedPaths) {
  using namespace std::string_view_literals;
  std::string_view cases[] = {
      "..", "\\..", "a\\..\\..\\b", "a\\..", ".", "a\\.\\b",   // dot components
      "\\\\", "\\\\server\\share", "a\\\\b", "a\\\\",          // empty components, second root
      "C:\\x", "C:", "a\\file.txt:stream", "a:b",              // drives and streams
      "a/b", "/etc", "../x",                                  // "/" inside a component
      "a\0b"sv, "a\x01", "tab\there", "a\x1f",                  // NUL and control characters
      "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b",                // reserved characters
      "CON", "con", "a\\Nul", "PRN.txt", "aux.tar.gz", "COM1", "lpt9", "LPT9.log", "CON .txt",
  };
  for (std::string_view client : cases) {
    EXPECT_EQ(ClientPathBelowRoot(client, true), std::nullopt) << client;
    EXPECT_EQ(ClientPathBelowRoot(client, false), std::nullopt) << client;
  }
}

TEST(ClientPathTest, PathBelowTheRootBackToClientForm) {
  struct Case {
    std::string relative;
    std::optional<std::string> client;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"a/b c/file.txt/", "a\\b c\\file.txt"},
      {"a\\b", std::nullopt},    // a name no client could send
      {"a//b", std::nullopt},
      {"a/../b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientPathOf(c.relative), c.client) << c.relative;
  // Every accepted client path comes back as the client sent it, less the outer "\".
  for (std::string_view client : {"x", "a\\b\\c", "caf\xC3\xA9"}) {
    EXPECT_EQ(ClientPathOf(*ClientPathBelowRoot(client, true)), client);
  }
}

TEST(ClientPathTest, VersionIdsMustBePlainComponents) {
  EXPECT_TRUE(IsPlainPathComponent("7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f"));
  for (std::string_view id : {"", "..", "../x", "a\\b", "NUL", "x:y"}) {
    EXPECT_FALSE(IsPlainPathComponent(id)) << id;
  }
}

}  // namespace
