/*
 * Checks RunningDigests with real piece files, comparing the digest it hands out with one computed
 * in a single pass over the same bytes. Feed stores a piece and reports it, through Start for
 * index 0 and PieceWritten for later ones; Take then ends the upload and gives what was hashed.
 * The hashing runs on the registry's own threads, yet no test sleeps: Take waits for the reported
 * pieces, which makes the counts exact. Uploads lost to disorder, drops, limits or unreadable
 * pieces must come back as no digest, whereas a registry without threads gives an empty one.
 */
#include "filehost/running_digests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"
#include "testing/test_folder.h"

namespace {

constexpr char kFid[] = "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9";

// Taken by value, so Final closes a copy and the caller's hasher can still be used.
std::string HexOf(Sha1Hasher hasher) {
  hasher.Final();
  char hex[Sha1Hasher::kHexDigestSize];
  hasher.GetHexDigest(hex);
  return hex;
}

std::string HexOf(const std::string& bytes) {
  Sha1Hasher hasher;
  hasher.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return HexOf(hasher);
}

class RunningDigestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"f", "g"}) ASSERT_TRUE(root_.CreateFolder(folder).ok());
  }
  // Writes piece `index` of `fid` into `folder` and tells `digests`.
  void Feed(RunningDigests& digests, const void* owner, const std::string& fid, uint64_t index,
            const std::string& bytes, const std::string& folder = "f/") {
    // The file has to be in place before the report, because a worker may open it as soon as Start
    // or PieceWritten queues the upload.
    ASSERT_TRUE(
        platform::ReplaceFileAtomically(folder_ / (folder + PieceFileName(fid, index)), bytes).ok());
    if (index == 0) {
      digests.Start({owner, folder, fid}, std::move(root_.OpenFolder(folder)).value());
    } else {
      digests.PieceWritten({owner, folder, fid}, index, true);
    }
  }
  std::optional<HashedPieces> Take(RunningDigests& digests, const void* owner,
                                   const std::string& fid, const std::string& folder = "f/") {
    return digests.Take({owner, folder, fid});
  }

  TestFolder folder_;
  platform::ConfinedRoot root_ = std::move(platform::ConfinedRoot::Open(folder_.path())).value();
  // Owners are told apart by address alone, so the equal values do not matter, but the two must be
  // separate objects.
  const int alice_ = 0;
  const int bob_ = 0;
};

TEST_F(RunningDigestsTest, FollowsPiecesOnlyWhileTheyArriveInOrder) {
  // Pieces are alice's in folder "f/" unless the case says otherwise.
  enum Odd { kNone, kFailedWrite, kOtherFolder, kOtherUser };
  struct Case {
    const char* name;
    std::vector<int> indexes;
    Odd last = kNone;     // how the last piece differs
    bool taken_as_bob = false;
    // Pieces 0, 1 and 2 in order give "abbccc": a count of 3 and 6 bytes.
    const char* hashed;   // what the digest covers; null: none is kept
  };
  const Case cases[] = {
      {"in order", {0, 1, 2}, kNone, false, "a" "bb" "ccc"},
      {"a gap", {0, 2}, kNone, false, nullptr},
      {"a piece written again", {0, 1, 1}, kNone, false, nullptr},
      {"a piece going back", {0, 1, 2, 1}, kNone, false, nullptr},
      {"a failed write", {0, 1}, kFailedWrite, false, nullptr},
      {"no first piece", {1, 2}, kNone, false, nullptr},
      {"a piece in another folder", {0, 1}, kOtherFolder, false, nullptr},
      {"a piece of another user", {0, 1}, kOtherUser, false, nullptr},
      {"finalized by another user", {0, 1}, kNone, true, nullptr},
  };
  const std::string bytes[] = {"a", "bb", "ccc"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningDigests digests;
    for (size_t i = 0; i < c.indexes.size(); ++i) {
      int index = c.indexes[i];
      // Only the last piece is odd; those before it are followed normally, so the loss of the
      // digest comes from that piece.
      Odd odd = i + 1 == c.indexes.size() ? c.last : kNone;
      if (odd == kFailedWrite) {
        digests.PieceWritten({&alice_, "f/", kFid}, index, false);
      } else {
        // The odd piece is really written where it is reported, so a mismatch of folder or owner
        // drops the digest, not a file that cannot be read.
        Feed(digests, odd == kOtherUser ? &bob_ : &alice_, kFid, index, bytes[index],
             odd == kOtherFolder ? "g/" : "f/");
      }
    }
    std::optional<HashedPieces> hashed = Take(digests, c.taken_as_bob ? &bob_ : &alice_, kFid);
    // Holds for each case: either an odd piece removed the upload, or Take did, even when it was
    // refused for the wrong user.
    EXPECT_FALSE(digests.Follows(kFid));
    if (c.hashed == nullptr) {
      EXPECT_FALSE(hashed);
      continue;
    }
    ASSERT_TRUE(hashed);
    EXPECT_EQ(hashed->fid, kFid);
    EXPECT_EQ(hashed->count, c.indexes.size());
    EXPECT_EQ(hashed->bytes, std::string(c.hashed).size());
    EXPECT_EQ(HexOf(hashed->hasher), HexOf(c.hashed));
  }
}

