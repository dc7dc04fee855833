// The client-library transport against the modem client simulator, with the
// simulator's delivery threads and the real "ZEL_CCI_TRANSPORT" loop:
// bring-up and its failures, synchronous sends, indication framing, service
// loss and return, reopening, service errors, the registry and the lifetime of
// a transport that the library still reports to.
#include "embms/modem/zel_cci_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_message_receiver.h"
#include "os/ruvos_lib.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/embms/modem/zel_transport_test_support.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"
#include "zel_client_sim.h"

namespace tavo {
namespace {

namespace zc = sim::zel_client;
using embms_test::WaitUntil;
using Peer = ZelCciTransportTestPeer;
using zel_link_test::CapturingLoop;
using zel_link_test::ExpectedFrame;
using zel_link_test::RecordingListener;

using TransportPtr = brin::base::shared_ptr<ZelTransportInterface>;

// The callback generator and the loop are both empty pointers, because the tests look at what the
// transport posts to the capturing loop and not at what a receiver makes of it.
brin::base::shared_ptr<ZelMessageReceiver> MakeReceiver() {
  return brin::base::shared_ptr<ZelMessageReceiver>(
      new ZelMessageReceiver(brin::base::shared_ptr<EmbmsCallbackGenerator>(),
                             brin::base::shared_ptr<brin::base::io_service>()));
}

// A request frame of |service| and |msgId| around |payload|.
brin::base::shared_ptr<ZelMessage> RequestMessage(uint8_t service, uint16_t msgId,
                                                  const std::vector<uint8_t>& payload) {
  // The second argument is the control flag: 0 in these requests, 2 in the expected answers and 4
  // in the expected indications.
  const std::vector<uint8_t> frame = ExpectedFrame(service, 0, msgId, payload);
  brin::base::shared_ptr<ZelMessage> message(new ZelMessage(static_cast<uint32_t>(frame.size())));
  std::memcpy(message->getBuffer(), frame.data(), frame.size());
  return message;
}

// Matches a part of a line, since some of the logged texts go on with values such as handles that
// differ from run to run.
bool Contains(const std::vector<std::string>& texts, const std::string& needle) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

class CciTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ruvos_lib_init(); }

  void SetUp() override {
    brin::logging::log_interface_adapter::get_logger_from_repository(
        brin::logging::kServiceLoggerName, brin::logging::LEVEL_DEBUG);
    // The simulator and the transport's own record of its notifiers are cleared together.
    // Notifiers outlive the transport that registered them, so a record left from an earlier test
    // would spoil the notifier counts.
    ASSERT_TRUE(zc::Reset());
    Peer::ForgetNotifiers();
    // The raw pointer gives access to the recording methods; the shared pointer set on the next
    // line owns the object. The listener below is held in the same way.
    loopImpl = new CapturingLoop();
    loop = brin::base::shared_ptr<brin::base::io_service>(loopImpl);
    listenerImpl = new RecordingListener();
    listener = brin::base::shared_ptr<ZelTransportStateListener>(listenerImpl);
  }

  // The order matters: closing comes first so that its last work is queued, the two drains let
  // that work finish, and only then are the transports dropped and the simulator reset. Closing a
  // transport that a test has already closed does no harm, as an idle close returns 0.
  void TearDown() override {
    for (TransportPtr& t : transports) t->closeConnection();
    EXPECT_TRUE(zc::Drain(embms_test::kLongWait));
    EXPECT_TRUE(Peer::DrainTransportLoop());
    transports.clear();
    EXPECT_TRUE(zc::Reset());
    Peer::ForgetNotifiers();
  }

  // Makes a transport that is wired up but not opened. The fixture keeps a second reference in
  // |transports|, so a test that wants the transport destroyed must clear that list as well as let
  // its own pointer go.
  TransportPtr Make() {
    TransportPtr t = createZelCciTransport(ZelCciConfigInfo());
    t->registerStateListener(listener);
    t->registerIncomingZelMessageQueue(MakeReceiver(), loop);
    transports.push_back(t);
    return t;
  }

  // Polls the state because creation runs on the transport loop, not in the thread that opened the
  // connection.
  static bool WaitState(const TransportPtr& t, zel_transport_state_enum state) {
    return WaitUntil([&] { return Peer::State(Peer::Of(t)) == state; });
  }

  // Opens and waits until both clients are up.
  TransportPtr MakeUp() {
    TransportPtr t = Make();
    t->initConnection();
    EXPECT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
    Settle();  // the link-up report has been told as well
    return t;
  }

  // Everything the simulator and the transport loop had queued has run.
  static void Settle() {
    // The simulator is drained twice because work passes both ways: its service events post to the
    // transport loop, and what that loop then does can give the simulator more to deliver. A
    // failed assertion here leaves this function but not the calling test.
    ASSERT_TRUE(zc::Drain(embms_test::kLongWait));
    ASSERT_TRUE(Peer::DrainTransportLoop());
    ASSERT_TRUE(zc::Drain(embms_test::kLongWait));
  }

  CapturingLoop* loopImpl = nullptr;
  brin::base::shared_ptr<brin::base::io_service> loop;
  RecordingListener* listenerImpl = nullptr;
  brin::base::shared_ptr<ZelTransportStateListener> listener;
  std::vector<TransportPtr> transports;
};

// ------------------------------------------------------------ bring-up

TEST_F(CciTransportTest, BringUpCreatesBothClientsAndReportsLinkUpOnce) {
  TransportPtr t = Make();
  EXPECT_EQ(t->initConnection(), -1);  // the clients come up later, on the loop
  ASSERT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
  Settle();
  ZelCciTransport* cci = Peer::Of(t);
  EXPECT_EQ(listenerImpl->Ups(), std::vector<bool>({true}));
  // NAS is bit 0x01 and DSD bit 0x04, as the loss cases below show by taking one service away at a
  // time. Both together give 0x05.
  EXPECT_EQ(Peer::ServiceStatus(cci), 0x05);
  EXPECT_TRUE(Peer::IsCallbackReceiver(cci));
  EXPECT_EQ(zc::NotifierCount(zc::kNas), 1u);
  EXPECT_EQ(zc::NotifierCount(zc::kDsd), 1u);
  EXPECT_EQ(zc::NotifierCount(zc::kWds), 0u);
  EXPECT_EQ(zc::ClientsCreated(zc::kNas), 1u);
  EXPECT_EQ(zc::ClientsCreated(zc::kDsd), 1u);
  // The creation counts just above make sure that this loop has entries to check.
  for (const zc::JournalEntry& e : zc::Journal()) {
    if (e.call != zc::JournalCall::kInitInstance) continue;
    EXPECT_EQ(e.instance_id, 0xffff);
    EXPECT_EQ(e.timeout_ms, 2000u);
  }
  // A second open is refused with -3 while the transport is not idle, and it must not register
  // further notifiers.
  EXPECT_EQ(t->initConnection(), -3);
  EXPECT_EQ(zc::NotifierCount(zc::kNas), 1u);
}

