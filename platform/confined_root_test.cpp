#include "platform/confined_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "platform/hard_link_guard.h"
#include "testing/deep_tree.h"
#include "testing/test_folder.h"
#include "testing/waiting_fifo.h"

namespace platform {
namespace {

constexpr uint64_t kBound = 1 << 20;

// A root holding a folder and a file, and links out of it at the first and a
// deeper level; the outside holds a file and a folder that must stay as they are.
class ConfinedRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ReplaceFileAtomically(outside_ + "secret", "outside").ok());
    ASSERT_TRUE(CreateFolder(outside_ + "tree").ok());
    ASSERT_TRUE(ReplaceFileAtomically(outside_ + "tree/kept", "outside").ok());
    ASSERT_TRUE(CreateFolder(base_ + "root").ok());
    ASSERT_TRUE(CreateFolder(base_ + "root/real").ok());
    ASSERT_TRUE(ReplaceFileAtomically(base_ + "root/real/file", "inside").ok());
    Link(outside_ + "tree", "root/out");
    Link(outside_ + "tree", "root/real/out");
    Link(outside_ + "secret", "root/real/secret");
    Result<ConfinedRoot> root = ConfinedRoot::Open(base_ + "root");
    ASSERT_TRUE(root.ok()) << root.status().ToString();
    root_.emplace(std::move(root).value());
  }

  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (base_ + name).c_str()), 0);
  }

  // The outside as it was made: nothing added, removed or changed.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadWholeFile(outside_ + "secret").value_or(""), "outside");
    EXPECT_EQ(ReadWholeFile(outside_ + "tree/kept").value_or(""), "outside");
    Result<std::vector<DirEntry>> entries = ListDirectory(outside_ + "tree", "*");
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries->size(), 1u);
  }

  TestFolder outside_folder_, base_folder_;
  const std::string& outside_ = outside_folder_.path();
  const std::string& base_ = base_folder_.path();
  std::optional<ConfinedRoot> root_;
};

TEST_F(ConfinedRootTest, ReachesWhatLiesBelowTheRoot) {
  const ConfinedRoot& root = *root_;
  EXPECT_EQ(root.path(), base_ + "root/");
  EXPECT_TRUE(root.IsFolder(""));
  EXPECT_TRUE(root.IsFolder("real/"));
  EXPECT_TRUE(root.IsRegularFile("real/file"));
  Result<std::string> content = root.ReadFile("real/file", HardLinks::kSole, kBound);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "inside");

  ASSERT_TRUE(root.CreateFolders("a/b/c/").ok());
  EXPECT_TRUE(root.IsFolder("a/b/c"));
  EXPECT_TRUE(root.CreateFolder("a/b").IsExists());
  ASSERT_TRUE(root.ReplaceFile("a/b/c/x.xml", "one").ok());
  ASSERT_TRUE(root.ReplaceFile("a/b/c/x.xml", "two").ok());
  EXPECT_EQ(*root.ReadFile("a/b/c/x.xml", HardLinks::kAny, kBound), "two");
  Result<File> created = root.CreateNew("a/new");
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(created->Write("12345", 5).ok());
  EXPECT_TRUE(root.CreateNew("a/new").status().IsExists());
  EXPECT_EQ(root.Stat("a/new")->size, 5u);

  ASSERT_TRUE(root.Rename("a/b", "a/moved").ok());
  EXPECT_TRUE(root.Rename("a/moved", "real").IsExists());
  EXPECT_TRUE(root.IsSameEntry("a/moved/", "a/moved"));
  EXPECT_FALSE(root.IsSameEntry("a/moved", "real"));
  Result<std::vector<std::string>> folders = root.ListSubfolders("");
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(*folders, (std::vector<std::string>{"a", "real"}));  // links are not folders

  Result<ConfinedRoot> folder = root.OpenFolder("a");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->path(), base_ + "root/a/");
  EXPECT_TRUE(folder->IsFolder("moved/c"));
  ASSERT_TRUE(folder->DeleteTree("moved", true).ok());
  EXPECT_FALSE(root.IsFolder("a/moved"));
  ExpectOutsideUntouched();
}

