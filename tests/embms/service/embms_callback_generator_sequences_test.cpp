// The generator's sequences over a registered, ready EmbmsService (made by the
// factory, registered with a recording transport): link-up with the service's
// subscription handling, enable and disable, the WDS path, and the answers the
// service keeps (time, emergency state, SIB) arriving as modem frames through
// a real receiver. The generator and the service share one recording host.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsd_responses_v01.h"
#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/message_utils.h"
#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_message_receiver.h"
#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_callback_records.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "nas_responses_v01.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/embms/service/embms_callback_generator_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_gate.h"
#include "tests/support/service_test_support.h"
#include "tests/support/simulated_stack.h"
#include "zel_client_sim.h"
#include "zel_idl_sim.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;
using embms_test::RecordingCallback;
using embms_test::ScopedLogCapture;
using Peer = EmbmsCallbackGeneratorTestPeer;
using Texts = std::vector<std::string>;

class SequenceTest : public ::testing::Test {
 protected:
  SequenceTest() {
    embms_test::EnsureTimerManager();
    sim::zel_idl::Reset();
    sim::zel_idl::SetMaxMessageLength(8192);
    brin::logging::log_interface_adapter::get_logger_from_repository("Embms_Service",
                                                                     brin::logging::LEVEL_DEBUG);
    EmbmsServiceConfigInfo config;
    config.reconnectDelaySeconds = 1;
    config.interfaceName = "rmnet_data0";
    handle_ = createEmbmsService(config, ZelIpConfigInfo{});
    // Borrowed from handle_. The concrete type is needed because the tests set states and pending
    // marks directly on the service.
    service_ = static_cast<EmbmsService*>(handle_.get());
    // host_ is a plain pointer used for reading the record; hostHandle_ on the next line owns the
    // object.
    host_ = new RecordingCallback();
    hostHandle_ = shared_ptr<EmbmsServiceCallbackInterface>(host_);
    transport_ = shared_ptr<embms_test::RecordingTransport>(new embms_test::RecordingTransport());
    // Requests the service sends end up as frames in the recording transport, where tests count
    // them by service and message id. EXPECT is used because the ASSERT macros return from the
    // function, which a constructor does not allow.
    EXPECT_EQ(service_->registerCallback_unit_test_only(
                  hostHandle_, shared_ptr<ZelTransportInterface>(transport_)),
              0);
    // Set by hand, so no subscription has been bound yet. Tests that depend on a bound
    // subscription must run a binding first.
    service_->setState(SERVICE_STATE_READY);
    // Host calls made by the service itself and those made by the generator land in the same
    // record, so a test can compare their order as one list.
    generator_ = shared_ptr<EmbmsCallbackGenerator>(
        new EmbmsCallbackGenerator(hostHandle_, service_, "rmnet_data0"));
    // Two loops, two threads: the receiver decodes on receiverLoop_ and hands its records to the
    // generator on loop_. A frame has been fully handled only after both were flushed, in that
    // order.
    loop_.reset(new embms_test::TestLoop("CALLBACK"));
    receiverLoop_.reset(new embms_test::TestLoop("MESSAGE_RECEIVER"));
    receiver_ = shared_ptr<ZelMessageReceiver>(new ZelMessageReceiver(generator_, loop_->loop()));
    // The data-call service (when the service made one) answers this
    // generator, as registerCallback and connectionUp bind it in the product.
    shared_ptr<KepService> kep = KepService::getExistingKepInstance();
    if (kep) kep->registerCallback(generator_, loop_->loop());
    // The data-call library's start, asked for when the service was made,
    // completes on the simulator's thread; a data call asked for before
    // that would fail.
    EXPECT_TRUE(embms_test::WaitUntil(
        [] { return KepService::getKepLibState() != tavo::KEP_LIB_STATE_STARTED; }));
  }
  // The loops end before the service is reset, the receiver's loop before the one it feeds,
  // because posted handlers are given plain pointers to the receiver and the generator, and the
  // generator uses the service.
  ~SequenceTest() override {
    receiverLoop_.reset();
    loop_.reset();
    service_->reset();
    sim::zel_idl::Reset();
    // The data-call simulator is shared by the whole process: a test that
    // stops early must not leave its answers to the next one.
    sim::kep::ClearFailures();
    sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kConnected);
  }

  // Copies the record into a shared object, so a caller may pass a temporary. It returns before
  // the handler has run; follow it with Host() or a flush before checking any effect.
  template <typename R>
  void Post(void (EmbmsCallbackGenerator::*handler)(const shared_ptr<R>&), const R& record) {
    shared_ptr<R> h(new R(record));
    tavo::post(handler, h, generator_.get(), loop_->loop());
  }
  void Link(bool up) {
    shared_ptr<TransportStatus> status(new TransportStatus(up));
    tavo::post(&EmbmsCallbackGenerator::handleTransportStatus, status, generator_.get(),
               loop_->loop());
  }
  // NAS's answer to a configuration request. The same record answers an enable and a disable;
  // which one it means depends on the service's pending marks, and the enable is taken first when
  // both are pending.
  void Config(embms_response_code_enum code) {
    NasConfigEmbmsResponse r;
    r.code = code;
    Post(&EmbmsCallbackGenerator::handleNasConfigEmbmsResponse, r);
  }
  // NAS's report that eMBMS went on or off, separate from the answer sent by Config. While an
  // enable is pending, true starts the data call; false completes a pending disable.
  void Status(bool enabled) {
    NasEmbmsStatusIndication r;
    r.enabled = enabled;
    Post(&EmbmsCallbackGenerator::handleNasEmbmsStatusIndication, r);
  }
  // Plays the data call's answer without using the data-call simulator. On success the name
  // becomes the interface reported to the host; on failure the host gets an empty name.
  void Enabled(embms_response_code_enum code, const std::string& name = "") {
    EnableResponse r;
    r.code = code;
    r.interfaceName = name;
    Post(&EmbmsCallbackGenerator::handleEnableResponse, r);
  }
  // Encodes a modem record with its header and runs it through the receiver. On return the frame
  // is decoded, but the generator's handler may still be queued on loop_. Pass a length when only
  // the front part of the record is to be sent. The ASSERT leaves this helper only, not the
  // calling test.
  template <typename T>
  void Receive(uint32_t service, zel_idl_type_of_message_type kind, uint32_t id, const T& record,
               size_t length = sizeof(T)) {
    tavo::post(&ZelMessageReceiver::handleZelMessage,
               message_utils::EncodeToZelMessageBytes(service, kind, id, &record,
                                                      static_cast<uint32_t>(length)),
               receiver_.get(), receiverLoop_->loop());
    ASSERT_TRUE(receiverLoop_->Flush());
  }
  // The list grows until Clear is called, so a second check in the same test must name the earlier
  // calls again.
  Texts Host() {
    EXPECT_TRUE(loop_->Flush());
    return host_->Texts();
  }
  // Every request the generator has had the service post so far has reached
  // the transport: a query posted after them has. (Only this query counts:
  // any earlier request may still be on its way while it is posted.)
  void SenderBarrier() {
    // Handlers still in the queue must run first: a request they post after the query would not be
    // covered by it.
    ASSERT_TRUE(loop_->Flush());
    const auto queries = [&] { return transport_->Frames(kZelServiceDsd, 0x4F).size(); };
    const size_t before = queries();
    service_->sendGetCurrentDdsReq();
    ASSERT_TRUE(embms_test::WaitUntil([&] { return queries() > before; }));
  }
  // Brings the service to "eMBMS enabled" with interface |name| and forgets
  // the host calls on the way.
  void EnableFully(const std::string& name = "rmnet_data3") {
    // Status(true) is left out on purpose. No data call is started in the simulator, and the
    // generator's own NAS mark stays off, so tests that need that mark set it through Peer.
    ASSERT_EQ(service_->enable(), 0);
    Config(EMBMS_RESPONSE_SUCCESS);
    Enabled(EMBMS_RESPONSE_SUCCESS, name);
    ASSERT_EQ(Host(), (Texts{"enableResponse(0," + name + ",0)", "radioStateNotification(0)"}));
    ASSERT_TRUE(service_->isClientInEmbmsEnabledState());
    host_->Clear();
  }

  // Holds "CALLBACK" as a host callback that takes long would, until Open().
  shared_ptr<embms_test::LoopGate> HoldCallbackLoop() {
    shared_ptr<embms_test::LoopGate> gate(new embms_test::LoopGate());
    shared_ptr<brin::base::runnable> held(gate);
    loop_->loop()->post(held);
    EXPECT_TRUE(gate->WaitEntered());
    return gate;
  }
  // Has the data-call library report |event| for |handle|, and waits until
  // the data-call service has handled it (and posted what it makes of it):
  // an unhandled event sent behind it has been logged into |capture|.
  void DataCallEvent(const ScopedLogCapture& capture, kep_data_srvc_hndl handle, uint32_t event) {
    const char* const marker = "Unhandled KEP Net event. Event: 0";
    const size_t before = capture.Count("EMBMS_KEP: ", marker);
    ASSERT_TRUE(sim::kep::InjectEventNullInfo(handle, event));
    ASSERT_TRUE(sim::kep::InjectEventNullInfo(handle, 0));
    ASSERT_TRUE(
        embms_test::WaitUntil([&] { return capture.Count("EMBMS_KEP: ", marker) > before; }));
  }
  // An enable that NAS accepts and switches on, then the data call: its
  // handle once the host has heard |answer|.
  kep_data_srvc_hndl EnableToTheDataCall(const std::string& answer) {
    EXPECT_EQ(service_->enable(), 0);
    Config(EMBMS_RESPONSE_SUCCESS);
    Status(true);
    EXPECT_TRUE(host_->WaitForText(answer));
    return sim::kep::NewestHandle();
  }
  // What the last NAS eMBMS configuration request asked the modem for: 1
  // on, 0 off, -1 when none was sent.
  int LastConfigRequest() {
    // The host's requests first: the barrier's own request may overtake one
    // staged while the sender was running another.
    EXPECT_TRUE(embms_test::WaitUntil([&] { return service_->hostRequestsInFlight() == 0; }));
    SenderBarrier();
    const std::vector<embms_test::SentFrame> configs = transport_->Frames(3, 0x62);
    // The request record follows the 13-byte header; its first byte is the switch.
    if (configs.empty() || configs.back().bytes.size() <= 13) return -1;
    return configs.back().bytes[13];
  }

  // Declared first and so destroyed last, after the generator that holds a plain pointer to the
  // service.
  shared_ptr<EmbmsServiceInterface> handle_;
  EmbmsService* service_ = nullptr;
  RecordingCallback* host_ = nullptr;
  shared_ptr<EmbmsServiceCallbackInterface> hostHandle_;
  shared_ptr<embms_test::RecordingTransport> transport_;
  shared_ptr<EmbmsCallbackGenerator> generator_;
  std::unique_ptr<embms_test::TestLoop> loop_;
  std::unique_ptr<embms_test::TestLoop> receiverLoop_;
  shared_ptr<ZelMessageReceiver> receiver_;
};