// One row of the bring-up table: which library step fails, and what the transport must look like
// once everything has settled. |missing| takes the place of |call|, because a missing service
// object is arranged in a different way from a failing call.
struct BringUpFault {
  const char* name;
  zc::Call call;  // ignored when |missing| names a service
  uint32_t service;
  uint32_t missing;  // service whose object is missing, 0 for none
  int open;          // result of initConnection
  zel_transport_state_enum state;
  // The up flags told to the listener, in order; empty when the listener hears nothing.
  std::vector<bool> reports;
  uint8_t mask;
  // Kept apart from |mask| because the two can differ: with the error callback refused, the NAS
  // client exists although its bit is not set.
  bool nasClientKept;
};

TEST_F(CciTransportTest, BringUpWithEachLibraryCallFailing) {
  // The rows fall into three groups. A service whose notifier or notify callback fails is never
  // heard from, so the link stays connecting without a report. A failed creation or error callback
  // turns the link down and reports it once. A missing service object closes the transport again,
  // back to idle. The other service's bit survives in the first two groups: 0x04 when NAS fails,
  // 0x01 when DSD fails.
  const std::vector<BringUpFault> faults = {
      {"NAS notifier init", zc::Call::kNotifierInit, zc::kNas, 0, -1, ZEL_STATE_LINK_CONNECTING,
       {}, 0x04, false},
      {"DSD notifier init", zc::Call::kNotifierInit, zc::kDsd, 0, -1, ZEL_STATE_LINK_CONNECTING,
       {}, 0x01, true},
      {"NAS notify callback", zc::Call::kRegisterNotify, zc::kNas, 0, -1,
       ZEL_STATE_LINK_CONNECTING, {}, 0x04, false},
      {"NAS client creation", zc::Call::kInitInstance, zc::kNas, 0, -1, ZEL_STATE_LINK_DOWN,
       {false}, 0x04, false},
      {"DSD client creation", zc::Call::kInitInstance, zc::kDsd, 0, -1, ZEL_STATE_LINK_DOWN,
       {false}, 0x01, true},
      {"NAS error callback", zc::Call::kRegisterError, zc::kNas, 0, -1, ZEL_STATE_LINK_DOWN,
       {false}, 0x04, true},
      {"NAS service object", zc::Call::kSend, 0, zc::kNas, -1, ZEL_STATE_IDLE, {false}, 0x00,
       false},
      {"DSD service object", zc::Call::kSend, 0, zc::kDsd, -1, ZEL_STATE_IDLE, {false}, 0x00,
       false},
  };
  for (const BringUpFault& f : faults) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(zc::Reset());
    Peer::ForgetNotifiers();
    // The listener is shared by the rows, so the reports of the row before are removed first.
    listenerImpl->Clear();
    if (f.missing != 0) {
      zc::SetServiceObjectMissing(f.missing, true);
    } else {
      // The failure applies to one call, so a later attempt by the same service would succeed.
      zc::FailCall(f.call, ZEL_CLIENT_INTERNAL_ERR, 1, f.service);
    }
    TransportPtr t = Make();
    EXPECT_EQ(t->initConnection(), f.open);
    Settle();
    ZelCciTransport* cci = Peer::Of(t);
    EXPECT_EQ(Peer::State(cci), f.state);
    EXPECT_EQ(listenerImpl->Ups(), f.reports);
    EXPECT_EQ(Peer::ServiceStatus(cci), f.mask);
    EXPECT_EQ(Peer::NasHandle(cci) != nullptr, f.nasClientKept);
    if (f.missing == zc::kNas) {
      EXPECT_EQ(zc::NotifierCount(zc::kDsd), 0u);  // DSD not touched
      EXPECT_FALSE(Peer::IsCallbackReceiver(cci));
    }
    if (f.missing != 0) {
      // Closed again and idle: the next open starts afresh.
      zc::SetServiceObjectMissing(f.missing, false);
      listenerImpl->Clear();
      t->initConnection();
      EXPECT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
    }
    // The row's transport is closed and its queued work has run before the next row resets the
    // simulator; otherwise late work could show up in that row's results.
    t->closeConnection();
    Settle();
    transports.clear();
  }
}

// A failed creation is not retried by itself; the service's next up report
// brings the client.
TEST_F(CciTransportTest, RefusedCreationReturnsWhenTheServiceBounces) {
  zc::FailCall(zc::Call::kInitInstance, ZEL_CLIENT_INTERNAL_ERR, 1, zc::kNas);
  TransportPtr t = Make();
  t->initConnection();
  // The first report is the link going down over the refused NAS client. DSD may still be on its
  // way at that moment, hence the settling before the state is read.
  ASSERT_TRUE(listenerImpl->WaitForCount(1));
  Settle();
  EXPECT_EQ(Peer::State(Peer::Of(t)), ZEL_STATE_LINK_DOWN);
  // A link that is down is not idle, so opening again is refused and does not repeat the creation.
  EXPECT_EQ(t->initConnection(), -3);
  zc::Bounce(zc::kNas);
  ASSERT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
  Settle();
  EXPECT_EQ(listenerImpl->Ups(), std::vector<bool>({false, true}));
}

