// The transport base: its link state machine as a table, the last error handed
// with link down, registration and the receive path, and the remote-link
// helpers.
#include "embms/modem/zel_transport_base.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace tavo {

// A transport whose connect succeeds or fails on demand, with the base's
// protected members in reach.
class FakeTransport : public ZelTransportBase {
 public:
  // A size of 0 selects the base's default buffer of 4096 bytes, while another value such as 100
  // is taken as it is.
  explicit FakeTransport(unsigned int bufferSize = 0) : ZelTransportBase(bufferSize) {}
  bool connectResult = true;
  // Atomic because execute() runs on the receiver thread while the tests read the count from their
  // own.
  std::atomic<int> executed{0};

  // With connectResult false the base is not called at all. With it true the base still decides,
  // and refuses while the shutdown mark is set.
  bool connectToServer() override { return connectResult && ZelTransportBase::connectToServer(); }
  // The count goes up before the base's loop is entered, so it records that the thread started,
  // whatever the base then does.
  void execute() override {
    executed++;
    ZelTransportBase::execute();
  }
  // Stands in for the link events: the state is forced without a modem, and the base alone decides
  // whether the change is worth a report.
  void setState(zel_transport_state_enum s) { setStateAndDispatchToListener(s); }
  zel_transport_state_enum state() const { return _state.load(); }
  void setLastError(zel_transport_error_enum e) { _lastError.store(e); }
  zel_transport_error_enum lastError() const { return _lastError.load(); }
  bool shutdownMark() const { return _shutdown.load(); }
  void setShutdownMark(bool v) { _shutdown.store(v); }
  bool terminateMark() const { return _terminateRequested.load(); }
  size_t bufferSize() {
    brin::base::scope_lock lock(_connectionLock);
    return _responseBuffer.size();
  }
  bool threadLaunched() {
    brin::base::scope_lock lock(_connectionLock);
    return _threadLaunched;
  }
};

namespace {

using zel_link_test::CapturingLoop;
using zel_link_test::RecordingListener;

// Both the generator and the loop are null. That suffices because CapturingLoop only records
// posted messages and never runs the receiver's handler.
brin::base::shared_ptr<ZelMessageReceiver> MakeReceiver() {
  return brin::base::shared_ptr<ZelMessageReceiver>(new ZelMessageReceiver(
      brin::base::shared_ptr<EmbmsCallbackGenerator>(), brin::base::shared_ptr<brin::base::io_service>()));
}

class TransportBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ruvos_lib_init(); }
  void SetUp() override {
    // The call is made for its effect on the level: the state-change lines are looked for at
    // DEBUG.
    brin::logging::log_interface_adapter::get_logger_from_repository(
        brin::logging::kServiceLoggerName, brin::logging::LEVEL_DEBUG);
    // The shared pointer owns the listener. The raw pointer is kept for reading the records and is
    // good as long as the fixture's handle lives.
    listenerImpl = new RecordingListener();
    listener = brin::base::shared_ptr<ZelTransportStateListener>(listenerImpl);
    transport.registerStateListener(listener);
  }
  // Closing here joins a receiver thread a test may have left running, and lets a last link-down
  // report arrive while the listener still exists. From idle it does nothing and returns 0.
  void TearDown() override { transport.closeConnection(); }

  // Brings a fresh transport into |target| (0 to 3) and forgets the reports
  // that took.
  void Reach(zel_transport_state_enum target) {
    // The transport must be idle on entry. The return value is ignored because the base's open
    // answers -1 even when it reaches the connecting state.
    if (target != ZEL_STATE_IDLE) transport.initConnection();
    if (target == ZEL_STATE_LINK_UP || target == ZEL_STATE_LINK_DOWN) {
      transport.setState(ZEL_STATE_LINK_UP);
    }
    // Link down is reached by way of link up, so this path produces the reports up and down, which
    // the Clear below discards.
    if (target == ZEL_STATE_LINK_DOWN) transport.setState(ZEL_STATE_LINK_DOWN);
    // A failed check returns from Reach only: the calling test goes on, with the reports not
    // cleared.
    ASSERT_EQ(transport.state(), target);
    listenerImpl->Clear();
  }

  FakeTransport transport;
  RecordingListener* listenerImpl = nullptr;
  brin::base::shared_ptr<ZelTransportStateListener> listener;
};

