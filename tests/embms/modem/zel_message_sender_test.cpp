// The modem message sender with its real transport against the modem client
// simulator, the real timer manager and transport loop: set-up, link reports
// (one road, in order), the reconnect timer, connection reset, teardown reset
// racing an expiry, and the request handlers.
#include "embms/modem/zel_message_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/act_deact_tmgi.h"
#include "embms/messages/activate_tmgi.h"
#include "embms/messages/content_description.h"
#include "embms/messages/deactivate_tmgi.h"
#include "embms/messages/disable.h"
#include "embms/messages/dsd_indication_register.h"
#include "embms/messages/enable.h"
#include "embms/messages/get_active_tmgi.h"
#include "embms/messages/get_available_tmgi.h"
#include "embms/messages/get_coverage_state.h"
#include "embms/messages/get_current_dds.h"
#include "embms/messages/get_e911.h"
#include "embms/messages/get_interested_tmgi_list_resp.h"
#include "embms/messages/get_plmn.h"
#include "embms/messages/get_sai_list_query.h"
#include "embms/messages/get_signal_strength.h"
#include "embms/messages/get_time.h"
#include "embms/messages/init_message_sender.h"
#include "embms/messages/nas_bind_sub_req.h"
#include "embms/messages/nas_get_sys_info.h"
#include "embms/messages/nas_indication_register.h"
#include "embms/messages/wds_bind_mux_data_port.h"
#include "embms/messages/wds_bind_sub_req.h"
#include "embms/messages/wds_indication_register.h"
#include "embms/messages/wds_start_nw_interface.h"
#include "embms/messages/wds_stop_nw_interface.h"
#include "embms/modem/zel_cci_transport.h"
#include "embms/modem/zel_message_receiver.h"
#include "embms/service/embms_callback_generator.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/embms/modem/zel_transport_test_support.h"
#include "tests/runtime/base/timer_support.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"
#include "zel_client_sim.h"
#include "zel_idl_sim.h"