// ---- Link-up with the service's subscription handling ----------------------------

TEST_F(SequenceTest, FirstLinkUpWithAPermanentSubscription) {
  // Undoes the fixture's ready state, so that the link-up runs its full course from a registered
  // callback.
  service_->setState(SERVICE_STATE_CALLBACK_REGISTERED);
  IndicationRegisterResponse ok;
  NasBindSubResp bound;
  CurrentDdsInd dds;
  // The switch type keeps its default, which leads to a binding just as a permanent switch does.
  dds.subscription = EMBMS_SUBS_PRIMARY;

  Link(true);
  EXPECT_TRUE(Host().empty());
  EXPECT_EQ(service_->getState(), SERVICE_STATE_LINK_ESTABLISHED);
  // Two registrations must be answered before the generator waits for the subscription report: the
  // NAS answer leaves it registering, the DSD answer moves it on.
  Post(&EmbmsCallbackGenerator::handleNasIndicationRegisterResponse, ok);
  EXPECT_TRUE(Host().empty());
  EXPECT_EQ(generator_->getState(), TRANSPORT_REGISTERING);
  Post(&EmbmsCallbackGenerator::handleDsdIndicationRegisterResponse, ok);
  EXPECT_TRUE(Host().empty());
  EXPECT_EQ(generator_->getState(), TRANSPORT_WAIT_FOR_DDS);
  Post(&EmbmsCallbackGenerator::handleCurrentSubsInd, dds);
  // The radio is reported not ready before status 4 announces the binding. Reports that only wait
  // use the opposite order, status 3 and then the radio state.
  EXPECT_EQ(Host(), (Texts{"radioStateNotification(1)", "serviceStatusNotification(4)"}));
  EXPECT_EQ(generator_->getState(), TRANSPORT_BINDING_SUBS);
  EXPECT_EQ(service_->getState(), SERVICE_STATE_BINDING_SUBS);
  host_->Clear();
  Post(&EmbmsCallbackGenerator::handleNasBindSubResponse, bound);
  // Status 5 is expected on both sides of the radio state. The comparison is exact, so a dropped
  // duplicate or a changed order fails here.
  EXPECT_EQ(Host(), (Texts{"serviceStatusNotification(5)", "radioStateNotification(0)",
                           "serviceStatusNotification(5)"}));
  EXPECT_EQ(generator_->getState(), TRANSPORT_CONNECTED);
  EXPECT_EQ(service_->getState(), SERVICE_STATE_READY);
  // Calls caused by modem answers must arrive on the callback loop's thread, never on the thread
  // of the test.
  for (const auto& call : host_->Calls()) EXPECT_EQ(call.thread, loop_->thread());
}

// Each row forces the generator's status and posts one subscription report. There are three
// outcomes: status 3 then radio not ready when the service just waits, radio not ready then status
// 4 when a binding starts, and silence while registering or disconnected. Row 2 is permanent but
// names the subscription already remembered, so it waits; row 4 is permanent and names a new one,
// so it binds.
TEST_F(SequenceTest, DdsReportsInEachStatus) {
  struct Case {
    embms_service_status_enum status;
    embms_dsd_bind_subscription_enum subscription;
    embms_dds_switch_type_enum type;
    Texts host;
  };
  // The service remembers subscription 4 until its first binding.
  const std::vector<Case> cases = {
      {TRANSPORT_WAIT_FOR_DDS,
       EMBMS_SUBS_SECONDARY,
       EMBMS_DDS_SWITCH_TEMPORARY,
       {"serviceStatusNotification(3)", "radioStateNotification(1)"}},
      {TRANSPORT_WAIT_FOR_DDS,
       EMBMS_SUBS_NONE,
       EMBMS_DDS_SWITCH_PERMANENT,
       {"serviceStatusNotification(3)", "radioStateNotification(1)"}},
      {TRANSPORT_BINDING_SUBS,
       EMBMS_SUBS_PRIMARY,
       EMBMS_DDS_SWITCH_UNKNOWN,
       {"serviceStatusNotification(3)", "radioStateNotification(1)"}},
      {TRANSPORT_CONNECTED,
       EMBMS_SUBS_PRIMARY,
       EMBMS_DDS_SWITCH_PERMANENT,
       {"radioStateNotification(1)", "serviceStatusNotification(4)"}},
      {TRANSPORT_RECONNECTED,
       EMBMS_SUBS_PRIMARY,
       EMBMS_DDS_SWITCH_TEMPORARY,
       {"serviceStatusNotification(3)", "radioStateNotification(1)"}},
      {TRANSPORT_REGISTERING, EMBMS_SUBS_SECONDARY, EMBMS_DDS_SWITCH_PERMANENT, {}},
      {TRANSPORT_DISCONNECTED, EMBMS_SUBS_SECONDARY, EMBMS_DDS_SWITCH_PERMANENT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status));
    // The flush keeps calls of the previous row out of the record and makes sure no handler is
    // running while SetState writes the status from the test's thread.
    ASSERT_TRUE(loop_->Flush());
    host_->Clear();
    Peer::SetState(*generator_, c.status);
    CurrentDdsInd dds;
    dds.subscription = c.subscription;
    dds.ddsSwitchType = c.type;
    Post(&EmbmsCallbackGenerator::handleCurrentSubsInd, dds);
    EXPECT_EQ(Host(), c.host);
  }
}

