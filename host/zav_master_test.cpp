// Tests of the administration object: creation, state before the engine, lists, events.
#include "host/zav_master.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/auto_cs_lock.h"
#include "interfaces/zav_serve_lib_mocks.h"
#include "platform/object_model/class_table.h"
#include "testing/master_counts.h"

namespace {

using platform::ComPtr;
using platform::CreateObject;
using ::testing::Return;
using ::testing::StrictMock;

TEST(ZAVMasterTest, EveryCreationRequestYieldsTheOneMaster) {
  platform::ClassTable classes;
  ASSERT_TRUE(classes.Register(CLSID_ZAVMaster,
                               std::make_unique<platform::SingletonFactory<CZAVMaster>>()));
  ComPtr<IZAVMaster> first, second;
  ASSERT_EQ(classes.CreateInstanceOf(CLSID_ZAVMaster, &first), S_OK);
  ASSERT_EQ(classes.CreateInstanceOf(CLSID_ZAVMaster, &second), S_OK);
  EXPECT_EQ(first, second);
}

TEST(ZAVMasterTest, BeforeTheEngineStartsNothingExistsYet) {
  ComPtr<CZAVMaster> master;
  ASSERT_EQ(CreateObject(&master), S_OK);
  EXPECT_EQ(master->EventMask.load(), 0u);
  EXPECT_EQ(UserCount(master), 0u);
  EXPECT_EQ(master->WakeEvent.load(), nullptr);
  EXPECT_EQ(master->InitCompleteEvent.load(), nullptr);
  EXPECT_EQ(master->StopEvent.load(), nullptr);
  EXPECT_FALSE(master->Paused);
  EXPECT_FALSE(master->HistoryLog.IsOpen());
}

// The destructor lets go of users and sync groups that are still listed.
TEST(ZAVMasterTest, DestructionReleasesWhatIsStillListed) {
  ComPtr<CUser> user;
  ComPtr<CSyncGroup> group;
  {
    ComPtr<CZAVMaster> master;
    ASSERT_EQ(CreateObject(&master), S_OK);
    // The user and the group reach their master no more once they are let go.
    ASSERT_EQ(CreateObject(&user, master.get()), S_OK);
    ASSERT_EQ(CreateObject(&group, master.get()), S_OK);
    CAutoCsLock users(&master->UsersLock);
    CAutoCsLock groups(&master->SyncGroupsLock);
    ASSERT_TRUE(master->Users.Add(user.get()));
    ASSERT_TRUE(master->SyncGroups.Add(group.get()));
    EXPECT_EQ(user->AddRef(), 3u);
    user->Release();
  }
  // Only this test's reference is left on each.
  EXPECT_EQ(user->AddRef(), 2u);
  user->Release();
  EXPECT_EQ(group->AddRef(), 2u);
  group->Release();
}

// Shutdown reaches every connected sink once, skips empty slots and carries
// on past a failing sink.
TEST(ZAVMasterTest, ServiceShutdownReachesEveryConnectedSinkOnce) {
  ComPtr<CZAVMaster> master;
  ASSERT_EQ(CreateObject(&master), S_OK);
  ComPtr<StrictMock<Mock_IZAVMasterEvents>> sinks[3];
  uint32_t cookies[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(CreateObject(&sinks[i]), S_OK);
    ASSERT_EQ(master->Advise(sinks[i].get(), &cookies[i]), S_OK);
  }
  ASSERT_EQ(master->Unadvise(cookies[0]), S_OK);
  EXPECT_CALL(*sinks[1], ServiceShutdown()).WillOnce(Return(E_FAIL));
  EXPECT_CALL(*sinks[2], ServiceShutdown()).WillOnce(Return(S_OK));
  master->Fire_ServiceShutdown();
}

class CountingSink : public _IZAVMasterEvents {
 public:
  HRESULT ServiceShutdown() override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};
};

// Sinks that stay connected hear every firing exactly once, while others
// connect and leave on other threads.
TEST(ZAVMasterConcurrentTest, ShutdownFiringWhileSinksComeAndGo) {
  ComPtr<CZAVMaster> master;
  ASSERT_EQ(CreateObject(&master), S_OK);
  ComPtr<CountingSink> steady[2];
  for (auto& sink : steady) {
    ASSERT_EQ(CreateObject(&sink), S_OK);
    uint32_t cookie;
    ASSERT_EQ(master->Advise(sink.get(), &cookie), S_OK);
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> churners;
  for (int t = 0; t < 3; ++t) {
    churners.emplace_back([&] {
      while (!done) {
        ComPtr<CountingSink> passing;
        if (FAILED(CreateObject(&passing))) return;
        uint32_t cookie;
        if (master->Advise(passing.get(), &cookie) == S_OK) master->Unadvise(cookie);
      }
    });
  }
  constexpr int kFirings = 300;
  std::thread firer([&] {
    for (int i = 0; i < kFirings; ++i) master->Fire_ServiceShutdown();
  });
  firer.join();
  done = true;
  for (std::thread& churner : churners) churner.join();
  for (auto& sink : steady) EXPECT_EQ(sink->calls, kFirings);
}

}  // namespace
