// What the service's requests put on the wire: every modem poster through the
// real sender into a recording transport (registerCallback_unit_test_only),
// in posting order, with the subscription values of the binding requests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dsd_requests_v01.h"
#include "embms/service/embms_service.h"
#include "nas_requests_v01.h"
#include "tests/support/service_test_support.h"
#include "tests/support/wait_until.h"
#include "wds_requests_v01.h"

namespace {

using embms_test::SentFrame;
using embms_test::ServiceHarness;
using embms_test::WaitUntil;

constexpr uint8_t kWds = 1;
constexpr uint8_t kNas = 3;
constexpr uint8_t kDsd = 16;

uint32_t FirstWord(const SentFrame& frame) {
  const std::vector<uint8_t> payload = frame.payload();
  uint32_t value = 0;
  if (payload.size() >= 4) std::memcpy(&value, payload.data(), 4);
  return value;
}

// Waits until at least |count| frames were sent.
std::vector<SentFrame> FramesAfter(ServiceHarness& h, size_t count) {
  EXPECT_TRUE(WaitUntil([&] { return h.transport().FrameCount() >= count; }));
  return h.transport().Frames();
}

// The service's own posters and the host's requests each reach the wire in
// their own posting order; the host's go through the request stage, so the
// service's own may overtake them (never the other way round within each).
TEST(EmbmsServiceFramesTest, EveryModemPosterSendsItsRequestInPostingOrder) {
  ServiceHarness h;
  h.MakeReady();
  h.service->sendNASIndicationRegister();
  h.service->sendDSDIndicationRegister();
  h.service->sendGetCurrentDdsReq();
  EXPECT_EQ(h.service->enable(), 0);
  EXPECT_EQ(h.service->disable(), 0);  // accepted while the enable is pending
  EXPECT_EQ(h.service->getSignalStrength(), 0);
  EXPECT_EQ(h.service->getCoverageState(), 0);
  EXPECT_EQ(h.service->getCurrentRat(), 0);
  EXPECT_EQ(h.service->getPLMNListRequest(), 0);
  h.service->getE911State();
  h.service->getSib16Time();
  // Data-call requests never reach the modem link.
  EXPECT_EQ(h.service->activateTmgi(1, 0, {}, {}, {}), 0);
  EXPECT_EQ(h.service->getActiveTMGIList(), 0);
  h.service->sendWDSIndicationRegister();
  h.service->sendWDSStartNwIface();
  h.service->sendGetSaiListQueryReq();

  const std::vector<std::pair<int, int>> own = {
      {kNas, ZEL_NAS_INDICATION_REGISTER_REQ_V01},
      {kDsd, ZEL_DSD_INDICATION_REGISTER_REQ_V01},
      {kDsd, ZEL_DSD_GET_CURRENT_DDS_REQ_V01},
      {kNas, ZEL_NAS_GET_LTE_SIB16_NETWORK_TIME_REQ_V01},
      {kWds, ZEL_WDS_INDICATION_REGISTER_REQ_V01},
      {kWds, ZEL_WDS_START_NETWORK_INTERFACE_REQ_V01},
      {kWds, ZEL_WDS_EMBMS_SAI_LIST_QUERY_REQ_V01},
  };
  const std::vector<std::pair<int, int>> host = {
      {kNas, ZEL_NAS_CONFIG_EMBMS_REQ_V01},
      {kNas, ZEL_NAS_CONFIG_EMBMS_REQ_V01},
      {kNas, ZEL_NAS_GET_EMBMS_SIG_EXT_REQ_V01},
      {kNas, ZEL_NAS_GET_SYS_INFO_REQ_V01},
      {kNas, ZEL_NAS_GET_SYS_INFO_REQ_V01},
      {kNas, ZEL_NAS_GET_SERV_CELL_SIB_REQ_V01},
      {kNas, ZEL_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01},
  };
  const std::vector<SentFrame> frames = FramesAfter(h, own.size() + host.size());
  ASSERT_EQ(frames.size(), own.size() + host.size());
  std::vector<std::pair<int, int>> sentOwn;
  std::vector<std::pair<int, int>> sentHost;
  std::vector<SentFrame> hostFrames;
  for (const SentFrame& f : frames) {
    const std::pair<int, int> id(f.serviceType(), f.messageId());
    if (std::find(own.begin(), own.end(), id) != own.end()) {
      sentOwn.push_back(id);
    } else {
      sentHost.push_back(id);
      hostFrames.push_back(f);
    }
  }
  EXPECT_EQ(sentOwn, own);
  EXPECT_EQ(sentHost, host);
  // Enable first, then disable: the configuration record's first byte.
  ASSERT_GE(hostFrames.size(), 2u);
  ASSERT_FALSE(hostFrames[0].payload().empty());
  EXPECT_EQ(hostFrames[0].payload()[0], 1);
  EXPECT_EQ(hostFrames[1].payload()[0], 0);
}

TEST(EmbmsServiceFramesTest, BindingRequestsCarryTheMappedSubscription) {
  struct Case {
    tavo::embms_dsd_bind_subscription_enum subscription;
    uint32_t nas;
    uint32_t wds;
  };
  const std::vector<Case> cases = {
      {tavo::EMBMS_SUBS_NOT_REPORTED, 0, 1}, {tavo::EMBMS_SUBS_PRIMARY, 0, 1},
      {tavo::EMBMS_SUBS_SECONDARY, 1, 2},    {tavo::EMBMS_SUBS_TERTIARY, 2, 3},
      {tavo::EMBMS_SUBS_NONE, 0, 1},
  };
  ServiceHarness h;
  ASSERT_EQ(h.RegisterWithTransport(), 0);
  for (const Case& c : cases) {
    h.service->sendNasBindSubReq(c.subscription);
    h.service->sendWdsBindSubReq(c.subscription);
  }
  const std::vector<SentFrame> frames = FramesAfter(h, 2 * cases.size());
  ASSERT_EQ(frames.size(), 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].subscription);
    EXPECT_EQ(frames[2 * i].messageId(), ZEL_NAS_BIND_SUBSCRIPTION_REQ_V01);
    EXPECT_EQ(FirstWord(frames[2 * i]), cases[i].nas);
    EXPECT_EQ(frames[2 * i + 1].messageId(), ZEL_WDS_BIND_SUBSCRIPTION_REQ_V01);
    EXPECT_EQ(FirstWord(frames[2 * i + 1]), cases[i].wds);
  }
}

