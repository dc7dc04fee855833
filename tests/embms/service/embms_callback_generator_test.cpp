// The callback generator on a real "CALLBACK" loop, over a real EmbmsService
// that was never registered (no loops, no sender): the link-up state machine,
// the link-down handling and the forwarding of answers to the host.
#include "embms/service/embms_callback_generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "embms/messages/zel_message_header.h"
#include "embms/service/embms_callback_records.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/embms/service/embms_callback_generator_test_support.h"
#include "tests/support/log_capture.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;
using embms_test::RecordingCallback;
using embms_test::ScopedLogCapture;
using embms_test::ServiceTexts;
using Peer = EmbmsCallbackGeneratorTestPeer;
using Texts = std::vector<std::string>;

// The braces value-initialise the struct, so fields not set here hold no leftover stack values.
// The interface name is the one the fixture also gives its generator.
EmbmsServiceConfigInfo Config() {
  EmbmsServiceConfigInfo config{};
  config.reconnectDelaySeconds = 5;
  config.interfaceName = "rmnet_data0";
  return config;
}

// Handlers run on the thread of loop_ and the tests read from their own thread. The rule is to
// post first, then go through State(), SetState() or HostTexts(), which flush the loop before they
// touch the generator or the host record.
class GeneratorTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declarations: the service and the host handle must
  // exist before the generator that receives them, and the loop starts when the object it works on
  // is complete.
  GeneratorTest()
      : service_(new EmbmsService(Config(), ZelIpConfigInfo{})),
        host_(new RecordingCallback()),
        hostHandle_(host_),
        generator_(new EmbmsCallbackGenerator(hostHandle_, service_.get(), "rmnet_data0")),
        loop_("CALLBACK") {}
  // The service started the data-call library on construction; its start
  // completes on the simulator's thread, which must be done before the
  // binary exits.
  ~GeneratorTest() override { EXPECT_TRUE(sim::kep::Drain(embms_test::kLongWait)); }

  // Several tests compare log texts, down to DEBUG level, so the logger must let that level
  // through before a test body starts.
  void SetUp() override {
    brin::logging::log_interface_adapter::get_logger_from_repository("Embms_Service",
                                                                     brin::logging::LEVEL_DEBUG);
  }

  // R is deduced from both arguments, so a record that does not fit its handler fails to compile.
  template <typename R>
  void Post(void (EmbmsCallbackGenerator::*handler)(const shared_ptr<R>&), const R& record) {
    // The record is copied to the heap because the call returns before the loop has run the
    // handler, and by then the caller's local record may be gone.
    shared_ptr<R> handle(new R(record));
    tavo::post(handler, handle, generator_.get(), loop_.loop());
  }
  // Both directions use the same handler and differ only in the flag of the status object. The
  // call only queues the change, so a test sees its effect after a flush.
  void Link(bool up) {
    shared_ptr<TransportStatus> status(new TransportStatus(up));
    tavo::post(&EmbmsCallbackGenerator::handleTransportStatus, status, generator_.get(),
               loop_.loop());
  }
  // A service value other than kServiceNas goes to the DSD handler. The conditional works because
  // both handlers take the same response type.
  void RegistrationAnswer(uint8_t service, embms_response_code_enum code) {
    IndicationRegisterResponse answer;
    answer.code = code;
    Post(service == EmbmsCallbackGenerator::kServiceNas
             ? &EmbmsCallbackGenerator::handleNasIndicationRegisterResponse
             : &EmbmsCallbackGenerator::handleDsdIndicationRegisterResponse,
         answer);
  }
  void BindingAnswer(embms_response_code_enum code) {
    NasBindSubResp answer;
    answer.code = code;
    Post(&EmbmsCallbackGenerator::handleNasBindSubResponse, answer);
  }
  // The defaults describe a successful answer with a permanent switch, so a test spells out only
  // what differs.
  void DdsRecord(embms_dsd_bind_subscription_enum subscription,
                 embms_dds_switch_type_enum type = EMBMS_DDS_SWITCH_PERMANENT,
                 embms_response_code_enum code = EMBMS_RESPONSE_SUCCESS) {
    CurrentDdsInd record;
    record.subscription = subscription;
    record.ddsSwitchType = type;
    record.code = code;
    Post(&EmbmsCallbackGenerator::handleCurrentSubsInd, record);
  }
  // The flush makes the result cover everything posted so far. It is checked with EXPECT because
  // ASSERT returns from the function without a value and does not compile in one that returns a
  // state.
  embms_service_status_enum State() {
    EXPECT_TRUE(loop_.Flush());
    return generator_->getState();
  }
  // Without the flush a handler still in the queue could run after the write and move the
  // generator out of the forced state. A failed ASSERT leaves only this helper; the calling test
  // goes on.
  void SetState(embms_service_status_enum state) {
    ASSERT_TRUE(loop_.Flush());
    Peer::SetState(*generator_, state);
  }
  // Host calls made by the generator's own code (the service, when real, adds
  // its own notifications on some steps).
  Texts HostTexts() {
    EXPECT_TRUE(loop_.Flush());
    return host_->Texts();
  }

  // The generator gets this object as a raw pointer. Declared first, it is destroyed last and so
  // outlives the generator, unless another handle keeps the generator alive.
  shared_ptr<EmbmsService> service_;
  RecordingCallback* host_;  // owned by hostHandle_
  shared_ptr<EmbmsServiceCallbackInterface> hostHandle_;
  shared_ptr<EmbmsCallbackGenerator> generator_;
  embms_test::TestLoop loop_;  // declared last: stopped before the generator goes
};

