/*
 * Checks name matching, then runs the file-system calls against real files, folders, links and
 * mounts in a test folder. Tests make entries by appending names to dir_, act on them, and look at
 * the result through a second call such as a listing, a read or a stat. Failures that a healthy
 * disk will not give, such as no space or a refused removal, come from scoped seams that act only
 * while their object lives. Forked children supply a pid no longer in use and a private mount
 * namespace.
 */
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/unsynced_changes.h"
#include "platform/write_faults.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "testing/test_folder.h"
#include "testing/waiting_fifo.h"

namespace platform {
namespace {

// gtest builds a new fixture for each test, so each has a TestFolder of its own. Names are
// appended to dir_ with no separator, which relies on the path ending in "/".
class FileSystemTest : public ::testing::Test {
 protected:
  void Touch(const std::string& name, std::string_view content = "") {
    ASSERT_TRUE(ReplaceFileAtomically(dir_ + name, content).ok());
  }
  TestFolder folder_;
  // Refers into folder_, which therefore has to be declared, and so constructed, first.
  const std::string& dir_ = folder_.path();
};

// The last case is a capital and a small e-acute in UTF-8, bytes C3 89 and C3 A9: folding leaves
// bytes outside ASCII alone, so they differ. "*.*" matches even a name without a dot, and "?"
// stands for exactly one character, so "ac" fails "a?c".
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
  ASSERT_TRUE(CreateFolder(dir_ + "Sub").ok());
  // The link points at the folder that holds it, so an entry described by its target would come
  // out as a directory.
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "link.txt").c_str()), 0);
  Result<std::vector<DirEntry>> listed = ListDirectory(dir_, "*.TXT");
  ASSERT_TRUE(listed.ok());
  const std::vector<DirEntry>& entries = *listed;
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "A.txt");
  EXPECT_EQ(entries[1].name, "a.txt");
  EXPECT_EQ(entries[2].name, "b.txt");
  EXPECT_EQ(entries[2].size, 5u);
  EXPECT_EQ(entries[3].name, "link.txt");
  EXPECT_TRUE(entries[3].is_symlink);
  EXPECT_FALSE(entries[3].is_directory);
  EXPECT_EQ(entries[4].name, "_.txt");  // "_" sorts after the upper-case letters
  listed = ListDirectory(dir_, "*");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 7u);
  Result<std::vector<DirEntry>> missing = ListDirectory(dir_ + "missing", "*");
  EXPECT_TRUE(missing.status().IsNotFound());
  EXPECT_EQ(missing.status().ToString(), "open " + dir_ + "missing: No such file or directory");

  // Folding is to upper case: "_" sorts after the letters.
  Touch("m_x");
  Touch("mBx");
  listed = ListDirectory(dir_, "m*");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // Upper-cased, B (0x42) comes before "_" (0x5F); lower-cased, b (0x62) would come after it and
  // m_x would lead.
  EXPECT_EQ((*listed)[0].name, "mBx");
}

// A pid that named a process a moment ago and names none now.
pid_t DeadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  // Until it is reaped the child stays a zombie and its pid still counts as in use.
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(FileSystemTest, TemporariesAreNeverListedAndStaleOnesGoAtTheNextWrite) {
  const std::string dead = ".zavtmp-" + std::to_string(DeadPid()) + "-0123456789abcdef-0";
  // This process's own pid with a foreign token, as a former process with the same pid would have
  // left it.
  const std::string earlier_self = ".zavtmp-" + std::to_string(getpid()) + "-token-1";
  const std::string living = ".zavtmp-1-0123456789abcdef-2";  // init outlives the test
  for (const std::string& name : {dead, earlier_self, living}) {
    ASSERT_TRUE(File::Open(dir_ + name, File::Mode::kCreateNew).ok());
  }
  // The write that sweeps the folder: it has to come after the temporaries are made.
  Touch("a.xml");
  // "*.*" matches every name, so the living temporary is missing from the list because listings
  // leave temporaries out, not because of the pattern.
  Result<std::vector<DirEntry>> entries = ListDirectory(dir_, "*.*");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "a.xml");
  EXPECT_FALSE(PathExists(dir_ + dead));
  EXPECT_FALSE(PathExists(dir_ + earlier_self));
  EXPECT_TRUE(PathExists(dir_ + living));
}

TEST_F(FileSystemTest, RenameNoReplaceRefusesAnExistingTarget) {
  Touch("from", "new");
  Touch("to", "old");
  EXPECT_TRUE(RenameNoReplace(dir_ + "from", dir_ + "to").IsExists());
  Result<std::string> content = ReadWholeFile(dir_ + "to");
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "old");
  EXPECT_TRUE(RenameNoReplace(dir_ + "from", dir_ + "fresh").ok());
  EXPECT_FALSE(PathExists(dir_ + "from"));
}