TEST_F(RunningDigestsTest, CancelsAndLogoutsDropTheirUploads) {
  RunningDigests digests;
  const std::string other = "0a8f3c52-1d6e-4b7a-9c21-5e4f3a2b1c0d";
  Feed(digests, &alice_, kFid, 0, "a");
  Feed(digests, &bob_, other, 0, "b");
  digests.DropOwner(&bob_);
  EXPECT_FALSE(Take(digests, &bob_, other));
  digests.Drop(kFid);
  EXPECT_FALSE(Take(digests, &alice_, kFid));
  // Later pieces of a dropped upload start nothing.
  Feed(digests, &alice_, kFid, 1, "b");
  EXPECT_FALSE(digests.Follows(kFid));
}

// A piece that cannot be read back while its finalize waits for the digest
// breaks the digest; the finalize then reads the pieces itself.
TEST_F(RunningDigestsTest, ConcurrentTakeWhileAPieceCannotBeReadBreaksTheDigest) {
  RunningDigests digests;
  // Piece 0 takes a while to hash; piece 1 is said to be written but is not.
  Feed(digests, &alice_, kFid, 0, std::string(16 << 20, 'a'));
  // No file exists for piece 1, so opening it fails. If that happens before Take, the worker has
  // already removed the upload; if during it, Take wakes to find the digest broken. Both give
  // none.
  digests.PieceWritten({&alice_, "f/", kFid}, 1, true);
  EXPECT_FALSE(Take(digests, &alice_, kFid));
  EXPECT_FALSE(digests.Follows(kFid));
}

// The least recently fed upload goes: of its user first, then of all.
TEST_F(RunningDigestsTest, UploadsAreBounded) {
  RunningDigests::Limits limits;
  limits.per_owner = 2;
  limits.total = 3;
  RunningDigests digests(limits);
  // Replaces the last of the 36 characters with a digit, so fid(1) ends in "e0f1"; `n` must be a
  // single digit to keep the length.
  auto fid = [](int n) { return std::string(kFid).substr(0, 35) + std::to_string(n); };
  Feed(digests, &alice_, fid(1), 0, "a");
  Feed(digests, &alice_, fid(2), 0, "a");
  // Feeding fid 1 again makes fid 2 the least recently used of alice's two, although it was
  // started later.
  Feed(digests, &alice_, fid(1), 1, "a");
  Feed(digests, &alice_, fid(3), 0, "a");  // alice's fid 2 goes
  Feed(digests, &bob_, fid(4), 0, "b");
  // Bob has one upload, below his limit of 2, but fids 1, 3 and 4 fill the total of 3. Fid 1 was
  // last fed before fid 3 started, so it goes, though it is alice's.
  Feed(digests, &bob_, fid(5), 0, "b");  // fid 1 goes
  for (int n : {1, 2}) EXPECT_FALSE(Take(digests, &alice_, fid(n))) << n;
  EXPECT_TRUE(Take(digests, &alice_, fid(3)));
  for (int n : {4, 5}) EXPECT_TRUE(Take(digests, &bob_, fid(n))) << n;
}

// Without workers a finalize reads every piece back.
TEST_F(RunningDigestsTest, WithoutWorkersNothingIsHashed) {
  RunningDigests::Limits limits;
  limits.threads = 0;
  RunningDigests digests(limits);
  for (int index = 0; index < 3; ++index) Feed(digests, &alice_, kFid, index, "xy");
  std::optional<HashedPieces> hashed = Take(digests, &alice_, kFid);
  // A digest is present but covers no piece, which differs from none at all: the upload was
  // followed in order, and Take did not wait for threads that do not exist.
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->count, 0u);
  EXPECT_EQ(HexOf(hashed->hasher), HexOf(""));
}

TEST_F(RunningDigestsTest, ConcurrentUploadsEachGetTheirOwnDigest) {
  constexpr int kThreads = 8;
  constexpr int kPieces = 20;
  RunningDigests digests;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string fid = std::string(kFid).substr(0, 35) + std::to_string(t);
      std::vector<std::string> pieces;
      for (int index = 0; index < kPieces; ++index) {
        // Length and letter depend on the thread, so bytes mixed in from another upload would
        // show: thread 2's piece 3 is 4096 + 21 + 2 = 4119 times 'c'.
        pieces.push_back(std::string(4096 + 7 * index + t, static_cast<char>('a' + t)));
        // The address of `pieces` serves as this thread's owner. With one upload per owner and 8
        // in all, neither default limit is reached, so all eight digests must survive.
        Feed(digests, &pieces, fid, index, pieces.back());
      }
      std::optional<HashedPieces> hashed = Take(digests, &pieces, fid);
      if (!hashed || hashed->count != kPieces) return;
      std::string whole;
      for (const std::string& piece : pieces) whole += piece;
      if (hashed->bytes == whole.size() && HexOf(hashed->hasher) == HexOf(whole)) ++right;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, kThreads);
}

}  // namespace
