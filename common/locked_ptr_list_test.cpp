/*
 * Checks the order, the count and the links of CLockedPtrList after additions and removals at the
 * head, the tail and in the middle of duplicates. The items are addresses that the list never
 * reads through. The last test changes one list from four threads and then compares the count with
 * a full walk.
 */
#include "common/locked_ptr_list.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Walks by GetAt, so each index below the count is also checked to be reachable through the links.
std::vector<void*> Items(CLockedPtrList& list) {
  std::vector<void*> items;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    void* item = nullptr;
    EXPECT_TRUE(list.GetAt(i, &item));
    items.push_back(item);
  }
  return items;
}

int a, b, c;

TEST(LockedPtrListTest, GetAtOutOfRangeClearsTheItem) {
  CLockedPtrList list;
  ASSERT_TRUE(list.Add(&a));
  // With one item, 1 is the first index past the end.
  for (int32_t index : {-1, 1}) {
    void* item = &b;
    EXPECT_FALSE(list.GetAt(index, &item));
    EXPECT_EQ(item, nullptr);
  }
  EXPECT_FALSE(list.RemoveAt(1));
  EXPECT_FALSE(list.RemoveAt(-1));
}

TEST(LockedPtrListTest, RemovingHeadAndTailKeepsTheLinks) {
  CLockedPtrList list;
  list.Add(&a);
  EXPECT_TRUE(list.Remove(&a));
  EXPECT_EQ(list.GetCount(), 0);
  list.Add(&b);  // the only node again: both head and tail
  list.Add(&c);
  EXPECT_EQ(Items(list), (std::vector<void*>{&b, &c}));
  EXPECT_TRUE(list.Remove(&c));  // the tail: its predecessor becomes the tail
  list.Add(&a);
  EXPECT_EQ(Items(list), (std::vector<void*>{&b, &a}));
  EXPECT_EQ(list.GetAll(), (std::vector<void*>{&b, &a}));
  EXPECT_FALSE(list.Remove(&c));
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(LockedPtrListTest, RemoveAtRemovesTheFirstNodeHoldingThatItem) {
  CLockedPtrList list;
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  // Index 2 holds &a, but the search by value meets the node at index 0 first, so &b and the later
  // &a remain.
  EXPECT_TRUE(list.RemoveAt(2));
  EXPECT_EQ(Items(list), (std::vector<void*>{&b, &a}));
  EXPECT_TRUE(list.RemoveAll());
  EXPECT_EQ(list.GetCount(), 0);
  list.Add(&c);
  EXPECT_EQ(Items(list), (std::vector<void*>{&c}));
}

TEST(LockedPtrListTest, DestructorLeavesItemsToTheirOwners) {
  auto* owned = new int(7);
  {
    CLockedPtrList list;
    list.Add(owned);
    list.Add(owned);
  }
  EXPECT_EQ(*owned, 7);  // still alive: the list freed only its nodes
  delete owned;
}

TEST(LockedPtrListTest, ConcurrentAddAndRemoveKeepTheCount) {
  CLockedPtrList list;
  // Sized once, so the item addresses stay fixed while the threads run.
  std::vector<int> values(400);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) list.Add(&values[t * 100 + i]);
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(list.Remove(&values[t * 100 + i]));
    });
  }
  for (auto& thread : threads) thread.join();
  // Each of the 4 threads adds 100 items and removes 50 of them, which leaves 4 * 50 = 200.
  EXPECT_EQ(list.GetCount(), 200);
  EXPECT_EQ(Items(list).size(), 200u);
}

}  // namespace
