/*
 * Checks one user's settings, limits, counters and monthly figures, mostly by calling a setter and
 * reading the value back through its getter. Where the interface shows too little, the tests read
 * or set the public fields directly, taking the field lock for texts. Effects outside the user are
 * looked up in its master: the change flag and the history log. The fixture's tests each get a new
 * user, while one test makes a master of its own that was never started. The last test calls
 * setters and getters from several threads at once.
 */
#include "host/user.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/auto_cs_lock.h"
#include "platform/volume_space.h"
#include "testing/shared_master.h"
#include "testing/test_folder.h"
#include "testing/user_fields.h"

namespace {

using platform::ComPtr;

class UserTest : public SharedMasterTest {
 protected:
  void SetUp() override {
    // Has to come first, because the user is created with master_, which the base class provides.
    SharedMasterTest::SetUp();
    ASSERT_EQ(platform::CreateObject(&user_, master_), S_OK);
  }
  // Whether `change` set the master's change flag.
  bool MarksChange(const std::function<void()>& change) {
    // Cleared beforehand so that a change made earlier in the test does not count for this one.
    master_->NewUserUpdateAvailable = false;
    change();
    // Reads and clears the flag in one step, leaving nothing behind for the next call.
    return master_->NewUserUpdateAvailable.exchange(false);
  }
  ComPtr<CUser> user_;
};

// A user starts without an id and is not valid; the first get_Id makes one, and the second must
// return the same.
TEST_F(UserTest, IdIsMadeOnFirstReadAndKept) {
  VARIANT_BOOL valid = VARIANT_TRUE;
  ASSERT_EQ(user_->get_IsValid(&valid), S_OK);
  EXPECT_EQ(valid, VARIANT_FALSE);
  std::string first, second;
  user_->get_Id(&first);
  user_->get_Id(&second);
  // GUID text without braces has 32 hex digits and 4 hyphens. The next check also rules out upper
  // case, which matters as ids are compared exactly.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(first, second);
  user_->get_IsValid(&valid);
  EXPECT_EQ(valid, VARIANT_TRUE);
}

// The cases run in order on one user, so a later case sees the values set by earlier ones. Only
// the flag is reset between them.
TEST_F(UserTest, EverySetterButTypeAndGroupMarksAChange) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool marks;
  } cases[] = {
      {"FriendlyName", [&] { user_->put_FriendlyName("n"); }, true},
      {"Description", [&] { user_->put_Description("d"); }, true},
      {"AccessId", [&] { user_->put_AccessId("a"); }, true},
      {"ManuallyPaused", [&] { user_->put_ManuallyPaused(VARIANT_TRUE); }, true},
      {"StorageLimit", [&] { user_->put_StorageLimit(5); }, true},
      {"BandwidthLimit", [&] { user_->put_BandwidthLimit(5); }, true},
      {"BandwidthCycle", [&] { user_->put_BandwidthCycle(TL_Week); }, true},
      {"StorageFolder", [&] { user_->put_StorageFolder("/x"); }, true},
      {"UserType", [&] { user_->put_UserType(UT_Sync); }, false},
      {"SyncGroupId", [&] { user_->put_SyncGroupId("g"); }, false},
      {"ForceCancel", [&] { user_->ForceCancel(); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MarksChange(c.change), c.marks) << c.name;
}

TEST_F(UserTest, TextsComeBackAsTheyWereSet) {
  // The explicit length of 10 keeps the text behind the inner nul, where a plain literal would end
  // after "nul". The last text holds UTF-8 characters of two, three and four bytes.
  const std::string texts[] = {"", "it's \"quoted\"", std::string("nul\0inside", 10),
                               "\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80"};
  for (const std::string& text : texts) {
    std::string read;
    user_->put_FriendlyName(text);
    user_->get_FriendlyName(&read);
    EXPECT_EQ(read, text);
    user_->put_Description(text);
    user_->get_Description(&read);
    EXPECT_EQ(read, text);
    // A folder with a nul inside is refused, as the next test shows. The slash in front makes the
    // other texts absolute paths.
    if (text.find('\0') == std::string::npos) {
      user_->put_StorageFolder("/" + text);
      user_->get_StorageFolder(&read);
      EXPECT_EQ(read, "/" + text);
    }
    user_->put_SyncGroupId(text);
    user_->get_SyncGroupId(&read);
    EXPECT_EQ(read, text);
  }
}

// A relative folder would be taken below the host's working directory.
TEST_F(UserTest, StorageFoldersAreAbsoluteOrEmpty) {
  using namespace std::string_literals;
  // The s suffix keeps all nine characters of "/srv\0/etc"; without it the case would be "/srv",
  // which is accepted.
  struct Case {
    std::string folder;
    HRESULT result;
  } cases[] = {
      {"/srv/zav", S_OK}, {"/", S_OK}, {"", S_OK},
      {"srv/zav", E_INVALIDARG}, {"./zav", E_INVALIDARG}, {"~/zav", E_INVALIDARG},
      {"/srv\0/etc"s, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // Sets a known folder before each case, so the check below can tell that a refused value left
    // the old one in place.
    ASSERT_EQ(user_->put_StorageFolder("/kept"), S_OK);
    EXPECT_EQ(user_->put_StorageFolder(c.folder), c.result) << c.folder;
    std::string read;
    user_->get_StorageFolder(&read);
    EXPECT_EQ(read, c.result == S_OK ? c.folder : "/kept");
  }
}

// Both a new code and an empty one clear the password. They differ in the outcome: an empty
// AccessId means the account is activated.
TEST_F(UserTest, ANewAccessIdVoidsThePassword) {
  for (const std::string& access_id : {std::string("code"), std::string()}) {
    {
      // IUser has no setter for the password, so the field is set directly, under its lock.
      CAutoCsLock fields(&user_->Lock);
      user_->FriendlyPass = "secret";
    }
    user_->put_AccessId(access_id);
    EXPECT_EQ(FieldOf(user_, &CUser::FriendlyPass), "");
    VARIANT_BOOL activated = 0;
    user_->get_IsActivated(&activated);
    EXPECT_EQ(activated, ToVariantBool(access_id.empty())) << access_id;
  }
}

// A cancel requested before the pause must survive it and end only with the resume. Both steps
// must leave one history event each, naming the user and its id.
TEST_F(UserTest, PausingKeepsACancelAndResumingClearsItWithAHistoryEvent) {
  // The event ids serve as bit positions in the mask, so this selects the pause and the resume
  // event.
  master_->EventMask = (uint64_t{1} << ENID_UserPaused) | (uint64_t{1} << ENID_UserResumed);
  user_->put_FriendlyName("alice");
  std::string id;
  user_->get_Id(&id);

  user_->ForceCancel();
  user_->put_ManuallyPaused(VARIANT_TRUE);
  EXPECT_TRUE(user_->ManuallyPaused);
  EXPECT_TRUE(user_->CancelRequested);
  user_->put_ManuallyPaused(1);  // only -1 is true
  EXPECT_FALSE(user_->ManuallyPaused);
  EXPECT_FALSE(user_->CancelRequested);

  std::vector<int64_t> ids;
  uint64_t search = master_->HistoryLog.OpenSearch();
  HistoryEvent event;
  while (master_->HistoryLog.ReadNextEvent(search, &event)) {
    ids.push_back(event.EventId);
    EXPECT_EQ(event.Source, EST_User);
    EXPECT_EQ(event.StrFlag1, "alice");
    EXPECT_EQ(event.StrFlag2, id);
  }
  master_->HistoryLog.CloseSearch(search);
  // Comparing the whole list checks the order and also that neither step was recorded twice.
  EXPECT_EQ(ids, (std::vector<int64_t>{ENID_UserPaused, ENID_UserResumed}));
}

// Index 12 is the last month kept. Anything beyond it reads as 0, including UINT32_MAX, which
// would turn into -1 if it were taken as a signed index.
TEST_F(UserTest, MonthlyFiguresAndAvailableBandwidth) {
  user_->BW[12] = 7;
  user_->ST[12] = 9;
  uint64_t value = 1;
  user_->GetBandwidthUsageForMonth(12, &value);
  EXPECT_EQ(value, 7u);
  user_->GetStorageUsageForMonth(12, &value);
  EXPECT_EQ(value, 9u);
  for (uint32_t months_ago : {13u, UINT32_MAX}) {
    // Starts at 1 so that a 0 written by the call differs from a value left untouched.
    value = 1;
    user_->GetBandwidthUsageForMonth(months_ago, &value);
    EXPECT_EQ(value, 0u);
    value = 1;
    user_->GetStorageUsageForMonth(months_ago, &value);
    EXPECT_EQ(value, 0u);
  }

  // A limit of 0 means no limit and reads as UINT64_MAX. With 100 allowed and 150 used the result
  // is 0, where a plain unsigned subtraction would wrap round to a huge number.
  struct Case {
    uint64_t limit, used, available;
  } cases[] = {{0, 5, UINT64_MAX}, {100, 150, 0}, {100, 100, 0}, {100, 40, 60}};
  for (const Case& c : cases) {
    user_->put_BandwidthLimit(c.limit);
    user_->BandwidthUsed = c.used;
    user_->get_BandwidthAvailable(&value);
    EXPECT_EQ(value, c.available) << c.limit << " " << c.used;
  }
}

TEST_F(UserTest, StorageAvailableFollowsTheLimitOrTheVolume) {
  // Stands in for the real volume and succeeds only for "/volume/". It fills in the sizes even
  // when it returns false, so code that ignored the result would show 700 instead of 0.
  platform::ScopedVolumeSpace volume([](const std::string& path, platform::VolumeSpace* space) {
    space->total_bytes = 1000;
    space->free_bytes = 700;
    return path == "/volume/";
  });
  uint64_t available = 1;
  user_->put_StorageLimit(0);
  user_->get_StorageAvailable(&available);
  EXPECT_EQ(available, 0u);  // no folder

  user_->put_StorageFolder("/volume/");
  user_->get_StorageAvailable(&available);
  EXPECT_EQ(available, 0u);  // the folder alone changes nothing
  // Setting the same limit again is what brings the figure up to date, now that there is a folder.
  user_->put_StorageLimit(0);
  user_->get_StorageAvailable(&available);
  EXPECT_EQ(available, 700u);
  // With a limit set, the figure is the limit itself, even far above the 700 bytes free.
  user_->put_StorageLimit(uint64_t{1} << 63);
  user_->get_StorageAvailable(&available);
  EXPECT_EQ(available, uint64_t{1} << 63);

  user_->put_StorageFolder("/unreadable/");
  // An unreadable volume gives 0 although a limit of 10 is set.
  user_->put_StorageLimit(10);
  user_->get_StorageAvailable(&available);
  EXPECT_EQ(available, 0u);
}

TEST_F(UserTest, PhysicalStatsAreWrittenOnlyForAReadableVolume) {
  // Distinct start values show that the call without a folder wrote to neither output.
  uint64_t total = 1, used = 2;
  user_->GetPhysicalStorageStats(&total, &used);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(used, 2u);
  TestFolder folder;
  user_->put_StorageFolder(folder.path());
  user_->GetPhysicalStorageStats(&total, &used);
  platform::VolumeSpace space;
  ASSERT_TRUE(platform::GetVolumeSpace(folder.path(), &space));
  EXPECT_EQ(total, space.total_bytes);
  // Only a bound is checked, since other programs may change the used space between the two calls.
  EXPECT_LE(used, total);
}

// A master as made, its databases not open and its lists not loaded.
TEST(UserOfAnUnstartedMasterTest, SettersChangeOnlyTheirOwnFields) {
  ComPtr<CZAVMaster> master;
  ASSERT_EQ(platform::CreateObject(&master), S_OK);
  ComPtr<CUser> user;
  ASSERT_EQ(platform::CreateObject(&user, master.get()), S_OK);
  user->put_FriendlyName("n");
  user->put_StorageLimit(3);
  user->put_ManuallyPaused(VARIANT_TRUE);
  // The result is not checked, as there is no open database to write to. What counts is that the
  // fields set above still hold their values afterwards.
  user->SaveSettings();
  user->UpdateStorageAvailable();
  EXPECT_EQ(FieldOf(user, &CUser::FriendlyName), "n");
  EXPECT_EQ(user->StorageLimit, 3u);
  EXPECT_TRUE(user->ManuallyPaused);
}

TEST_F(UserTest, ConcurrentSettersAndReaders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t; the rest may be
    // captured by reference, as the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string text;
        user_->put_FriendlyName("name" + std::to_string(t));
        user_->get_FriendlyName(&text);
        user_->put_StorageLimit(i);
        user_->put_ManuallyPaused(ToVariantBool(i % 2 == 0));
        // An atomic addition, so none is lost between threads: 4 threads of 200 turns give the 800
        // checked below.
        user_->BandwidthUsed += 1;
        uint64_t value;
        user_->get_BandwidthAvailable(&value);
        user_->get_Id(&text);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(user_->BandwidthUsed, 800u);
  std::string name;
  user_->get_FriendlyName(&name);
  // Which thread wrote last is open, so only the part common to all their names is compared.
  EXPECT_EQ(name.substr(0, 4), "name");
}

}  // namespace
