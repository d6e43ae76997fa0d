#include "platform/unsynced_changes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/confined_root.h"
#include "platform/file_system.h"
#include "testing/test_folder.h"

namespace platform {
namespace {

// A change stays unsynced until a sync of the file or folder it changed; it
// follows its entry through a rename and counts no more once removed. A sync
// the seam picks fails and makes nothing durable.
TEST(UnsyncedChangesTest, ChangesWaitForTheSyncOfWhatTheyChanged) {
  TestFolder folder;
  const std::string base = std::filesystem::canonical(folder.path()).string();
  ASSERT_TRUE(CreateFolder(base + "/root").ok());
  Result<ConfinedRoot> root = ConfinedRoot::Open(base + "/root");
  ASSERT_TRUE(root.ok());
  bool fail = false;
  ScopedUnsyncedChanges changes([&](const std::string& path) { return fail && path == base + "/root/a"; });

  ASSERT_TRUE(root->CreateFolders("a/b").ok());
  Result<File> file = root->CreateNew("a/b/piece");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->Write("xy", 2).ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(changes.Paths(), (std::vector<std::string>{base + "/root", base + "/root/a",
                                                        base + "/root/a/b",
                                                        base + "/root/a/b/piece"}));
  fail = true;
  EXPECT_EQ(root->SyncFolder("a").code(), EIO);
  fail = false;
  ASSERT_TRUE(root->SyncFolder("a").ok());
  ASSERT_TRUE(root->SyncFolder("").ok());
  Result<File> reopened = root->OpenForReading("a/b/piece", HardLinks::kAny, 1 << 20);
  ASSERT_TRUE(reopened.ok());
  ASSERT_TRUE(reopened->SyncData().ok());
  EXPECT_EQ(changes.Paths(), std::vector<std::string>{base + "/root/a/b"});

  // The folder with its unsynced entry moves; its parents change.
  ASSERT_TRUE(root->Rename("a/b", "c").ok());
  EXPECT_EQ(changes.Paths(), (std::vector<std::string>{base + "/root", base + "/root/a",
                                                        base + "/root/c"}));
  ASSERT_TRUE(root->DeleteTree("c", false).ok());
  ASSERT_TRUE(root->SyncFileSystem().ok());
  EXPECT_EQ(changes.Paths(), std::vector<std::string>());
  ASSERT_TRUE(ReplaceFileAtomically(base + "/root/a/whole", "z").ok());
  EXPECT_EQ(changes.Paths(), std::vector<std::string>());
}

}  // namespace
}  // namespace platform