// Every call whose path passes through a link, or ends at one where a file or
// folder is looked for, reads it as absent and leaves the outside alone.
TEST_F(ConfinedRootTest, LinksAtAnyDepthReadAsAbsent) {
  const ConfinedRoot& root = *root_;
  struct Case {
    const char* what;
    std::function<Status()> call;
  } cases[] = {
      {"stat of a link", [&] { return root.Stat("out").status(); }},
      {"stat through a link", [&] { return root.Stat("out/kept").status(); }},
      {"stat through a deeper link", [&] { return root.Stat("real/out/kept").status(); }},
      {"read of a link",
       [&] { return root.ReadFile("real/secret", HardLinks::kAny, kBound).status(); }},
      {"read through a link",
       [&] { return root.ReadFile("out/kept", HardLinks::kAny, kBound).status(); }},
      {"list of a link", [&] { return root.List("real/out", "*").status(); }},
      {"subfolders of a link", [&] { return root.ListSubfolders("out/").status(); }},
      {"open of a linked folder", [&] { return root.OpenFolder("real/out").status(); }},
      {"create through a link", [&] { return root.CreateNew("out/new").status(); }},
      {"replace through a link", [&] { return root.ReplaceFile("real/out/kept", "x"); }},
      {"folder through a link", [&] { return root.CreateFolder("out/new"); }},
      {"folders through a link", [&] { return root.CreateFolders("real/out/a/b"); }},
      {"remove through a link", [&] { return root.RemoveFile("out/kept"); }},
      {"rename out of a link", [&] { return root.Rename("out/kept", "real/kept"); }},
      {"rename into a link", [&] { return root.Rename("real/file", "out/file"); }},
      {"delete through a link", [&] { return root.DeleteTree("real/out/", true); }},
      {"delete below a link", [&] { return root.DeleteTree("out/sub", true); }},
      {"sync of a link", [&] { return root.SyncFolder("out"); }},
  };
  for (const Case& c : cases) {
    Status status = c.call();
    if (std::string(c.what) == "delete through a link") {
      // The link itself goes, as a link; its target stays.
      EXPECT_TRUE(status.ok()) << c.what << ": " << status.ToString();
      EXPECT_FALSE(std::filesystem::is_symlink(base_ + "root/real/out"));
    } else {
      EXPECT_TRUE(IsAbsent(status)) << c.what << ": " << status.ToString();
    }
    ExpectOutsideUntouched();
  }
  EXPECT_FALSE(root.IsFolder("out"));
  EXPECT_FALSE(root.IsRegularFile("real/secret"));
}

TEST_F(ConfinedRootTest, SubfolderNamesSkipFilesAndLinksAndComeWithStamps) {
  for (const char* name : {"b", "B", "a", "_"}) ASSERT_TRUE(root_->CreateFolder(name).ok());
  Result<std::vector<std::string>> names = root_->ListSubfolders("");
  ASSERT_TRUE(names.ok());
  // "_" sorts after the upper-cased letters, "B" before "b"; "out" is a link.
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "B", "b", "real", "_"}));
  EXPECT_TRUE(root_->ListSubfolders("missing").status().IsNotFound());

  Result<StampedSubfolderNames> listing = root_->ListStampedSubfolders();
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->names, *names);
  Result<FolderStamp> now = root_->Stamp();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(listing->before, listing->after);
  EXPECT_EQ(listing->before, *now);
  // On the real-time clock's scale, which the listing cache compares them with.
  constexpr int64_t kMinute = 60'000'000'000;
  EXPECT_NEAR(now->mtime_ns, RealTimeNanoseconds(), kMinute);
  EXPECT_NEAR(now->ctime_ns, RealTimeNanoseconds(), kMinute);
}

TEST_F(ConfinedRootTest, ReplacingALinkReplacesTheLinkAlone) {
  ASSERT_TRUE(root_->ReplaceFile("real/secret", "new").ok());
  EXPECT_TRUE(root_->IsRegularFile("real/secret"));
  ASSERT_TRUE(root_->RemoveFile("out").ok());
  EXPECT_FALSE(std::filesystem::exists(base_ + "root/out"));
  ExpectOutsideUntouched();
}

