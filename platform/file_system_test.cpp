#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/last_error.h"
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

  // Folding is to upper case: "_" sorts after the letters.
  Touch("m_x");
  Touch("mBx");
  ASSERT_TRUE(ListDirectory(dir_, "m*", &entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "mBx");
}

// A pid that named a process a moment ago and names none now.
pid_t DeadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(FileSystemTest, TemporariesAreNeverListedAndStaleOnesGoAtTheNextWrite) {
  const std::string dead = ".zavtmp-" + std::to_string(DeadPid()) + "-0123456789abcdef-0";
  const std::string earlier_self = ".zavtmp-" + std::to_string(getpid()) + "-token-1";
  const std::string living = ".zavtmp-1-0123456789abcdef-2";  // init outlives the test
  for (const std::string& name : {dead, earlier_self, living}) {
    File file;
    ASSERT_TRUE(file.Open(dir_ + name, File::Mode::kCreateNew));
  }
  Touch("a.xml");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDirectory(dir_, "*.*", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a.xml");
  EXPECT_FALSE(PathExists(dir_ + dead));
  EXPECT_FALSE(PathExists(dir_ + earlier_self));
  EXPECT_TRUE(PathExists(dir_ + living));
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

// Stamps are on the real-time clock's scale, which the listing cache compares them with.
TEST_F(FileSystemTest, StampsOfAQuietFolderAgree) {
  ASSERT_TRUE(CreateFolder(dir_ + "a"));
  std::vector<std::string> names;
  FolderStamp before, after, now;
  ASSERT_TRUE(ListSubfolderNames(dir_, &names, &before, &after));
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  ASSERT_TRUE(GetFolderStamp(dir_, &now));
  EXPECT_EQ(before, after);
  EXPECT_EQ(before, now);
  constexpr int64_t kMinute = 60'000'000'000;
  EXPECT_NEAR(now.mtime_ns, RealTimeNanoseconds(), kMinute);
  EXPECT_NEAR(now.ctime_ns, RealTimeNanoseconds(), kMinute);
  EXPECT_FALSE(GetFolderStamp(dir_ + "missing", &now));
  EXPECT_FALSE(ListSubfolderNames(dir_ + "missing", &names, &before, &after));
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
  // A link to a mount point is judged as a link: deleting it removes the link.
  ASSERT_EQ(symlink("/proc", (dir_ + "proc-link").c_str()), 0);
  EXPECT_FALSE(IsProtectedRoot(dir_ + "proc-link"));
  EXPECT_FALSE(IsProtectedRoot(dir_ + "proc-link/"));
}

// A bind mount of a folder sits on its parent's device; only the mount table
// shows it. Made in a child with a mount namespace of its own.
TEST_F(FileSystemTest, RootGuardSeesBindMounts) {
  if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  ASSERT_TRUE(CreateFolder(dir_ + "source"));
  ASSERT_TRUE(CreateFolder(dir_ + "target"));
  const std::string target = dir_ + "target";
  pid_t child = fork();
  if (child == 0) {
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

TEST_F(FileSystemTest, FailuresKeepTheirReason) {
  Touch("from");
  Touch("to");
  EXPECT_FALSE(RenameNoReplace(dir_ + "from", dir_ + "to"));
  EXPECT_EQ(GetLastError().code, EEXIST);
  EXPECT_EQ(LastErrorText(), "rename " + dir_ + "from to " + dir_ + "to: File exists");

  EXPECT_FALSE(ReplaceFileAtomically(dir_ + "no/such.xml", "x"));
  EXPECT_EQ(GetLastError().operation, "open");
  EXPECT_EQ(GetLastError().code, ENOENT);
  EXPECT_TRUE(GetLastError().path.starts_with(dir_ + "no/.zavtmp-")) << GetLastError().path;

  SetShortWriteForTesting([](size_t requested) { return requested / 2; });
  EXPECT_FALSE(ReplaceFileAtomically(dir_ + "to", "content"));
  SetShortWriteForTesting(nullptr);
  EXPECT_EQ(GetLastError().operation, "write");
  EXPECT_EQ(GetLastError().code, ENOSPC);

  EXPECT_FALSE(RemoveFolder(dir_ + "missing"));
  EXPECT_EQ(LastErrorText(), "rmdir " + dir_ + "missing: No such file or directory");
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
        if (!ReplaceFileAtomically(name, std::string(1000 * t + i, 'x'))) ++failures;
      }
      if (RemoveFolder(name) || GetLastError().path != name) ++failures;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDirectory(dir_, "*", &entries));
  EXPECT_EQ(entries.size(), 4u);
}

TEST_F(FileSystemTest, UntrustedReadsRefuseLinksAndSpecialFiles) {
  Touch("plain", "data");
  ASSERT_EQ(symlink((dir_ + "plain").c_str(), (dir_ + "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0600), 0);
  File file;
  EXPECT_TRUE(file.Open(dir_ + "plain", File::Mode::kReadUntrusted));
  char buffer[8];
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 4);
  EXPECT_TRUE(file.Open(dir_ + "link", File::Mode::kRead));
  for (const char* name : {"link", "fifo", ""}) {
    EXPECT_FALSE(file.Open(dir_ + name, File::Mode::kReadUntrusted)) << name;
    EXPECT_FALSE(file.IsOpen());
  }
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