// kOpenFailing is an open with connectResult switched off. The last two events set the state
// directly.
enum class Event { kOpen, kOpenFailing, kClose, kLinkUp, kLinkDown };

// One transition: the starting state, what happens, and the state, reports and return value
// expected afterwards.
struct Row {
  zel_transport_state_enum from;
  Event event;
  zel_transport_state_enum to;
  std::vector<bool> reports;  // true: link up, false: link down
  int result;                 // open only
};

// Two things stand out in the rows. An open returns -1 from idle whether it connects or not, so
// only the state and the reports tell the two apart, and -3 from the other states. A link-down
// report comes once per loss: closing from link up reports false, closing from link down reports
// nothing because it was already told.
TEST_F(TransportBaseTest, StateMachineTable) {
  const std::vector<Row> rows = {
      {ZEL_STATE_IDLE, Event::kOpen, ZEL_STATE_LINK_CONNECTING, {}, -1},
      {ZEL_STATE_IDLE, Event::kOpenFailing, ZEL_STATE_IDLE, {false}, -1},
      {ZEL_STATE_LINK_CONNECTING, Event::kOpen, ZEL_STATE_LINK_CONNECTING, {}, -3},
      {ZEL_STATE_LINK_UP, Event::kOpen, ZEL_STATE_LINK_UP, {}, -3},
      {ZEL_STATE_LINK_DOWN, Event::kOpen, ZEL_STATE_LINK_DOWN, {}, -3},
      {ZEL_STATE_IDLE, Event::kClose, ZEL_STATE_IDLE, {}, 0},
      {ZEL_STATE_LINK_CONNECTING, Event::kClose, ZEL_STATE_IDLE, {false}, 0},
      {ZEL_STATE_LINK_UP, Event::kClose, ZEL_STATE_IDLE, {false}, 0},
      {ZEL_STATE_LINK_DOWN, Event::kClose, ZEL_STATE_IDLE, {}, 0},
      {ZEL_STATE_IDLE, Event::kLinkUp, ZEL_STATE_LINK_UP, {true}, 0},
      {ZEL_STATE_LINK_CONNECTING, Event::kLinkUp, ZEL_STATE_LINK_UP, {true}, 0},
      {ZEL_STATE_LINK_UP, Event::kLinkUp, ZEL_STATE_LINK_UP, {}, 0},
      {ZEL_STATE_LINK_DOWN, Event::kLinkUp, ZEL_STATE_LINK_UP, {true}, 0},
      {ZEL_STATE_IDLE, Event::kLinkDown, ZEL_STATE_LINK_DOWN, {false}, 0},
      {ZEL_STATE_LINK_CONNECTING, Event::kLinkDown, ZEL_STATE_LINK_DOWN, {false}, 0},
      {ZEL_STATE_LINK_UP, Event::kLinkDown, ZEL_STATE_LINK_DOWN, {false}, 0},
      {ZEL_STATE_LINK_DOWN, Event::kLinkDown, ZEL_STATE_LINK_DOWN, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "from " << row.from << " event " << static_cast<int>(row.event));
    // The rows share one transport, so each begins by going back to idle. A report this close
    // causes is dropped by the Clear in Reach.
    transport.closeConnection();
    // The failing-open row leaves this false, which would keep the next row's Reach from
    // connecting.
    transport.connectResult = true;
    Reach(row.from);
    // Stays 0 for the link events, since setState returns nothing.
    int result = 0;
    switch (row.event) {
      case Event::kOpen:
        result = transport.initConnection();
        break;
      case Event::kOpenFailing:
        transport.connectResult = false;
        result = transport.initConnection();
        break;
      case Event::kClose:
        result = transport.closeConnection();
        break;
      case Event::kLinkUp:
        transport.setState(ZEL_STATE_LINK_UP);
        break;
      case Event::kLinkDown:
        transport.setState(ZEL_STATE_LINK_DOWN);
        break;
    }
    EXPECT_EQ(transport.state(), row.to);
    EXPECT_EQ(listenerImpl->Ups(), row.reports);
    EXPECT_EQ(result, row.result);
    // A close sets the mark from every starting state, idle included.
    if (row.event == Event::kClose) {
      EXPECT_TRUE(transport.shutdownMark());
    }
  }
}