// A hard-linked file is read where it may be: always when any links are
// allowed, and where only its own name is, when the kernel guards hard links.
TEST_F(ConfinedRootTest, HardLinkedFilesAreReadWhereTheKernelGuardsHardLinks) {
  ASSERT_EQ(link((outside_ + "secret").c_str(), (base_ + "root/real/hard").c_str()), 0);
  struct Case {
    std::optional<std::string> setting;  // nullopt: it cannot be read
    bool sole_read;
  } cases[] = {{"1\n", true}, {"1", true}, {"0\n", false}, {std::nullopt, false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unreadable)"));
    ScopedProtectedHardLinksSetting setting(c.setting);
    EXPECT_EQ(KernelGuardsHardLinks(), c.sole_read);
    Result<File> sole = root_->OpenForReading("real/hard", HardLinks::kSole, kBound);
    EXPECT_EQ(sole.status().code(), c.sole_read ? 0 : EMLINK);
    EXPECT_TRUE(root_->OpenForReading("real/hard", HardLinks::kAny, kBound).ok());
  }
  EXPECT_EQ(root_->Stat("real/hard")->links, 2u);
}

// Only regular files are opened, and only those within the size asked for.
// A FIFO with a writer waiting for a reader shows whether it was opened.
TEST_F(ConfinedRootTest, ReadsOnlyRegularFilesWithinTheirBoundAndOpensNothingElse) {
  WaitingFifo fifo(base_ + "root/real/fifo");
  ASSERT_TRUE(fifo.ready());
  EXPECT_EQ(root_->OpenForReading("real/fifo", HardLinks::kAny, kBound).status().code(), EINVAL);
  EXPECT_FALSE(fifo.OpenedByReader());
  EXPECT_EQ(root_->OpenForReading("real", HardLinks::kAny, kBound).status().code(), EINVAL);
  if (mknod((base_ + "root/real/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    EXPECT_EQ(root_->OpenForReading("real/null", HardLinks::kAny, kBound).status().code(), EINVAL);
  }

  // A sparse file past the bound is refused before it is opened, one at it read whole.
  ASSERT_EQ(truncate((base_ + "root/real/file").c_str(), kBound + 1), 0);
  EXPECT_EQ(root_->OpenForReading("real/file", HardLinks::kAny, kBound).status().code(), EFBIG);
  ASSERT_EQ(truncate((base_ + "root/real/file").c_str(), kBound), 0);
  uint64_t size = 0;
  EXPECT_TRUE(root_->OpenForReading("real/file", HardLinks::kAny, kBound, &size).ok());
  EXPECT_EQ(size, kBound);
  EXPECT_EQ(root_->ReadFile("real/file", HardLinks::kAny, kBound)->size(), kBound);
}

TEST_F(ConfinedRootTest, DeletingTheRootTakesItsTreeAndTheFolder) {
  ASSERT_TRUE(root_->CreateFolders("a/b").ok());
  ASSERT_TRUE(root_->ReplaceFile("a/file", "x").ok());
  EXPECT_EQ(root_->DeleteTree("", false).code(), ENOTEMPTY);  // it holds folders
  EXPECT_EQ(root_->DeleteTree("a", false).code(), ENOTEMPTY);
  EXPECT_TRUE(root_->IsRegularFile("a/file"));  // refused before anything went
  EXPECT_TRUE(root_->DeleteTree("a/b", false).ok());
  ASSERT_TRUE(root_->DeleteTree("", true).ok());
  EXPECT_FALSE(std::filesystem::exists(base_ + "root"));
  ExpectOutsideUntouched();
}

// Only the very folder the root holds, at the root's path, keeps it in place.
TEST_F(ConfinedRootTest, IsStillAtPathUntilItsFolderLeavesThePath) {
  namespace fs = std::filesystem;
  const std::string root = base_ + "root";
  const std::string aside = base_ + "aside";
  struct Case {
    const char* change;
    std::function<void()> make;
    bool still_there;
  } cases[] = {
      {"none", [] {}, true},
      {"new entries", [&] { fs::create_directory(root + "/new"); }, true},
      {"moved aside", [&] { fs::rename(root, aside); }, false},
      {"moved aside and back", [&] { fs::rename(root, aside), fs::rename(aside, root); }, true},
      {"deleted", [&] { fs::remove_all(root); }, false},
      {"another folder in its place",
       [&] { fs::rename(root, aside), fs::create_directory(root); }, false},
      {"a link to it in its place",
       [&] { fs::rename(root, aside), fs::create_directory_symlink(aside, root); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    fs::remove_all(root);
    fs::remove_all(aside);
    fs::create_directory(root);
    Result<ConfinedRoot> opened = ConfinedRoot::Open(root);
    ASSERT_TRUE(opened.ok());
    c.make();
    EXPECT_EQ(opened->IsStillAtPath(), c.still_there);
  }
}

// A tree far deeper than the descriptors a process may hold, and its paths
// longer than one call takes, are walked, read and deleted. Made in a child
// whose open-file limit is 32.
TEST_F(ConfinedRootTest, TreesOfAnyDepthAreWalkedAndDeletedWithFewDescriptors) {
  constexpr size_t kLevels = 5000;
  std::string deepest = "deep";
  for (size_t level = 0; level < kLevels; ++level) deepest += "/d";
  ASSERT_EQ(mkdir((base_ + "root/deep").c_str(), 0700), 0);
  ASSERT_TRUE(MakeDeepTree(base_ + "root/deep", "d", kLevels, "x"));
  ASSERT_GT(deepest.size(), size_t{PATH_MAX});
  pid_t child = fork();
  if (child == 0) {
    rlimit limit{32, 32};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(9);
    size_t visited = 0;
    Status walked = root_->VisitFolders(
        "deep", [&](const ConfinedRoot& folder, const std::string&, std::vector<std::string>* below) {
          ++visited;
          *below = folder.ListSubfolders("").value_or({});
          return Status::Ok();
        });
    if (!walked.ok() || visited != kLevels + 1) _exit(1);
    if (!root_->IsRegularFile(deepest + "/x")) _exit(2);
    _exit(root_->DeleteTree("deep", true).ok() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Deeper than the test folder's own removal reaches.
  if (std::filesystem::exists(base_ + "root/deep")) {
    ADD_FAILURE() << "not deleted";
    (void)root_->DeleteTree("deep", true);
  }
}

// A folder moved out of the tree while a delete walks it cannot lead the
// walk out: going back up, ".." is not the folder it came down from.
TEST_F(ConfinedRootTest, ADeleteStopsWhereAFolderWasMovedOutOfTheTree) {
  ASSERT_TRUE(root_->CreateFolders("a/b/c/d").ok());
  ASSERT_TRUE(root_->ReplaceFile("a/b/c/d/file", "x").ok());
  // Moved while the walk is below it.
  ScopedRemoveFileFailure mover([&](const std::string& path) {
    if (path.ends_with("d/file")) std::filesystem::rename(base_ + "root/a/b/c", outside_ + "c");
    return false;
  });
  EXPECT_EQ(root_->DeleteTree("a", true).code(), ESTALE);
  ExpectOutsideUntouched();
}

// A bind mount below the root is no part of its tree: deleting it is refused.
// Made in a child with a mount namespace of its own.
TEST_F(ConfinedRootTest, TreeDeletionStopsAtAMountPoint) {
  if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  ASSERT_TRUE(CreateFolder(base_ + "root/mounted").ok());
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((outside_ + "tree").c_str(), (base_ + "root/mounted").c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
      _exit(2);
    }
    // Opened here: a handle from before the unshare sees the old mount tree.
    Result<ConfinedRoot> root = ConfinedRoot::Open(base_ + "root");
    if (!root.ok()) _exit(3);
    Status status = root->DeleteTree("mounted", true);
    _exit(status.code() == EXDEV && std::filesystem::exists(outside_ + "tree/kept") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectOutsideUntouched();
}

}  // namespace
}  // namespace platform
