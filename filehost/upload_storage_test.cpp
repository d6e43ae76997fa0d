/*
 * Runs the upload storage steps against real files below temporary folders and judges them by what
 * they leave on disk as well as by the status they return. Each disk test opens a confined root on
 * a folder of its own and looks at the outcome through the layout and index helpers or plain
 * reads. The finalize check is the exception: it touches no disk, so it gets scans filled in by
 * hand. The tests share one version id and two small helpers but no state, so their order does not
 * matter.
 */
#include "filehost/upload_storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "filehost/stored_file_layout.h"
#include "filehost/version_index.h"
#include "platform/file_system.h"
#include "testing/test_folder.h"

namespace {

constexpr char kFid[] = "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9";

// The span borrows the bytes. A temporary string made from a literal lives until the end of the
// full expression, which covers the write it is passed to.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

platform::ConfinedRoot Open(const TestFolder& folder) {
  return std::move(platform::ConfinedRoot::Open(folder.path())).value();
}

TEST(UploadStorageTest, ConcurrentFirstPiecesOfOneArchivePathGetOneFolder) {
  TestFolder folder_of_root;
  platform::ConfinedRoot root = Open(folder_of_root);
  std::string folder = "a/b/file.txt/";
  constexpr int kThreads = 16;
  std::atomic<int> started{0}, created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread counts itself in and waits for all 16, so the calls overlap instead of running
      // one by one as the threads start.
      ++started;
      while (started < kThreads) std::this_thread::yield();
      FileHostStatus status = StartArchiveStoredFile(root, folder);
      if (status == kStatusSuccess) ++created;
      if (status == kStatusFileExists) ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  // 1 and 15 add up to all 16 threads, so no call ended with a third status.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, kThreads - 1);
  EXPECT_TRUE(FolderHasIndexFile(root, folder));
}

TEST(UploadStorageTest, SyncStartKeepsAnExistingStoredFile) {
  TestFolder folder_of_root;
  platform::ConfinedRoot root = Open(folder_of_root);
  std::string folder = "x/file/";
  StartSyncStoredFile(root, folder);
  // The entry tells a kept index from a recreated one, which would count 0.
  ASSERT_TRUE(AppendVersionToIndex(root, folder, kFid).ok());
  StartSyncStoredFile(root, folder);
  EXPECT_EQ(CountVersions(root, folder), 1);
}

TEST(UploadStorageTest, WritePieceReplacesAndReportsShortWrites) {
  TestFolder folder;
  platform::ConfinedRoot root = Open(folder);
  ASSERT_TRUE(WritePieceFile(root, "", kFid, 2, Bytes("first")).ok());
  // The second piece is shorter on purpose: written over the old bytes without truncation it would
  // leave "abrst".
  ASSERT_TRUE(WritePieceFile(root, "", kFid, 2, Bytes("ab")).ok());
  platform::Result<std::string> content = platform::ReadWholeFile(folder / PieceFileName(kFid, 2));
  ASSERT_TRUE(content.ok()) << content.status().ToString();
  EXPECT_EQ(*content, "ab");
  // The index is cast to unsigned 64 bits, so -1 becomes 2^64 - 1 in the name; an empty piece
  // still makes a file.
  ASSERT_TRUE(WritePieceFile(root, "", kFid, -1, Bytes("")).ok());
  EXPECT_TRUE(platform::PathExists(folder.path() + kFid + "_18446744073709551615.dat"));

  platform::Status short_write = [&] {
    // Six bytes are requested and three get through, hence "abc" below. The lambda's scope keeps
    // the hook off the later writes.
    platform::ScopedShortWrite half([](size_t requested) { return requested / 2; });
    return WritePieceFile(root, "", kFid, 3, Bytes("abcdef"));
  }();
  EXPECT_TRUE(short_write.IsNoSpace()) << short_write.ToString();
  EXPECT_EQ(short_write.operation(), "write");
  content = platform::ReadWholeFile(folder / PieceFileName(kFid, 3));
  ASSERT_TRUE(content.ok()) << content.status().ToString();
  EXPECT_EQ(*content, "abc");

  platform::Status missing = WritePieceFile(root, "missing/", kFid, 0, Bytes("x"));
  EXPECT_TRUE(missing.IsNotFound()) << missing.ToString();
  EXPECT_EQ(missing.operation(), "create");
}

// A former piece with a second name is replaced, never written through.
TEST(UploadStorageTest, WritePieceNeverWritesThroughAHardLink) {
  TestFolder folder, outside;
  platform::ConfinedRoot root = Open(folder);
  ASSERT_TRUE(platform::ReplaceFileAtomically(outside / "kept", "outside").ok());
  // Gives the outside file a second name where piece 1 goes; opening that name for writing would
  // change "kept" too.
  ASSERT_EQ(link((outside / "kept").c_str(), (folder / PieceFileName(kFid, 1)).c_str()), 0);
  ASSERT_TRUE(WritePieceFile(root, "", kFid, 1, Bytes("new")).ok());
  EXPECT_EQ(platform::ReadWholeFile(outside / "kept").value(), "outside");
  EXPECT_EQ(platform::ReadWholeFile(folder / PieceFileName(kFid, 1)).value(), "new");
}

TEST(UploadStorageTest, CheckScannedPiecesAgainstTheDeclaration) {
  PieceScan whole;
  whole.fid = kFid;
  whole.total_size = 300;
  whole.count = 3;
  whole.bytes_digested = 300;
  PieceScan gap = whole;
  // Size and count still match the declaration, so 200 digested bytes against 300 are all that
  // betrays the gap.
  gap.bytes_digested = 200;
  PieceScan unsynced = whole;
  unsynced.sync_status = platform::Status::FromErrno("fdatasync", "/p/x_1.dat", EIO);
  PieceScan other = whole;
  other.fid = "0a8f3c52-1d6e-4b7a-9c21-5e4f3a2b1c0d";
  struct Case {
    bool found;
    const PieceScan& scan;
    int64_t size, count;
    FileHostStatus expected;
  } cases[] = {
      {true, whole, 300, 3, kStatusSuccess},
      {false, whole, 300, 3, kStatusFileSystemError},
      {true, unsynced, 300, 3, kStatusFileSystemError},
      {true, whole, 301, 3, kStatusPiecesMismatch},
      {true, whole, 300, 4, kStatusPiecesMismatch},
      {true, whole, -1, 3, kStatusPiecesMismatch},
      {true, whole, 300, -1, kStatusPiecesMismatch},
      {true, gap, 300, 3, kStatusPiecesMismatch},
      {true, other, 300, 3, kStatusPiecesMismatch},
  };
  for (const auto& c : cases) {
    ScanCheck check = CheckScannedPieces(c.found, c.scan, "/p/", kFid, c.size, c.count);
    EXPECT_EQ(check.status, c.expected) << c.size << " " << c.count << " " << c.scan.fid;
    // A 300 always says why.
    EXPECT_EQ(check.cause.ok(), c.expected != kStatusFileSystemError) << check.cause.ToString();
  }
}

}  // namespace