TEST_F(TransportBaseTest, FailedOpenLeavesTheTransportReopenable) {
  transport.connectResult = false;
  EXPECT_EQ(transport.initConnection(), -1);
  ASSERT_EQ(listenerImpl->Count(), 1u);
  EXPECT_EQ(listenerImpl->Reports()[0].error, ZEL_TRANSPORT_ERROR_NONE);
  // The failed open puts the mark back, which the next successful open has to clear again.
  EXPECT_TRUE(transport.shutdownMark());
  transport.connectResult = true;
  EXPECT_EQ(transport.initConnection(), -1);
  EXPECT_EQ(transport.state(), ZEL_STATE_LINK_CONNECTING);
  EXPECT_FALSE(transport.shutdownMark());
}

// Reporting the error uses it up. The reports are down with SERVICE, up, then down with NONE,
// hence the checks at index 0 and 2.
TEST_F(TransportBaseTest, LastErrorTravelsWithTheNextLinkDownOnly) {
  Reach(ZEL_STATE_LINK_UP);
  transport.setLastError(ZEL_TRANSPORT_ERROR_SERVICE);
  transport.setState(ZEL_STATE_LINK_DOWN);
  transport.setState(ZEL_STATE_LINK_UP);
  transport.setState(ZEL_STATE_LINK_DOWN);
  const auto reports = listenerImpl->Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].error, ZEL_TRANSPORT_ERROR_SERVICE);
  EXPECT_EQ(reports[2].error, ZEL_TRANSPORT_ERROR_NONE);

  // Without a listener the error stays until the next open clears it.
  transport.unregisterStateListener();
  // The state still changes with nobody registered; only the hand-over of the error is missing.
  transport.setState(ZEL_STATE_LINK_UP);
  transport.setLastError(ZEL_TRANSPORT_ERROR_SERVICE);
  transport.setState(ZEL_STATE_LINK_DOWN);
  EXPECT_EQ(transport.state(), ZEL_STATE_LINK_DOWN);
  EXPECT_EQ(transport.lastError(), ZEL_TRANSPORT_ERROR_SERVICE);
  transport.closeConnection();
  transport.initConnection();
  EXPECT_EQ(transport.lastError(), ZEL_TRANSPORT_ERROR_NONE);
  // Still the three reports from before: neither the later changes nor the close reached the
  // unregistered listener.
  EXPECT_EQ(listenerImpl->Count(), 3u);
}

TEST_F(TransportBaseTest, UnchangedStateWritesNoChangeLine) {
  Reach(ZEL_STATE_LINK_UP);
  // Begun after Reach, whose own transitions write change lines that would fail the check below.
  embms_test::ScopedLogCapture capture;
  transport.setState(ZEL_STATE_LINK_UP);
  for (const std::string& text : embms_test::ServiceTexts(capture)) {
    EXPECT_EQ(text.find("Changing State - from: "), std::string::npos) << text;
  }
  transport.setState(ZEL_STATE_LINK_DOWN);
  const auto texts = embms_test::ServiceTexts(capture, "DEBUG");
  // The 2 and 3 are the numeric values of link up and link down.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "ZEL-Transport-Base: Changing State - from: 2 to: 3"),
            texts.end());
}