TEST_F(CciTransportTest, RefusedErrorCallbackKeepsTheClientUntilItsServiceGoesDown) {
  zc::FailCall(zc::Call::kRegisterError, ZEL_CLIENT_INTERNAL_ERR, 1, zc::kNas);
  TransportPtr t = Make();
  t->initConnection();
  ASSERT_TRUE(listenerImpl->WaitForCount(1));
  Settle();
  ZelCciTransport* cci = Peer::Of(t);
  zel_client_struct* kept = Peer::NasHandle(cci);
  ASSERT_NE(kept, nullptr);
  embms_test::ScopedLogCapture capture;
  // Called directly, so it runs on the test's thread and the line can be looked for at once. The
  // client is already there, although without its error callback, and must not be replaced.
  Peer::Of(t)->zelCciNasInit(0);  // an up report: nothing but the line
  EXPECT_EQ(Peer::NasHandle(cci), kept);
  EXPECT_TRUE(Contains(embms_test::ServiceTexts(capture), "LUMO_SERVERNAS service already initialized"));
  // The down half of the bounce releases the kept client and the up half creates a new one, this
  // time with its error callback.
  zc::Bounce(zc::kNas);
  ASSERT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
  EXPECT_NE(Peer::NasHandle(cci), kept);
  // One live client shows that the kept one was released and not left beside its successor.
  EXPECT_TRUE(zc::LiveClients(zc::kNas).size() == 1u);
}

// ------------------------------------------------------------ sends

TEST_F(CciTransportTest, SendBeforeTheLinkIsUpFailsWithoutTheLibrary) {
  TransportPtr t = Make();
  // The transport has not been opened yet.
  EXPECT_EQ(t->sendZelMessage(RequestMessage(3, 0x81, {1})), -1);
  zc::SetServiceUp(zc::kDsd, false);  // NAS comes up, DSD does not: connecting
  t->initConnection();
  // Waiting for the NAS client puts the second send in the half-open state: the addressed service
  // has its client, yet the send is refused because the link as a whole is not up.
  ASSERT_TRUE(WaitUntil([&] { return Peer::NasHandle(Peer::Of(t)) != nullptr; }));
  EXPECT_EQ(t->sendZelMessage(RequestMessage(3, 0x81, {1})), -1);
  EXPECT_TRUE(zc::Requests().empty());
}

// One send and its outcome. |arrange| and |message| are functions so that they run when the row's
// turn comes, after the clean-up at the top of the loop.
struct SendCase {
  const char* name;
  std::function<void()> arrange;
  std::function<brin::base::shared_ptr<ZelMessage>()> message;
  int result;
  // Tells a request that was turned away beforehand (0) from one that reached the library (1); the
  // result alone does not, since both can return 0.
  size_t librarySends;
  std::vector<std::vector<uint8_t>> posted;
  // Whether the transport must be marked for termination after the send.
  bool terminate;
};

TEST_F(CciTransportTest, SendResults) {
  TransportPtr t = MakeUp();
  const std::vector<uint8_t> answer = {9, 8, 7};
  // The largest answer that fits: the 4096-byte response buffer less the 13-byte frame header
  // leaves 4083.
  const std::vector<uint8_t> full(4083, 0x5A);
  // The result tells about the request, not about an answer being delivered. A message of 12
  // bytes, one short of a header, is dropped with 0 and no library call, and an empty or oversize
  // answer also gives 0 with nothing posted. No message and service 0 give -2; a service without a
  // client, or a send the library refuses, gives -1.
  const std::vector<SendCase> cases = {
      {"answer framed as a response", [&] { zc::SetReply(zc::kNas, 0x81, zc::Reply::Record(answer)); },
       [] { return RequestMessage(3, 0x81, {1, 2}); }, 0, 1, {ExpectedFrame(3, 2, 0x81, answer)},
       false},
      {"DSD answer", [&] { zc::SetReply(zc::kDsd, 0x4F, zc::Reply::Record(answer)); },
       [] { return RequestMessage(16, 0x4F, {}); }, 0, 1, {ExpectedFrame(16, 2, 0x4F, answer)},
       false},
      {"no message", [] {}, [] { return brin::base::shared_ptr<ZelMessage>(); }, -2, 0, {}, false},
      {"12 bytes", [] {},
       [] { return brin::base::shared_ptr<ZelMessage>(new ZelMessage(12)); }, 0, 0, {}, false},
      {"no buffer bytes", [] {},
       [] { return brin::base::shared_ptr<ZelMessage>(new ZelMessage(0)); }, 0, 0, {}, false},
      {"service 0", [] {}, [] { return RequestMessage(0, 0x81, {1}); }, -2, 0, {}, false},
      {"WDS without a client", [] {}, [] { return RequestMessage(1, 0x20, {1}); }, -1, 0, {},
       false},
      {"empty answer", [] { zc::SetReply(zc::kNas, 0x81, zc::Reply::Empty()); },
       [] { return RequestMessage(3, 0x81, {1}); }, 0, 1, {}, false},
      {"oversize answer", [] { zc::SetReply(zc::kNas, 0x81, zc::Reply::Oversize(5000)); },
       [] { return RequestMessage(3, 0x81, {1}); }, 0, 1, {}, false},
      {"answer filling the buffer", [&] { zc::SetReply(zc::kNas, 0x81, zc::Reply::Record(full)); },
       [] { return RequestMessage(3, 0x81, {1}); }, 0, 1, {ExpectedFrame(3, 2, 0x81, full)},
       false},
      // Last: the termination mark stays set until the next clean-up.
      {"refused", [] { zc::FailCall(zc::Call::kSend, ZEL_CLIENT_TRANSPORT_ERR, 1); },
       [] { return RequestMessage(3, 0x81, {1}); }, -1, 1, {}, true},
  };
  // The rows share one open transport, so each starts by clearing the journal, the planned
  // failures and the captured frames of the row before.
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    zc::ClearJournal();
    zc::ClearFailures();
    loopImpl->Clear();
    c.arrange();
    EXPECT_EQ(t->sendZelMessage(c.message()), c.result);
    const auto sends = zc::Requests();
    ASSERT_EQ(sends.size(), c.librarySends);
    if (!sends.empty()) {
      // The capacity offered to the library leaves room for the frame header in front of the
      // answer: 4096 - 13 = 4083.
      EXPECT_EQ(sends[0].resp_capacity, 4083u);
      EXPECT_EQ(sends[0].timeout_ms, 2000u);
    }
    // Compared without waiting: the answer has been posted by the time the send returns.
    EXPECT_EQ(loopImpl->Frames(), c.posted);
    EXPECT_EQ(Peer::TerminateRequested(Peer::Of(t)), c.terminate);
    // A refused send marks the transport for termination but does not take the link down.
    EXPECT_EQ(Peer::State(Peer::Of(t)), ZEL_STATE_LINK_UP);
    // Puts back the NAS answer that a row may have replaced. The DSD answer can stay, since no
    // later row sends to DSD.
    zc::UseDefaultResponder(zc::kNas, 0x81);
  }
  // The buffer-filling answer carries the largest length field a response can.
  const std::vector<uint8_t> fullFrame = ExpectedFrame(3, 2, 0x81, full);
  // 4083 payload bytes and 13 header bytes are 4096; the length field does not count the first
  // byte, so it holds 4095, which is 0x0FFF.
  EXPECT_EQ(fullFrame.size(), 4096u);
  EXPECT_EQ(getZelLe16(&fullFrame[1]), 0x0FFF);
}

