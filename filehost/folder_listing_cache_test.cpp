// Tests of FolderListingCache: reuse of a settled listing, changes seen at
// once, a replaced folder, the limits and concurrent readers.
#include "filehost/folder_listing_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"
#include "platform/time.h"
#include "testing/test_folder.h"

namespace {

using Names = std::vector<std::string>;

// The caches' clock stands still between the test's steps. At a fresh change
// it reads the change's time, so what is listed then is too young to keep.
class FolderListingCacheTest : public ::testing::Test {
 protected:
  void Make(const std::string& path) {
    ASSERT_TRUE(platform::CreateFolder(root_ / path).ok());
    Fresh();
  }
  void Fresh() { now_.store(platform::RealTimeNanoseconds()); }
  // Ages what was changed so far past the margin under which listings are kept.
  void Settle() { now_.store(platform::RealTimeNanoseconds() + 100'000'000); }
  FolderListingCache::Clock Clock() {
    return [this] { return now_.load(); };
  }
  static Names List(FolderListingCache& cache, const std::string& folder) {
    platform::Result<platform::ConfinedRoot> opened = platform::ConfinedRoot::Open(folder);
    FolderListingCache::Names names = opened.ok() ? cache.Subfolders(*opened) : nullptr;
    return names ? *names : Names{"(unreadable)"};
  }
  Names List(const std::string& folder) { return List(cache_, root_ / folder); }

