// Tests of the client-path translation: a table of accepted and refused paths.
#include "filehost/client_path.h"

#include <gtest/gtest.h>

namespace {

const std::string kRoot = "/srv/store/0f8c2a5e-3b1d-4c7a-9e6f-1a2b3c4d5e6f/";

TEST(ClientPathTest, AcceptedPaths) {
  struct Case {
    std::string_view client;
    std::string folder;  // as_folder
    std::string plain;   // without the final "/"
  } cases[] = {
      {"", kRoot, kRoot.substr(0, kRoot.size() - 1)},
      {"\\", kRoot, kRoot.substr(0, kRoot.size() - 1)},
      {"docs", kRoot + "docs/", kRoot + "docs"},
      {"\\docs", kRoot + "docs/", kRoot + "docs"},
      {"docs\\", kRoot + "docs/", kRoot + "docs"},
      {"\\a\\b c\\report.final.txt", kRoot + "a/b c/report.final.txt/", kRoot + "a/b c/report.final.txt"},
      {"...\\.x\\x.", kRoot + ".../.x/x./", kRoot + ".../.x/x."},
      {"CONSOLE\\COM0\\LPT10\\con1", kRoot + "CONSOLE/COM0/LPT10/con1/", kRoot + "CONSOLE/COM0/LPT10/con1"},
      {"caf\xC3\xA9\\\xF0\x9F\x98\x80", kRoot + "caf\xC3\xA9/\xF0\x9F\x98\x80/", kRoot + "caf\xC3\xA9/\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientPathToHostPath(kRoot, c.client, true), c.folder) << c.client;
    EXPECT_EQ(ClientPathToHostPath(kRoot, c.client, false), c.plain) << c.client;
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
    EXPECT_EQ(ClientPathToHostPath(kRoot, client, true), std::nullopt) << client;
    EXPECT_EQ(ClientPathToHostPath(kRoot, client, false), std::nullopt) << client;
  }
  // A root without its final "/" could be extended into a sibling.
  EXPECT_EQ(ClientPathToHostPath("/srv/store/u", "x", true), std::nullopt);
}

TEST(ClientPathTest, StorageRoot) {
  EXPECT_EQ(StorageRootPath("/srv/store", "g1"), "/srv/store/g1/");
  EXPECT_EQ(StorageRootPath("/srv/store/", "g1"), "/srv/store/g1/");
  for (std::string_view leaf : {"", "..", ".", "a/b", "a\\b"}) {
    EXPECT_EQ(StorageRootPath("/srv/store", leaf), std::nullopt) << leaf;
  }
  EXPECT_EQ(StorageRootPath("", "g1"), std::nullopt);
}

TEST(ClientPathTest, HostPathBackToClientForm) {
  struct Case {
    std::string host;
    std::optional<std::string> client;
  } cases[] = {
      {kRoot, ""},
      {kRoot.substr(0, kRoot.size() - 1), ""},
      {kRoot + "a", "a"},
      {kRoot + "a/b c/file.txt/", "a\\b c\\file.txt"},
      {"/srv/store/other/a", std::nullopt},
      {kRoot + "a\\b", std::nullopt},    // a name no client could send
      {kRoot + "a//b", std::nullopt},
      {kRoot + "a/../b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPathToClientPath(kRoot, c.host), c.client) << c.host;
  // Every accepted client path comes back as the client sent it, less the outer "\".
  for (std::string_view client : {"x", "a\\b\\c", "caf\xC3\xA9"}) {
    EXPECT_EQ(HostPathToClientPath(kRoot, *ClientPathToHostPath(kRoot, client, true)), client);
  }
}

TEST(ClientPathTest, VersionIdsMustBePlainComponents) {
  EXPECT_TRUE(IsPlainPathComponent("7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f"));
  for (std::string_view id : {"", "..", "../x", "a\\b", "NUL", "x:y"}) {
    EXPECT_FALSE(IsPlainPathComponent(id)) << id;
  }
}

}  // namespace