TEST_F(CciTransportTest, HeaderOnlyRequestSendsAnEmptyPayloadAndAKeptHeaderIsNotReparsed) {
  TransportPtr t = MakeUp();
  zc::SetReply(zc::kNas, 0x81, zc::Reply::Record({1}));
  // A frame of exactly 13 bytes is a complete request, unlike the 12-byte one in the send table,
  // and reaches the library with no payload.
  EXPECT_EQ(t->sendZelMessage(RequestMessage(3, 0x81, {})), 0);
  ASSERT_EQ(zc::Requests().size(), 1u);
  EXPECT_TRUE(zc::Requests()[0].payload.empty());

  // A header already attached wins over the frame bytes.
  zc::ClearJournal();
  brin::base::shared_ptr<ZelMessage> message = RequestMessage(0, 0x11, {5});
  // The frame bytes name service 0, which would be refused with -2 if they were parsed. The send
  // succeeds as NAS message 0x81, so the header must have come from here.
  message->setHeader(ZelMessageHeader(3, 0x81, 1, 0));
  EXPECT_EQ(t->sendZelMessage(message), 0);
  ASSERT_EQ(zc::Requests().size(), 1u);
  EXPECT_EQ(zc::Requests()[0].service, zc::kNas);
  EXPECT_EQ(zc::Requests()[0].msg_id, 0x81u);
}

TEST_F(CciTransportTest, TimedOutSendFails) {
  TransportPtr t = MakeUp();
  zc::SetReply(zc::kNas, 0x81, zc::Reply::Timeout());
  EXPECT_EQ(t->sendZelMessage(RequestMessage(3, 0x81, {1})), -1);
  // A timeout gives the caller -1 and the receiver nothing, and the link stays up.
  EXPECT_TRUE(loopImpl->Frames().empty());
  EXPECT_EQ(Peer::State(Peer::Of(t)), ZEL_STATE_LINK_UP);
}

// ------------------------------------------------------------ indications

TEST_F(CciTransportTest, IndicationsOfEveryLengthClass) {
  TransportPtr t = MakeUp();
  ZelCciTransport* cci = Peer::Of(t);
  const std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};

  // The cases below share this indication and change one property each.
  zc::Indication nas;
  nas.service = zc::kNas;
  nas.msg_id = 0x64;
  nas.payload = seven;
  ASSERT_TRUE(zc::InjectIndicationTo(Peer::NasHandle(cci), nas));
  ASSERT_TRUE(loopImpl->WaitForCount(1));
  // Length fields are little-endian. The frame is 13 + 7 = 20 bytes, so its length field holds 19,
  // or 0x13, while the last two header bytes hold the payload length 7. The 0x03 is the service,
  // the 0x04 marks an indication and 0x64 is the message id.
  std::vector<uint8_t> expected = {0x01, 0x13, 0x00, 0x80, 0x03, 0x01, 0x04,
                                   0x01, 0x00, 0x64, 0x00, 0x07, 0x00};
  expected.insert(expected.end(), seven.begin(), seven.end());
  EXPECT_EQ(loopImpl->Frames().back(), expected);

  zc::Indication dsd = nas;
  dsd.service = zc::kDsd;
  ASSERT_TRUE(zc::InjectIndicationTo(Peer::DsdHandle(cci), dsd));
  ASSERT_TRUE(loopImpl->WaitForCount(2));
  // Byte 4 holds the service type, 16 for DSD; nothing else in the frame changes.
  expected[4] = 0x10;
  EXPECT_EQ(loopImpl->Frames().back(), expected);

  zc::Indication largest = nas;
  // The largest payload the 16-bit length field can describe: 65523 + 13 = 65536 bytes, less the
  // uncounted first byte, is 65535. One more payload byte would no longer fit.
  largest.payload.assign(65523, 0xA5);
  ASSERT_TRUE(zc::InjectIndicationTo(Peer::NasHandle(cci), largest));
  ASSERT_TRUE(loopImpl->WaitForCount(3));
  const std::vector<uint8_t> big = loopImpl->Frames().back();
  ASSERT_EQ(big.size(), 65536u);
  EXPECT_EQ(getZelLe16(&big[1]), 0xFFFF);
  EXPECT_EQ(getZelLe16(&big[11]), 65523);

  embms_test::ScopedLogCapture capture;
  zc::Indication tooLong = nas;
  tooLong.payload.assign(65524, 0xA5);
  zc::Indication empty = nas;
  empty.payload.clear();
  zc::Indication nullPayload = nas;
  nullPayload.null_payload = true;
  nullPayload.override_length = true;
  // The payload pointer is null although the length says 16, so checking the length alone would
  // not catch it.
  nullPayload.length_override = 16;
  ASSERT_TRUE(zc::InjectIndicationTo(Peer::NasHandle(cci), tooLong));
  ASSERT_TRUE(zc::InjectIndicationTo(Peer::NasHandle(cci), empty));
  ASSERT_TRUE(zc::InjectIndicationTo(Peer::NasHandle(cci), nullPayload));
  // Dropped indications give nothing to wait for, so everything queued has to run before the frame
  // count can show that none was added.
  Settle();
  EXPECT_EQ(loopImpl->Frames().size(), 3u);
  const auto errors = embms_test::ServiceTexts(capture, "ERROR");
  EXPECT_TRUE(Contains(errors, "LUMO_SERVERReceived an oversized NAS indication of size : 65524"));
  EXPECT_TRUE(Contains(errors, "LUMO_SERVERReceived an invalid NAS indication of size : 0"));
  EXPECT_TRUE(Contains(errors, "LUMO_SERVERReceived an invalid NAS indication of size : 16"));
}

