// The event path and eMBMS enable and disable: library events become owned
// copies processed in order on "KEP_CALLBACK_SERVICE", unknown events are
// dropped, the call comes up and goes down, every enable ends in exactly one
// EnableResponse.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/embms/datacall/kep_service_fixture.h"
#include "tests/support/log_capture.h"

namespace kep_service_test {
namespace {

constexpr char kTag[] = "EMBMS_KEP: ";

using KepEventsTest = KepServiceTest;

TEST_F(KepEventsTest, EnableUpDisableAndACallLostAfterSuccess) {
  shared_ptr<KepService> k = Instance();
  ks::ClearJournal();
  ASSERT_TRUE(k->kepEmbmsEnable());
  ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(1));
  tavo::EnableResponse up = sink_.Get<tavo::EnableResponse>()[0];
  EXPECT_EQ(tavo::EMBMS_RESPONSE_SUCCESS, up.code);
  EXPECT_EQ("embms0", up.interfaceName);
  EXPECT_EQ(0u, up.interfaceIndex);
  std::vector<ks::JournalEntry> j = ks::Journal();
  ASSERT_GE(j.size(), 4u);
  EXPECT_EQ(ks::Call::kGetHandle, j[0].call);
  EXPECT_EQ("kep_set_data_call_param(h1, 11, {null, 4}) = 0", j[1].text);
  EXPECT_EQ(ks::Call::kEnable, j[2].call);
  EXPECT_EQ(ks::Call::kDeviceName, j[3].call);
  EXPECT_EQ(KEP_DEVICE_NAME_BUF_LEN, j[3].name_len);

  // The call goes down later: a failed answer, also after the success.
  kep_data_srvc_hndl h = ks::NewestHandle();
  ASSERT_TRUE(ks::InjectEvent(h, KEP_EVT_NET_NO_NET, ks::EventInfo()));
  ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(2));
  EXPECT_EQ(tavo::EMBMS_RESPONSE_FAILURE, sink_.Get<tavo::EnableResponse>()[1].code);
  EXPECT_TRUE(sink_.Get<tavo::EnableResponse>()[1].interfaceName.empty());

  ks::ClearJournal();
  k->kepEmbmsDisable();
  ASSERT_EQ(1u, CallCount(ks::Call::kRelHandle));
  EXPECT_EQ(h, ks::Calls(ks::Call::kRelHandle)[0].handle);
  // Without a handle, disable calls nothing.
  k->kepEmbmsDisable();
  EXPECT_EQ(1u, ks::Journal().size());
  EXPECT_TRUE(ks::Misuses().empty());
}

// Each failure ends the enable in exactly one failed EnableResponse.
TEST_F(KepEventsTest, EveryFailedEnableAnswersOnce) {
  struct Case {
    const char* name;
    ks::Call fail;
    bool handle_kept;
  };
  const Case cases[] = {
      {"no handle", ks::Call::kGetHandle, false},
      {"call parameter refused", ks::Call::kSetParam, true},
      {"call start refused", ks::Call::kEnable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KepService::releaseKepInstance();
    ASSERT_TRUE(ks::Reset());
    sink_.Clear();
    shared_ptr<KepService> k = Instance();
    ks::FailCall(c.fail, KEP_ERROR, 1);
    EXPECT_FALSE(k->kepEmbmsEnable());
    ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(1));
    EXPECT_EQ(tavo::EMBMS_RESPONSE_FAILURE, sink_.Get<tavo::EnableResponse>()[0].code);
    EXPECT_EQ(c.handle_kept ? 1u : 0u, ks::LiveHandles().size());
    ASSERT_TRUE(ks::Drain(embms_test::kLongWait));
    // A second enable releases a kept handle before asking for a new one.
    ks::ClearJournal();
    ASSERT_TRUE(k->kepEmbmsEnable());
    ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(2));
    EXPECT_EQ(tavo::EMBMS_RESPONSE_SUCCESS, sink_.Get<tavo::EnableResponse>()[1].code);
    EXPECT_EQ(c.handle_kept ? ks::Call::kRelHandle : ks::Call::kGetHandle, ks::Journal()[0].call);
    EXPECT_EQ(1u, ks::LiveHandles().size());
    EXPECT_EQ(2u, sink_.Total());
    EXPECT_TRUE(ks::Misuses().empty());
  }
}