namespace tavo {

// Reads the sender's transport and reconnect mark.
class ZelMessageSenderTestPeer {
 public:
  // Hands out the sender's own transport pointer. It is empty until the sender has set one up, so
  // callers check it, as State does.
  static brin::base::shared_ptr<ZelTransportInterface> Transport(ZelMessageSender& s) {
    return s.transport();
  }
  // Reads the reconnect mark under the sender's own lock, because tests poll it while the timer
  // and transport threads are still running.
  static bool Pending(ZelMessageSender& s) {
    brin::base::scope_lock lock(s._lock);
    return s._transportReconnectTimerPending;
  }
};

namespace {

namespace zc = sim::zel_client;
using embms_test::WaitUntil;
using CciPeer = ZelCciTransportTestPeer;
using SenderPeer = ZelMessageSenderTestPeer;
using zel_link_test::CapturingLoop;
using zel_link_test::Posted;

// Works only for messages with a default constructor. Messages that need arguments, such as the
// bind requests and the TMGI ones, are built inline in the tests.
template <typename T>
brin::base::shared_ptr<T> Make() {
  return brin::base::shared_ptr<T>(new T());
}

// Counts log lines that contain the needle, not occurrences within a line. Matching is by
// substring, so a needle can stop before a varying part such as the timer id.
size_t CountTexts(const embms_test::ScopedLogCapture& capture, const std::string& needle,
                  const std::string& level = "") {
  size_t n = 0;
  for (const std::string& t : embms_test::ServiceTexts(capture, level)) {
    if (t.find(needle) != std::string::npos) ++n;
  }
  return n;
}

// Every arming and expiry queued on the timer manager's loop before this
// call has run.
bool SettleTimerLoop() {
  std::mutex mu;
  std::condition_variable cv;
  auto done = std::make_shared<bool>(false);
  timer_test::run_on_manager_loop([&mu, &cv, done] {
    std::lock_guard<std::mutex> lock(mu);
    *done = true;
    // Notifying while mu is held keeps the waiting thread from returning, and so from destroying
    // cv, before notify_all has finished.
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  // The predicate covers both a closure that ran before the wait began and a spurious wake-up. A
  // timeout gives false, which Settle turns into a test failure.
  return cv.wait_for(lock, embms_test::kLongWait, [&] { return *done; });
}

// Fixture for one or more senders over two capturing loops. Link reports from a live transport are
// read from the receiver loop, and the report of a request made without a transport from the
// callback loop. The modem simulator is shared by all tests, so it is reset before and after each
// one.
class SenderTest : public ::testing::Test {
 protected:
  // Called for its effect, with the result dropped: the timer manager's loop is fetched once,
  // before any test arms a reconnect timer.
  static void SetUpTestSuite() { timer_test::manager_loop(); }

  void SetUp() override {
    // Many tests count DEBUG lines, so each one starts at this level whatever the previous test
    // left behind.
    SetLevel(brin::logging::LEVEL_DEBUG);
    ASSERT_TRUE(zc::Reset());
    sim::zel_idl::Reset();
    CciPeer::ForgetNotifiers();
    receiverLoopImpl = new CapturingLoop();
    receiverLoop = brin::base::shared_ptr<brin::base::io_service>(receiverLoopImpl);
    callbackLoopImpl = new CapturingLoop();
    callbackLoop = brin::base::shared_ptr<brin::base::io_service>(callbackLoopImpl);
    // The receiver gets an empty generator and the generator an empty callback, so these tests
    // judge link reports by what is queued on the loops, not by what a host hears.
    receiver = brin::base::shared_ptr<ZelMessageReceiver>(
        new ZelMessageReceiver(brin::base::shared_ptr<EmbmsCallbackGenerator>(), callbackLoop));
    generator = brin::base::shared_ptr<EmbmsCallbackGenerator>(new EmbmsCallbackGenerator(
        brin::base::shared_ptr<EmbmsServiceCallbackInterface>(), nullptr, "rmnet0"));
  }

  void TearDown() override {
    // Order matters: reset closes the connections while the senders still exist, Settle lets work
    // already queued finish, and only then are the senders dropped. A sender that its test has
    // already reset is reset a second time here, so reset must stay repeatable.
    for (auto& s : senders) s->reset();
    Settle();
    senders.clear();
    SetLevel(brin::logging::LEVEL_DEBUG);
    EXPECT_TRUE(zc::Reset());
    CciPeer::ForgetNotifiers();
  }

  // The level is set as a side effect of looking up the service logger by name; the returned
  // logger is not needed.
  static void SetLevel(int level) {
    brin::logging::log_interface_adapter::get_logger_from_repository(
        brin::logging::kServiceLoggerName, level);
  }

  // The new sender has no transport until handleInitMessageSender runs, so State reports idle. A
  // delay of 0 makes a reconnect due at once, while 3600 keeps one pending for a whole test. The
  // sender is also stored in senders so that TearDown can reset it.
  brin::base::shared_ptr<ZelMessageSender> MakeSender(uint64_t delaySeconds = 0) {
    EmbmsServiceConfigInfo config;
    config.reconnectDelaySeconds = delaySeconds;
    config.interfaceName = "rmnet0";
    brin::base::shared_ptr<ZelMessageSender> s(new ZelMessageSender(
        receiver, receiverLoop, generator, callbackLoop, config, ZelIpConfigInfo()));
    senders.push_back(s);
    return s;
  }

  // Built and connected, with the link up.
  brin::base::shared_ptr<ZelMessageSender> MakeUpSender(uint64_t delaySeconds = 0) {
    brin::base::shared_ptr<ZelMessageSender> s = MakeSender(delaySeconds);
    s->handleInitMessageSender(Make<InitMessageSender>());
    EXPECT_TRUE(WaitUntil([&] { return State(*s) == ZEL_STATE_LINK_UP; }));
    // The state can be up before the report has been queued, so both are awaited. The receiver
    // loop must hold no earlier statuses, since the whole list has to equal {true}; a test that
    // calls this repeatedly clears the loop first.
    EXPECT_TRUE(WaitForStatuses({true}));
    return s;
  }

  // A sender without a transport counts as idle, which lets tests poll the state before set-up as
  // well as after reset.
  static zel_transport_state_enum State(ZelMessageSender& s) {
    brin::base::shared_ptr<ZelTransportInterface> t = SenderPeer::Transport(s);
    if (!t) return ZEL_STATE_IDLE;
    return CciPeer::State(CciPeer::Of(t));
  }

  // Compares the whole history, not just the latest report. It passes at the first moment of
  // equality, so a test that must rule out later extras calls Settle and compares again.
  bool WaitForStatuses(const std::vector<bool>& expected) {
    return WaitUntil([&] { return receiverLoopImpl->Statuses() == expected; });
  }

  // Runs two rounds because the steps feed each other: an expiry can start a connect, whose client
  // events reach the transport loop, which can arm the timer again. A failed ASSERT leaves only
  // this function, not the test that called it, though the test is still marked as failed.
  static void Settle() {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(SettleTimerLoop());
      ASSERT_TRUE(zc::Drain(embms_test::kLongWait));
      ASSERT_TRUE(CciPeer::DrainTransportLoop());
    }
  }

  // Raw views of the two loops, kept to reach the capturing methods. The shared pointers own the
  // objects, so these are never deleted and are valid only as long as those pointers hold them.
  CapturingLoop* receiverLoopImpl = nullptr;
  brin::base::shared_ptr<brin::base::io_service> receiverLoop;
  CapturingLoop* callbackLoopImpl = nullptr;
  brin::base::shared_ptr<brin::base::io_service> callbackLoop;
  brin::base::shared_ptr<ZelMessageReceiver> receiver;
  brin::base::shared_ptr<EmbmsCallbackGenerator> generator;
  std::vector<brin::base::shared_ptr<ZelMessageSender>> senders;
};

// ------------------------------------------------------------ set-up

TEST_F(SenderTest, InitOpensTheLinkAndReportsItThroughTheReceiver) {
  // Starts before the sender is built so that the set-up lines are captured too.
  embms_test::ScopedLogCapture capture;
  brin::base::shared_ptr<ZelMessageSender> s = MakeSender();
  s->handleInitMessageSender(brin::base::shared_ptr<InitMessageSender>());  // not read
  ASSERT_TRUE(WaitForStatuses({true}));
  // The link report travels on the receiver's loop alone; a second copy on the callback loop could
  // overtake or duplicate it.
  EXPECT_TRUE(callbackLoopImpl->Items().empty());
  EXPECT_EQ(CountTexts(capture, "handleInitMessageSender called", "DEBUG"), 1u);
  EXPECT_EQ(CountTexts(capture, "Received handleTransportConnected", "INFO"), 1u);
  EXPECT_EQ(CountTexts(capture, "\t Received handleStateConnected", "DEBUG"), 1u);
  EXPECT_FALSE(SenderPeer::Pending(*s));
}

// ------------------------------------------------------------ reconnect

TEST_F(SenderTest, ConnectionResetReportsDownOnceAndReopens) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender(0);
  embms_test::ScopedLogCapture capture;
  s->handleResetConnection(brin::base::shared_ptr<InitMessageSender>());
  // The first true comes from MakeUpSender, false from the reset, and the last true from the
  // reconnect that the 0 second timer starts.
  ASSERT_TRUE(WaitForStatuses({true, false, true}));
  Settle();
  // Checked again after settling, because a duplicate down report or a second reconnect could
  // arrive after the wait above has passed.
  EXPECT_EQ(receiverLoopImpl->Statuses(), std::vector<bool>({true, false, true}));
  EXPECT_EQ(CountTexts(capture, "handleResetConnection called", "DEBUG"), 1u);
  EXPECT_EQ(CountTexts(capture, "Scheduled TransportReconnectTimer: 0 seconds with timer_id: ",
                       "DEBUG"),
            1u);
  EXPECT_EQ(CountTexts(capture, "handle_timer_event called", "DEBUG"), 1u);
  EXPECT_EQ(CountTexts(capture, "\t Received handleStateDisconnected. Reason: 0", "DEBUG"), 1u);
  EXPECT_FALSE(SenderPeer::Pending(*s));
}

// A connect that fails at once is retried on every expiry until it works.
TEST_F(SenderTest, RefusedConnectIsRetriedUntilItSucceeds) {
  // Must be set before the init request, so that the very first connect already fails.
  zc::SetServiceObjectMissing(zc::kNas, true);
  embms_test::ScopedLogCapture capture;
  brin::base::shared_ptr<ZelMessageSender> s = MakeSender(0);
  s->handleInitMessageSender(Make<InitMessageSender>());
  // Three expiries show that a failed attempt arms the next one, not just that a single retry
  // takes place.
  ASSERT_TRUE(WaitUntil([&] { return CountTexts(capture, "handle_timer_event called") >= 3; }));
  zc::SetServiceObjectMissing(zc::kNas, false);
  ASSERT_TRUE(WaitUntil([&] { return State(*s) == ZEL_STATE_LINK_UP; }));
  Settle();
  const std::vector<bool> statuses = receiverLoopImpl->Statuses();
  // The first connect and the attempts of expiries one and two fail, giving three false reports.
  // The third expiry then either succeeds, for four reports in all, or fails and leaves the
  // success to a later one.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_TRUE(statuses.back());
  // Each report before the last must be a down report: a true in the middle would mean that the
  // link was announced without being up.
  for (size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_FALSE(statuses[i]) << i;
}

// A second loss while a reconnect is pending arms nothing more; a link-up
// leaves the arming alone and its expiry finds the transport busy.
TEST_F(SenderTest, OneArmingAtATime) {
  // An hour's delay means the timer cannot expire during the test, so the mark stays set until
  // reset clears it.
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender(3600);
  embms_test::ScopedLogCapture capture;
  zc::SetServiceUp(zc::kNas, false);
  ASSERT_TRUE(WaitUntil([&] { return SenderPeer::Pending(*s); }));
  zc::SetServiceUp(zc::kNas, true);
  ASSERT_TRUE(WaitUntil([&] { return State(*s) == ZEL_STATE_LINK_UP; }));
  zc::SetServiceUp(zc::kNas, false);
  ASSERT_TRUE(WaitUntil([&] { return State(*s) == ZEL_STATE_LINK_DOWN; }));
  // Both losses have been fully handled by now, so a second arming would already show up in the
  // count below.
  Settle();
  EXPECT_EQ(CountTexts(capture, "Scheduled TransportReconnectTimer: 3600 seconds"), 1u);
  EXPECT_TRUE(SenderPeer::Pending(*s));
  s->reset();
  // This line is written because an arming was pending. ResetClosesWithoutAReportAndNothingReopens
  // expects none, as no reconnect was armed there.
  EXPECT_EQ(CountTexts(capture, "stopped  _transportReconnectTimer", "DEBUG"), 1u);
  EXPECT_FALSE(SenderPeer::Pending(*s));
}

// After a service loss the expiry finds the link down (or already back) and
// changes nothing; the link returns with the service, not with the timer.
TEST_F(SenderTest, ExpiryAfterAServiceLossIsRefused) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender(1);
  embms_test::ScopedLogCapture capture;
  zc::SetServiceUp(zc::kNas, false);
  ASSERT_TRUE(WaitUntil([&] { return SenderPeer::Pending(*s); }));
  zc::SetServiceUp(zc::kNas, true);
  ASSERT_TRUE(WaitUntil([&] { return State(*s) == ZEL_STATE_LINK_UP; }));
  ASSERT_TRUE(WaitUntil([&] { return CountTexts(capture, "handle_timer_event called") == 1; }));
  Settle();
  EXPECT_EQ(State(*s), ZEL_STATE_LINK_UP);
  // The expiry clears the mark even though its connect was refused; otherwise the next loss would
  // find a reconnect still marked as pending and arm nothing.
  EXPECT_FALSE(SenderPeer::Pending(*s));
  EXPECT_EQ(CountTexts(capture, "ZEL connection is already initialized"), 1u);
  // The transport's own down report and the listener's, then the return.
  EXPECT_EQ(receiverLoopImpl->Statuses(), std::vector<bool>({true, false, false, true}));
}

// Down and up 0 ms apart, over and over: the generator's road carries every
// report in the order the link changed, so the last one is always "up".
TEST_F(SenderTest, ZeroGapBouncesEndWithTheLinkUp) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender(0);
  // The three kinds of disturbance take turns: over 20 rounds each service bounces seven times and
  // the whole modem restarts six times. Nothing waits between rounds, so events pile up on
  // purpose.
  for (int i = 0; i < 20; ++i) {
    switch (i % 3) {
      case 0:
        zc::Bounce(zc::kNas);
        break;
      case 1:
        zc::Bounce(zc::kDsd);
        break;
      default:
        zc::RestartModem();
    }
  }
  // The first Settle flushes the queued bounces, the wait covers a reconnect still under way, and
  // the second Settle lets the final up report reach the receiver loop.
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return State(*s) == ZEL_STATE_LINK_UP; }));
  Settle();
  const std::vector<bool> statuses = receiverLoopImpl->Statuses();
  ASSERT_FALSE(statuses.empty());
  // Only the last report is checked, because how many come before it depends on timing.
  EXPECT_TRUE(statuses.back());
  EXPECT_TRUE(callbackLoopImpl->Items().empty());
}