  std::atomic<int64_t> now_{platform::RealTimeNanoseconds()};
  TestFolder root_;
  FolderListingCache cache_{FolderListingCache::Limits{}, Clock()};
};

TEST_F(FolderListingCacheTest, SettledListingIsReusedUntilTheFolderChanges) {
  Make("f");
  Make("f/b");
  Make("f/a");
  ASSERT_TRUE(platform::ReplaceFileAtomically(root_ / "f/file", "x").ok());
  Settle();
  EXPECT_EQ(List("f/"), (Names{"a", "b"}));
  EXPECT_EQ(List("f/"), (Names{"a", "b"}));
  EXPECT_EQ(cache_.reads(), 1u);

  Make("f/c");
  EXPECT_EQ(List("f/"), (Names{"a", "b", "c"}));
  EXPECT_EQ(cache_.reads(), 2u);
  // Changed within the margin: read each time until it settles.
  EXPECT_EQ(List("f/"), (Names{"a", "b", "c"}));
  EXPECT_EQ(cache_.reads(), 3u);
  Settle();
  EXPECT_EQ(List("f/"), (Names{"a", "b", "c"}));
  EXPECT_EQ(List("f/"), (Names{"a", "b", "c"}));
  EXPECT_EQ(cache_.reads(), 4u);
}

// Each change comes right after a listing, mostly within the timestamp tick of
// the change before; a rename leaves the link count as it was.
TEST_F(FolderListingCacheTest, ChangesRightAfterAListingAreSeen) {
  Make("f");
  Make("f/m");
  Settle();
  std::set<std::string> expected = {"m"};
  ASSERT_EQ(List("f/"), Names(expected.begin(), expected.end()));
  auto name = [](char kind, int i) {
    char text[8];
    snprintf(text, sizeof text, "%c%02d", kind, i);
    return std::string(text);
  };
  for (int i = 0; i < 60; ++i) {
    switch (i % 3) {
      case 0:
        Make("f/" + name('c', i));
        expected.insert(name('c', i));
        break;
      case 1:
        ASSERT_TRUE(platform::RenameNoReplace(root_ / ("f/" + name('c', i - 1)),
                                              root_ / ("f/" + name('r', i)))
                        .ok());
        expected.erase(name('c', i - 1));
        expected.insert(name('r', i));
        break;
      case 2:
        ASSERT_TRUE(platform::RemoveFolder(root_ / ("f/" + name('r', i - 1))).ok());
        expected.erase(name('r', i - 1));
        break;
    }
    ASSERT_EQ(List("f/"), Names(expected.begin(), expected.end())) << "after step " << i;
  }
}

// Each change comes right after the answer it must alter, mostly within the
// same timestamp tick; only a regular marker counts, and never through a link.
TEST_F(FolderListingCacheTest, StoredFileAnswersFollowEveryChange) {
  Make("f");
  Make("f/s");
  Make("f/plain");
  std::string marker = root_ / "f/s/" + kStoredFileMarker;
  ASSERT_TRUE(platform::ReplaceFileAtomically(marker, "").ok());
  ASSERT_EQ(symlink((root_ / "f/s").c_str(), (root_ / "f/link").c_str()), 0);
  Settle();
  platform::ConfinedRoot folder = std::move(platform::ConfinedRoot::Open(root_ / "f")).value();
  auto stored = [&](const char* name) { return cache_.IsStoredFile(folder, name); };
  for (int round = 0; round < 2; ++round) {  // the second from what was kept
    EXPECT_TRUE(stored("s"));
    EXPECT_FALSE(stored("plain"));
    EXPECT_FALSE(stored("link"));
    EXPECT_FALSE(stored("missing"));
  }
  Fresh();  // every change from here on is too young to keep
  ASSERT_TRUE(platform::RemoveFile(marker).ok());
  EXPECT_FALSE(stored("s"));
  ASSERT_TRUE(platform::CreateFolder(marker).ok());
  EXPECT_FALSE(stored("s"));
  ASSERT_TRUE(platform::RemoveFolder(marker).ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(marker, "").ok());
  EXPECT_TRUE(stored("s"));
  // Another folder under the name.
  ASSERT_TRUE(platform::RenameNoReplace(root_ / "f/s", root_ / "f/old").ok());
  ASSERT_TRUE(platform::RenameNoReplace(root_ / "f/plain", root_ / "f/s").ok());
  EXPECT_FALSE(stored("s"));
  EXPECT_TRUE(stored("old"));
}

// Both folders hold one subfolder and were made within moments of each other,
// so their stamps may differ only in the inode.
TEST_F(FolderListingCacheTest, ReplacedFolderIsReadAgain) {
  Make("f");
  Make("f/x");
  Make("g");
  Make("g/y");
  Settle();
  EXPECT_EQ(List("f/"), Names{"x"});
  ASSERT_TRUE(platform::RenameNoReplace(root_ / "f", root_ / "old").ok());
  EXPECT_EQ(List("f/"), Names{"(unreadable)"});
  ASSERT_TRUE(platform::RenameNoReplace(root_ / "g", root_ / "f").ok());
  EXPECT_EQ(List("f/"), Names{"y"});
}

TEST_F(FolderListingCacheTest, KeepsTheRecentlyUsedWithinItsLimits) {
  FolderListingCache cache(FolderListingCache::Limits{2, 3}, Clock());
  for (const char* folder : {"a", "a/1", "b", "b/1", "c", "c/1", "pair", "pair/1", "pair/2",
                             "big", "big/1", "big/2", "big/3", "big/4"}) {
    Make(folder);
  }
  Settle();
  struct Step {
    const char* folder;
    uint64_t reads;  // after the step
  } steps[] = {
      {"a", 1}, {"b", 2}, {"a", 2},
      {"c", 3},  // two folders at most: b, the least recently used, goes
      {"a", 3}, {"b", 4},  // c goes
      {"c", 5},            // a goes
      {"big", 6}, {"big", 7}, {"b", 7},  // more names than may be kept: used once
      {"pair", 8}, {"pair", 8}, {"b", 8},  // three names at most: c goes to fit it
      {"c", 9},
  };
  for (const Step& step : steps) {
    List(cache, root_ / step.folder);
    EXPECT_EQ(cache.reads(), step.reads) << "after " << step.folder;
  }
}

// Readers of a growing folder (and of two quiet ones, more than the cache
// keeps) see at least what was made before they asked, in order. Now and then
// the folder settles until the readers have kept and reused its listing.
TEST_F(FolderListingCacheTest, ConcurrentReadersSeeEveryFinishedChange) {
  FolderListingCache cache(FolderListingCache::Limits{2, 1000}, Clock());
  const std::string grown = root_ / "grown/";
  Make("grown");
  for (const char* folder : {"q1", "q1/x", "q2", "q2/y"}) Make(folder);
  auto name = [](int i) {
    char text[8];
    snprintf(text, sizeof text, "g%03d", i);
    return std::string(text);
  };
  constexpr int kFolders = 90;
  std::atomic<int> made{0};
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  constexpr int kReaders = 4;
  std::atomic<int> passes[kReaders] = {};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load(std::memory_order_acquire)) {
        int before = made.load(std::memory_order_acquire);
        Names names = List(cache, grown);
        bool ordered_prefix = names.size() >= static_cast<size_t>(before);
        for (size_t i = 0; ordered_prefix && i < names.size(); ++i) {
          ordered_prefix = names[i] == name(static_cast<int>(i));
        }
        if (!ordered_prefix) ++faults;
        if (List(cache, root_ / "q1") != Names{"x"}) ++faults;
        if (List(cache, root_ / "q2") != Names{"y"}) ++faults;
        ++passes[r];
      }
    });
  }
  // Waits until every reader has ended the pass it is in and `count` more.
  auto await_passes = [&](int count) {
    for (std::atomic<int>& reader : passes) {
      for (int start = reader.load(); reader.load() < start + count + 1;) std::this_thread::yield();
    }
  };
  for (int i = 0; i < kFolders; ++i) {
    if (i % 30 == 0) {
      // Settled until the readers have kept and reused the listing. No reader
      // may still hold the settled time when the folder changes again: the
      // change would fall in the tick of the stamp it keeps.
      Settle();
      await_passes(2);
      Fresh();
      await_passes(0);
    }
    if (!platform::CreateFolder(grown + name(i)).ok()) ++faults;
    made.store(i + 1, std::memory_order_release);
  }
  Settle();
  done.store(true, std::memory_order_release);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(List(cache, grown).size(), static_cast<size_t>(kFolders));
}

}  // namespace