// Each folder made is durable in its parent, with or without a final "/".
TEST_F(FileSystemTest, FoldersMadeAreDurableInTheirParents) {
  const std::string base = std::filesystem::canonical(dir_).string();
  ScopedUnsyncedChanges changes;
  ASSERT_TRUE(CreateFolders(base + "/a/b/c").ok());
  // Here "a" exists already and only "d" is made, by the step for the final "/".
  ASSERT_TRUE(CreateFolders(base + "/a/d/").ok());
  EXPECT_TRUE(IsDirectoryPath(base + "/a/d"));
  EXPECT_EQ(changes.Paths(), std::vector<std::string>());
}

TEST_F(FileSystemTest, AtomicReplacementIsOwnerOnlyAndLeavesNoTemporary) {
  Touch("settings.xml", "a much longer first content");
  // Shorter than the first content, so bytes left over from it would show.
  Touch("settings.xml", "short");
  Result<std::string> content = ReadWholeFile(dir_ + "settings.xml");
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "short");
  Result<std::vector<DirEntry>> entries = ListDirectory(dir_, "*");
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 1u);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "settings.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder that does not exist: the call fails and creates nothing.
  EXPECT_TRUE(ReplaceFileAtomically(dir_ + "no/such/file", "x").IsNotFound());
}

TEST_F(FileSystemTest, RootGuard) {
  EXPECT_TRUE(IsProtectedRoot(""));
  EXPECT_TRUE(IsProtectedRoot("/"));
  EXPECT_TRUE(IsProtectedRoot("//"));
  EXPECT_TRUE(IsProtectedRoot("/proc"));  // a mount point
  EXPECT_FALSE(IsProtectedRoot(dir_));
  EXPECT_FALSE(IsProtectedRoot(dir_ + "missing"));
  // A link to a mount point is judged as a link: deleting it removes the link.
  ASSERT_EQ(symlink("/proc", (dir_ + "proc-link").c_str()), 0);
  EXPECT_FALSE(IsProtectedRoot(dir_ + "proc-link"));
  // With a final "/" a plain lstat would follow the link to /proc, yet the answer must not change.
  EXPECT_FALSE(IsProtectedRoot(dir_ + "proc-link/"));
}

// A bind mount of a folder sits on its parent's device; only the mount table
// shows it. Made in a child with a mount namespace of its own.
TEST_F(FileSystemTest, RootGuardSeesBindMounts) {
  if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  ASSERT_TRUE(CreateFolder(dir_ + "source").ok());
  ASSERT_TRUE(CreateFolder(dir_ + "target").ok());
  const std::string target = dir_ + "target";
  // The child answers by exit code, since a gtest failure recorded there would be lost with it: 0
  // both spellings guarded, 1 not, 2 the mounts could not be set up, which skips the test.
  pid_t child = fork();
  if (child == 0) {
    // Making every mount private comes before the bind mount: under shared propagation the new
    // mount would show up in the parent's namespace too.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((dir_ + "source").c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      _exit(2);
    }
    _exit(IsProtectedRoot(target) && IsProtectedRoot(target + "/") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(IsProtectedRoot(target));  // outside the child's namespace
}

TEST_F(FileSystemTest, FileReadsWritesAndSizes) {
  Result<File> file = File::Open(dir_ + "data", File::Mode::kCreateNew);
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->Write("hello world", 11).ok());
  Result<uint64_t> size = file->Size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 11u);
  ASSERT_TRUE(file->Close().ok());
  EXPECT_TRUE(File::Open(dir_ + "data", File::Mode::kCreateNew).status().IsExists());
  file = File::Open(dir_ + "data", File::Mode::kRead);
  ASSERT_TRUE(file.ok());
  char buffer[5];
  ASSERT_TRUE(file->ReadAt(6, buffer, 5).ok());
  EXPECT_EQ(std::string(buffer, 5), "world");
  // From offset 8 only "rld" is left, 3 of the 5 bytes asked for; ReadAt takes that as a failure.
  Status short_read = file->ReadAt(8, buffer, 5);
  EXPECT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.code(), 0);  // no system call failed: the file is short
  // Writeback is started from a handle opened only for reading.
  EXPECT_TRUE(file->StartWriteback().ok());
  Result<FileInfo> info = GetFileInfo(dir_ + "data");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->size, 11u);
  EXPECT_GT(info->last_write, 0);
  EXPECT_FALSE(GetFileInfo(dir_).ok());
  EXPECT_TRUE(GetFileInfo(dir_ + "missing").status().IsNotFound());
}