// Many reconnects leave one notifier per service: an indication reaches the
// receiver once.
TEST_F(SenderTest, ManyReconnectsOneIndicationReachesTheReceiverOnce) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender(0);
  for (int i = 0; i < 10; ++i) {
    // Taken before the reset so that the old up report cannot satisfy the wait. In the first round
    // before is 1, so at least three reports are needed, the last of them true.
    const size_t before = receiverLoopImpl->Statuses().size();
    s->handleResetConnection(Make<InitMessageSender>());
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<bool> st = receiverLoopImpl->Statuses();
      return st.size() >= before + 2 && st.back();
    })) << i;
  }
  Settle();
  // Drops the reports of all the reconnects, so that the frame count below covers the injected
  // indication alone.
  receiverLoopImpl->Clear();
  ASSERT_EQ(zc::InjectEmbmsStatus(true), 1u);
  Settle();
  EXPECT_EQ(receiverLoopImpl->Frames().size(), 1u);
  // Each reconnect must remove the notifier of the client it replaces. After ten resets a leak
  // would leave up to eleven here and deliver the indication as many times.
  EXPECT_EQ(zc::NotifierCount(zc::kNas), 1u);
}

// A refused notifier registration leaves that service silent; the next
// connection reset registers it again and the link comes up.
TEST_F(SenderTest, ReconnectAfterARefusedNotifierRegistration) {
  // Just one registration on this service is refused, so the attempt made after the connection
  // reset goes through.
  zc::FailCall(zc::Call::kRegisterNotify, ZEL_CLIENT_INTERNAL_ERR, 1, zc::kNas);
  brin::base::shared_ptr<ZelMessageSender> s = MakeSender(0);
  s->handleInitMessageSender(Make<InitMessageSender>());
  Settle();
  // The link needs both services. With no notifier for this one its arrival is never heard, so the
  // state stays at connecting and no up report is sent.
  EXPECT_EQ(State(*s), ZEL_STATE_LINK_CONNECTING);
  EXPECT_EQ(zc::NotifierCount(zc::kNas), 0u);
  s->handleResetConnection(Make<InitMessageSender>());
  ASSERT_TRUE(WaitUntil([&] { return State(*s) == ZEL_STATE_LINK_UP; }));
  Settle();
  // There is no leading true, since the first connect never came up. The false comes from the
  // connection reset and the true from the reconnect after it.
  EXPECT_EQ(receiverLoopImpl->Statuses(), std::vector<bool>({false, true}));
  EXPECT_EQ(zc::NotifierCount(zc::kNas), 1u);
}

