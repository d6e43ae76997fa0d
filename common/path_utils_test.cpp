/*
 * Checks the path helpers on plain strings, without touching the file system. The cases
 * concentrate on the edges: empty paths and components, separators already present, and a path
 * with no separator at all.
 */
#include "common/path_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(PathUtilsTest, AppendPathComponent) {
  struct Case {
    std::string path;
    std::string component;
    bool is_file;
    std::string expected;
  } cases[] = {
      {"/srv/data", "user", false, "/srv/data/user/"},
      {"/srv/data", "file.txt", true, "/srv/data/file.txt"},
      {"/srv/data/", "user", false, "/srv/data/user/"},
      {"", "file.txt", true, "/file.txt"},
      {"/srv", "/lead", true, "/srv//lead"},  // appended unchanged
      {"/srv", "", false, "/srv/"},
      {"/srv", "sub/", false, "/srv/sub/"},
  };
  for (const Case& c : cases) {
    // The function changes its argument in place, so each case works on a copy.
    std::string path = c.path;
    AppendPathComponent(path, c.component, c.is_file);
    EXPECT_EQ(path, c.expected) << c.path << " + " << c.component;
  }
}

TEST(PathUtilsTest, EnsureTrailingSeparator) {
  // The empty path stays empty here, while AppendPathComponent turns it into one that starts at
  // "/".
  for (auto [in, out] : {std::pair{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"", ""}}) {
    std::string path = in;
    EnsureTrailingBackslash(path);
    EXPECT_EQ(path, out);
  }
}

TEST(PathUtilsTest, SplitPath) {
  // The preset text shows whether a failed split wrote to its outputs.
  std::string folder = "unchanged", name = "unchanged";
  EXPECT_FALSE(SplitPath("bare.txt", &folder, &name));
  EXPECT_EQ(folder, "unchanged");
  EXPECT_EQ(name, "unchanged");
  ASSERT_TRUE(SplitPath("/srv/data/file.txt", &folder, &name));
  EXPECT_EQ(folder, "/srv/data/");
  EXPECT_EQ(name, "file.txt");
  // A folder path splits into itself and an empty name.
  ASSERT_TRUE(SplitPath("/srv/data/", &folder, &name));
  EXPECT_EQ(folder, "/srv/data/");
  EXPECT_EQ(name, "");
}

}  // namespace