TEST(EmbmsServiceFramesTest, StopNetworkInterfaceSendsTheLow32BitsOfTheHandle) {
  ServiceHarness h;
  ASSERT_EQ(h.RegisterWithTransport(), 0);
  h.service->sendWDSStopNwIface();                             // never recorded: 0
  h.service->setPacketDataInterfaceHandle((1ul << 32) + 2, false);  // valid mark not read
  h.service->sendWDSStopNwIface();
  const std::vector<SentFrame> frames = FramesAfter(h, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].messageId(), ZEL_WDS_STOP_NETWORK_INTERFACE_REQ_V01);
  EXPECT_EQ(FirstWord(frames[0]), 0u);
  EXPECT_EQ(FirstWord(frames[1]), 2u);
}

TEST(EmbmsServiceFramesTest, SetupFailuresCloseTheConnectionOncePerCall) {
  ServiceHarness h;
  h.MakeReady();
  h.service->connectionSetupFailure();
  h.service->embmsInterfaceError();
  EXPECT_TRUE(WaitUntil([&] { return h.transport().closes.load() >= 2; }));
  EXPECT_EQ(h.transport().closes.load(), 2);
  EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_READY);
}

TEST(EmbmsServiceFramesTest, AfterResetNothingReachesTheModemOrTheHost) {
  ServiceHarness h;
  h.MakeReady();
  h.service->reset();
  const size_t framesAtReset = h.transport().FrameCount();
  h.callback().Clear();
  EXPECT_EQ(h.service->getSignalStrength(), 0);
  EXPECT_EQ(h.service->enable(), 0);
  EXPECT_EQ(h.service->getPLMNListRequest(), 0);
  h.service->getE911State();
  h.service->sendNASIndicationRegister();
  // The loops are stopped and joined: a post is dropped on the spot.
  EXPECT_EQ(h.transport().FrameCount(), framesAtReset);
  EXPECT_TRUE(h.callback().Calls().empty());
}

}  // namespace
