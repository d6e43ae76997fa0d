/*
 * Checks the folder helpers on real trees below a test folder, looking at what stays on disk as
 * well as at the returned status. Each link points into a second TestFolder, whose files must
 * outlive the deletion. Hooks on file removal simulate an undeletable file and a tree that changes
 * during the walk. Some tests call platform::DeleteFolderTree directly, to see its partial results
 * without the checks that RemoveFolderTree makes first.
 */
#include "common/file_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "testing/test_folder.h"

namespace {

// dir_ refers to the path inside folder_, so folder_ must be declared first.
class FileUtilsTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE leaves the function with a plain return; a failure here does
  // not stop the calling test.
  void Touch(const std::string& path, std::string_view content = "x") {
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, content).ok());
  }
  TestFolder folder_;
  const std::string& dir_ = folder_.path();
};

TEST_F(FileUtilsTest, CreateFolderPathCreatesEveryMissingLevel) {
  EXPECT_TRUE(CreateFolderPath(dir_ + "one/two").ok());  // no final "/": nothing made
  EXPECT_FALSE(platform::PathExists(dir_ + "one"));
  EXPECT_TRUE(CreateFolderPath(dir_ + "one/two/three/").ok());
  EXPECT_TRUE(IsDirectory(dir_ + "one/two/three"));
  EXPECT_TRUE(CreateFolderPath(dir_ + "one/two/three/").ok());  // existing: still ok
  // An empty path has no final "/", so it returns Ok without reaching the file system.
  EXPECT_TRUE(CreateFolderPath("").ok());
  // A file in the way: the folder cannot be made, and the failure says where.
  Touch(dir_ + "file");
  platform::Status blocked = CreateFolderPath(dir_ + "file/sub/");
  EXPECT_FALSE(blocked.ok());
  // The status carries the whole requested path, not the component that blocked it.
  EXPECT_EQ(blocked.path(), dir_ + "file/sub/");
  EXPECT_TRUE(IsDirectory(dir_));
  EXPECT_FALSE(IsDirectory(dir_ + "file"));
}

TEST_F(FileUtilsTest, RemoveFolderTreeDeletesEverythingButFollowsNoLink) {
  TestFolder outside;
  Touch(outside / "precious");
  ASSERT_TRUE(CreateFolderPath(dir_ + "tree/a/b/").ok());
  Touch(dir_ + "tree/top");
  Touch(dir_ + "tree/a/b/deep");
  ASSERT_EQ(symlink(outside.path().c_str(), (dir_ + "tree/a/link").c_str()), 0);
  // The subfolder is found by listing the folder before anything is deleted, which is why "top" is
  // still there afterwards.
  EXPECT_TRUE(RemoveFolderTree(dir_ + "tree", false).IsExists());  // holds a subfolder
  EXPECT_TRUE(platform::PathExists(dir_ + "tree/top"));
  EXPECT_TRUE(RemoveFolderTree(dir_ + "tree", true).ok());
  EXPECT_FALSE(platform::PathExists(dir_ + "tree"));
  EXPECT_TRUE(platform::PathExists(outside / "precious"));
}

TEST_F(FileUtilsTest, ALinkGivenAsTheRootIsRemovedAsALink) {
  TestFolder outside;
  ASSERT_TRUE(CreateFolderPath(outside / "sub/").ok());
  Touch(outside / "precious");
  Touch(outside / "sub/deep");
  const std::string link = dir_ + "link";
  // With a final "/" the system normally resolves a link to its target, so both spellings are
  // tried: each must remove the link and leave the target's content alone.
  for (const std::string& root : {link, link + "/"}) {
    ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
    EXPECT_TRUE(RemoveFolderTree(root, true).ok()) << root;
    EXPECT_FALSE(platform::PathExists(link)) << root;
    // The first deletion took the link away, so DeletePath needs a new one.
    ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
    EXPECT_TRUE(DeletePath(root).ok()) << root;
    EXPECT_FALSE(platform::PathExists(link)) << root;
  }
  EXPECT_TRUE(platform::PathExists(outside / "precious"));
  EXPECT_TRUE(platform::PathExists(outside / "sub/deep"));
}