// An indication the modem sends while a synchronous send is still returning
// its answer reaches the receiver after that answer.
TEST_F(CciTransportTest, IndicationDuringASendFollowsItsAnswer) {
  TransportPtr t = MakeUp();
  ZelCciTransport* cci = Peer::Of(t);
  const std::vector<uint8_t> answer = {9, 8, 7};
  zc::Indication segment;
  segment.service = zc::kNas;
  segment.msg_id = 0x8F;
  segment.payload = {1, 2, 3};
  bool heldDuringTheSend = false;
  // The responder runs inside the library's send, so what it injects arrives while that send is
  // still open.
  zc::SetResponder(zc::kNas, 0x8F, [&](const zc::Request&) {
    zc::InjectIndicationTo(Peer::NasHandle(cci), segment);
    // Once the indication callback has returned, the transport has taken the
    // indication in: it must hold it until the answer, not pass it on.
    heldDuringTheSend = zc::Drain(embms_test::kLongWait) && loopImpl->Frames().empty();
    return zc::Reply::Record(answer);
  });
  loopImpl->Clear();
  EXPECT_EQ(t->sendZelMessage(RequestMessage(3, 0x8F, {1})), 0);
  // True needs two things: the drain finished, so the indication callback did not wait for the
  // send, and no frame had been posted by then.
  EXPECT_TRUE(heldDuringTheSend);
  // The held indication may be posted after the send has returned, so both frames are waited for.
  ASSERT_TRUE(loopImpl->WaitForCount(2));
  const auto frames = loopImpl->Frames();
  EXPECT_EQ(frames[0], ExpectedFrame(3, 2, 0x8F, answer));
  EXPECT_EQ(frames[1], ExpectedFrame(3, 4, 0x8F, segment.payload));
  // The responder refers to local variables of this test and must not stay installed once they are
  // gone.
  zc::UseDefaultResponder(zc::kNas, 0x8F);
}

// A client library that hands a send's answer over on its indication thread,
// behind the indications it has already taken in: an indication callback that
// waited for the send would hold that answer back until the send timed out.
// Every send is answered, and each answer reaches the receiver ahead of the
// indications that came during its send.
TEST_F(CciTransportTest, AnswersHandedOverOnTheIndicationThreadAreNotHeldBack) {
  TransportPtr t = MakeUp();
  ZelCciTransport* cci = Peer::Of(t);
  zc::SetAnswersOnDeliveryThread(true);
  zc::SetResponder(zc::kNas, 0x8F, [&](const zc::Request& request) {
    for (uint8_t k = 0; k < 2; ++k) {
      zc::Indication segment;
      segment.service = zc::kNas;
      segment.msg_id = 0x8F;
      // The first byte names the round and the second the position within it, so a frame that is
      // out of place can be recognised.
      segment.payload = {request.payload[0], k};
      zc::InjectIndicationTo(Peer::NasHandle(cci), segment);
    }
    return zc::Reply::Record({request.payload[0]});
  });
  loopImpl->Clear();
  std::vector<std::vector<uint8_t>> expected;
  for (uint8_t round = 1; round <= 4; ++round) {
    // A result of 0 shows that the answer came through without a timeout, even with two
    // indications ahead of it on the same thread.
    ASSERT_EQ(t->sendZelMessage(RequestMessage(3, 0x8F, {round})), 0) << int(round);
    expected.push_back(ExpectedFrame(3, 2, 0x8F, {round}));
    expected.push_back(ExpectedFrame(3, 4, 0x8F, {round, 0}));
    expected.push_back(ExpectedFrame(3, 4, 0x8F, {round, 1}));
  }
  Settle();
  // Comparing the whole list checks the order too: four rounds of an answer followed by its two
  // indications, 12 frames in all.
  EXPECT_EQ(loopImpl->Frames(), expected);
  // Outside a send, an indication goes straight on.
  zc::Indication alone;
  alone.service = zc::kDsd;
  alone.msg_id = 0x50;
  alone.payload = {7};
  ASSERT_TRUE(zc::InjectIndicationTo(Peer::DsdHandle(cci), alone));
  ASSERT_TRUE(loopImpl->WaitForCount(expected.size() + 1));
  EXPECT_EQ(loopImpl->Frames().back(), ExpectedFrame(16, 4, 0x50, alone.payload));
}