// A temporary switch to the other subscription and back: the report naming
// the bound subscription again makes the service ready, as a binding does,
// without binding again and with eMBMS still enabled. The first report after
// a link-up keeps its usual course.
TEST_F(SequenceTest, PermanentReportOfTheBoundSubscriptionEndsATemporarySwitch) {
  auto dds = [&](embms_dsd_bind_subscription_enum subscription, embms_dds_switch_type_enum type) {
    CurrentDdsInd record;
    record.subscription = subscription;
    record.ddsSwitchType = type;
    Post(&EmbmsCallbackGenerator::handleCurrentSubsInd, record);
  };
  const auto bindings = [&] { return transport_->Frames(3, 0x45).size(); };
  Peer::SetState(*generator_, TRANSPORT_WAIT_FOR_DDS);
  dds(EMBMS_SUBS_PRIMARY, EMBMS_DDS_SWITCH_PERMANENT);
  Post(&EmbmsCallbackGenerator::handleNasBindSubResponse, NasBindSubResp{});
  ASSERT_TRUE(loop_->Flush());
  ASSERT_EQ(service_->getState(), SERVICE_STATE_READY);
  host_->Clear();
  EnableFully();
  SenderBarrier();
  ASSERT_EQ(bindings(), 1u);

  for (embms_dds_switch_type_enum away : {EMBMS_DDS_SWITCH_TEMPORARY, EMBMS_DDS_SWITCH_UNKNOWN}) {
    SCOPED_TRACE(away);
    host_->Clear();
    dds(EMBMS_SUBS_SECONDARY, away);
    EXPECT_EQ(Host(), (Texts{"serviceStatusNotification(3)", "radioStateNotification(1)"}));
    EXPECT_EQ(service_->getState(), SERVICE_STATE_LINK_ESTABLISHED);
    EXPECT_EQ(service_->getSignalStrength(), EMBMS_RESULT_NOT_READY);
    dds(EMBMS_SUBS_PRIMARY, EMBMS_DDS_SWITCH_PERMANENT);
    EXPECT_EQ(Host(), (Texts{"serviceStatusNotification(3)", "radioStateNotification(1)",
                             "serviceStatusNotification(5)", "radioStateNotification(0)"}));
    EXPECT_EQ(service_->getState(), SERVICE_STATE_READY);
    EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
    EXPECT_FALSE(service_->isEmbmsDisablePending());
    EXPECT_EQ(generator_->getState(), TRANSPORT_CONNECTED);
    EXPECT_EQ(service_->getSignalStrength(), EMBMS_RESULT_SUCCESS);
  }
  // A link-up after a temporary switch: its first report waits as ever.
  service_->setState(SERVICE_STATE_READY);
  dds(EMBMS_SUBS_SECONDARY, EMBMS_DDS_SWITCH_TEMPORARY);
  Link(true);
  ASSERT_TRUE(loop_->Flush());
  Peer::SetState(*generator_, TRANSPORT_WAIT_FOR_DDS);
  host_->Clear();
  dds(EMBMS_SUBS_PRIMARY, EMBMS_DDS_SWITCH_PERMANENT);
  EXPECT_EQ(Host(), (Texts{"serviceStatusNotification(3)", "radioStateNotification(1)"}));
  EXPECT_EQ(service_->getState(), SERVICE_STATE_LINK_ESTABLISHED);
  SenderBarrier();
  EXPECT_EQ(bindings(), 1u) << "never bound again";
}

// A ready service hears, as a permanent switch, the subscription it is bound
// to: nothing has changed. It stays ready, with eMBMS as it was, tells the
// host nothing and binds nothing.
TEST_F(SequenceTest, PermanentReportOfTheBoundSubscriptionWhileReadyChangesNothing) {
  const auto bindings = [&] { return transport_->Frames(3, 0x45).size(); };
  const auto configs = [&] { return transport_->Frames(3, 0x62).size(); };
  CurrentDdsInd bound;
  bound.subscription = EMBMS_SUBS_SECONDARY;
  Peer::SetState(*generator_, TRANSPORT_WAIT_FOR_DDS);
  Post(&EmbmsCallbackGenerator::handleCurrentSubsInd, bound);
  Post(&EmbmsCallbackGenerator::handleNasBindSubResponse, NasBindSubResp{});
  ASSERT_TRUE(loop_->Flush());
  ASSERT_EQ(service_->getState(), SERVICE_STATE_READY);

  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "eMBMS enabled, reconnected" : "eMBMS not enabled, connected");
    if (enabled) {
      EnableFully();
      Peer::SetState(*generator_, TRANSPORT_RECONNECTED);
    }
    const embms_service_status_enum status = generator_->getState();
    SenderBarrier();
    const size_t bindingsBefore = bindings();
    const size_t configsBefore = configs();
    host_->Clear();
    ScopedLogCapture capture;
    Post(&EmbmsCallbackGenerator::handleCurrentSubsInd, bound);
    EXPECT_TRUE(Host().empty());
    EXPECT_TRUE(capture.Contains("ruvos",
                                 "handleCurrentSubsInd: the bound subscription 2 reported again "
                                 "while ready. Nothing to do."));
    EXPECT_EQ(service_->getState(), SERVICE_STATE_READY);
    EXPECT_EQ(generator_->getState(), status);
    EXPECT_EQ(service_->getBoundSubscription(), EMBMS_SUBS_SECONDARY);
    EXPECT_EQ(service_->isClientInEmbmsEnabledState(), enabled);
    EXPECT_FALSE(service_->isEmbmsDisablePending());
    EXPECT_EQ(service_->getSignalStrength(), EMBMS_RESULT_SUCCESS);
    SenderBarrier();
    EXPECT_EQ(bindings(), bindingsBefore) << "no binding";
    EXPECT_EQ(configs(), configsBefore) << "no disable";
  }
}

// When the binding answer arrives with eMBMS already enabled, the host hears status 7 instead of 5
// and the generator ends up reconnected instead of connected.
TEST_F(SequenceTest, BindingWhileEnabledReportsReconnected) {
  EnableFully();
  Peer::SetState(*generator_, TRANSPORT_CONNECTED);
  Post(&EmbmsCallbackGenerator::handleNasBindSubResponse, NasBindSubResp{});
  EXPECT_EQ(Host(), (Texts{"serviceStatusNotification(7)", "radioStateNotification(0)"}));
  EXPECT_EQ(generator_->getState(), TRANSPORT_RECONNECTED);
}