TEST_F(FileSystemTest, InjectedWriteFaultsFailOnlyThePickedFolder) {
  ASSERT_TRUE(CreateFolder(dir_ + "full").ok());
  {
    // The predicate takes in everything under full/, so a temporary there is matched as well as
    // the final name.
    ScopedWriteFaults faults(
        [this](const std::string& path) { return path.starts_with(dir_ + "full/"); });
    EXPECT_TRUE(ReplaceFileAtomically(dir_ + "full/a.xml", "x").IsNoSpace());
    EXPECT_TRUE(ReplaceFileAtomically(dir_ + "b.xml", "x").ok());
  }
  EXPECT_FALSE(PathExists(dir_ + "full/a.xml"));
  EXPECT_TRUE(ReplaceFileAtomically(dir_ + "full/a.xml", "x").ok());
}

TEST_F(FileSystemTest, FailuresNameTheirCallPathAndReason) {
  Touch("from");
  Touch("to");
  Status taken = RenameNoReplace(dir_ + "from", dir_ + "to");
  EXPECT_EQ(taken.code(), EEXIST);
  EXPECT_EQ(taken.ToString(), "rename " + dir_ + "from to " + dir_ + "to: File exists");

  Status no_folder = ReplaceFileAtomically(dir_ + "no/such.xml", "x");
  EXPECT_EQ(no_folder.operation(), "open");
  EXPECT_EQ(no_folder.code(), ENOENT);
  // The temporary beside the target is opened first, so the failure names it and not such.xml.
  EXPECT_TRUE(no_folder.path().starts_with(dir_ + "no/.zavtmp-")) << no_folder.path();

  Status full = [&] {
    // A request to write 7 bytes is cut to 3. The lambda ends the seam before the status is looked
    // at.
    ScopedShortWrite half([](size_t requested) { return requested / 2; });
    return ReplaceFileAtomically(dir_ + "to", "content");
  }();
  EXPECT_EQ(full.operation(), "write");
  EXPECT_TRUE(full.IsNoSpace());

  EXPECT_EQ(RemoveFolder(dir_ + "missing").ToString(),
            "rmdir " + dir_ + "missing: No such file or directory");
}

// Writers of one folder never take each other's temporaries for stale ones,
// and each thread keeps the reason of its own failure.
TEST_F(FileSystemTest, ConcurrentWritersOfOneFolder) {
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t, &failures] {
      const std::string name = dir_ + "file" + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        if (!ReplaceFileAtomically(name, std::string(1000 * t + i, 'x')).ok()) ++failures;
      }
      // The name is a regular file, so rmdir fails and the file stays; the status must carry this
      // thread's own path.
      if (RemoveFolder(name).path() != name) ++failures;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  Result<std::vector<DirEntry>> entries = ListDirectory(dir_, "*");
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 4u);
}

TEST_F(FileSystemTest, UntrustedReadsRefuseLinksAndSpecialFiles) {
  Touch("plain", "data");
  ASSERT_EQ(symlink((dir_ + "plain").c_str(), (dir_ + "link").c_str()), 0);
  WaitingFifo fifo(dir_ + "fifo");
  ASSERT_TRUE(fifo.ready());
  Result<File> file = File::Open(dir_ + "plain", File::Mode::kReadUntrusted);
  ASSERT_TRUE(file.ok());
  char buffer[8];
  // Unlike ReadAt, Read takes fewer bytes than asked as success: 4 for a buffer of 8.
  Result<size_t> read = file->Read(buffer, sizeof(buffer));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, 4u);
  // The same link opens in kRead, so its refusal below comes from the mode.
  EXPECT_TRUE(File::Open(dir_ + "link", File::Mode::kRead).ok());
  // The empty name leaves dir_ itself, a folder.
  for (const char* name : {"link", "fifo", ""}) {
    EXPECT_FALSE(File::Open(dir_ + name, File::Mode::kReadUntrusted).ok()) << name;
  }
  EXPECT_TRUE(File::Open(dir_ + "link", File::Mode::kReadUntrusted).status().IsLink());
  // Refused from its type alone: never opened.
  EXPECT_FALSE(fifo.OpenedByReader());
}

TEST_F(FileSystemTest, RemoveFileSeam) {
  Touch("keep");
  {
    ScopedRemoveFileFailure kept([](const std::string& path) { return path.ends_with("keep"); });
    EXPECT_EQ(RemoveFile(dir_ + "keep").code(), EACCES);
  }
  // Succeeds because the injected failure left the file in place.
  EXPECT_TRUE(RemoveFile(dir_ + "keep").ok());
}

}  // namespace
}  // namespace platform