// ------------------------------------------------------------ reset

TEST_F(SenderTest, ResetClosesWithoutAReportAndNothingReopens) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender(0);
  embms_test::ScopedLogCapture capture;
  s->reset();
  Settle();
  EXPECT_EQ(State(*s), ZEL_STATE_IDLE);
  // Still only the report from set-up: a deliberate reset does not tell the receiver that the link
  // went down, unlike handleResetConnection.
  EXPECT_EQ(receiverLoopImpl->Statuses(), std::vector<bool>({true}));
  EXPECT_EQ(CountTexts(capture, "stopped  _transportReconnectTimer"), 0u);
  // The listener is gone once the sender has been reset, so later transport events have no way
  // back into it.
  EXPECT_EQ(CountTexts(capture, "ZelTransportListener destructor", "DEBUG"), 1u);
  // Nothing after reset opens the connection again.
  s->handleInitMessageSender(Make<InitMessageSender>());
  zc::RestartModem();
  Settle();
  EXPECT_EQ(State(*s), ZEL_STATE_IDLE);
  EXPECT_TRUE(zc::LiveClients(zc::kNas).empty());
  EXPECT_TRUE(zc::LiveClients(zc::kDsd).empty());
}

// Reset before any init request is a legal call and must do nothing, not even write a log line.
TEST_F(SenderTest, ResetOfASenderWithoutTransportWritesNothing) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeSender();
  embms_test::ScopedLogCapture capture;
  s->reset();
  EXPECT_TRUE(embms_test::ServiceTexts(capture).empty());
}