TEST_F(SequenceTest, LinkLossWhileEnabled) {
  EnableFully();
  // The mark belongs to the handlers' thread, so it is set there. EnableFully leaves it off, and
  // without this step the check that link loss clears it would prove nothing.
  ASSERT_TRUE(loop_->Run([&] { Peer::SetNasEmbmsEnabled(*generator_, true); }));
  // Marked pending without sending a disable. Link loss drops the mark, and the expected list
  // shows that the host gets no disable answer for it.
  service_->setEmbmsDisablePending(true);
  Link(false);
  // A repeated down report must be silent; the expected list below holds the calls of one.
  Link(false);
  EXPECT_EQ(Host(), (Texts{"radioStateNotification(1)", "serviceStatusNotification(6)"}));
  EXPECT_EQ(service_->getState(), SERVICE_STATE_CONNECTION_DOWN);
  EXPECT_FALSE(service_->isEmbmsDisablePending());
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState()) << "link loss keeps the enabled mark";
  EXPECT_FALSE(Peer::NasEmbmsEnabled(*generator_));
}

// An enable in flight when the link goes down is answered once, as failed
// while the link is down; the repeated down report adds nothing.
TEST_F(SequenceTest, LinkLossAnswersAPendingEnable) {
  // Left in flight on purpose: neither NAS nor the data call has answered when the link goes down.
  ASSERT_EQ(service_->enable(), 0);
  ASSERT_TRUE(service_->isEmbmsEnablePending());
  Link(false);
  Link(false);
  // Code 10 is what a failure becomes while the link is down, and the enable is answered before
  // the radio and service states are reported. The second Link(false) finds nothing pending and
  // adds no second answer.
  EXPECT_EQ(Host(), (Texts{"enableResponse(10,,0)", "radioStateNotification(1)",
                           "serviceStatusNotification(6)"}));
  EXPECT_FALSE(service_->isEmbmsEnablePending());
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  EXPECT_EQ(service_->getState(), SERVICE_STATE_CONNECTION_DOWN);
  // The data call's own answer, already on its way, comes too late.
  host_->Clear();
  Enabled(EMBMS_RESPONSE_SUCCESS, "late1");
  EXPECT_TRUE(Host().empty());
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  // Also once the link is back; the next enable is answered as ever, and a
  // late answer after it is not passed on either.
  Link(true);
  Enabled(EMBMS_RESPONSE_SUCCESS, "late2");
  EXPECT_TRUE(Host().empty());
  // The link-up alone leaves the service short of ready; registration and binding are skipped by
  // setting the state, so that the next enable is accepted.
  service_->setState(SERVICE_STATE_READY);
  ASSERT_EQ(service_->enable(), 0);
  // With the link up again the same failure reaches the host as 1, not 10.
  Config(EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});
  host_->Clear();
  Enabled(EMBMS_RESPONSE_SUCCESS, "late3");
  EXPECT_TRUE(Host().empty());
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
}

// ---- Enable and disable ----------------------------------------------------------

TEST_F(SequenceTest, EnableSucceedsAndIsCachedForTheNextEnable) {
  ASSERT_EQ(service_->enable(), 0);
  EXPECT_TRUE(service_->isEmbmsEnablePending());
  // Set beforehand so that the check after the configuration answer can see it being cleared.
  ASSERT_TRUE(loop_->Run([&] { Peer::SetNasEmbmsEnabled(*generator_, true); }));
  Config(EMBMS_RESPONSE_SUCCESS);
  // A successful configuration answer is no result for the host yet; the enable stays open until
  // the data call answers.
  EXPECT_TRUE(Host().empty());
  EXPECT_FALSE(Peer::NasEmbmsEnabled(*generator_)) << "a configuration answer clears the mark";
  Enabled(EMBMS_RESPONSE_SUCCESS, "rmnet_data3");
  EXPECT_EQ(Host(), (Texts{"enableResponse(0,rmnet_data3,0)", "radioStateNotification(0)"}));
  EXPECT_FALSE(service_->isEmbmsEnablePending());
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
  EXPECT_EQ(Peer::InterfaceName(*generator_), "rmnet_data3");

  host_->Clear();
  // The service is already enabled, so it answers from what it kept, inside enable() and on the
  // caller's thread. That is why the calls are read without flushing the loop.
  ASSERT_EQ(service_->enable(), 0);
  const auto calls = host_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text(), "enableResponse(0,rmnet_data3,0)");
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// The host may call disable() from within its enable callback. That works only if the service is
// marked enabled before the host is called; otherwise disable() would find nothing to disable and
// log that instead of sending a request.
TEST_F(SequenceTest, DisableFromInsideEnableResponseReachesTheModem) {
  ScopedLogCapture capture;
  int result = -1;
  // Runs on the callback loop's thread, inside the host call. The comparison with 0 makes it a
  // prefix test, so the hook reacts to a successful answer with any interface name.
  host_->SetHook([&](const std::string& text) {
    if (text.rfind("enableResponse(0,", 0) == 0) result = service_->disable();
  });
  ASSERT_EQ(service_->enable(), 0);
  Config(EMBMS_RESPONSE_SUCCESS);
  Enabled(EMBMS_RESPONSE_SUCCESS, "rmnet_data1");
  ASSERT_EQ(Host(), (Texts{"enableResponse(0,rmnet_data1,0)", "radioStateNotification(0)"}));
  // The hook refers to the local variable result, so it is taken out once the loop has drained and
  // before more host calls can come.
  host_->SetHook(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(service_->isEmbmsDisablePending()) << "the disable was sent";
  EXPECT_FALSE(capture.Contains("ruvos", "embms is not in enabled state. No need to disable."));
  // Now the disable is the pending request, so this answer counts for it. The host is told only
  // when NAS reports eMBMS off.
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(false);
  EXPECT_EQ(Host().back(), "disableResponse(0)");
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  EXPECT_FALSE(service_->isEmbmsDisablePending());
}

// The same failed answer gives 1 with the link up and 10, plus a radio state, with the link down.
// The failing rows also pass the name rmnet_x, and the host must still get an empty one.
TEST_F(SequenceTest, FailedEnableAnswers) {
  struct Case {
    embms_service_status_enum status;
    embms_response_code_enum code;
    Texts host;
  };
  const std::vector<Case> cases = {
      {TRANSPORT_CONNECTED, EMBMS_RESPONSE_FAILURE, {"enableResponse(1,,0)"}},
      {TRANSPORT_DISCONNECTED,
       EMBMS_RESPONSE_FAILURE,
       {"enableResponse(10,,0)", "radioStateNotification(1)"}},
      // Only failures become 10.
      {TRANSPORT_DISCONNECTED,
       EMBMS_RESPONSE_SUCCESS,
       {"enableResponse(0,rmnet_x,0)", "radioStateNotification(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.code));
    ASSERT_TRUE(loop_->Flush());
    host_->Clear();
    // An enabled mark left over from an earlier row would make enable() answer from the cache, and
    // nothing would be pending for the row to test.
    service_->setEmbmsEnabled(false);
    service_->setEmbmsDisablePending(false);
    ASSERT_EQ(service_->enable(), 0);
    Peer::SetState(*generator_, c.status);
    Enabled(c.code, "rmnet_x");
    EXPECT_EQ(Host(), c.host);
    EXPECT_FALSE(service_->isEmbmsEnablePending());
    EXPECT_FALSE(service_->isEmbmsDisablePending()) << "nothing was enabled to disable";
  }
}

// A refused configuration ends the enable at once, with no wait for a NAS status or a data call.
TEST_F(SequenceTest, NasRefusesTheEnable) {
  ASSERT_EQ(service_->enable(), 0);
  Config(EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});
  EXPECT_FALSE(service_->isEmbmsEnablePending());
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
}

TEST_F(SequenceTest, DataCallLostAfterSuccessEndsInADisable) {
  EnableFully();
  // No enable is pending here, yet the failure is passed on because eMBMS is enabled: it means the
  // call in use was lost. The generator then starts a disable itself, which the host sees finish
  // as disableResponse(0).
  Enabled(EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});
  EXPECT_TRUE(service_->isEmbmsDisablePending());
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(false);
  EXPECT_EQ(Host(), (Texts{"enableResponse(1,,0)", "disableResponse(0)"}));
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
}

TEST_F(SequenceTest, DisableRefusedAndUnexpectedDisable) {
  EnableFully();
  ASSERT_EQ(service_->disable(), 0);
  // A refused disable leaves eMBMS enabled; just the pending mark is cleared, so the host may try
  // again.
  Config(EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(Host(), Texts{"disableResponse(1)"});
  EXPECT_FALSE(service_->isEmbmsDisablePending());
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());

  host_->Clear();
  ScopedLogCapture capture;
  // Gives the unexpected off report a set mark to clear. The host hears nothing and the service
  // keeps its enabled mark; the event shows up in the log alone.
  ASSERT_TRUE(loop_->Run([&] { Peer::SetNasEmbmsEnabled(*generator_, true); }));
  Status(false);
  EXPECT_TRUE(Host().empty()) << "neither an enable nor a disable answer";
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
  EXPECT_FALSE(Peer::NasEmbmsEnabled(*generator_));
  EXPECT_TRUE(capture.Contains("ruvos",
                               "handleNasEmbmsStatusIndication: EMBMS Failure. NAS Embms has been "
                               "disabled unexpectedly."));
  EXPECT_TRUE(capture.Contains("ruvos", "embmsInterfaceError"));
}

TEST_F(SequenceTest, AnswersThatMatchNothingPending) {
  ScopedLogCapture capture;
  // With no request pending and eMBMS not enabled, a failure must be logged and dropped, not
  // guessed to belong to an enable or a disable.
  Config(EMBMS_RESPONSE_FAILURE);
  Status(true);   // enabled with no enable pending
  Status(false);  // disabled with nothing pending, not enabled
  EXPECT_TRUE(Host().empty());
  EXPECT_TRUE(capture.Contains(
      "ruvos",
      "handleNasConfigEmbmsResponse: Ignoring a redundant NAS Config response message !! Response "
      "Code: 1, Enable Pending: 0, Disable Pending: 0, Embms Enabled: 0"));
  EXPECT_EQ(
      capture.Count("ruvos",
                    "handleNasEmbmsStatusIndication: Ignoring a redundant or unexpected Embms "
                    "Status indication message !!"),
      2u);
  // Neither does an enable answer that no enable waits for.
  Enabled(EMBMS_RESPONSE_SUCCESS, "late0");
  // A failure is dropped here, unlike in DataCallLostAfterSuccessEndsInADisable, because eMBMS is
  // not enabled and so no call in use can have been lost.
  Enabled(EMBMS_RESPONSE_FAILURE);
  EXPECT_TRUE(Host().empty());
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  EXPECT_EQ(capture.Count("ruvos",
                          "handleEnableResponse: no enable is pending. Dropping a late data-call "
                          "answer"),
            2u);
}

// Data-call answers that come after their enable has ended reach neither the
// host nor the marks, and a data call that came up for them is released.
TEST_F(SequenceTest, LateDataCallAnswersAreNotPassedToTheHost) {
  // The simulator opens a data call but sends no answer, so the test decides when answers come by
  // calling Enabled.
  sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kNoEvent);
  // The data call fails, then comes up after all: its handle is let go.
  ASSERT_EQ(service_->enable(), 0);
  Config(EMBMS_RESPONSE_SUCCESS);
  // This report starts the data call, which the live handle below confirms.
  Status(true);
  ASSERT_TRUE(loop_->Flush());
  ASSERT_EQ(sim::kep::LiveHandles().size(), 1u);
  Enabled(EMBMS_RESPONSE_FAILURE);
  Enabled(EMBMS_RESPONSE_SUCCESS, "late");
  // One answer for two data-call results: the failure ended the enable, so the success after it
  // changes no mark and leaves no handle behind.
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  EXPECT_TRUE(sim::kep::LiveHandles().empty());

  // While eMBMS is enabled a repeated call-up is dropped and the call in use
  // kept; the call going down still ends in a disable.
  sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kConnected);
  ASSERT_EQ(service_->enable(), 0);
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(true);
  // The answer now comes from the simulator on its own time, so flushing the loop is not enough.
  // The radio state is the last call of a successful enable, hence the wait for it.
  ASSERT_TRUE(host_->WaitForText("radioStateNotification(0)"));
  ASSERT_TRUE(service_->isClientInEmbmsEnabledState());
  host_->Clear();
  Enabled(EMBMS_RESPONSE_SUCCESS, "again");
  EXPECT_TRUE(Host().empty());
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
  // The handle count tells the two late successes apart: after a failed enable the handle is
  // released, while a repeated success must not release the call in use.
  EXPECT_EQ(sim::kep::LiveHandles().size(), 1u);
  Enabled(EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});
  EXPECT_TRUE(service_->isEmbmsDisablePending());
}