// The getters are read without a flush, which is fine here because nothing has been posted yet.
TEST_F(GeneratorTest, NewGeneratorIsIdleAndCallsNothing) {
  EXPECT_EQ(generator_->getState(), TRANSPORT_IDLE);
  EXPECT_EQ(Peer::RegisteredIndications(*generator_), 0u);
  EXPECT_EQ(Peer::BoundSubscriptions(*generator_), 0u);
  EXPECT_FALSE(Peer::NasEmbmsEnabled(*generator_));
  EXPECT_EQ(Peer::InterfaceName(*generator_), "rmnet_data0");
  EXPECT_TRUE(HostTexts().empty());
}

// Plain TEST instead of the fixture, since the fixture keeps its own handle to the host and would
// hide which handle is the last. The two halves drop the handles in opposite order: first the
// generator goes before the host, then the host's handle before the generator.
TEST(GeneratorLifetime, HostObjectLivesAsLongAsTheLastHandle) {
  // Lives on the stack for the whole test, so the raw pointer held by both generators stays valid.
  EmbmsService service(Config(), ZelIpConfigInfo{});
  std::atomic<int> destroyed{0};
  {
    shared_ptr<EmbmsServiceCallbackInterface> host(new RecordingCallback(&destroyed));
    { EmbmsCallbackGenerator generator(host, &service, "x"); }
    // The generator has already gone at the end of the inner block, and the count must still be 0:
    // its destructor may release its own handle but not delete the object.
    EXPECT_EQ(destroyed.load(), 0) << "the host still holds its handle";
  }
  EXPECT_EQ(destroyed.load(), 1);

  // The first host left the counter at 1, so it is reset before the second half counts again.
  destroyed = 0;
  {
    shared_ptr<EmbmsCallbackGenerator> generator;
    {
      shared_ptr<EmbmsServiceCallbackInterface> host(new RecordingCallback(&destroyed));
      generator =
          shared_ptr<EmbmsCallbackGenerator>(new EmbmsCallbackGenerator(host, &service, ""));
    }
    // The local handle is gone, and the object now lives only through the handle inside the
    // generator. It goes with the generator at the next closing brace.
    EXPECT_EQ(destroyed.load(), 0) << "the generator keeps the host object alive";
  }
  EXPECT_EQ(destroyed.load(), 1);
  // There is no fixture destructor here to wait for that thread, so the test does it itself.
  EXPECT_TRUE(sim::kep::Drain(embms_test::kLongWait));  // the data-call library's start
}