// reset against a reconnect expiry that is due at the same moment: whichever
// comes first, the connection ends closed and no client is left.
TEST_F(SenderTest, ResetRacingAReconnectExpiry) {
  // Repeated because each round may order the two threads differently; a single pass would usually
  // show only one of the outcomes.
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    // MakeUpSender waits for exactly {true}, so reports from the previous round have to go first.
    receiverLoopImpl->Clear();
    brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender(0);
    s->handleResetConnection(Make<InitMessageSender>());  // arms a 0 s reconnect
    {
      // The inner block bounds the life of the thread, so reset has returned before the state is
      // checked. The thread borrows s by reference, which is still in scope here.
      embms_test::JoiningThread resetter([&] { s->reset(); });
    }
    Settle();
    EXPECT_EQ(State(*s), ZEL_STATE_IDLE);
    EXPECT_FALSE(SenderPeer::Pending(*s));
    EXPECT_TRUE(zc::LiveClients(zc::kNas).empty());
    EXPECT_TRUE(zc::LiveClients(zc::kDsd).empty());
    senders.clear();
  }
}

// The transport is dropped with its sender after reset while the modem keeps
// bouncing its services.
TEST_F(SenderTest, TransportDroppedAfterResetWhileServicesBounce) {
  // Declared before the thread that reads it, so it is destroyed after that thread.
  std::atomic<bool> stop{false};
  embms_test::JoiningThread bouncer([&] {
    while (!stop.load()) {
      zc::Bounce(zc::kNas);
      zc::RestartModem();
    }
  });
  for (int i = 0; i < 10; ++i) {
    brin::base::shared_ptr<ZelMessageSender> s = MakeSender(0);
    s->handleInitMessageSender(Make<InitMessageSender>());
    // The result is ignored on purpose. The bouncing may keep the link from coming up within 200
    // ms, and reset has to cope with a link in either condition.
    WaitUntil([&] { return State(*s) == ZEL_STATE_LINK_UP; }, std::chrono::milliseconds(200));
    s->reset();
    // The bouncer is still running here. The local s keeps the sender alive until the end of this
    // round, when it is dropped in the middle of service events.
    senders.clear();
  }
  // The bouncer has to end before Settle, since draining proves nothing while another thread keeps
  // adding events, and TearDown resets the simulator they share.
  stop = true;
  bouncer.Join();
  Settle();
  EXPECT_TRUE(zc::LiveClients(zc::kNas).empty());
  EXPECT_TRUE(zc::LiveClients(zc::kDsd).empty());
}