// NAS switched eMBMS on and only the data call failed: the modem's eMBMS is
// switched off again with no disable answer to the host, and the next enable
// runs its whole course.
TEST_F(SequenceTest, FailedDataCallEnableSwitchesNasEmbmsOff) {
  // Fails one call, so the second enable in this test gets its data call.
  sim::kep::FailCall(sim::kep::Call::kEnable, KEP_ERROR, 1);
  // Counts NAS configuration requests; enabling and disabling use the same message, so both add
  // one.
  const auto configs = [&] { return transport_->Frames(3, 0x62).size(); };
  ASSERT_EQ(service_->enable(), 0);
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(true);  // the data call is refused; its failed answer is posted
  ASSERT_TRUE(host_->WaitForText("enableResponse(1,,0)"));
  SenderBarrier();
  EXPECT_EQ(configs(), 2u) << "enable, then disable";
  EXPECT_FALSE(Peer::NasEmbmsEnabled(*generator_));
  // The switch-off is internal and sets no pending mark. NAS's answers to it below therefore match
  // no request of the host, and no disableResponse follows.
  EXPECT_FALSE(service_->isEmbmsDisablePending());
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(false);
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});

  ASSERT_EQ(service_->enable(), 0);
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(true);
  // The record was not cleared, so three means the first failure plus the two calls of the new
  // success.
  ASSERT_TRUE(host_->WaitForCount(3));
  EXPECT_EQ(Host(), (Texts{"enableResponse(1,,0)", "enableResponse(0,embms0,0)",
                           "radioStateNotification(0)"}));
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
  SenderBarrier();
  EXPECT_EQ(configs(), 3u);

  // A refused NAS configuration turned nothing on: nothing to switch off.
  ASSERT_EQ(service_->disable(), 0);
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(false);
  ASSERT_EQ(Host().back(), "disableResponse(0)");
  ASSERT_EQ(service_->enable(), 0);
  Config(EMBMS_RESPONSE_FAILURE);
  ASSERT_EQ(Host().back(), "enableResponse(1,,0)");
  SenderBarrier();
  // The count runs 2 for the failed enable and its switch-off, 3 with the second enable, 4 with
  // the disable, 5 with the refused enable. A sixth would mean that a refused configuration was
  // followed by a needless switch-off.
  EXPECT_EQ(configs(), 5u);
}

