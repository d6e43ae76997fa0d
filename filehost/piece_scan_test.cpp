#include "filehost/piece_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"
#include "platform/hard_link_guard.h"
#include "testing/sha1_of.h"
#include "testing/test_folder.h"

namespace {

constexpr char kFid[] = "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9";

class PieceScanTest : public ::testing::Test {
 protected:
  void WritePiece(const std::string& fid, uint64_t index, const std::string& bytes) {
    ASSERT_TRUE(platform::ReplaceFileAtomically(folder_ / PieceFileName(fid, index), bytes).ok());
  }

  TestFolder folder_;
  platform::ConfinedRoot root_ = std::move(platform::ConfinedRoot::Open(folder_.path())).value();
};

TEST_F(PieceScanTest, DigestsPiecesInNumberOrderAcrossBlocks) {
  // Piece 10 sorts before piece 2 by name; the digest follows the numbers.
  std::string whole;
  for (int index = 0; index < 11; ++index) {
    std::string piece(index == 3 ? 200000 : 1000 + index, static_cast<char>('a' + index));
    WritePiece(kFid, index, piece);
    whole += piece;
  }
  for (PieceDigest mode : {PieceDigest::kCompute, PieceDigest::kComputeAndSync}) {
    PieceScan scan;
    ASSERT_TRUE(ScanPieceSet(root_, "", kFid, mode, &scan));
    EXPECT_EQ(scan.count, 11u);
    EXPECT_EQ(scan.total_size, whole.size());
    EXPECT_EQ(scan.bytes_digested, whole.size());
    EXPECT_EQ(scan.digest, Sha1Of(whole));
    EXPECT_TRUE(scan.sync_status.ok());

    PieceScan folder_scan;
    ASSERT_TRUE(ScanPieceFolder(root_, "", mode, &folder_scan));
    EXPECT_EQ(folder_scan.fid, kFid);
    EXPECT_EQ(folder_scan.digest, scan.digest);
  }
  EXPECT_EQ(Sha1Of("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(PieceScanTest, AMissingPieceIsCountedButNotDigested) {
  WritePiece(kFid, 0, "a");
  WritePiece(kFid, 1, "bc");
  WritePiece(kFid, 3, "xyz");
  WritePiece("0a8f3c52-1d6e-4b7a-9c21-5e4f3a2b1c0d", 2, "other version");
  PieceScan scan;
  ASSERT_TRUE(ScanPieceSet(root_, "", kFid, PieceDigest::kCompute, &scan));
  EXPECT_EQ(scan.count, 3u);
  EXPECT_EQ(scan.total_size, 6u);
  EXPECT_EQ(scan.digest, "A9993E364706816ABA3E25717850C26C9CD0D89D");  // "abc"
  EXPECT_EQ(scan.bytes_digested, 3u);
}

// A piece with a second name could be any file where the kernel lets anyone
// link any file: it counts, but is not read. Where the kernel guards hard
// links (a snapshot made with "cp -al"), it is read like any other.
TEST_F(PieceScanTest, AHardLinkedPieceIsDigestedOnlyWhereTheKernelGuardsHardLinks) {
  TestFolder outside;
  ASSERT_TRUE(platform::ReplaceFileAtomically(outside / "secret", "xyz").ok());
  WritePiece(kFid, 0, "abc");
  ASSERT_EQ(link((outside / "secret").c_str(), (folder_ / PieceFileName(kFid, 1)).c_str()), 0);
  struct Case {
    std::optional<std::string> setting;  // fs.protected_hardlinks; nullopt: unreadable
    std::string digested;
  } cases[] = {{"1\n", "abcxyz"}, {"0\n", "abc"}, {std::nullopt, "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unreadable)"));
    platform::ScopedProtectedHardLinksSetting setting(c.setting);
    PieceScan scan;
    ASSERT_TRUE(ScanPieceSet(root_, "", kFid, PieceDigest::kComputeAndSync, &scan));
    EXPECT_EQ(scan.count, 2u);
    EXPECT_EQ(scan.digest, Sha1Of(c.digested));
    EXPECT_EQ(scan.bytes_digested, c.digested.size());
  }
}

TEST_F(PieceScanTest, EmptyOrMissingPieces) {
  PieceScan scan;
  scan.count = 7;
  EXPECT_FALSE(ScanPieceSet(root_, "", kFid, PieceDigest::kCompute, &scan));
  EXPECT_FALSE(ScanPieceFolder(root_, "", PieceDigest::kCompute, &scan));
  EXPECT_EQ(scan.count, 7u);  // left as it was

  WritePiece(kFid, 0, "");
  EXPECT_FALSE(ScanPieceSet(root_, "", kFid, PieceDigest::kCompute, &scan));
  EXPECT_EQ(scan.count, 1u);
  EXPECT_EQ(scan.total_size, 0u);
  EXPECT_EQ(scan.digest, kEmptyFileHash);
}

TEST_F(PieceScanTest, NoDigestWithoutAVersionIdOrWhenNotWanted) {
  WritePiece("short", 0, "abc");
  PieceScan scan;
  ASSERT_TRUE(ScanPieceFolder(root_, "", PieceDigest::kCompute, &scan));
  EXPECT_EQ(scan.fid, "short_0.dat");
  EXPECT_EQ(scan.digest, "");
  WritePiece(kFid, 0, "abc");
  ASSERT_TRUE(ScanPieceSet(root_, "", kFid, PieceDigest::kNone, &scan));
  EXPECT_EQ(scan.total_size, 3u);
  EXPECT_EQ(scan.digest, "");
}

}  // namespace

// A finalize goes on from the digest its pieces got as they arrived, unless
// the pieces it covered are no longer the files it read.
TEST_F(PieceScanTest, GoesOnFromHashedPiecesOnlyWhileTheyStillMatch) {
  WritePiece(kFid, 0, "abc");
  WritePiece(kFid, 1, "de");
  WritePiece(kFid, 2, "fgh");
  const std::string read_back = Sha1Of("abcdefgh");
  struct Case {
    const char* name;
    std::string fid;
    std::string hashed;  // what the running digest was fed
    uint64_t count;
    uint64_t bytes;
    std::string digest;
  };
  const Case cases[] = {
      // Another first piece of the same size: only the later ones are read.
      {"used", kFid, "xyz", 1, 3, Sha1Of("xyzdefgh")},
      {"used for two pieces", kFid, "XYZde", 2, 5, Sha1Of("XYZdefgh")},
      {"sizes differ", kFid, "abcd", 1, 4, read_back},
      {"more pieces than found", kFid, "abcdefghi", 4, 9, read_back},
      {"another version", "0a8f3c52-1d6e-4b7a-9c21-5e4f3a2b1c0d", "xyz", 1, 3, read_back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HashedPieces hashed;
    hashed.fid = c.fid;
    hashed.hasher.Update(c.hashed.data(), static_cast<uint32_t>(c.hashed.size()));
    hashed.count = c.count;
    hashed.bytes = c.bytes;
    for (PieceDigest mode : {PieceDigest::kCompute, PieceDigest::kComputeAndSync}) {
      PieceScan scan;
      ASSERT_TRUE(ScanPieceSet(root_, "", kFid, mode, &scan, &hashed));
      EXPECT_EQ(scan.digest, c.digest);
      EXPECT_EQ(scan.bytes_digested, 8u);
      EXPECT_EQ(scan.count, 3u);
      PieceScan folder_scan;
      ASSERT_TRUE(ScanPieceFolder(root_, "", mode, &folder_scan, &hashed));
      EXPECT_EQ(folder_scan.digest, c.digest);
    }
  }
  // A hashed piece that gained a second name is read as unreadable, as without
  // a digest, where the kernel does not guard hard links.
  platform::ScopedProtectedHardLinksSetting unguarded("0\n");
  ASSERT_EQ(link((folder_ / PieceFileName(kFid, 0)).c_str(), (folder_ / "elsewhere").c_str()), 0);
  HashedPieces hashed;
  hashed.fid = kFid;
  hashed.hasher.Update("abc", 3);
  hashed.count = 1;
  hashed.bytes = 3;
  PieceScan scan;
  ASSERT_TRUE(ScanPieceSet(root_, "", kFid, PieceDigest::kComputeAndSync, &scan, &hashed));
  EXPECT_EQ(scan.digest, Sha1Of("defgh"));
  EXPECT_EQ(scan.bytes_digested, 5u);
}