// ------------------------------------------------------------ handlers

struct ModemRequest {
  // Serves both as the trace label and as the start of the expected "called" log line, so it must
  // match the handler's name exactly.
  const char* handler;
  uint32_t service;
  uint32_t msgId;
  // Builds the message and calls the handler, so that one loop can drive handlers with different
  // argument types.
  std::function<void(ZelMessageSender&)> post;
};

TEST_F(SenderTest, EveryModemHandlerSendsItsRequest) {
  // Both variables live at function scope because the mux entry's lambda captures them by
  // reference and runs only later, in the second loop.
  int muxId = 0;
  std::string muxName;
  // Some rows share a message id: enable and disable both expect 0x62, coverage state and system
  // info both 0x4D. For those only the handler's log line tells the two apart.
  const std::vector<ModemRequest> requests = {
      {"handleEnable", zc::kNas, 0x62, [](ZelMessageSender& s) { s.handleEnable(Make<Enable>()); }},
      {"handleDisable", zc::kNas, 0x62,
       [](ZelMessageSender& s) { s.handleDisable(Make<Disable>()); }},
      {"handleGetSignalStrength", zc::kNas, 0x81,
       [](ZelMessageSender& s) { s.handleGetSignalStrength(Make<GetSignalStrength>()); }},
      {"handleGetCoverageState", zc::kNas, 0x4D,
       [](ZelMessageSender& s) { s.handleGetCoverageState(Make<GetCoverageState>()); }},
      {"handleGetSysInfoReq", zc::kNas, 0x4D,
       [](ZelMessageSender& s) { s.handleGetSysInfoReq(Make<NasGetSysInfoReq>()); }},
      {"handleGetTime", zc::kNas, 0x7E, [](ZelMessageSender& s) { s.handleGetTime(Make<GetTime>()); }},
      {"handleGetE911", zc::kNas, 0x34, [](ZelMessageSender& s) { s.handleGetE911(Make<GetE911>()); }},
      {"handleGetPlmnReq", zc::kNas, 0x8F,
       [](ZelMessageSender& s) { s.handleGetPlmnReq(Make<GetPlmn>()); }},
      {"handleNasIndicationRegister", zc::kNas, 0x03,
       [](ZelMessageSender& s) { s.handleNasIndicationRegister(Make<NasIndicationRegister>()); }},
      {"handleDsdIndicationRegister", zc::kDsd, 0x38,
       [](ZelMessageSender& s) { s.handleDsdIndicationRegister(Make<DsdIndicationRegister>()); }},
      {"handleGetCurrentDdsReq", zc::kDsd, 0x4F,
       [](ZelMessageSender& s) { s.handleGetCurrentDdsReq(Make<GetCurrentDdsReq>()); }},
      {"handleSendNasBindSubReq", zc::kNas, 0x45,
       [](ZelMessageSender& s) {
         s.handleSendNasBindSubReq(brin::base::shared_ptr<NasBindSubReq>(
             new NasBindSubReq(static_cast<nas_subs_type_enum_v01>(0))));
       }},
  };
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender(0);
  for (const ModemRequest& r : requests) {
    SCOPED_TRACE(r.handler);
    // Clears what set-up or the previous row sent, so that exactly one request is left to check.
    zc::ClearJournal();
    embms_test::ScopedLogCapture capture;
    r.post(*s);
    // Read without waiting: the handler sends on the calling thread, so the request is in the
    // journal by the time it returns.
    const auto sends = zc::Requests();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].service, r.service);
    EXPECT_EQ(sends[0].msg_id, r.msgId);
    EXPECT_EQ(CountTexts(capture, std::string(r.handler) + " called", "DEBUG"), 1u);
    EXPECT_TRUE(embms_test::ServiceTexts(capture, "ERROR").empty());
  }

  // The WDS handlers encode and send alike; no WDS client exists, so each
  // send fails with -1 without reaching the library.
  const std::vector<ModemRequest> wds = {
      {"handleWdsIndicationRegister", zc::kWds, 0x03,
       [](ZelMessageSender& s2) { s2.handleWdsIndicationRegister(Make<WdsIndicationRegister>()); }},
      {"handleSendWdsBindSubReq", zc::kWds, 0xAF,
       [](ZelMessageSender& s2) {
         s2.handleSendWdsBindSubReq(brin::base::shared_ptr<WdsBindSubReq>(
             new WdsBindSubReq(static_cast<wds_bind_subscription_enum_v01>(0))));
       }},
      {"handleWdsStartNwInterface", zc::kWds, 0x20,
       [](ZelMessageSender& s2) { s2.handleWdsStartNwInterface(Make<WdsStartNwInterface>()); }},
      {"handleWdsStopNwInterface", zc::kWds, 0x21,
       [](ZelMessageSender& s2) {
         s2.handleWdsStopNwInterface(
             brin::base::shared_ptr<WdsStopNwInterface>(new WdsStopNwInterface(7)));
       }},
      {"handleWdsBindMuxDataPort", zc::kWds, 0xA2,
       [&](ZelMessageSender& s2) {
         s2.handleWdsBindMuxDataPort(brin::base::shared_ptr<WdsBindMuxDataPort>(
             new WdsBindMuxDataPort(muxId, muxName)));
       }},
      {"handleGetSaiListQueryReq", zc::kWds, 0xA0,
       [](ZelMessageSender& s2) { s2.handleGetSaiListQueryReq(Make<GetSaiListQuery>()); }},
  };
  for (const ModemRequest& r : wds) {
    SCOPED_TRACE(r.handler);
    zc::ClearJournal();
    embms_test::ScopedLogCapture capture;
    // Uses the same sender as above, with its link up, so the failure comes from the missing
    // client and not from the state of the link.
    r.post(*s);
    EXPECT_TRUE(zc::Requests().empty());
    EXPECT_EQ(CountTexts(capture, std::string(r.handler) + " called", "DEBUG"), 1u);
    EXPECT_EQ(CountTexts(capture, "Failed to send message over ZEL link. Error Code: -1", "ERROR"),
              1u);
  }
}