// One configuration answer with both requests pending is charged to the enable. The disable stays
// pending and is completed by the status report, so each request gets one answer.
TEST_F(SequenceTest, InterleavedEnableAndDisable) {
  ScopedLogCapture capture;
  ASSERT_EQ(service_->enable(), 0);
  ASSERT_EQ(service_->disable(), 0);
  ASSERT_TRUE(service_->isEmbmsEnablePending() && service_->isEmbmsDisablePending());
  Config(EMBMS_RESPONSE_FAILURE);  // taken as the enable's answer
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});
  EXPECT_TRUE(service_->isEmbmsDisablePending());
  Status(false);  // completes the pending disable
  EXPECT_EQ(Host(), (Texts{"enableResponse(1,,0)", "disableResponse(0)"}));
  EXPECT_FALSE(service_->isEmbmsDisablePending());
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  EXPECT_TRUE(capture.Contains("ruvos",
                               "handleNasConfigEmbmsResponse: NAS Config has failed for Enable "
                               "embms."));
}

TEST_F(SequenceTest, DisableCompletedDuringAPendingEnableEndsBoth) {
  // The data-call library takes the request and never answers: only the
  // disable can end the enable.
  sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kNoEvent);
  ASSERT_EQ(service_->enable(), 0);
  ASSERT_EQ(service_->disable(), 0);
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(true);
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(false);
  // The off report ends the enable first, as failed, and then the disable, as done. Neither of the
  // successful configuration answers reached the host.
  EXPECT_EQ(Host(), (Texts{"enableResponse(1,,0)", "disableResponse(0)"}));
  EXPECT_FALSE(service_->isEmbmsEnablePending());
  EXPECT_FALSE(service_->isEmbmsDisablePending());
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
  // The data call's answer, already on its way, answers no enable any more.
  Enabled(EMBMS_RESPONSE_SUCCESS, "late");
  EXPECT_EQ(Host(), (Texts{"enableResponse(1,,0)", "disableResponse(0)"}));
  EXPECT_FALSE(service_->isClientInEmbmsEnabledState());
}

// The data call drops (no network) while the modem's "eMBMS off" for the
// host's disable waits on "CALLBACK" behind a slow host callback, and the
// host enables again from disableResponse. The drop's failure comes after
// the disable has released that data call: it answers nothing, and the new
// enable gets its own answer, once.
TEST_F(SequenceTest, DataCallLostDuringADisableDoesNotAnswerTheNextEnable) {
  ScopedLogCapture capture;
  const kep_data_srvc_hndl first = EnableToTheDataCall("radioStateNotification(0)");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(embms_test::HostBarrier(*host_, embms_test::kDataCallRoad));
  host_->Clear();

  int enableAgain = -1;
  host_->SetHook([&](const std::string& text) {
    if (text == "disableResponse(0)") enableAgain = service_->enable();
  });
  ASSERT_EQ(service_->disable(), 0);
  shared_ptr<embms_test::LoopGate> slowHost = HoldCallbackLoop();
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(false);
  DataCallEvent(capture, first, KEP_EVT_NET_NO_NET);  // still the data call in use
  slowHost->Open();
  ASSERT_TRUE(host_->WaitForText("disableResponse(0)"));
  ASSERT_TRUE(loop_->Flush());
  host_->SetHook(nullptr);
  ASSERT_EQ(host_->Texts(), Texts{"disableResponse(0)"});
  ASSERT_EQ(enableAgain, 0);
  EXPECT_TRUE(service_->isEmbmsEnablePending());
  EXPECT_EQ(LastConfigRequest(), 1);
  EXPECT_TRUE(capture.Contains("ruvos", "dropping an answer with code 1 of data call 1, which has "
                                        "been released."));

  // The modem answers the new enable.
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(true);
  ASSERT_TRUE(host_->WaitForText("radioStateNotification(0)"));
  ASSERT_TRUE(embms_test::HostBarrier(*host_, embms_test::kDataCallRoad));
  EXPECT_EQ(host_->Texts(), (Texts{"disableResponse(0)", "enableResponse(0,embms0,0)",
                                   "radioStateNotification(0)", "interestedTmgiListRequest()"}));
  EXPECT_FALSE(service_->isEmbmsEnablePending());
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
  EXPECT_EQ(LastConfigRequest(), 1) << "the modem's eMBMS is on, as the service says";
  EXPECT_EQ(sim::kep::LiveHandles(), std::vector<kep_data_srvc_hndl>{sim::kep::NewestHandle()});
}

// A data call that failed its enable, and was answered for it, speaks again
// while the host's next enable waits for NAS: it does not answer that
// enable, and its handle is let go.
TEST_F(SequenceTest, FailedDataCallSpeakingAgainDoesNotAnswerTheNextEnable) {
  ScopedLogCapture capture;
  sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kNoNetwork);
  const kep_data_srvc_hndl failed = EnableToTheDataCall("enableResponse(1,,0)");
  ASSERT_NE(failed, nullptr);
  ASSERT_EQ(LastConfigRequest(), 0) << "NAS switched off again";
  Config(EMBMS_RESPONSE_SUCCESS);
  Status(false);
  ASSERT_TRUE(loop_->Flush());
  host_->Clear();

  sim::kep::SetEnableOutcome(sim::kep::EnableOutcome::kConnected);
  ASSERT_EQ(service_->enable(), 0);
  // "CALLBACK" held until both events of DataCallEvent are in: the no-network
  // answer releases the failed call there, and the simulator drops an event
  // for a handle released before it was delivered.
  shared_ptr<embms_test::LoopGate> held = HoldCallbackLoop();
  DataCallEvent(capture, failed, KEP_EVT_NET_NO_NET);
  held->Open();
  ASSERT_TRUE(loop_->Flush());
  ASSERT_EQ(host_->Texts(), Texts{});
  EXPECT_TRUE(service_->isEmbmsEnablePending());
  EXPECT_TRUE(sim::kep::LiveHandles().empty());
  EXPECT_TRUE(capture.Contains("ruvos", "whose enable has ended, and releasing its data call."));

  Config(EMBMS_RESPONSE_SUCCESS);
  Status(true);
  ASSERT_TRUE(host_->WaitForText("radioStateNotification(0)"));
  ASSERT_TRUE(embms_test::HostBarrier(*host_, embms_test::kDataCallRoad));
  EXPECT_EQ(host_->Texts(), (Texts{"enableResponse(0,embms0,0)", "radioStateNotification(0)",
                                   "interestedTmgiListRequest()"}));
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
  EXPECT_EQ(LastConfigRequest(), 1);
}

TEST_F(SequenceTest, EnabledReportsStartTheDataCallOncePerNasEnable) {
  ASSERT_TRUE(KepService::getExistingKepInstance()) << "the data-call service answers the enable";
  ASSERT_EQ(KepService::getKepLibState(), tavo::KEP_LIB_STATE_INITIALISED);
  ScopedLogCapture capture;
  // The simulator's call list is shared by the process and may hold calls of earlier tests, so the
  // test compares with a starting count instead of expecting one.
  const size_t data_calls = sim::kep::Calls(sim::kep::Call::kEnable).size();
  ASSERT_EQ(service_->enable(), 0);
  Status(true);
  // The repeated report finds the NAS mark already set and must not start a second data call,
  // though the enable may still be pending.
  Status(true);
  ASSERT_TRUE(loop_->Flush());
  EXPECT_EQ(capture.Count("ruvos", "handleNasEmbmsStatusIndication: NAS Embms is enabled."), 1u);
  // One data call, which comes up: one answer, a success.
  ASSERT_TRUE(host_->WaitForCount(2));
  EXPECT_EQ(sim::kep::Calls(sim::kep::Call::kEnable).size(), data_calls + 1);
  // Whatever the data-call library still had to say has reached the host.
  ASSERT_TRUE(embms_test::HostBarrier(*host_, embms_test::kDataCallRoad));
  // The TMGI request shows up here, where the barrier was used, and not in
  // FailedDataCallEnableSwitchesNasEmbmsOff, where the same successful enable yields the first two
  // texts alone.
  EXPECT_EQ(host_->Texts(), (Texts{"enableResponse(0,embms0,0)", "radioStateNotification(0)",
                                   "interestedTmgiListRequest()"}));
  EXPECT_FALSE(service_->isEmbmsEnablePending());
  EXPECT_TRUE(service_->isClientInEmbmsEnabledState());
}