TEST_F(CciTransportTest, IndicationsAndErrorsForForeignHandlesOrInstancesAreDropped) {
  TransportPtr t = MakeUp();
  ZelCciTransport* cci = Peer::Of(t);
  uint8_t bytes[4] = {1, 2, 3, 4};
  embms_test::ScopedLogCapture capture;
  // The wrappers are called directly, so their effects can be checked without settling. In turn
  // they get the other service's handle, no instance, two instances that are not registered, and a
  // handle that belongs to no client.
  ZelCciTransport::zelCciNasIndCbWrap(Peer::DsdHandle(cci), 0x64, bytes, 4, cci);
  ZelCciTransport::zelCciNasIndCbWrap(Peer::NasHandle(cci), 0x64, bytes, 4, nullptr);
  // The address of an int stands for an instance that was never registered. It has to be looked up
  // by address before anything is read through it as a transport.
  int notATransport = 0;
  ZelCciTransport::zelCciDsdIndCbWrap(Peer::DsdHandle(cci), 0x50, bytes, 4, &notATransport);
  ZelCciTransport::zelCciNasErrorCbWrap(Peer::NasHandle(cci), -2, &notATransport);
  ZelCciTransport::zelCciNasErrorCbWrap(reinterpret_cast<zel_client_struct*>(&notATransport), -2,
                                        cci);
  EXPECT_TRUE(loopImpl->Frames().empty());
  EXPECT_EQ(Peer::LastError(cci), ZEL_TRANSPORT_ERROR_NONE);
  EXPECT_FALSE(Peer::TerminateRequested(cci));
  const auto errors = embms_test::ServiceTexts(capture, "ERROR");
  EXPECT_TRUE(Contains(errors, "Received NAS indication with an incorrect user handle"));
  EXPECT_TRUE(Contains(errors, "zelCciNasIndCbWrap: Missing instance reference in callback handler"));
  EXPECT_TRUE(Contains(errors, "zelCciDsdIndCbWrap: Callback receiver not found. Dropping indication message"));
  EXPECT_TRUE(Contains(errors, "zelCciNasErrorCbWrap: Callback receiver not found. Dropping error notification"));
  EXPECT_TRUE(Contains(errors, "Service Error notification with an incorrect user handle"));

  // After the close the instance is no receiver any more.
  zel_client_struct* oldNas = Peer::NasHandle(cci);
  // The handle is read before the close, because the close clears it. The instance is still alive
  // afterwards, so the drop that follows comes from its having left the registry.
  t->closeConnection();
  ZelCciTransport::zelCciNasIndCbWrap(oldNas, 0x64, bytes, 4, cci);
  EXPECT_TRUE(loopImpl->Frames().empty());
}

TEST_F(CciTransportTest, ServiceErrorTravelsWithTheNextLinkDown) {
  TransportPtr t = MakeUp();
  ZelCciTransport* cci = Peer::Of(t);
  // The DSD client's handle through the NAS error callback is accepted too.
  ZelCciTransport::zelCciNasErrorCbWrap(Peer::DsdHandle(cci), -2, cci);
  // The error is only stored for now: it marks the transport for termination, but the link stays
  // up and the listener hears nothing.
  EXPECT_EQ(Peer::LastError(cci), ZEL_TRANSPORT_ERROR_SERVICE);
  EXPECT_TRUE(Peer::TerminateRequested(cci));
  EXPECT_EQ(Peer::State(cci), ZEL_STATE_LINK_UP);
  zc::SetServiceUp(zc::kNas, false);
  // The first report is the link-up from the bring-up, so the link-down is the second, at index 1.
  ASSERT_TRUE(listenerImpl->WaitForCount(2));
  Settle();
  const auto reports = listenerImpl->Reports();
  EXPECT_FALSE(reports[1].up);
  EXPECT_EQ(reports[1].error, ZEL_TRANSPORT_ERROR_SERVICE);
  // Telling the error uses it up, so a later link-down does not carry it again.
  EXPECT_EQ(Peer::LastError(cci), ZEL_TRANSPORT_ERROR_NONE);

  // Through the simulator's own error delivery as well.
  zc::SetServiceUp(zc::kNas, true);
  ASSERT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
  t->closeConnection();  // clears the termination mark
  t->initConnection();
  ASSERT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
  EXPECT_FALSE(Peer::TerminateRequested(cci));
  // One DSD client is live, so one delivery is expected. It runs on a simulator thread, hence the
  // wait for the mark.
  ASSERT_EQ(zc::InjectServiceError(zc::kDsd, -2), 1u);
  ASSERT_TRUE(WaitUntil([&] { return Peer::TerminateRequested(cci); }));
}

// ------------------------------------------------------------ service loss

struct LossCase {
  const char* name;
  std::vector<uint32_t> services;
  // The bits of the services that stay up: 0x04 is DSD alone, 0x01 is NAS alone.
  uint8_t maskWhileDown;
};

TEST_F(CciTransportTest, ServiceDownAndUpForNasDsdAndBoth) {
  const std::vector<LossCase> cases = {
      {"NAS", {zc::kNas}, 0x04},
      {"DSD", {zc::kDsd}, 0x01},
      {"both", {zc::kNas, zc::kDsd}, 0x00},
  };
  TransportPtr t = MakeUp();
  ZelCciTransport* cci = Peer::Of(t);
  // The rows run on the same transport, so each also needs the one before it to have recovered
  // fully.
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    listenerImpl->Clear();
    loopImpl->Clear();
    for (uint32_t s : c.services) zc::SetServiceUp(s, false);
    Settle();
    EXPECT_EQ(Peer::State(cci), ZEL_STATE_LINK_DOWN);
    // The listener hears about changes of the link as a whole: losing both services is still a
    // single down report, while the receiver gets one status per service.
    EXPECT_EQ(listenerImpl->Ups(), std::vector<bool>({false}));
    EXPECT_EQ(Peer::ServiceStatus(cci), c.maskWhileDown);
    // One down report to the receiver per service event.
    EXPECT_EQ(loopImpl->Statuses(), std::vector<bool>(c.services.size(), false));
    // A lost service does not make the transport idle. It comes back through the service's up
    // report, not through another open.
    EXPECT_EQ(t->initConnection(), -3);
    for (uint32_t s : c.services) zc::SetServiceUp(s, true);
    ASSERT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
    Settle();
    EXPECT_EQ(listenerImpl->Ups(), std::vector<bool>({false, true}));
    EXPECT_EQ(Peer::ServiceStatus(cci), 0x05);
  }
  // The clients of each loss were released, or they would still be counted beside the new ones.
  EXPECT_EQ(zc::LiveClients(zc::kNas).size(), 1u);
  EXPECT_EQ(zc::LiveClients(zc::kDsd).size(), 1u);
}

TEST_F(CciTransportTest, ModemRestartAndZeroGapBounceEndWithTheLinkUp) {
  TransportPtr t = MakeUp();
  for (int i = 0; i < 5; ++i) {
    zc::RestartModem();
    zc::Bounce(zc::kNas);
    zc::Bounce(zc::kDsd);
    Settle();
    ASSERT_EQ(Peer::State(Peer::Of(t)), ZEL_STATE_LINK_UP) << i;
    const std::vector<bool> ups = listenerImpl->Ups();
    ASSERT_FALSE(ups.empty());
    EXPECT_TRUE(ups.back());
    // No two neighbouring reports may be equal. How many there are is left open; what counts is
    // that they alternate and end with up.
    for (size_t k = 1; k < ups.size(); ++k) EXPECT_NE(ups[k], ups[k - 1]);
  }
  EXPECT_EQ(zc::LiveClients(zc::kNas).size(), 1u);
  EXPECT_EQ(zc::LiveClients(zc::kDsd).size(), 1u);
}

