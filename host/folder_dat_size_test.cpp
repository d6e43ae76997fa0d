/*
 * Runs GetFolderDatFileSize over real folders on disk: a small tree with links and look-alike
 * names, a chain of 3,000 folders, and a folder read with the stop event already set. Each test
 * builds its files, opens a ConfinedRoot on the folder and compares what was added to its own
 * counter.
 */
#include "host/folder_dat_size.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "testing/deep_tree.h"
#include "testing/test_folder.h"

namespace {

// The ASSERT returns from this helper only: a failed write marks the test as failed, but its body
// goes on.
void WriteBytes(const std::string& path, size_t count) {
  ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string(count, 'x')).ok());
}

TEST(FolderDatSizeTest, SumsDatFilesAtEveryDepthWithoutFollowingLinks) {
  TestFolder outside;
  WriteBytes(outside / "big.dat", 5000);
  TestFolder folder;
  std::string user = folder / "user";
  ASSERT_TRUE(platform::CreateFolder(user).ok());
  ASSERT_TRUE(platform::CreateFolder(user + "/a").ok());
  ASSERT_TRUE(platform::CreateFolder(user + "/a/b").ok());
  // The sizes show which files were counted: 10 + 100 + 1000 = 1110. "one.DAT" belongs to the sum,
  // so the pattern ignores case.
  WriteBytes(user + "/top.dat", 10);
  WriteBytes(user + "/a/one.DAT", 100);
  WriteBytes(user + "/a/b/two.dat", 1000);
  WriteBytes(user + "/a/b/meta.xml", 7);
  WriteBytes(user + "/a/b/dat", 7);
  // Following either link would add 5000.
  ASSERT_EQ(symlink((outside / "big.dat").c_str(), (user + "/link.dat").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (user + "/a/linked-folder").c_str()), 0);

  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::Open(user);
  ASSERT_TRUE(root.ok());
  uint64_t total = 0;
  EXPECT_TRUE(GetFolderDatFileSize(*root, "", &total, nullptr));
  EXPECT_EQ(total, 1110u);

  uint64_t missing = 0;
  // True despite the missing folder: false is kept for a stop.
  EXPECT_TRUE(GetFolderDatFileSize(*root, "absent/", &missing, nullptr));
  EXPECT_EQ(missing, 0u);
}

// Pieces below paths longer than one system call takes count too.
TEST(FolderDatSizeTest, CountsPiecesAtAnyDepth) {
  TestFolder folder;
  // 3,000 levels of "d/": 6,000 bytes.
  ASSERT_TRUE(MakeDeepTree(folder.path(), "d", 3000, "x.dat", "12345"));
  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::Open(folder.path());
  ASSERT_TRUE(root.ok());
  uint64_t total = 0;
  EXPECT_TRUE(GetFolderDatFileSize(*root, "", &total, nullptr));
  EXPECT_EQ(total, 5u);
  // Deeper than the test folder's own removal reaches.
  EXPECT_TRUE(root->DeleteTree("d", true).ok());
}

TEST(FolderDatSizeTest, StopsWhenTheStopEventIsSet) {
  TestFolder folder;
  WriteBytes(folder / "piece.dat", 10);
  platform::Event stop(platform::Event::Reset::kManual, true);
  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::Open(folder.path());
  ASSERT_TRUE(root.ok());
  // Starting at 3 shows that a stopped call neither adds nor resets.
  uint64_t total = 3;
  EXPECT_FALSE(GetFolderDatFileSize(*root, "", &total, &stop));
  EXPECT_EQ(total, 3u);
}

}  // namespace