TEST_F(KepEventsTest, InterfaceNameIsCutToTwelveCharactersAndAFailedNameAnswersFailure) {
  struct Case {
    std::string device;
    bool name_fails;
    tavo::embms_response_code_enum code;
    std::string name;
  };
  const Case cases[] = {
      {"abcdefghijkl", false, tavo::EMBMS_RESPONSE_SUCCESS, "abcdefghijkl"},
      {"abcdefghijklmnopqrst", false, tavo::EMBMS_RESPONSE_SUCCESS, "abcdefghijkl"},
      {"rmnet_mbms0", true, tavo::EMBMS_RESPONSE_FAILURE, ""},
  };
  shared_ptr<KepService> k = Instance();
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ks::SetDeviceName(c.device);
    if (c.name_fails) ks::FailCall(ks::Call::kDeviceName, KEP_ERROR, 1);
    ASSERT_TRUE(k->kepEmbmsEnable());
    ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(++n));
    tavo::EnableResponse r = sink_.Get<tavo::EnableResponse>()[n - 1];
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.name, r.interfaceName);
  }
}

TEST_F(KepEventsTest, NoNetworkAnswersFailureWhateverTheTechnology) {
  struct Case {
    uint32_t tech;
    bool tech_fails;
    bool tech_line;
  };
  const Case cases[] = {{KEP_EXT_TECH_EMBMS, false, true}, {1, false, false}, {3, true, false}};
  shared_ptr<KepService> k = Enabled();
  size_t n = 0;
  for (const Case& c : cases) {
    embms_test::ScopedLogCapture logs;
    ks::SetCallTech(c.tech);
    if (c.tech_fails) ks::FailCall(ks::Call::kCallTech, KEP_ERROR, 1);
    ASSERT_TRUE(ks::InjectEvent(ks::NewestHandle(), KEP_EVT_NET_NO_NET, ks::EventInfo()));
    ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(++n));
    EXPECT_EQ(tavo::EMBMS_RESPONSE_FAILURE, sink_.Get<tavo::EnableResponse>()[n - 1].code);
    EXPECT_EQ(c.tech_line, logs.Contains(kTag, "call ended for KEP_EXT_TECH_EMBMS "));
    EXPECT_TRUE(logs.Contains(kTag, "KEP_EVT_NET_NO_NET "));
  }
}

// Events 1 and 2 that arrive while no handle is held make no library query;
// event 1 then answers failure.
TEST_F(KepEventsTest, CallEventsWithoutAHandleSkipTheLibraryQuery) {
  shared_ptr<KepService> k = Instance();
  ks::ClearJournal();
  ks::EventInfo info;
  KepService::kepNetEventCbEnqueue(nullptr, k.get(), KEP_EVT_NET_CONNECTED,
                                   reinterpret_cast<const evt_info_s*>(info.bytes().data()));
  KepService::kepNetEventCbEnqueue(nullptr, k.get(), KEP_EVT_NET_NO_NET, nullptr);
  ASSERT_TRUE(sink_.WaitFor<tavo::EnableResponse>(2));
  for (const tavo::EnableResponse& r : sink_.Get<tavo::EnableResponse>()) {
    EXPECT_EQ(tavo::EMBMS_RESPONSE_FAILURE, r.code);
    EXPECT_TRUE(r.interfaceName.empty());
  }
  EXPECT_TRUE(ks::Journal().empty());
  EXPECT_TRUE(ks::Misuses().empty());
}

TEST_F(KepEventsTest, UnknownEventsAndEventsWithoutInformationAreDropped) {
  embms_test::ScopedLogCapture logs;
  shared_ptr<KepService> k = Enabled();
  kep_data_srvc_hndl h = ks::NewestHandle();
  for (uint32_t evt : {0u, 3u, 9u, 17u, 19u, 21u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(ks::InjectEvent(h, evt, ks::EventInfo()));
  }
  for (uint32_t evt : {10u, 11u, 12u, 13u, 14u, 15u, 16u, 20u}) {
    ASSERT_TRUE(ks::InjectEventNullInfo(h, evt));
  }
  Barrier();
  EXPECT_EQ(0u, Answers());
  for (uint32_t evt : {0u, 3u, 17u, 21u}) {
    EXPECT_TRUE(logs.Contains(
        kTag, "processKepNetEvent: Unhandled KEP Net event. Event: " + std::to_string(evt)));
  }
}

// Events delivered in a row by one library thread are answered in that order.
TEST_F(KepEventsTest, EventsAreAnsweredInDeliveryOrder) {
  shared_ptr<KepService> k = Enabled();
  kep_data_srvc_hndl h = ks::NewestHandle();
  for (int16_t i = 1; i <= 50; ++i) {
    ASSERT_TRUE(
        ks::InjectEvent(h, KEP_NET_TMGI_SERVICE_INTERESTED, ks::MakeSvcInterestInfo(1, i)));
  }
  ASSERT_TRUE(sink_.WaitFor<tavo::WdsEmbmsSvcInterestInd>(50));
  std::vector<tavo::WdsEmbmsSvcInterestInd> got = sink_.Get<tavo::WdsEmbmsSvcInterestInd>();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i + 1, got[static_cast<size_t>(i)].txId);
}