// Of the four frames handed in, the two that arrive while the queue is registered are posted. The
// one of length 0 is not filtered out: it arrives as an empty message.
TEST_F(TransportBaseTest, ReceivedFramesReachTheRegisteredQueueOnly) {
  auto* loopImpl = new CapturingLoop();
  brin::base::shared_ptr<brin::base::io_service> loop(loopImpl);
  const char frame[] = {1, 2, 3, 4, 5};
  transport.handleZelMessage(frame, sizeof(frame));  // nothing registered: dropped
  transport.registerIncomingZelMessageQueue(MakeReceiver(), loop);
  transport.handleZelMessage(frame, sizeof(frame));
  transport.handleZelMessage(frame, 0);
  transport.unregisterIncomingZelMessageQueue();
  transport.handleZelMessage(frame, sizeof(frame));
  const auto frames = loopImpl->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], std::vector<uint8_t>({1, 2, 3, 4, 5}));
  EXPECT_TRUE(frames[1].empty());
}

// The state machine runs its full course without a listener and ends idle.
TEST_F(TransportBaseTest, ListenerUnregisteredHearsNothing) {
  transport.unregisterStateListener();
  transport.initConnection();
  transport.setState(ZEL_STATE_LINK_UP);
  transport.closeConnection();
  EXPECT_EQ(listenerImpl->Count(), 0u);
  EXPECT_EQ(transport.state(), ZEL_STATE_IDLE);
}

// A null message is refused with -2. A message of size 0 is accepted like one of size 20.
TEST_F(TransportBaseTest, BaseSendChecksAndSendsNothing) {
  EXPECT_EQ(transport.sendZelMessage(brin::base::shared_ptr<ZelMessage>()), -2);
  EXPECT_EQ(transport.sendZelMessage(brin::base::shared_ptr<ZelMessage>(new ZelMessage(0))), 0);
  EXPECT_EQ(transport.sendZelMessage(brin::base::shared_ptr<ZelMessage>(new ZelMessage(20))), 0);
}

TEST_F(TransportBaseTest, IsConnectedOnlyWhenUp) {
  const zel_transport_state_enum states[] = {ZEL_STATE_IDLE, ZEL_STATE_LINK_CONNECTING,
                                             ZEL_STATE_LINK_UP, ZEL_STATE_LINK_DOWN};
  for (zel_transport_state_enum s : states) {
    // Reach expects an idle transport, so the state of the previous round is undone first.
    transport.closeConnection();
    Reach(s);
    EXPECT_EQ(transport.isConnected(), s == ZEL_STATE_LINK_UP) << s;
  }
}

TEST(TransportBaseBuffer, SizeFromTheConstructor) {
  FakeTransport defaulted(0);
  FakeTransport small(100);
  EXPECT_EQ(defaulted.bufferSize(), 4096u);
  EXPECT_EQ(small.bufferSize(), 100u);
  // A new transport counts as shut down until its first open clears the mark.
  EXPECT_TRUE(defaulted.shutdownMark());
  EXPECT_EQ(defaulted.state(), ZEL_STATE_IDLE);
}

// terminateConnection only sets a mark, leaving state and listener untouched. The next monitor
// tick does the close, reports link down and clears the mark; a tick without the mark changes
// nothing.
TEST_F(TransportBaseTest, TerminationMarkClosesOnlyThroughTheMonitor) {
  Reach(ZEL_STATE_LINK_UP);
  transport.handleConnectionMonitorTimerEvent(1);  // no mark: nothing
  EXPECT_EQ(transport.state(), ZEL_STATE_LINK_UP);
  transport.terminateConnection();
  EXPECT_TRUE(transport.terminateMark());
  EXPECT_EQ(transport.state(), ZEL_STATE_LINK_UP);
  EXPECT_EQ(listenerImpl->Count(), 0u);
  transport.handleConnectionMonitorTimerEvent(1);
  EXPECT_EQ(transport.state(), ZEL_STATE_IDLE);
  EXPECT_EQ(listenerImpl->Ups(), std::vector<bool>({false}));
  EXPECT_FALSE(transport.terminateMark());
}