// ---- WDS path ----------------------------------------------------------------------

TEST_F(SequenceTest, WdsBindingCountdownEndsTheEnable) {
  ScopedLogCapture capture;
  ASSERT_EQ(service_->enable(), 0);
  // Binding starts at link id 5 and stores the interface name made from that id, which the next
  // check reads.
  ASSERT_TRUE(loop_->Run([&] { Peer::BindMuxDataPort(*generator_, true); }));
  EXPECT_EQ(Peer::InterfaceName(*generator_), "rmnet_data5");
  WdsBindMuxDataPortResponse failed;
  failed.code = 1;
  const Texts names = {"rmnet_data4", "rmnet_data3", "rmnet_data2", "rmnet_data1", "rmnet_data0"};
  for (const std::string& name : names) {
    // Each failed answer makes the generator bind again with the next lower id. Five failures lead
    // from rmnet_data5 to rmnet_data0, and the host hears nothing while ids remain.
    Post(&EmbmsCallbackGenerator::handleWdsBindMuxDataPortResponse, failed);
    ASSERT_TRUE(loop_->Flush());
    EXPECT_EQ(Peer::InterfaceName(*generator_), name);
    EXPECT_TRUE(Host().empty());
  }
  ASSERT_TRUE(loop_->Run([&] { Peer::SetNasEmbmsEnabled(*generator_, true); }));
  // The sixth failure, at id 0, has no lower id to try. It fails the enable and switches NAS eMBMS
  // off, each logged once.
  Post(&EmbmsCallbackGenerator::handleWdsBindMuxDataPortResponse, failed);
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});
  EXPECT_FALSE(Peer::NasEmbmsEnabled(*generator_));
  EXPECT_FALSE(service_->isEmbmsEnablePending());
  EXPECT_EQ(capture.Count("ruvos",
                          "bindMuxDataPort: EMBMS Enablement Failure. Unable to bind to "
                          "MUX Data Port."),
            1u);
  EXPECT_EQ(capture.Count("ruvos", "bindMuxDataPort: Invoking NAS to Disable Embms."), 1u);
  // The next binding starts again at link id 5.
  Post(&EmbmsCallbackGenerator::handleWdsBindMuxDataPortResponse, failed);
  ASSERT_TRUE(loop_->Flush());
  EXPECT_EQ(Peer::InterfaceName(*generator_), "rmnet_data5");
}

TEST_F(SequenceTest, WdsStartAndStopAnswers) {
  ScopedLogCapture capture;
  ASSERT_TRUE(loop_->Run([&] { Peer::BindMuxDataPort(*generator_, true); }));
  ASSERT_TRUE(loop_->Run([&] { Peer::SetNasEmbmsEnabled(*generator_, true); }));
  // Code 3 means trying again on another port, so NAS eMBMS stays on. Code 2, further down, gives
  // up: it fails the enable and clears the mark.
  WdsStartNetworkInterfaceResponse retry;
  retry.code = 3;
  Post(&EmbmsCallbackGenerator::handleWdsStartNetworkInterfaceResponse, retry);
  ASSERT_TRUE(loop_->Flush());
  EXPECT_EQ(Peer::InterfaceName(*generator_), "rmnet_data4") << "one binding, next lower id";
  EXPECT_TRUE(Peer::NasEmbmsEnabled(*generator_));
  WdsStartNetworkInterfaceResponse started;
  started.pktDataHandle = 77;
  Post(&EmbmsCallbackGenerator::handleWdsStartNetworkInterfaceResponse, started);
  // A started interface is not yet an answer for the host; on this path the packet service status
  // completes the enable.
  EXPECT_TRUE(Host().empty());
  EXPECT_TRUE(capture.Contains("ruvos",
                               "handleWdsStartNetworkInterfaceResponse: setting pktDataHandle to "
                               "TRUE"));

  // Enabled this late so that the refusal has a pending enable to answer; the steps above ran
  // without one.
  ASSERT_EQ(service_->enable(), 0);
  WdsStartNetworkInterfaceResponse refused;
  refused.code = 2;
  Post(&EmbmsCallbackGenerator::handleWdsStartNetworkInterfaceResponse, refused);
  EXPECT_EQ(Host(), Texts{"enableResponse(1,,0)"});
  EXPECT_FALSE(Peer::NasEmbmsEnabled(*generator_));

  host_->Clear();
  service_->setEmbmsDisablePending(true);
  Post(&EmbmsCallbackGenerator::handleWdsStopNetworkInterfaceResponse,
       WdsStopNetworkInterfaceResponse{});
  // A successful stop keeps the disable pending without telling the host. The failure sent next
  // can be answered just because that mark is still set.
  EXPECT_TRUE(Host().empty());
  Post(&EmbmsCallbackGenerator::handleWdsStopNetworkInterfaceResponse,
       WdsStopNetworkInterfaceResponse{4});
  // The modem's code 4 is not passed on: the host sees the general failure 1, as it did for code 2
  // above.
  EXPECT_EQ(Host(), Texts{"disableResponse(1)"});
  EXPECT_FALSE(service_->isEmbmsDisablePending());
}