// ---- Link up and link down -------------------------------------------------

TEST_F(GeneratorTest, LinkUpFromEveryStateRestartsRegistrationSilently) {
  // Walking the enum by number relies on its values having no gaps between the two ends.
  for (uint32_t from = TRANSPORT_IDLE; from <= TRANSPORT_RECONNECTED; ++from) {
    SCOPED_TRACE("from state " + std::to_string(from));
    SetState(static_cast<embms_service_status_enum>(from));
    // In the TRANSPORT_UP round this answer is accepted: it enters the map and moves the state to
    // TRANSPORT_REGISTERING, so the link-up that follows has an entry to remove.
    RegistrationAnswer(EmbmsCallbackGenerator::kServiceNas, EMBMS_RESPONSE_SUCCESS);
    Link(true);
    EXPECT_EQ(State(), TRANSPORT_UP);
    EXPECT_EQ(Peer::RegisteredIndications(*generator_), 0u) << "link-up empties the map";
  }
  // The record is not cleared between rounds, so this one check covers the link-ups from all the
  // states.
  EXPECT_TRUE(HostTexts().empty());
}

TEST_F(GeneratorTest, LinkDownTellsTheHostOncePerLoss) {
  ScopedLogCapture capture;
  // State 6 is left out because it is TRANSPORT_DISCONNECTED itself, where a further link-down
  // tells the host nothing.
  for (uint32_t from : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
    SCOPED_TRACE("from state " + std::to_string(from));
    // Host calls pile up over the rounds, and the comparison below expects exactly one text per
    // round.
    host_->Clear();
    SetState(static_cast<embms_service_status_enum>(from));
    Link(false);
    // The second loss arrives when the state is already TRANSPORT_DISCONNECTED and must add no
    // second notification.
    Link(false);
    EXPECT_EQ(State(), TRANSPORT_DISCONNECTED);
    // eMBMS is not enabled: no radio-state call precedes the status.
    EXPECT_EQ(HostTexts(), Texts{"serviceStatusNotification(6)"});
    // The host must be called on the loop thread, not on the thread that posted the change.
    for (const auto& call : host_->Calls()) EXPECT_EQ(call.thread, loop_.thread());
  }
  // Seven starting states with two link-downs each give 14 lines: the log line comes with each
  // event, while the host hears only of the change.
  EXPECT_EQ(capture.Count("ruvos", "Connection is Down"), 14u);
}

TEST_F(GeneratorTest, LinkDownClearsTheNasEnabledMark) {
  // The mark is set on the loop thread, the same thread that runs the link-down handler.
  ASSERT_TRUE(loop_.Run([&] { Peer::SetNasEmbmsEnabled(*generator_, true); }));
  Link(false);
  EXPECT_EQ(State(), TRANSPORT_DISCONNECTED);
  EXPECT_FALSE(Peer::NasEmbmsEnabled(*generator_));
}

// ---- Indication registration -----------------------------------------------

struct RegistrationCase {
  // Forced only when answeredBefore is empty. Otherwise the earlier answers set the state, and
  // this value serves just for the trace and the expected log text, so a case that expects an
  // invalid transition must name the state those answers really reach.
  embms_service_status_enum from;
  std::vector<uint8_t> answeredBefore;  // successful answers given in state 1 first
  uint8_t service;
  embms_service_status_enum to;
  // Judged by a log line of the generator, as the unregistered service has no sender through which
  // a request could be seen.
  bool ddsRequested;
  bool invalidTransition;
};