TEST_F(CciTransportTest, CloseWhileOnlyNasIsUpReportsLinkDownOnce) {
  zc::SetServiceUp(zc::kDsd, false);
  TransportPtr t = Make();
  t->initConnection();
  ASSERT_TRUE(WaitUntil([&] { return Peer::NasHandle(Peer::Of(t)) != nullptr; }));
  EXPECT_EQ(t->closeConnection(), 0);
  // Checked without waiting, so the report is made before the close returns. It is made although
  // the link had never been up: connecting is enough.
  EXPECT_EQ(listenerImpl->Ups(), std::vector<bool>({false}));
  EXPECT_EQ(Peer::State(Peer::Of(t)), ZEL_STATE_IDLE);
  EXPECT_TRUE(zc::LiveClients(zc::kNas).empty());
  EXPECT_EQ(t->closeConnection(), 0);  // idle: nothing more
  EXPECT_EQ(listenerImpl->Count(), 1u);
}

// A service report that reaches a closed transport creates nothing and leaves
// it idle, so that the next open works.
TEST_F(CciTransportTest, ClosedTransportStaysIdleWhileServicesBounce) {
  TransportPtr t = MakeUp();
  t->closeConnection();
  // The close itself reports the link down, and that report must not count here.
  listenerImpl->Clear();
  zc::RestartModem();
  Settle();
  ZelCciTransport* cci = Peer::Of(t);
  EXPECT_EQ(Peer::State(cci), ZEL_STATE_IDLE);
  EXPECT_EQ(Peer::NasHandle(cci), nullptr);
  EXPECT_TRUE(zc::LiveClients(zc::kNas).empty());
  EXPECT_TRUE(zc::LiveClients(zc::kDsd).empty());
  EXPECT_EQ(listenerImpl->Count(), 0u);
  t->initConnection();
  EXPECT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
}

// ------------------------------------------------------------ reopening

TEST_F(CciTransportTest, ReopeningReusesTheNotifiers) {
  TransportPtr t = MakeUp();
  // The transport is reopened straight after the close, without letting queued work run in
  // between.
  for (int i = 0; i < 5; ++i) {
    t->closeConnection();
    t->initConnection();
    ASSERT_TRUE(WaitState(t, ZEL_STATE_LINK_UP)) << i;
  }
  Settle();
  EXPECT_EQ(zc::NotifierCount(zc::kNas), 1u);
  EXPECT_EQ(zc::NotifierCount(zc::kDsd), 1u);
  EXPECT_EQ(zc::LiveClients(zc::kNas).size(), 1u);

  // One service event is one creation and one report, however often the
  // connection was opened.
  loopImpl->Clear();
  listenerImpl->Clear();
  const size_t created = zc::ClientsCreated(zc::kNas);
  zc::Bounce(zc::kNas);
  Settle();
  ASSERT_TRUE(WaitState(t, ZEL_STATE_LINK_UP));
  // Six opens, one in MakeUp and five in the loop, must still leave one creation per up event. A
  // notifier registered anew with each open would make several.
  EXPECT_EQ(zc::ClientsCreated(zc::kNas), created + 1);
  EXPECT_EQ(listenerImpl->Ups(), std::vector<bool>({false, true}));
  EXPECT_EQ(loopImpl->Statuses(), std::vector<bool>({false}));

  // The single delivery and the single frame after it show that the status callback was not
  // registered again by the reopening either.
  ASSERT_EQ(zc::InjectEmbmsStatus(true), 1u);
  Settle();
  EXPECT_EQ(loopImpl->Frames().size(), 1u);
}

// ------------------------------------------------------------ lifetime

TEST_F(CciTransportTest, TransportDroppedAfterCloseWhileTheModemKeepsBouncing) {
  {
    TransportPtr t = MakeUp();
    t->closeConnection();
    // The test's own pointer ends with this block, so both references are gone when the target is
    // checked.
    transports.clear();
  }
  // The notifiers stay registered with the library, so the target must be cleared, or the restarts
  // below would reach a destroyed transport.
  EXPECT_EQ(Peer::NotificationTarget(), nullptr);
  for (int i = 0; i < 5; ++i) {
    zc::RestartModem();
    zc::InjectEmbmsStatus(true);
  }
  Settle();
  EXPECT_TRUE(loopImpl->Items().empty());
  // A new transport is served by the notifiers the old one registered.
  TransportPtr next = MakeUp();
  EXPECT_EQ(zc::NotifierCount(zc::kNas), 1u);
}

TEST_F(CciTransportTest, TransportDroppedWhileOpenLeavesTheRegistry) {
  zel_client_struct* oldNas = nullptr;
  ZelCciTransport* gone = nullptr;
  {
    TransportPtr t = MakeUp();
    gone = Peer::Of(t);
    oldNas = Peer::NasHandle(gone);
    transports.clear();  // dropped without a close
  }
  // Destroying the transport has to take it out of both places from which library callbacks find
  // it, the receiver registry and the notification target, since no close did so.
  EXPECT_EQ(Peer::CallbackReceiverCount(), 0u);
  EXPECT_EQ(Peer::NotificationTarget(), nullptr);
  zc::Indication ind;
  ind.service = zc::kNas;
  ind.msg_id = 0x64;
  ind.payload = {1, 2, 3};
  // The result is ignored because the client may already be gone; what matters is that nothing
  // reaches the loop.
  zc::InjectIndicationTo(oldNas, ind);
  zc::RestartModem();
  Settle();
  EXPECT_TRUE(loopImpl->Items().empty());
}

