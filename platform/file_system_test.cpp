#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/test_folder.h"

namespace platform {
namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  void Touch(const std::string& name, std::string_view content = "") {
    ASSERT_TRUE(ReplaceFileAtomically(dir_ + name, content));
  }
  TestFolder folder_;
  const std::string& dir_ = folder_.path();
};

TEST(PatternTest, WildcardsFoldAsciiCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"Piece.0001", "piece.*", true}, {"noext", "*.*", true},     {"a.xml", "*.XML", true},
      {"a.xmlx", "*.xml", false},      {"abc", "a?c", true},       {"ac", "a?c", false},
      {"x.tar.gz", "*.gz", true},      {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name;
}

TEST_F(FileSystemTest, ListingIsSortedFilteredAndDoesNotFollowLinks) {
  Touch("b.txt", "12345");
  Touch("_.txt");
  Touch("A.txt");
  Touch("a.txt");
  Touch("c.dat");
  ASSERT_TRUE(CreateFolder(dir_ + "Sub"));
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "link.txt").c_str()), 0);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDirectory(dir_, "*.TXT", &entries));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "A.txt");
  EXPECT_EQ(entries[1].name, "a.txt");
  EXPECT_EQ(entries[2].name, "b.txt");
  EXPECT_EQ(entries[2].size, 5u);
  EXPECT_EQ(entries[3].name, "link.txt");
  EXPECT_TRUE(entries[3].is_symlink);
  EXPECT_FALSE(entries[3].is_directory);
  EXPECT_EQ(entries[4].name, "_.txt");  // "_" sorts after the upper-case letters
  ASSERT_TRUE(ListDirectory(dir_, "*", &entries));
  EXPECT_EQ(entries.size(), 7u);
  EXPECT_FALSE(ListDirectory(dir_ + "missing", "*", &entries));
}

TEST_F(FileSystemTest, SubfolderNamesSkipFilesAndLinks) {
  Touch("file");
  for (const char* name : {"b", "B", "a", "_"}) ASSERT_TRUE(CreateFolder(dir_ + name));
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "link").c_str()), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(ListSubfolderNames(dir_, &names));
  // "_" sorts after the upper-cased letters, "B" before "b".
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "b", "_"}));
  EXPECT_FALSE(ListSubfolderNames(dir_ + "missing", &names));
}

TEST_F(FileSystemTest, RenameNoReplaceRefusesAnExistingTarget) {
  Touch("from", "new");
  Touch("to", "old");
  EXPECT_FALSE(RenameNoReplace(dir_ + "from", dir_ + "to"));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dir_ + "to", &content));
  EXPECT_EQ(content, "old");
  EXPECT_TRUE(RenameNoReplace(dir_ + "from", dir_ + "fresh"));
  EXPECT_FALSE(PathExists(dir_ + "from"));
}

TEST_F(FileSystemTest, AtomicReplacementIsOwnerOnlyAndLeavesNoTemporary) {
  Touch("settings.xml", "a much longer first content");
  Touch("settings.xml", "short");
  std::string content;
  ASSERT_TRUE(ReadWholeFile(dir_ + "settings.xml", &content));
  EXPECT_EQ(content, "short");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDirectory(dir_, "*", &entries));
  EXPECT_EQ(entries.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "settings.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder that does not exist: the call fails and creates nothing.
  EXPECT_FALSE(ReplaceFileAtomically(dir_ + "no/such/file", "x"));
}

TEST_F(FileSystemTest, RootGuard) {
  EXPECT_TRUE(IsProtectedRoot(""));
  EXPECT_TRUE(IsProtectedRoot("/"));
  EXPECT_TRUE(IsProtectedRoot("//"));
  EXPECT_TRUE(IsProtectedRoot("/proc"));  // a mount point
  EXPECT_FALSE(IsProtectedRoot(dir_));
  EXPECT_FALSE(IsProtectedRoot(dir_ + "missing"));
}

TEST_F(FileSystemTest, FileReadsWritesAndSizes) {
  File file;
  ASSERT_TRUE(file.Open(dir_ + "data", File::Mode::kCreateNew));
  EXPECT_EQ(file.Write("hello world", 11), 11u);
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size));
  EXPECT_EQ(size, 11u);
  ASSERT_TRUE(file.Close());
  EXPECT_FALSE(file.Open(dir_ + "data", File::Mode::kCreateNew));
  ASSERT_TRUE(file.Open(dir_ + "data", File::Mode::kRead));
  char buffer[5];
  ASSERT_TRUE(file.ReadAt(6, buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_FALSE(file.ReadAt(8, buffer, 5));
  FileTime mtime = 0;
  ASSERT_TRUE(GetFileInfo(dir_ + "data", &size, &mtime));
  EXPECT_GT(mtime, 0);
  EXPECT_FALSE(GetFileInfo(dir_, &size, &mtime));
}

TEST_F(FileSystemTest, RemoveFileSeam) {
  Touch("keep");
  SetRemoveFileFailureForTesting([](const std::string& path) { return path.ends_with("keep"); });
  EXPECT_FALSE(RemoveFile(dir_ + "keep"));
  SetRemoveFileFailureForTesting(nullptr);
  EXPECT_TRUE(RemoveFile(dir_ + "keep"));
}

}  // namespace
}  // namespace platform