TEST_F(GeneratorTest, RegistrationAnswersMoveTheLinkUpOn) {
  const uint8_t nas = EmbmsCallbackGenerator::kServiceNas;
  const uint8_t dsd = EmbmsCallbackGenerator::kServiceDsd;
  const std::vector<RegistrationCase> cases = {
      {TRANSPORT_UP, {}, nas, TRANSPORT_REGISTERING, false, false},
      {TRANSPORT_UP, {}, dsd, TRANSPORT_REGISTERING, false, false},
      {TRANSPORT_UP, {nas}, dsd, TRANSPORT_WAIT_FOR_DDS, true, false},
      {TRANSPORT_UP, {dsd}, nas, TRANSPORT_WAIT_FOR_DDS, true, false},
      // The same service answering twice is still one service.
      {TRANSPORT_UP, {nas}, nas, TRANSPORT_REGISTERING, false, false},
      // A late or duplicated answer once both have answered asks for the
      // subscription no second time.
      {TRANSPORT_WAIT_FOR_DDS, {}, nas, TRANSPORT_WAIT_FOR_DDS, false, true},
      {TRANSPORT_WAIT_FOR_DDS, {nas, dsd}, dsd, TRANSPORT_WAIT_FOR_DDS, false, true},
      {TRANSPORT_IDLE, {}, nas, TRANSPORT_IDLE, false, true},
      {TRANSPORT_BINDING_SUBS, {}, dsd, TRANSPORT_BINDING_SUBS, false, true},
      {TRANSPORT_CONNECTED, {}, nas, TRANSPORT_CONNECTED, false, true},
      {TRANSPORT_DISCONNECTED, {}, nas, TRANSPORT_DISCONNECTED, false, true},
      {TRANSPORT_RECONNECTED, {}, dsd, TRANSPORT_RECONNECTED, false, true},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.from) + " service " + std::to_string(c.service) +
                 " after " + std::to_string(c.answeredBefore.size()));
    // The link-up empties the map of answered services, so no case inherits answers from the one
    // before. With {nas} then dsd, for example, the state goes from TRANSPORT_UP to
    // TRANSPORT_REGISTERING with one entry, and the second entry moves it to
    // TRANSPORT_WAIT_FOR_DDS.
    Link(true);
    for (uint8_t before : c.answeredBefore) RegistrationAnswer(before, EMBMS_RESPONSE_SUCCESS);
    ASSERT_TRUE(loop_.Flush());
    // Forcing the state after earlier answers would undo the progress they made, so it is done
    // only when there were none.
    if (c.answeredBefore.empty()) SetState(c.from);
    // The capture starts after the flush above, so lines from the preparation do not count. In the
    // {nas, dsd} case the preparation itself reaches TRANSPORT_WAIT_FOR_DDS, and its log line
    // would otherwise look like a second request.
    ScopedLogCapture capture;
    RegistrationAnswer(c.service, EMBMS_RESPONSE_SUCCESS);
    EXPECT_EQ(State(), c.to);
    // The text is matched letter for letter, so it has to keep the spelling that the generator
    // logs.
    EXPECT_EQ(capture.Contains("ruvos", "tansport status is TRANSPORT_WAIT_FOR_DDS"),
              c.ddsRequested);
    EXPECT_EQ(capture.Contains("ruvos",
                               "indicationRegistrationCompleted: Cannot change state. Invalid "
                               "state transition. Current State: " +
                                   std::to_string(c.from)),
              c.invalidTransition);
  }
  EXPECT_TRUE(HostTexts().empty());
}