// Transports come and go while the simulator keeps raising service events;
// posted creations and releases for a transport that is gone are dropped.
TEST_F(CciTransportTest, TransportsComeAndGoUnderServiceEvents) {
  std::atomic<bool> stop{false};
  embms_test::JoiningThread bouncer([&] {
    while (!stop.load()) {
      zc::Bounce(zc::kNas);
      zc::Bounce(zc::kDsd);
      std::this_thread::yield();
    }
  });
  // Each pass closes right after opening, so creations can still be queued when the last reference
  // goes at the end of the pass.
  for (int i = 0; i < 30; ++i) {
    TransportPtr t = Make();
    t->initConnection();
    std::this_thread::yield();
    t->closeConnection();
    transports.clear();
  }
  // The bouncer must have stopped before the settling, since draining says little while new events
  // are still being raised. After that, a client still alive would be one that a late creation
  // left behind.
  stop = true;
  bouncer.Join();
  Settle();
  EXPECT_TRUE(zc::LiveClients(zc::kNas).empty());
  EXPECT_TRUE(zc::LiveClients(zc::kDsd).empty());
}

// ------------------------------------------------------------ registry, loop

TEST_F(CciTransportTest, RegistryOperations) {
  TransportPtr t = Make();
  ZelCciTransport* cci = Peer::Of(t);
  // Adding an instance twice succeeds but keeps one entry, so a single removal takes it out and
  // the second removal fails.
  EXPECT_TRUE(ZelCciTransport::addZelCciCallbackReceiver(cci));
  EXPECT_TRUE(ZelCciTransport::addZelCciCallbackReceiver(cci));
  EXPECT_EQ(Peer::CallbackReceiverCount(), 1u);
  EXPECT_FALSE(ZelCciTransport::addZelCciCallbackReceiver(nullptr));
  EXPECT_TRUE(ZelCciTransport::removeZelCciCallbackReceiver(cci));
  EXPECT_FALSE(ZelCciTransport::removeZelCciCallbackReceiver(cci));
  EXPECT_FALSE(ZelCciTransport::removeZelCciCallbackReceiver(nullptr));
  EXPECT_EQ(Peer::CallbackReceiverCount(), 0u);
}

TEST_F(CciTransportTest, OneTransportLoopForEveryInstance) {
  TransportPtr first = Make();
  brin::base::io_service* loopBefore = Peer::TransportLoop();
  ASSERT_NE(loopBefore, nullptr);
  TransportPtr second = Make();
  EXPECT_EQ(Peer::TransportLoop(), loopBefore);
  // Service reports go to the transport that was made last.
  EXPECT_EQ(Peer::NotificationTarget(), Peer::Of(second));
  EXPECT_EQ(Peer::ConfigValue(Peer::Of(first)), 128u);
  EXPECT_EQ(Peer::ResponseBufferSize(Peer::Of(first)), 4096u);

  // Lives on the stack and outside |transports|, so it ends with the test before the fixture is
  // torn down.
  ZelCciTransport byDefault;
  EXPECT_EQ(Peer::ConfigValue(&byDefault), 128u);
  EXPECT_FALSE(Peer::Shutdown(&byDefault));
  EXPECT_EQ(Peer::NotificationTarget(), &byDefault);
  EXPECT_EQ(Peer::TransportLoop(), loopBefore);
  embms_test::ScopedLogCapture capture;
  byDefault.printConnectivityInfo();
  // It was never opened, hence "False". The text is matched up to the handle, whose printed form
  // is not fixed here.
  EXPECT_TRUE(Contains(embms_test::ServiceTexts(capture),
                       "LUMO_SERVERConnection Valid : False, NAS user handle : "));
}

// ------------------------------------------------------------ WDS

TEST_F(CciTransportTest, WdsClientPath) {
  TransportPtr t = MakeUp();
  ZelCciTransport* cci = Peer::Of(t);
  listenerImpl->Clear();
  // The bring-up leaves WDS out, so the client is made by a direct call. This adds bit 0x02 to the
  // 0x05 of the other two, and the listener hears nothing because the link was already up.
  cci->zelCciWdsInit(0);
  ASSERT_NE(Peer::WdsHandle(cci), nullptr);
  EXPECT_EQ(Peer::ServiceStatus(cci), 0x07);
  EXPECT_EQ(listenerImpl->Count(), 0u);
  zel_client_struct* wds = Peer::WdsHandle(cci);
  cci->zelCciWdsInit(0);  // already there
  EXPECT_EQ(Peer::WdsHandle(cci), wds);

  zc::SetReply(zc::kWds, 0x20, zc::Reply::Record({4}));
  // The request that gave -1 for want of a client in the send table now goes through.
  EXPECT_EQ(t->sendZelMessage(RequestMessage(1, 0x20, {1})), 0);
  zc::Indication ind;
  ind.service = zc::kWds;
  ind.msg_id = 0x68;
  ind.payload = {1};
  ASSERT_TRUE(zc::InjectIndicationTo(wds, ind));
  ASSERT_TRUE(loopImpl->WaitForCount(2));
  EXPECT_EQ(loopImpl->Frames()[0], ExpectedFrame(1, 2, 0x20, {4}));
  EXPECT_EQ(loopImpl->Frames()[1], ExpectedFrame(1, 4, 0x68, {1}));

  // A WDS down event only reports; the client stays.
  loopImpl->Clear();
  ZelCciTransport::zel_wds_lumo_notify_cb(nullptr, nullptr, ZEL_CLIENT_SERVICE_DOWN, cci);
  EXPECT_EQ(loopImpl->Statuses(), std::vector<bool>({false}));
  EXPECT_EQ(Peer::WdsHandle(cci), wds);

  cci->zelCciWdsRelease();
  EXPECT_EQ(Peer::WdsHandle(cci), nullptr);
  // The release drops the client but leaves its bit set, so the mask alone does not tell whether a
  // WDS client exists.
  EXPECT_EQ(Peer::ServiceStatus(cci), 0x07);
  EXPECT_EQ(Peer::State(cci), ZEL_STATE_LINK_UP);

  // On a closed transport nothing is made and the state stays idle.
  t->closeConnection();
  // Cleared after the close, so that an entry found below could only come from the WDS call.
  zc::ClearJournal();
  cci->zelCciWdsInit(0);
  EXPECT_TRUE(zc::Journal().empty());
  EXPECT_EQ(Peer::State(cci), ZEL_STATE_IDLE);
}

}  // namespace
}  // namespace tavo
