#include "common/file_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/last_error.h"
#include "testing/test_folder.h"

namespace {

class FileUtilsTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetRemoveFileFailureForTesting(nullptr); }
  void Touch(const std::string& path, std::string_view content = "x") {
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, content));
  }
  TestFolder folder_;
  const std::string& dir_ = folder_.path();
};

TEST_F(FileUtilsTest, CreateFolderPathCreatesEveryMissingLevel) {
  EXPECT_TRUE(CreateFolderPath(dir_ + "one/two"));  // no final "/": nothing made
  EXPECT_FALSE(platform::PathExists(dir_ + "one"));
  EXPECT_TRUE(CreateFolderPath(dir_ + "one/two/three/"));
  EXPECT_TRUE(IsDirectory(dir_ + "one/two/three"));
  EXPECT_TRUE(CreateFolderPath(dir_ + "one/two/three/"));  // existing: still true
  EXPECT_TRUE(CreateFolderPath(""));
}

TEST_F(FileUtilsTest, SizeAndTimeOfFilesOnly) {
  Touch(dir_ + "f", "12345");
  uint64_t size = 0, time = 0;
  ASSERT_TRUE(GetFileSizeAndTime(dir_ + "f", &size, &time));
  EXPECT_EQ(size, 5u);
  EXPECT_GT(time, 116444736000000000ULL);  // after 1970
  EXPECT_FALSE(GetFileSizeAndTime(dir_ + "missing", &size, &time));
  EXPECT_FALSE(GetFileSizeAndTime(dir_, &size, &time));
  EXPECT_TRUE(IsDirectory(dir_));
  EXPECT_FALSE(IsDirectory(dir_ + "f"));
}

TEST_F(FileUtilsTest, RemoveFolderTreeDeletesEverythingButFollowsNoLink) {
  TestFolder outside;
  Touch(outside / "precious");
  CreateFolderPath(dir_ + "tree/a/b/");
  Touch(dir_ + "tree/top");
  Touch(dir_ + "tree/a/b/deep");
  ASSERT_EQ(symlink(outside.path().c_str(), (dir_ + "tree/a/link").c_str()), 0);
  EXPECT_FALSE(RemoveFolderTree(dir_ + "tree", false));  // holds a subfolder
  EXPECT_TRUE(platform::PathExists(dir_ + "tree/top"));
  EXPECT_TRUE(RemoveFolderTree(dir_ + "tree", true));
  EXPECT_FALSE(platform::PathExists(dir_ + "tree"));
  EXPECT_TRUE(platform::PathExists(outside / "precious"));
}

TEST_F(FileUtilsTest, ALinkGivenAsTheRootIsRemovedAsALink) {
  TestFolder outside;
  CreateFolderPath(outside / "sub/");
  Touch(outside / "precious");
  Touch(outside / "sub/deep");
  const std::string link = dir_ + "link";
  for (const std::string& root : {link, link + "/"}) {
    ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
    EXPECT_TRUE(RemoveFolderTree(root, true)) << root;
    EXPECT_FALSE(platform::PathExists(link)) << root;
    ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
    EXPECT_EQ(ShellDeletePath(root, true), 0) << root;
    EXPECT_FALSE(platform::PathExists(link)) << root;
  }
  EXPECT_TRUE(platform::PathExists(outside / "precious"));
  EXPECT_TRUE(platform::PathExists(outside / "sub/deep"));
}

TEST_F(FileUtilsTest, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  TestFolder outside;
  Touch(outside / "precious");
  CreateFolderPath(dir_ + "tree/a/");
  CreateFolderPath(dir_ + "tree/b/");
  Touch(dir_ + "tree/a/file");
  // While "a" is emptied, "b" (already listed as a folder) becomes a link.
  const std::string b = dir_ + "tree/b";
  platform::SetRemoveFileFailureForTesting([&](const std::string& path) {
    if (path.ends_with("/a/file")) {
      EXPECT_EQ(rename(b.c_str(), (dir_ + "b-moved").c_str()), 0);
      EXPECT_EQ(symlink(outside.path().c_str(), b.c_str()), 0);
    }
    return false;
  });
  EXPECT_FALSE(RemoveFolderTree(dir_ + "tree", true));
  EXPECT_TRUE(platform::PathExists(outside / "precious"));
  EXPECT_TRUE(platform::IsSymbolicLink(b));
}

TEST_F(FileUtilsTest, RootGuardRefusesRootsAndMountPoints) {
  for (const char* root : {"", "/", "/proc"}) {
    EXPECT_FALSE(RemoveFolderTree(root, true)) << root;
    EXPECT_EQ(ShellDeletePath(root, true), -99) << root;
  }
}

TEST_F(FileUtilsTest, UndeletableFileKeepsItsFolderAndStopsTheParents) {
  CreateFolderPath(dir_ + "tree/a/");
  CreateFolderPath(dir_ + "tree/b/");
  Touch(dir_ + "tree/top");
  Touch(dir_ + "tree/a/1");
  Touch(dir_ + "tree/a/locked");
  Touch(dir_ + "tree/a/2");
  Touch(dir_ + "tree/b/other");
  platform::SetRemoveFileFailureForTesting(
      [](const std::string& path) { return path.ends_with("/locked"); });
  EXPECT_FALSE(DeleteFolderContents(dir_ + "tree", true));
  // The other files of the failing folder are gone; the folders above keep
  // their files and the subfolders not yet visited.
  EXPECT_FALSE(platform::PathExists(dir_ + "tree/a/1"));
  EXPECT_FALSE(platform::PathExists(dir_ + "tree/a/2"));
  EXPECT_TRUE(platform::PathExists(dir_ + "tree/a/locked"));
  EXPECT_TRUE(platform::PathExists(dir_ + "tree/top"));
  EXPECT_TRUE(platform::PathExists(dir_ + "tree/b/other"));
  // The reason names the file that stayed.
  EXPECT_EQ(platform::GetLastError().path, dir_ + "tree/a/locked");
}

TEST_F(FileUtilsTest, NonRecursiveDeleteKeepsSubfoldersAndTheFolder) {
  CreateFolderPath(dir_ + "tree/sub/");
  Touch(dir_ + "tree/file");
  EXPECT_FALSE(DeleteFolderContents(dir_ + "tree", false));
  EXPECT_FALSE(platform::PathExists(dir_ + "tree/file"));
  EXPECT_TRUE(IsDirectory(dir_ + "tree/sub"));
  EXPECT_FALSE(DeleteFolderContents(dir_ + "missing", true));
}

TEST_F(FileUtilsTest, ShellDeletePathDeletesFilesAndTrees) {
  Touch(dir_ + "file");
  CreateFolderPath(dir_ + "tree/sub/");
  Touch(dir_ + "tree/sub/f");
  EXPECT_EQ(ShellDeletePath(dir_ + "file", true), 0);
  EXPECT_EQ(ShellDeletePath(dir_ + "tree", false), 0);
  EXPECT_FALSE(platform::PathExists(dir_ + "tree"));
  EXPECT_EQ(ShellDeletePath(dir_ + "missing", true), 2);
}

}  // namespace