// The generator must count distinct services since the latest link-up, not answers. If entries
// from before the loss survived, the first NAS answer would already complete the pair.
TEST_F(GeneratorTest, AfterARelinkOneServiceAnsweringTwiceDoesNotCountForBoth) {
  Link(true);
  RegistrationAnswer(EmbmsCallbackGenerator::kServiceNas, EMBMS_RESPONSE_SUCCESS);
  RegistrationAnswer(EmbmsCallbackGenerator::kServiceDsd, EMBMS_RESPONSE_SUCCESS);
  EXPECT_EQ(State(), TRANSPORT_WAIT_FOR_DDS);
  Link(false);
  Link(true);
  RegistrationAnswer(EmbmsCallbackGenerator::kServiceNas, EMBMS_RESPONSE_SUCCESS);
  RegistrationAnswer(EmbmsCallbackGenerator::kServiceNas, EMBMS_RESPONSE_SUCCESS);
  EXPECT_EQ(State(), TRANSPORT_REGISTERING) << "the DSD answer is still missing";
  // Completing the pair shows that the repeated NAS answer did not block the normal path.
  RegistrationAnswer(EmbmsCallbackGenerator::kServiceDsd, EMBMS_RESPONSE_SUCCESS);
  EXPECT_EQ(State(), TRANSPORT_WAIT_FOR_DDS);
}