// Events that reach the instance before its loop runs wait in its queue and
// are freed with it when it goes unprocessed (LeakSanitizer watches).
TEST_F(KepEventsTest, QueuedEventsWaitForTheStartAndAreFreedWhenDropped) {
  // No completion comes on its own: the start is completed below, once the
  // events are known to be in the instance's queue.
  ks::SetCompletion(ks::Completion::kNever);
  shared_ptr<KepService> k = Instance(false, false);
  ASSERT_EQ(tavo::KEP_LIB_STATE_STARTED, KepService::getKepLibState());
  {
    embms_test::ScopedLogCapture capture;
    for (int16_t id : {9, 10}) {
      ks::EventInfo info = ks::MakeSvcInterestInfo(1, id);
      KepService::kepNetEventCbEnqueue(nullptr, k.get(), KEP_NET_TMGI_SERVICE_INTERESTED,
                                       reinterpret_cast<const evt_info_s*>(info.bytes().data()));
    }
    // The dispatcher loop handles one event at a time: once it has begun on
    // the second, the first has been posted to the instance's queue.
    ASSERT_TRUE(embms_test::WaitUntil(
        [&] { return capture.Count(kTag, "kepNetEventCbHandler") >= 2; }));
  }
  EXPECT_EQ(tavo::KEP_LIB_STATE_STARTED, KepService::getKepLibState());
  EXPECT_EQ(0u, sink_.Total());
  // A second start request finds the library starting: it is answered
  // "already initialised" and completes the start at once.
  ASSERT_TRUE(k->kepNetLibInit(false));
  ASSERT_EQ(tavo::KEP_LIB_STATE_INITIALISED, KepService::getKepLibState());
  ASSERT_TRUE(sink_.WaitFor<tavo::WdsEmbmsSvcInterestInd>(2));
  EXPECT_EQ(9, sink_.Get<tavo::WdsEmbmsSvcInterestInd>()[0].txId);
  EXPECT_EQ(10, sink_.Get<tavo::WdsEmbmsSvcInterestInd>()[1].txId);

  k.reset();
  KepService::releaseKepInstance();
  k = Instance(false, false);
  ks::EventInfo info = ks::MakeSvcInterestInfo(1, 9);
  for (int i = 0; i < 5; ++i) {
    KepService::kepNetEventCbEnqueue(nullptr, k.get(), KEP_NET_TMGI_SERVICE_INTERESTED,
                                     reinterpret_cast<const evt_info_s*>(info.bytes().data()));
  }
  // Wherever they are (dispatcher or the instance's loop), the release drops
  // them unprocessed.
  k.reset();
  KepService::releaseKepInstance();
  EXPECT_EQ(2u, sink_.Count<tavo::WdsEmbmsSvcInterestInd>());
}

TEST_F(KepEventsTest, TheFirstEventAfterATeardownStartsANewDispatcherLoop) {
  for (int round = 0; round < 3; ++round) {
    shared_ptr<KepService> k = Enabled();
    ASSERT_TRUE(ks::InjectEvent(ks::NewestHandle(), KEP_NET_TMGI_SERVICE_INTERESTED,
                                ks::MakeSvcInterestInfo(1, static_cast<int16_t>(round))));
    ASSERT_TRUE(sink_.WaitFor<tavo::WdsEmbmsSvcInterestInd>(1));
    EXPECT_EQ(round, sink_.Get<tavo::WdsEmbmsSvcInterestInd>()[0].txId);
    sink_.Clear();
    k.reset();
    KepService::releaseKepInstance();
  }
}

}  // namespace
}  // namespace kep_service_test
