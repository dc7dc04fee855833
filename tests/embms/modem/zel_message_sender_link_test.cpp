// The modem link inside a whole service: the real sender, transport,
// receiver, generator and service core against the modem client simulator.
// Link reports reach the generator in the order the link changed, so a 0 ms
// bounce or a modem restart ends with the service ready again, and many
// reconnects leave one indication reaching the host once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embms/modem/zel_message_sender.h"
#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "tests/embms/modem/zel_transport_test_support.h"
#include "tests/support/service_test_support.h"
#include "tests/support/wait_until.h"
#include "zel_client_sim.h"

namespace tavo {
namespace {

namespace zc = sim::zel_client;
using embms_test::WaitUntil;

class LinkInServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    embms_test::EnsureTimerManager();
    ASSERT_TRUE(zc::Reset());
    ZelCciTransportTestPeer::ForgetNotifiers();
    EmbmsServiceConfigInfo config;
    config.reconnectDelaySeconds = 0;
    config.interfaceName = "rmnet_embms0";
    handle = createEmbmsService(config, ZelIpConfigInfo{});
    service = static_cast<EmbmsService*>(handle.get());
    ASSERT_EQ(service->registerCallback(
                  brin::base::shared_ptr<EmbmsServiceCallbackInterface>(callbackShared)),
              0);
  }
  void TearDown() override {
    service->reset();
    handle.reset();
    EXPECT_TRUE(zc::Drain(embms_test::kLongWait));
    EXPECT_TRUE(ZelCciTransportTestPeer::DrainTransportLoop());
    EXPECT_TRUE(zc::Reset());
    ZelCciTransportTestPeer::ForgetNotifiers();
  }

  bool WaitReady() {
    return WaitUntil([&] { return service->getState() == SERVICE_STATE_READY; });
  }
  embms_test::RecordingCallback& callback() { return *callbackShared; }
  // The argument of the host's last serviceStatusNotification.
  std::string LastStatus() {
    std::string last;
    for (const embms_test::HostCall& c : callback().Calls()) {
      if (c.name == "serviceStatusNotification") last = c.args;
    }
    return last;
  }

  brin::base::shared_ptr<embms_test::RecordingCallback> callbackShared{
      new embms_test::RecordingCallback()};
  brin::base::shared_ptr<EmbmsServiceInterface> handle;
  EmbmsService* service = nullptr;
};

TEST_F(LinkInServiceTest, ZeroGapBouncesAndRestartsEndReady) {
  ASSERT_TRUE(WaitReady());
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const size_t connected = callback().Count("serviceStatusNotification");
    if (i % 2 == 0) {
      zc::Bounce(i % 4 == 0 ? zc::kNas : zc::kDsd);
    } else {
      zc::RestartModem();
    }
    // The link went down and came back: the host hears it again, and the
    // service ends ready, not disconnected.
    ASSERT_TRUE(WaitUntil([&] { return callback().Count("serviceStatusNotification") > connected; }));
    ASSERT_TRUE(zc::Drain(embms_test::kLongWait));
    ASSERT_TRUE(ZelCciTransportTestPeer::DrainTransportLoop());
    // The last word the host hears about the link is "connected".
    EXPECT_TRUE(WaitUntil([&] {
      return LastStatus() == std::to_string(TRANSPORT_CONNECTED) &&
             service->getState() == SERVICE_STATE_READY;
    })) << LastStatus();
    callback().Clear();
  }
}

TEST_F(LinkInServiceTest, ManyReconnectsOneIndicationReachesTheHostOnce) {
  ASSERT_TRUE(WaitReady());
  for (int i = 0; i < 5; ++i) {
    const size_t before = callback().Count("serviceStatusNotification");
    service->resetSenderConnection();
    // Down, then connected again.
    ASSERT_TRUE(WaitUntil([&] {
      return callback().Count("serviceStatusNotification") >= before + 2 &&
             LastStatus() == std::to_string(TRANSPORT_CONNECTED) &&
             service->getState() == SERVICE_STATE_READY;
    })) << i;
  }
  callback().Clear();
  ASSERT_EQ(zc::InjectEmergencyMode(1), 1u);
  // A second indication takes the same way to the host (one client, the
  // receiver's loop, the callback loop): once it has arrived, every copy of
  // the first has too.
  ASSERT_EQ(zc::InjectEmergencyMode(0), 1u);
  auto e911 = [&] {
    std::vector<std::string> states;
    for (const embms_test::HostCall& c : callback().Calls()) {
      if (c.name == "e911StateNotification") states.push_back(c.args);
    }
    return states;
  };
  ASSERT_TRUE(WaitUntil([&] { return !e911().empty() && e911().back() == "0"; }));
  EXPECT_EQ(e911(), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(zc::NotifierCount(zc::kNas), 1u);
}

}  // namespace
}  // namespace tavo