TEST_F(GeneratorTest, FailedRegistrationOrBindingChangesNoState) {
  ScopedLogCapture capture;
  Link(true);
  RegistrationAnswer(EmbmsCallbackGenerator::kServiceNas, EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(State(), TRANSPORT_UP);
  RegistrationAnswer(EmbmsCallbackGenerator::kServiceDsd, EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(State(), TRANSPORT_UP);
  // The failed registrations left the generator in TRANSPORT_UP, so the binding state has to be
  // forced to reach the next step.
  SetState(TRANSPORT_BINDING_SUBS);
  BindingAnswer(EMBMS_RESPONSE_FAILURE);
  EXPECT_EQ(State(), TRANSPORT_BINDING_SUBS);
  // A failed answer must not be recorded, in contrast to a successful one, which is recorded even
  // in a state that cannot use it.
  EXPECT_EQ(Peer::BoundSubscriptions(*generator_), 0u);
  const Texts errors = ServiceTexts(capture, "ERROR");
  // Compares whole texts and ignores their order, so further ERROR lines from the service do not
  // disturb the check.
  auto has = [&](const std::string& text) {
    for (const std::string& e : errors) {
      if (e == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("handleNasIndicationRegisterResponse: NAS Indication Registration has failed."));
  EXPECT_TRUE(has("handleDsdIndicationRegisterResponse: DSD Indication Registration has failed."));
  EXPECT_TRUE(has("handleNasBindSubResponse: NAS Subscription Binding has failed."));
  EXPECT_TRUE(HostTexts().empty());
}

// ---- Current data subscription ---------------------------------------------

TEST_F(GeneratorTest, DdsRecordsByState) {
  // The states fall into three groups: TRANSPORT_WAIT_FOR_DDS moves on to binding, the binding and
  // connected states accept the record and stay, and the rest drop it with a log line.
  struct Case {
    embms_service_status_enum from;
    embms_service_status_enum to;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {TRANSPORT_IDLE, TRANSPORT_IDLE, true},
      {TRANSPORT_UP, TRANSPORT_UP, true},
      {TRANSPORT_REGISTERING, TRANSPORT_REGISTERING, true},
      {TRANSPORT_WAIT_FOR_DDS, TRANSPORT_BINDING_SUBS, false},
      {TRANSPORT_BINDING_SUBS, TRANSPORT_BINDING_SUBS, false},
      {TRANSPORT_CONNECTED, TRANSPORT_CONNECTED, false},
      {TRANSPORT_DISCONNECTED, TRANSPORT_DISCONNECTED, true},
      {TRANSPORT_RECONNECTED, TRANSPORT_RECONNECTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.from));
    SetState(c.from);
    ScopedLogCapture capture;
    // A temporary switch, unlike the helper's default, so the table also shows that this type does
    // not stop the move to TRANSPORT_BINDING_SUBS.
    DdsRecord(EMBMS_SUBS_PRIMARY, EMBMS_DDS_SWITCH_TEMPORARY);
    EXPECT_EQ(State(), c.to);
    EXPECT_EQ(capture.Contains(
                  "ruvos", "Not expeted in this State : Current State: " + std::to_string(c.from)),
              c.dropped);
  }
}

TEST_F(GeneratorTest, UndecodableDdsAnswerResetsOnlyWhileWaitingForIt) {
  SetState(TRANSPORT_WAIT_FOR_DDS);
  {
    ScopedLogCapture capture;
    // The failure code marks the answer as undecodable. A reset is announced in the log, but the
    // state stays where it was, so the generator can still take a later valid record.
    DdsRecord(EMBMS_SUBS_NOT_REPORTED, EMBMS_DDS_SWITCH_PERMANENT, EMBMS_RESPONSE_FAILURE);
    EXPECT_EQ(State(), TRANSPORT_WAIT_FOR_DDS);
    EXPECT_TRUE(capture.Contains("ruvos",
                                 "handleCurrentSubsInd: Current DDS answer could not be decoded. "
                                 "Resetting the connection."));
  }
  SetState(TRANSPORT_CONNECTED);
  {
    ScopedLogCapture capture;
    DdsRecord(EMBMS_SUBS_NOT_REPORTED, EMBMS_DDS_SWITCH_PERMANENT, EMBMS_RESPONSE_FAILURE);
    EXPECT_EQ(State(), TRANSPORT_CONNECTED);
    EXPECT_TRUE(capture.Contains("ruvos", "undecodable Current DDS answer dropped"));
    // A bad answer on a working connection is dropped; a reset here would tear down a link that
    // does not depend on that answer.
    EXPECT_FALSE(capture.Contains("ruvos", "Resetting the connection"));
  }
}

// ---- Subscription binding --------------------------------------------------

TEST_F(GeneratorTest, BindingAnswersByState) {
  // completes is true for the states in which a binding is expected, and also for the two
  // connected ones, where a new binding simply ends in TRANSPORT_CONNECTED again.
  struct Case {
    embms_service_status_enum from;
    bool completes;
  };
  const std::vector<Case> cases = {
      {TRANSPORT_IDLE, false},         {TRANSPORT_UP, false},
      {TRANSPORT_REGISTERING, false},  {TRANSPORT_WAIT_FOR_DDS, false},
      {TRANSPORT_BINDING_SUBS, true},  {TRANSPORT_CONNECTED, true},
      {TRANSPORT_DISCONNECTED, false}, {TRANSPORT_RECONNECTED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.from));
    // A completed round leaves notifications behind, and the next round may expect none.
    host_->Clear();
    SetState(c.from);
    ScopedLogCapture capture;
    BindingAnswer(EMBMS_RESPONSE_SUCCESS);
    // eMBMS is not enabled, so a completed binding ends connected (not 7).
    EXPECT_EQ(State(), c.completes ? TRANSPORT_CONNECTED : c.from);
    // The count stays 1 in each round although the test removes nothing in between, so repeated
    // answers for the same subscription must not pile up.
    EXPECT_EQ(Peer::BoundSubscriptions(*generator_), 1u) << "the answer is recorded";
    EXPECT_EQ(capture.Contains("ruvos", "transport status is TRANSPORT_CONNECTED"), c.completes);
    EXPECT_EQ(capture.Contains(
                  "ruvos", "Not expeted in this State : Current State: " + std::to_string(c.from)),
              !c.completes);
    const Texts calls = HostTexts();
    if (c.completes) {
      ASSERT_FALSE(calls.empty());
      // Only the last call is compared, because the real service may put notifications of its own
      // before the status.
      EXPECT_EQ(calls.back(), "serviceStatusNotification(5)");
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

// ---- Forwarding to the host --------------------------------------------------

TEST_F(GeneratorTest, ForwardingHandlersPassEveryFieldOnInOrder) {
  // Needs more than 32 bits: the value is 4328719365, and a cut to 32 bits anywhere on the way
  // would yield 33752069 and fail the comparison.
  const unsigned long long kTmgi = 0x0102030405ull;  // NOLINT
  ActiveTmgiListNotification active;
  active.tmgiList = {kTmgi, 7};
  AvailableTmgiListNotification available;  // empty list
  OosNotification oos;
  oos.reason = 2;
  oos.tmgiList = {9};
  BroadcastCoverageNotification coverage;
  coverage.coverageState = BROADCAST_COVERAGE_OUT;
  // Left at its defaults to show that empty strings reach the host as "(,,)" and that the record
  // is not held back.
  CellGlobalIdNotification cellEmpty;
  CellGlobalIdNotification cell;
  cell.mcc = "310";
  cell.mnc = "26";
  cell.cellId = "4294967295";
  SaiNotification sai;
  sai.servingSaiList = {1, 2};
  // The counts 2 and 1 add up to the three entries of saiList. All three lists must arrive as
  // given, neither regrouped nor merged.
  sai.saiCountList = {2, 1};
  sai.saiList = {1, 2, 3};
  ActivateTmgiResponse activated;
  activated.status = 100;
  activated.tmgi = kTmgi;
  DeactivateTmgiResponse deactivated;
  deactivated.tmgi = 5;
  ActDeactTmgiResponse actDeact;
  actDeact.actStatus = 1;
  SignalStrengthResponse signal;
  // The second entry has a TMGI count of 0, so the lists per entry have two elements while
  // tmgiList has one. The signal values are exact in binary, which keeps their printed text exact.
  signal.entryIdList = {5, 255};
  signal.firstSignalValueList = {1.5f, 0.0f};
  signal.secondSignalValueList = {-3.25f, 2.0f};
  signal.tmgiCountList = {1, 0};
  signal.tmgiList = {kTmgi};
  // A failed answer is still forwarded, with code 1 and empty lists, so the host learns that its
  // request has ended.
  SignalStrengthResponse signalFailed;
  signalFailed.code = EMBMS_RESPONSE_FAILURE;
  WdsContentDescControlInd content;
  content.tmgi = 11;
  // A negative value shows that the sign survives the forwarding.
  content.contentControl = -1;
  content.statusControl = 0;
  WdsEmbmsSvcInterestInd interest;
  // This number does not appear in the expected text: the host gets the request without arguments.
  interest.txId = 77;
  CurrentRAT rat;
  rat.currentRat = CURRENT_RAT_NR5G;
  TuneawayInfoResp tuneaway;
  // Above 2147483647, so passing it through a signed 32-bit type would print -294967296.
  tuneaway.txId = 4000000000u;
  tuneaway.tuneawayInfoList = {{3, kTmgi}, {0, 1}};
  TuneawayInfoResp tuneawayEmpty;

  // Opened before the first post, since the loop may run a handler as soon as it is queued.
  ScopedLogCapture capture;
  Post(&EmbmsCallbackGenerator::handleActiveTmgiListNotification, active);
  Post(&EmbmsCallbackGenerator::handleAvailableTmgiListNotification, available);
  Post(&EmbmsCallbackGenerator::handleOosNotification, oos);
  Post(&EmbmsCallbackGenerator::handleBroadcastCoverageNotification, coverage);
  Post(&EmbmsCallbackGenerator::handleCellGlobalIdNotification, cellEmpty);
  Post(&EmbmsCallbackGenerator::handleCellGlobalIdNotification, cell);
  Post(&EmbmsCallbackGenerator::handleSaiNotification, sai);
  Post(&EmbmsCallbackGenerator::handleActivateTmgiResponse, activated);
  Post(&EmbmsCallbackGenerator::handleDeactivateTmgiResponse, deactivated);
  Post(&EmbmsCallbackGenerator::handleActDeactTmgiResponse, actDeact);
  Post(&EmbmsCallbackGenerator::handleSignalStrengthResponse, signal);
  Post(&EmbmsCallbackGenerator::handleSignalStrengthResponse, signalFailed);
  Post(&EmbmsCallbackGenerator::handleWdsContentDescControlInd, content);
  Post(&EmbmsCallbackGenerator::handleWdsEmbmsSvcInterestInd, interest);
  Post(&EmbmsCallbackGenerator::handleCurrentRatInd, rat);
  Post(&EmbmsCallbackGenerator::handleTuneawayInfoResp, tuneaway);
  Post(&EmbmsCallbackGenerator::handleTuneawayInfoResp, tuneawayEmpty);
  Post(&EmbmsCallbackGenerator::handleRadioStateNotification, RadioStateNotification{7});

  const std::string tmgi = std::to_string(kTmgi);
  // The flush inside HostTexts() waits for all 18 posts, which give 17 texts because the combined
  // answer adds none. Comparing one whole list checks order, content and the absence of extra
  // calls together.
  EXPECT_EQ(HostTexts(),
            (Texts{
                "activeTmgiListNotification([" + tmgi + ",7])",
                "availableTmgiListNotification([])",
                "oosNotification(2,[9])",
                "broadcastCoverageNotification(1)",
                "cellGlobalIdNotification(,,)",
                "cellGlobalIdNotification(310,26,4294967295)",
                "saiNotification([1,2],[2,1],[1,2,3])",
                "activateTmgiResponse(100," + tmgi + ")",
                "deactivateTmgiResponse(0,5)",
                // nothing for the combined activate and deactivate answer
                "signalStrengthResponse(0,[5,255],[1.5,0],[-3.25,2],[1,0],[" + tmgi + "])",
                "signalStrengthResponse(1,[],[],[],[],[])",
                "contentDescriptionControlNotification(11,-1,0)",
                "interestedTmgiListRequest()",
                "currentRatNotification(1)",
                "tuneawayInfoResponse(4000000000,[3:" + tmgi + ",0:1])",
                "tuneawayInfoResponse(0,[])",
                "radioStateNotification(7)",
            }));
  for (const auto& call : host_->Calls()) EXPECT_EQ(call.thread, loop_.thread());
  // For the combined answer this log line is the only sign that its handler ran.
  EXPECT_EQ(capture.Count("ruvos", "handleActDeactTmgiResponse called"), 1u);
  EXPECT_EQ(capture.Count("ruvos", "handleCurrentRatInd called : currentRat : 1"), 1u);
  EXPECT_EQ(capture.Count("ruvos", "handleTuneawayInfoResp : txId : 4000000000"), 1u);
}

// Plain forwarding does not depend on the link state. The default record reports RAT 0, and its
// text must follow the status caused by the loss.
TEST_F(GeneratorTest, ForwardingWorksWhileDisconnected) {
  Link(false);
  CurrentRAT rat;
  Post(&EmbmsCallbackGenerator::handleCurrentRatInd, rat);
  EXPECT_EQ(HostTexts(), (Texts{"serviceStatusNotification(6)", "currentRatNotification(0)"}));
}

TEST_F(GeneratorTest, WdsAnswersThatAreOnlyLogged) {
  ScopedLogCapture capture;
  WdsContentDescUpdateResp update;
  update.code = -5;
  Post(&EmbmsCallbackGenerator::handleWdsContentDescUpdateResp, update);
  Post(&EmbmsCallbackGenerator::handleWdsEmbmsSvcIntrestInfoResp, WdsEmbmsSvcInterestInfoResp{});
  // This check also flushes the loop, so it has to come before the captured lines are read.
  EXPECT_TRUE(HostTexts().empty());
  // The whole list of DEBUG texts is compared, so an additional DEBUG line in either handler makes
  // this fail.
  EXPECT_EQ(ServiceTexts(capture, "DEBUG"),
            (Texts{"handleWdsContentDescUpdateResp called. Response: -5",
                   "handleWdsEmbmsSvcIntrestInfoResp called"}));
}

}  // namespace
}  // namespace tavo
