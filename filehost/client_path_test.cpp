// Tests of the client-path translation: a table of accepted and refused paths.
#include "filehost/client_path.h"

#include <gtest/gtest.h>

namespace {

constexpr size_t kDepth = 256;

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
    EXPECT_EQ(ClientPathBelowRoot(c.client, true, kDepth), c.folder) << c.client;
    EXPECT_EQ(ClientPathBelowRoot(c.client, false, kDepth), c.plain) << c.client;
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
    EXPECT_EQ(ClientPathBelowRoot(client, true, kDepth), std::nullopt) << client;
    EXPECT_EQ(ClientPathBelowRoot(client, false, kDepth), std::nullopt) << client;
  }
}

// Paths Linux can hold pass whole; one byte or level more is refused.
TEST(ClientPathTest, ComponentLengthPathLengthAndDepthAreBounded) {
  const std::string longest_name(kMaxComponentBytes, 'n');
  // 16 components of 254 bytes and their separators, then one of 16: 4,096 bytes.
  std::string longest_path;
  for (int i = 0; i < 16; ++i) longest_path += std::string(254, 'n') + "\\";
  longest_path += std::string(16, 'p');
  ASSERT_EQ(longest_path.size(), kMaxPathBytes);
  std::string deepest;
  for (size_t i = 0; i < kDepth; ++i) deepest += i == 0 ? "d" : "\\d";
  struct Case {
    std::string client;
    bool accepted;
  } cases[] = {
      {longest_name, true},
      {longest_name + "n", false},
      {"a\\" + longest_name + "n\\b", false},
      {"\\" + longest_path + "\\", true},  // the outer separators are no part of it
      {longest_path + "p", false},
      {deepest, true},
      {deepest + "\\d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client.size());
    EXPECT_EQ(ClientPathBelowRoot(c.client, true, kDepth).has_value(), c.accepted);
    EXPECT_EQ(ClientPathBelowRoot(c.client, false, kDepth).has_value(), c.accepted);
  }
  EXPECT_EQ(ClientPathBelowRoot(deepest, false, kDepth - 1), std::nullopt);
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
    EXPECT_EQ(ClientPathOf(*ClientPathBelowRoot(client, true, kDepth)), client);
  }
}

TEST(ClientPathTest, VersionIdsMustBePlainComponents) {
  EXPECT_TRUE(IsPlainPathComponent("7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f"));
  for (std::string_view id : {"", "..", "../x", "a\\b", "NUL", "x:y"}) {
    EXPECT_FALSE(IsPlainPathComponent(id)) << id;
  }
}

}  // namespace