TEST_F(SenderTest, RequestsWithoutATransportReportTheLinkDownEachTime) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeSender();
  embms_test::ScopedLogCapture capture;
  // Ten identical requests give ten error lines and ten reports; repeats are neither merged nor
  // held back.
  for (int i = 0; i < 10; ++i) s->handleGetTime(Make<GetTime>());
  EXPECT_EQ(CountTexts(capture, "Unable to send message. ZEL link not created", "ERROR"), 10u);
  // Without a transport the report goes straight to the generator on the callback loop, not by way
  // of the receiver loop.
  EXPECT_EQ(callbackLoopImpl->Statuses(), std::vector<bool>(10, false));
  EXPECT_EQ(callbackLoopImpl->OfKind(Posted::Kind::kGeneratorStatus).size(), 10u);
  EXPECT_TRUE(zc::Requests().empty());

  // Below ERROR nothing is written, and the report is still posted.
  capture.Clear();
  SetLevel(brin::logging::LEVEL_FATAL);
  s->handleEnable(Make<Enable>());
  EXPECT_TRUE(embms_test::ServiceTexts(capture).empty());
  // The ten reports from before plus one for this request: the log level controls only the text,
  // not the report.
  EXPECT_EQ(callbackLoopImpl->Statuses().size(), 11u);
}

TEST_F(SenderTest, FailedSendIsLoggedOnceAndNotRetried) {
  zc::SetServiceUp(zc::kDsd, false);  // the link stays connecting
  brin::base::shared_ptr<ZelMessageSender> s = MakeSender();
  s->handleInitMessageSender(Make<InitMessageSender>());
  embms_test::ScopedLogCapture capture;
  // Enable goes to the other service, not the one held down here, and still fails: nothing is sent
  // until the link as a whole is up.
  s->handleEnable(Make<Enable>());
  EXPECT_EQ(CountTexts(capture, "Failed to send message over ZEL link. Error Code: -1", "ERROR"),
            1u);
  EXPECT_TRUE(zc::Requests().empty());
  // A failed send on an existing transport is only logged. It queues no down report, unlike a
  // request made with no transport at all.
  EXPECT_TRUE(receiverLoopImpl->Statuses().empty());
}