TEST_F(TransportBaseTest, ReceiverThreadStartsOnlyWhenOpenAndIsJoinedOnClose) {
  EXPECT_FALSE(transport.launchDataReceiver());  // shut down
  EXPECT_FALSE(transport.threadLaunched());
  Reach(ZEL_STATE_LINK_CONNECTING);
  ASSERT_TRUE(transport.launchDataReceiver());
  EXPECT_TRUE(transport.threadLaunched());
  transport.closeConnection();  // joins
  // Reading the count after the join makes it definite: the thread has run exactly once, even if
  // the close came right after the launch.
  EXPECT_EQ(transport.executed.load(), 1);
  EXPECT_FALSE(transport.threadLaunched());
}

TEST_F(TransportBaseTest, BaseConnectRefusesWhenShutDown) {
  transport.setShutdownMark(true);
  // The qualified name skips the fake's override, so connectResult plays no part here.
  EXPECT_FALSE(transport.ZelTransportBase::connectToServer());
  // Begun after the refused call, so the line found below belongs to the connect that succeeds.
  embms_test::ScopedLogCapture capture;
  transport.setShutdownMark(false);
  EXPECT_TRUE(transport.ZelTransportBase::connectToServer());
  const auto texts = embms_test::ServiceTexts(capture);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "ZEL-Transport-Base: printConnectivityInfo: Base Implementation. Nothing to "
                      "print !"),
            texts.end());
}

TEST_F(TransportBaseTest, FrameLengthHelpers) {
  // Bytes 1 and 2 hold the length, low byte first: 0x1A, 0x00 gives 26. The field counts what
  // follows the first byte, so 26 means 12 remaining header bytes and 14 of payload, 27 bytes in
  // all.
  char header[13] = {0, 0x1A, 0x00};
  EXPECT_EQ(transport.getZelMessageLengthFromHeader(header), 26);
  char out[2] = {0, 0};
  transport.write16BitsInLittleEndian(out, 0x1234);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x34);
  EXPECT_EQ(static_cast<uint8_t>(out[1]), 0x12);
}

// State changes from several threads while the listener is swapped: every
// report reaches a registered listener whole, and the reports a listener
// hears alternate as the state did.
TEST_F(TransportBaseTest, ConcurrentStateChangesAndRegistrations) {
  Reach(ZEL_STATE_LINK_UP);
  std::atomic<bool> stop{false};
  std::vector<embms_test::JoiningThread> threads;
  // Threads 0 and 2 push link down and thread 1 pushes link up, so many calls repeat the current
  // state and must stay silent.
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because it changes while the threads run. The rest is by
    // reference, and the join below comes before those locals end.
    threads.emplace_back([&, i] {
      while (!stop.load()) {
        transport.setState(i % 2 == 0 ? ZEL_STATE_LINK_DOWN : ZEL_STATE_LINK_UP);
      }
    });
  }
  std::vector<RecordingListener*> listeners;
  // Holds every listener to the end of the test, so the raw pointers stay readable after a later
  // registration has replaced them.
  std::vector<brin::base::shared_ptr<ZelTransportStateListener>> keep;
  for (int i = 0; i < 200; ++i) {
    listeners.push_back(new RecordingListener());
    keep.emplace_back(listeners.back());
    // Each registration replaces the previous listener, possibly in the middle of a state change
    // on another thread.
    transport.registerStateListener(keep.back());
    std::this_thread::yield();
  }
  // The state changers may not have run yet: the last listener stays
  // registered until it has heard them.
  EXPECT_TRUE(embms_test::WaitUntil([&] { return !listeners.back()->Ups().empty(); }));
  stop = true;
  // Once all the threads are joined no more reports can come, so the records read below are final.
  for (auto& t : threads) t.Join();
  size_t heard = 0;
  for (RecordingListener* l : listeners) {
    const std::vector<bool> ups = l->Ups();
    heard += ups.size();
    // A listener may begin with either direction, depending on when it was registered, but two
    // equal neighbours would mean a repeated, lost or reordered report. Lists of length 0 or 1
    // have no pair to compare.
    for (size_t i = 1; i < ups.size(); ++i) EXPECT_NE(ups[i], ups[i - 1]) << i;
  }
  // Without this the alternation check could pass on empty lists alone.
  EXPECT_GT(heard, 0u);
}

}  // namespace
}  // namespace tavo