// The outcome depends on the connection and the three service marks. A connection completes a
// pending enable; a lost one switches NAS eMBMS off if a disable is pending or eMBMS is enabled;
// the rest is logged and ignored. In nasDisable, true means the handler must have cleared the
// generator's NAS mark.
TEST_F(SequenceTest, WdsPacketServiceStatus) {
  struct Case {
    bool connected;
    bool enablePending;
    bool disablePending;
    bool enabled;
    Texts host;
    std::string line;
    bool nasDisable;
  };
  const std::vector<Case> cases = {
      // The enable completes with the interface the last port binding named.
      {true,
       true,
       false,
       false,
       {"enableResponse(0,rmnet_data5,0)", "radioStateNotification(0)"},
       "handleWdsPktSrvcStatusIndication: Embms enable completed.",
       false},
      {false,
       false,
       true,
       true,
       {},
       "handleWdsPktSrvcStatusIndication: Embms interface has been stopped successfully.",
       true},
      {false,
       false,
       false,
       true,
       {},
       "handleWdsPktSrvcStatusIndication: EMBMS Failure. Embms network interface has disconnected "
       "unexpectedly.",
       true},
      {true,
       false,
       false,
       false,
       {},
       "handleWdsPktSrvcStatusIndication: Ignoring a redundant or unexpected Packet Service Status "
       "indication message !! Packet Service Status: 1, Enable Pending: 0, Disable Pending: 0, "
       "Embms Enabled: 0",
       false},
      {false,
       false,
       false,
       false,
       {},
       "handleWdsPktSrvcStatusIndication: Ignoring a redundant or unexpected Packet Service Status "
       "indication message !! Packet Service Status: 0, Enable Pending: 0, Disable Pending: 0, "
       "Embms Enabled: 0",
       false},
  };
  // Fixes the name the first row expects: the binding starts at id 5, so the enable completes with
  // rmnet_data5.
  ASSERT_TRUE(loop_->Run([&] { Peer::BindMuxDataPort(*generator_, true); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    ASSERT_TRUE(loop_->Flush());
    host_->Clear();
    // All three marks are set in each row, since the first row leaves the service enabled and
    // would otherwise change the meaning of the rows after it.
    service_->setEmbmsEnablePending(c.enablePending);
    service_->setEmbmsDisablePending(c.disablePending);
    service_->setEmbmsEnabled(c.enabled);
    // Set again for each row, because rows that switch NAS off clear it.
    ASSERT_TRUE(loop_->Run([&] { Peer::SetNasEmbmsEnabled(*generator_, true); }));
    // A new capture per row keeps an earlier row's lines from satisfying this one's checks.
    ScopedLogCapture capture;
    WdsPktSrvcStatusInd status;
    status.pktSrvcStatus = c.connected;
    Post(&EmbmsCallbackGenerator::handleWdsPktSrvcStatusIndication, status);
    EXPECT_EQ(Host(), c.host);
    EXPECT_TRUE(capture.Contains("ruvos", c.line));
    EXPECT_EQ(!Peer::NasEmbmsEnabled(*generator_), c.nasDisable);
    // An error is expected exactly for the row with the unexpected disconnect. An ordinary stop
    // and ignored reports must not log one.
    EXPECT_EQ(capture.Contains("ruvos", "[ERROR]"),
              c.line.find("EMBMS Failure") != std::string::npos);
  }
}

// ---- Answers the service keeps, from modem frames -----------------------------------

TEST_F(SequenceTest, EmergencyStateIsCachedOnlyWhenTheModemReportsIt) {
  nas_get_system_selection_preference_resp_msg_v01 unknown{};
  // Marks the answer as failed. The value is flagged valid all the same, which shows that the
  // result is checked before the value is used.
  unknown.resp = {1, 0};
  unknown.emergency_mode_valid = 1;
  Receive(kZelServiceNas, ZEL_IDL_RESPONSE, 0x34, unknown);
  EXPECT_TRUE(Host().empty());
  service_->getE911State();
  // A cached state would be reported at once on this thread, so an empty record read without a
  // flush means that nothing was kept.
  EXPECT_TRUE(host_->Texts().empty()) << "nothing cached: the query goes to the modem";

  nas_get_system_selection_preference_resp_msg_v01 on{};
  on.emergency_mode_valid = 1;
  // The modem's value 2 reaches the host as 1: the state is turned into on or off, not passed
  // through.
  on.emergency_mode = 2;
  Receive(kZelServiceNas, ZEL_IDL_RESPONSE, 0x34, on);
  EXPECT_EQ(Host(), Texts{"e911StateNotification(1)"});
  // The mode is 0 but its valid flag is not set, so the frame must be ignored. If it were taken,
  // the host would have one more e911StateNotification(0) than the list below allows.
  nas_system_selection_preference_ind_msg_v01 notValid{};
  notValid.emergency_mode = 0;
  Receive(kZelServiceNas, ZEL_IDL_INDICATION, 0x34, notValid);
  nas_system_selection_preference_ind_msg_v01 off{};
  // emergency_mode stays 0 from the zeroed record; the valid flag is what makes this a report of
  // off.
  off.emergency_mode_valid = 1;
  Receive(kZelServiceNas, ZEL_IDL_INDICATION, 0x34, off);
  EXPECT_EQ(Host(), (Texts{"e911StateNotification(1)", "e911StateNotification(0)"}));
  host_->Clear();
  service_->getE911State();
  EXPECT_EQ(host_->Texts(), Texts{"e911StateNotification(0)"}) << "answered from the cache";
}

TEST_F(SequenceTest, NetworkTimeReachesTheServiceCache) {
  nas_get_lte_sib16_network_time_resp_msg_v01 failed{};
  failed.resp = {1, 0};
  // The failed answer carries a leap second of 5 with its flag set. The zeros read back below show
  // that none of it got into the cache.
  failed.leap_sec_valid = failed.time_zone_valid = failed.daylt_sav_adj_valid = 1;
  failed.leap_sec = 5;
  Receive(kZelServiceNas, ZEL_IDL_RESPONSE, 0x7E, failed);
  ASSERT_TRUE(loop_->Flush());
  ASSERT_EQ(service_->getTime(), 0);
  ASSERT_EQ(host_->Count(), 1u);
  // Just the last four fields are compared; the text before them holds time values this test does
  // not fix.
  EXPECT_NE(host_->Texts()[0].find(",0,0,0,0)"), std::string::npos) << host_->Texts()[0];

  nas_get_lte_sib16_network_time_resp_msg_v01 t{};
  t.abs_time_valid = 1;
  t.abs_time = 987;
  t.leap_sec_valid = t.time_zone_valid = t.daylt_sav_adj_valid = 1;
  // Both offsets are signed bytes: 0xEE is 238 - 256 = -18 and 0xF8 is 248 - 256 = -8. Read as
  // unsigned they would reach the host as 238 and 248.
  t.leap_sec = static_cast<int8_t>(0xEE);
  t.time_zone = static_cast<int8_t>(0xF8);
  t.daylt_sav_adj = 1;
  Receive(kZelServiceNas, ZEL_IDL_RESPONSE, 0x7E, t);
  ASSERT_TRUE(loop_->Flush());
  host_->Clear();
  ASSERT_EQ(service_->getTime(), 0);
  ASSERT_EQ(host_->Count(), 1u);
  EXPECT_NE(host_->Texts()[0].find(",1,1,-18,-8)"), std::string::npos) << host_->Texts()[0];
}

// The text arrives in pieces: a response announces the total size, then numbered indications carry
// the parts. The host is called once, when the parts add up to the announced size.
TEST_F(SequenceTest, SibSegmentsBecomeThePlmnList) {
  const std::string text = sim::zel_client::MakeSibText({{"310", "26"}, {"311", "480"}});
  nas_get_serv_cell_sib_resp_msg_v01 announce{};
  announce.total_size_valid = 1;
  announce.total_size = static_cast<uint16_t>(text.size());
  Receive(kZelServiceNas, ZEL_IDL_RESPONSE, 0x8F, announce);
  // The cut falls at the middle, wherever that is in the text, so neither part needs to make sense
  // alone. An odd length leaves the extra byte in the second part, for example 41 as 20 and 21.
  const size_t half = text.size() / 2;
  for (int i = 0; i < 2; ++i) {
    nas_get_serv_cell_sib_ind_msg_v01 segment{};
    segment.sequence = static_cast<uint8_t>(i);
    const std::string part = i == 0 ? text.substr(0, half) : text.substr(half);
    segment.sib_pkt_len = static_cast<uint32_t>(part.size());
    std::memcpy(segment.sib_pkt, part.data(), part.size());
    // The frame stops after the bytes in use: 8 bytes for the fields ahead of the text, plus the
    // text itself. The rest of the fixed array is not sent.
    Receive(kZelServiceNas, ZEL_IDL_INDICATION, 0x8F, segment, 8 + part.size());
  }
  // Two parallel lists in the order of the input: 310 belongs to 26 and 311 to 480.
  EXPECT_EQ(Host(), Texts{"sibNotification([310,311],[26,480])"});
}

TEST_F(SequenceTest, DdsFramesReachTheServiceWithTheirMapping) {
  ScopedLogCapture capture;
  Peer::SetState(*generator_, TRANSPORT_WAIT_FOR_DDS);
  dsd_get_current_dds_resp_msg_v01 dds{};
  dds.dds_valid = 1;
  // Neither 7 nor the switch type 9 below is passed on as it stands: 7 becomes subscription 4, as
  // the log line shows, and the report ends in waiting rather than in a binding.
  dds.dds = 7;
  dds.dds_switch_type_valid = 1;
  dds.dds_switch_type = 9;
  Receive(kZelServiceDsd, ZEL_IDL_RESPONSE, 0x4F, dds);
  EXPECT_EQ(Host(), (Texts{"serviceStatusNotification(3)", "radioStateNotification(1)"}));
  EXPECT_TRUE(capture.Contains("ruvos", "handleCurrentSubsInd called. Current Sub: 4"));
}

}  // namespace
}  // namespace tavo
