// Tests of the typed user list: its references and the order of its searches.
#include "host/user_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "host/zav_master.h"
#include "testing/user_fields.h"

namespace {

using platform::ComPtr;

// The master the users are made with, which the list never reaches.
CZAVMaster* Master() {
  static ComPtr<CZAVMaster> master = [] {
    ComPtr<CZAVMaster> made;
    EXPECT_EQ(platform::CreateObject(&made), S_OK);
    return made;
  }();
  return master.get();
}

ComPtr<CUser> NewUser(const std::string& id, const std::string& name) {
  ComPtr<CUser> user;
  EXPECT_EQ(platform::CreateObject(&user, Master()), S_OK);
  {
    CAutoCsLock fields(&user->Lock);
    user->Id = id;
    user->FriendlyName = name;
  }
  return user;
}

uint32_t References(CUser* user) {
  user->AddRef();
  return user->Release();
}

// Two users share an id, as two rows of one id would load: each caller's
// order decides which one it meets.
TEST(UserListTest, SearchesMeetTheFirstUserInTheirOrder) {
  UserList users;
  ComPtr<CUser> older = NewUser("id-a", "older");
  ComPtr<CUser> other = NewUser("id-b", "other");
  ComPtr<CUser> newer = NewUser("id-a", "newer");
  for (CUser* user : {older.get(), other.get(), newer.get()}) ASSERT_TRUE(users.Add(user));

  EXPECT_EQ(users.FindById("id-a", UserList::Order::kOldestFirst).get(), older.get());
  EXPECT_EQ(users.FindById("id-a", UserList::Order::kNewestFirst).get(), newer.get());
  EXPECT_EQ(users.FindById("id-b", UserList::Order::kNewestFirst).get(), other.get());
  EXPECT_EQ(users.FindById("ID-A", UserList::Order::kOldestFirst), nullptr);
  EXPECT_EQ(users.FindById("", UserList::Order::kOldestFirst), nullptr);

  std::vector<std::string> walked;
  users.ForEach(UserList::Order::kNewestFirst,
                [&](CUser* user) { walked.push_back(FieldOf(user, &CUser::FriendlyName)); });
  EXPECT_EQ(walked, (std::vector<std::string>{"newer", "other", "older"}));
  EXPECT_EQ(users.At(1).get(), other.get());
  EXPECT_EQ(users.At(3), nullptr);
  EXPECT_EQ(users.At(-1), nullptr);
}

TEST(UserListTest, TheListHoldsOneReferencePerUserAndGivesItBack) {
  ComPtr<CUser> kept = NewUser("id-a", "kept");
  ComPtr<CUser> removed = NewUser("id-b", "removed");
  {
    UserList users;
    ASSERT_TRUE(users.Add(kept.get()));
    ASSERT_TRUE(users.Add(removed.get()));
    EXPECT_EQ(References(kept.get()), 2u);

    EXPECT_TRUE(users.Remove(removed.get()));
    EXPECT_FALSE(users.Remove(removed.get()));
    EXPECT_EQ(References(removed.get()), 1u);
    EXPECT_EQ(users.Count(), 1);

    std::vector<ComPtr<CUser>> taken = users.RemoveAll();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].get(), kept.get());
    EXPECT_EQ(References(kept.get()), 2u);
    EXPECT_EQ(users.Count(), 0);
    ASSERT_TRUE(users.Add(kept.get()));
  }
  // The list's end lets go of what it still held.
  EXPECT_EQ(References(kept.get()), 1u);
}

}  // namespace