TEST_F(FileUtilsTest, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  TestFolder outside;
  Touch(outside / "precious");
  ASSERT_TRUE(CreateFolderPath(dir_ + "tree/a/").ok());
  ASSERT_TRUE(CreateFolderPath(dir_ + "tree/b/").ok());
  Touch(dir_ + "tree/a/file");
  // While "a" is emptied, "b" (already listed as a folder) becomes a link.
  const std::string b = dir_ + "tree/b";
  // The hook runs before a file is removed; returning false lets the removal go ahead. It moves
  // the real "b" aside and puts a link to the outside folder under its name.
  platform::ScopedRemoveFileFailure moved_meanwhile([&](const std::string& path) {
    if (path.ends_with("/a/file")) {
      EXPECT_EQ(rename(b.c_str(), (dir_ + "b-moved").c_str()), 0);
      EXPECT_EQ(symlink(outside.path().c_str(), b.c_str()), 0);
    }
    return false;
  });
  // At "b" the walk expects a folder and finds a link, so it reports a failure; both the link and
  // its target stay.
  EXPECT_FALSE(RemoveFolderTree(dir_ + "tree", true).ok());
  EXPECT_TRUE(platform::PathExists(outside / "precious"));
  EXPECT_TRUE(std::filesystem::is_symlink(b));
}

TEST_F(FileUtilsTest, RootGuardRefusesRootsAndMountPoints) {
  for (const char* root : {"", "/", "/proc"}) {
    platform::Status refused = RemoveFolderTree(root, true);
    EXPECT_FALSE(refused.ok()) << root;
    // The refusal is made by RefusedRoot, which attaches no errno value, so a nonzero code would
    // mean that a deletion had been tried.
    EXPECT_EQ(refused.code(), 0) << refused.ToString();  // no system call was made
    EXPECT_FALSE(DeletePath(root).ok()) << root;
  }
}

TEST_F(FileUtilsTest, UndeletableFileKeepsItsFolderAndStopsTheParents) {
  ASSERT_TRUE(CreateFolderPath(dir_ + "tree/a/").ok());
  ASSERT_TRUE(CreateFolderPath(dir_ + "tree/b/").ok());
  Touch(dir_ + "tree/top");
  Touch(dir_ + "tree/a/1");
  Touch(dir_ + "tree/a/locked");
  Touch(dir_ + "tree/a/2");
  Touch(dir_ + "tree/b/other");
  // Returning true makes the removal of that one file fail; the other files are removed as usual.
  platform::ScopedRemoveFileFailure locked(
      [](const std::string& path) { return path.ends_with("/locked"); });
  platform::Status stayed = platform::DeleteFolderTree(dir_ + "tree", true);
  // The other files of the failing folder are gone; the folders above keep
  // their files and the subfolders not yet visited.
  EXPECT_FALSE(platform::PathExists(dir_ + "tree/a/1"));
  EXPECT_FALSE(platform::PathExists(dir_ + "tree/a/2"));
  // The failure in "a" ends the work above it: "top" in the parent and the whole of "b" are left
  // as they were.
  EXPECT_TRUE(platform::PathExists(dir_ + "tree/a/locked"));
  EXPECT_TRUE(platform::PathExists(dir_ + "tree/top"));
  EXPECT_TRUE(platform::PathExists(dir_ + "tree/b/other"));
  // The reason names the file that stayed.
  EXPECT_EQ(stayed.operation(), "unlink");
  EXPECT_EQ(stayed.path(), dir_ + "tree/a/locked");
  // EACCES is the code that the simulated failure reports.
  EXPECT_EQ(stayed.code(), EACCES);
}

TEST_F(FileUtilsTest, NonRecursiveDeleteKeepsSubfoldersAndTheFolder) {
  ASSERT_TRUE(CreateFolderPath(dir_ + "tree/sub/").ok());
  Touch(dir_ + "tree/file");
  // Called directly, the non-recursive delete removes the folder's files first and then fails
  // because "sub" remains. RemoveFolderTree without recurse would have refused before touching
  // "file".
  EXPECT_TRUE(platform::DeleteFolderTree(dir_ + "tree", false).IsExists());
  EXPECT_FALSE(platform::PathExists(dir_ + "tree/file"));
  EXPECT_TRUE(IsDirectory(dir_ + "tree/sub"));
  EXPECT_TRUE(platform::DeleteFolderTree(dir_ + "missing", true).IsNotFound());
}

TEST_F(FileUtilsTest, DeletePathDeletesFilesAndTrees) {
  Touch(dir_ + "file");
  ASSERT_TRUE(CreateFolderPath(dir_ + "tree/sub/").ok());
  Touch(dir_ + "tree/sub/f");
  EXPECT_TRUE(DeletePath(dir_ + "file").ok());
  EXPECT_TRUE(DeletePath(dir_ + "tree").ok());
  EXPECT_FALSE(platform::PathExists(dir_ + "tree"));
  // A missing path is not a directory, so DeletePath hands it to RemoveFile, and the not-found
  // status comes from there.
  EXPECT_TRUE(DeletePath(dir_ + "missing").IsNotFound());
}

}  // namespace