TEST_F(SenderTest, EncodingFailureWithTheLinkUpIsDroppedQuietly) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender();
  // Forced only once the link is up, so that encoding is the one step left to fail. The next SetUp
  // resets the encoder.
  sim::zel_idl::ForceEncodeResult(-1);
  zc::ClearJournal();
  embms_test::ScopedLogCapture capture;
  s->handleGetSignalStrength(Make<GetSignalStrength>());
  EXPECT_TRUE(zc::Requests().empty());
  // The request is dropped before the send step, so the send error line must not appear.
  EXPECT_EQ(CountTexts(capture, "Failed to send message over ZEL link"), 0u);
}

TEST_F(SenderTest, HandlersBelowDebugWriteNoEntryLine) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeUpSender();
  // Lowered after the link is up, so only the handler call runs at this level. TearDown puts DEBUG
  // back for the next test.
  SetLevel(brin::logging::LEVEL_INFO);
  embms_test::ScopedLogCapture capture;
  s->handleGetTime(Make<GetTime>());
  EXPECT_EQ(CountTexts(capture, "handleGetTime called"), 0u);
}

TEST_F(SenderTest, DataCallHandlersNeverReachTheDataCallServiceAfterReset) {
  brin::base::shared_ptr<ZelMessageSender> s = MakeSender();
  s->reset();
  // Removes any instance left by earlier code, so that finding none at the end proves that no
  // handler created one.
  KepService::releaseKepInstance();
  embms_test::ScopedLogCapture capture;
  s->handleActivateTmgi(brin::base::shared_ptr<ActivateTmgi>(
      new ActivateTmgi(0x123456, 1, {1}, {2}, {})));
  s->handleDeactivateTmgi(brin::base::shared_ptr<DeactivateTmgi>(new DeactivateTmgi(0x123456)));
  s->handleActDeactTmgi(brin::base::shared_ptr<ActDeactTmgi>(
      new ActDeactTmgi(0x123456, 1, {1}, {2}, 0x654321, {})));
  s->handleGetActiveTmgi(Make<GetActiveTmgi>());
  s->handleGetAvailableTmgi(Make<GetAvailableTmgi>());
  int codes[64] = {};
  int values[64] = {};
  s->handleContentDescriptionUpdateReq(brin::base::shared_ptr<ContentDescriptionUpdateReq>(
      new ContentDescriptionUpdateReq(0x123456, 0, codes, values)));
  s->handleGetInterestedTmgiListResp(brin::base::shared_ptr<GetInterestedTmgiListResp>(
      new GetInterestedTmgiListResp(std::list<unsigned long long>{1})));
  EXPECT_FALSE(KepService::getExistingKepInstance());
  // One line for each of the seven requests above. The entry line is still written first, as the
  // next check shows for the activate request.
  EXPECT_EQ(CountTexts(capture, "the sender was reset, request dropped", "ERROR"), 7u);
  EXPECT_EQ(CountTexts(capture, "handleActivateTmgi called", "DEBUG"), 1u);
}

// A sender over an injected transport sends through it and resets it.
TEST_F(SenderTest, TransportOnlySender) {
  brin::base::shared_ptr<ZelTransportInterface> t = createZelCciTransport(ZelCciConfigInfo());
  // This sender is given a finished transport and does not wire it up, so the receiver and its
  // loop are registered here, before the connection opens and can report.
  t->registerIncomingZelMessageQueue(receiver, receiverLoop);
  t->initConnection();
  ASSERT_TRUE(WaitUntil([&] { return CciPeer::State(CciPeer::Of(t)) == ZEL_STATE_LINK_UP; }));
  brin::base::shared_ptr<ZelMessageSender> s(new ZelMessageSender(t));
  senders.push_back(s);
  zc::ClearJournal();
  s->handleGetTime(Make<GetTime>());
  EXPECT_EQ(zc::Requests().size(), 1u);
  s->reset();
  // The test still holds the transport, so its state can be read directly: resetting the sender
  // also closes a transport that was handed in from outside.
  EXPECT_EQ(CciPeer::State(CciPeer::Of(t)), ZEL_STATE_IDLE);
}

}  // namespace
}  // namespace tavo
