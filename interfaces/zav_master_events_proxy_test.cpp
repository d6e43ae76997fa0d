// Tests of the event connection point: slots, order and failing sinks.
#include "interfaces/zav_master_events_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "interfaces/zav_serve_lib_mocks.h"

namespace {

using platform::ComPtr;
using platform::CreateObject;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;

class MasterEventsProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& sink : sinks_) ASSERT_EQ(CreateObject(&sink), S_OK);
  }
  CProxy_IZAVMasterEvents proxy_;
  ComPtr<StrictMock<Mock_IZAVMasterEvents>> sinks_[3];
};

TEST_F(MasterEventsProxyTest, FiringSkipsEmptySlotsAndReachesTheSinksBehindThem) {
  uint32_t cookies[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(proxy_.Advise(sinks_[i].get(), &cookies[i]), S_OK);
  EXPECT_EQ(cookies[0], 1u);
  EXPECT_EQ(cookies[2], 3u);
  ASSERT_EQ(proxy_.Unadvise(cookies[1]), S_OK);
  EXPECT_EQ(proxy_.Unadvise(cookies[1]), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(proxy_.Unadvise(0), CONNECT_E_NOCONNECTION);
  {
    InSequence in_slot_order;
    EXPECT_CALL(*sinks_[0], ServiceShutdown()).WillOnce(Return(S_OK));
    EXPECT_CALL(*sinks_[2], ServiceShutdown()).WillOnce(Return(S_OK));
  }
  EXPECT_EQ(proxy_.Fire_ServiceShutdown(), S_OK);

  // The empty slot is taken by the next sink to advise.
  uint32_t again;
  ASSERT_EQ(proxy_.Advise(sinks_[1].get(), &again), S_OK);
  EXPECT_EQ(again, 2u);
}

TEST_F(MasterEventsProxyTest, AFailingSinkDoesNotStopTheLoop) {
  uint32_t cookie;
  for (auto& sink : sinks_) ASSERT_EQ(proxy_.Advise(sink.get(), &cookie), S_OK);
  EXPECT_CALL(*sinks_[0], ServiceShutdown()).WillOnce(Return(S_OK));
  EXPECT_CALL(*sinks_[1], ServiceShutdown()).WillOnce(Return(E_FAIL));
  EXPECT_CALL(*sinks_[2], ServiceShutdown()).WillOnce(Return(S_OK));
  EXPECT_EQ(proxy_.Fire_ServiceShutdown(), S_OK);  // the last sink's result

  EXPECT_CALL(*sinks_[2], ServiceShutdown()).WillOnce(Return(E_FAIL));
  EXPECT_CALL(*sinks_[0], ServiceShutdown()).WillOnce(Return(S_OK));
  EXPECT_CALL(*sinks_[1], ServiceShutdown()).WillOnce(Return(S_OK));
  EXPECT_EQ(proxy_.Fire_ServiceShutdown(), E_FAIL);
}

TEST_F(MasterEventsProxyTest, OnlySinksCanConnectAndTheProxyHoldsThem) {
  ComPtr<StrictMock<MockIUser>> not_a_sink;
  ASSERT_EQ(CreateObject(&not_a_sink), S_OK);
  uint32_t cookie = 0;
  EXPECT_EQ(proxy_.Advise(not_a_sink.get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(proxy_.Advise(nullptr, &cookie), E_POINTER);

  // The connection keeps the sink alive after its owner lets go.
  ASSERT_EQ(proxy_.Advise(sinks_[0].get(), &cookie), S_OK);
  Mock_IZAVMasterEvents* sink = sinks_[0].get();
  sinks_[0].reset();
  EXPECT_CALL(*sink, ServiceShutdown()).WillOnce(Return(S_OK));
  EXPECT_EQ(proxy_.Fire_ServiceShutdown(), S_OK);
  EXPECT_EQ(proxy_.Unadvise(cookie), S_OK);
}

// Sinks come, go and die while events are fired; a sink being called is
// held by the loop, so its owner letting go cannot free it under the call.
TEST(MasterEventsProxyConcurrentTest, AdviseAndUnadviseWhileFiring) {
  CProxy_IZAVMasterEvents proxy;
  std::atomic<bool> done{false};
  std::thread firer([&] {
    while (!done) proxy.Fire_ServiceShutdown();
  });
  for (int round = 0; round < 200; ++round) {
    ComPtr<NiceMock<Mock_IZAVMasterEvents>> sink;
    ASSERT_EQ(CreateObject(&sink), S_OK);
    uint32_t cookie;
    ASSERT_EQ(proxy.Advise(sink.get(), &cookie), S_OK);
    std::this_thread::yield();
    ASSERT_EQ(proxy.Unadvise(cookie), S_OK);
  }
  done = true;
  firer.join();
  EXPECT_EQ(proxy.Fire_ServiceShutdown(), S_OK);  // nothing left to call
}

}  // namespace
