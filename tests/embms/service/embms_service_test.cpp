// The service core on its own: the request gate over every host operation
// and service state, parameter bounds, registration, the immediate answers on
// the caller's thread, the enable and disable marks, the subscription
// handling, the answer handlers and the teardown.
//
// The generator's calls into EmbmsService are plain member calls made here
// on the test's thread; requests a call builds show as the request classes'
// constructor lines.
#include <atomic>
#include <climits>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embms/service/embms_service.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_test_support.h"
#include "tests/support/test_loop.h"
#include "time_pelt_sim.h"

namespace tavo {

// Members no accessor hands out.
class EmbmsServiceTestPeer {
 public:
  static embms_dsd_bind_subscription_enum boundSubscription(const EmbmsService& s) {
    return s.boundSubscription;
  }
  static void setBoundSubscription(EmbmsService& s, embms_dsd_bind_subscription_enum sub) {
    s.boundSubscription = sub;
  }
  // Copies the member while holding serviceLock, so the value stays whole even if a loop thread is
  // recording a new handle at that moment. The lock is a member of the service, hence the
  // non-const reference.
  static uint64_t packetDataHandle(EmbmsService& s) {
    brin::base::scope_lock guard(s.serviceLock);
    return s.packetDataHandle;
  }
  static bool packetDataHandleValid(EmbmsService& s) {
    brin::base::scope_lock guard(s.serviceLock);
    return s.packetDataHandleValid;
  }
  static const ZelIpConfigInfo& ipConfig(const EmbmsService& s) { return s.ipConfigInfo; }
  static int muxId(const EmbmsService& s) { return s.muxId; }
  // Hands out a shared_ptr copy, which keeps the loop object alive while a test posts work to it.
  // Work posted there runs on the thread the service uses for its own callbacks, which the reset
  // and race tests depend on.
  static brin::base::shared_ptr<brin::base::io_service> callbackLoop(EmbmsService& s) {
    return s.callbackLoop;
  }
};

}  // namespace tavo

namespace {

using embms_test::ScopedLogCapture;
using embms_test::ServiceHarness;
using embms_test::ServiceTexts;
using tavo::EmbmsService;
using Peer = tavo::EmbmsServiceTestPeer;

// Twelve hex digits, so it lies below the 2^48 limit the service enforces. kTmgi + 1 does too, and
// serves as a second valid TMGI in the operation table.
constexpr unsigned long long kTmgi = 0x0000123456789ABCull;

// Request classes whose constructor line a call wrote, in order.
std::vector<std::string> Built(const ScopedLogCapture& logs) {
  std::vector<std::string> built;
  const std::string suffix = " Constructor";
  for (const std::string& text : ServiceTexts(logs, "DEBUG")) {
    // Keeps lines that end in the suffix and have something in front of it. The size test comes
    // first because it also keeps the subtraction in compare from wrapping below zero on a short
    // line. The message header and the cache write constructor lines of the same form but are not
    // requests, so they are dropped by name.
    if (text.size() > suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        text != "ZelMessageHeader Constructor" && text != "EmbmsServiceCache Constructor") {
      // Cuts the 12-character suffix off, so the 18 characters of "Enable Constructor" leave
      // "Enable".
      built.push_back(text.substr(0, text.size() - suffix.size()));
    }
  }
  return built;
}

size_t CountText(const ScopedLogCapture& logs, const std::string& text,
                 const std::string& level = "") {
  size_t n = 0;
  // Compares whole lines, not substrings: a message whose wording changes by one character counts
  // as 0 here. Tests that expect 0 would then still pass, so change the expected texts together
  // with the messages.
  for (const std::string& t : ServiceTexts(logs, level)) n += t == text ? 1 : 0;
  return n;
}

class EmbmsServiceTest : public ::testing::Test {
 protected:
  // The time simulator is reached through free functions, so a fixed time, an injected failure or
  // a list of recorded calls would carry over from one test to the next. Resetting on both sides
  // keeps each test independent of what ran before it.
  void SetUp() override { sim::time_pelt::Reset(); }
  void TearDown() override { sim::time_pelt::Reset(); }
};

// ---------------------------------------------------------------------------
// The request gate

struct Operation {
  const char* name;
  bool test1;  // refused with 2 without a callback
  bool test2;  // refused with 4 outside the ready state
  // Adapts each operation to one signature, so that a single loop can drive them although their
  // parameters and results differ.
  std::function<int(EmbmsService&)> call;
};

// -1: the operation has no result.
std::vector<Operation> Operations() {
  // The arguments here all lie within their bounds, so an unexpected nonzero result points at the
  // gate and not at a parameter check. The getVersion entry turns a wrong version text into 99, a
  // value the gate test never expects. A new host operation needs an entry here to be covered by
  // that test.
  return {
      {"enable", true, true, [](EmbmsService& s) { return s.enable(); }},
      {"disable", true, true, [](EmbmsService& s) { return s.disable(); }},
      {"activateTmgi", true, true,
       [](EmbmsService& s) { return s.activateTmgi(kTmgi, 1, {1}, {2}, {}); }},
      {"deactivateTmgi", true, true, [](EmbmsService& s) { return s.deactivateTmgi(kTmgi); }},
      {"getAvailableTMGIList", true, true,
       [](EmbmsService& s) { return s.getAvailableTMGIList(); }},
      {"getActiveLogPacketIDs", true, false,
       [](EmbmsService& s) { return s.getActiveLogPacketIDs({1}); }},
      {"deliverLogPacket", false, false,
       [](EmbmsService& s) { return s.deliverLogPacket(1, "p"); }},
      {"getSignalStrength", true, true, [](EmbmsService& s) { return s.getSignalStrength(); }},
      {"getTime", true, true, [](EmbmsService& s) { return s.getTime(); }},
      {"getVersion", false, false,
       [](EmbmsService& s) { return s.getVersion() == "00.04.22" ? 0 : 99; }},
      {"getActiveTMGIList", true, true, [](EmbmsService& s) { return s.getActiveTMGIList(); }},
      {"getCoverageState", true, true, [](EmbmsService& s) { return s.getCoverageState(); }},
      {"actDeactTMGI", true, true,
       [](EmbmsService& s) { return s.actDeactTMGI(kTmgi, 1, {}, {}, kTmgi + 1, {}); }},
      {"contentDescription", true, true,
       [](EmbmsService& s) {
         // One pair with non-null arrays is the smallest input that exercises the arrays and still
         // passes the parameter check.
         int codes[1] = {0};
         int values[1] = {1};
         return s.contentDescription(kTmgi, 1, codes, values);
       }},
      {"getE911State", false, true,
       [](EmbmsService& s) {
         // This operation returns nothing, so the entry reports -1 and the gate test skips the
         // result comparison. A refusal still shows, through the logged line and the absence of a
         // request.
         s.getE911State();
         return -1;
       }},
      {"getPLMNListRequest", true, true, [](EmbmsService& s) { return s.getPLMNListRequest(); }},
      {"getInterestedTMGIListResponse", true, true,
       [](EmbmsService& s) { return s.getInterestedTMGIListResponse({kTmgi}); }},
      {"getCurrentRat", true, true, [](EmbmsService& s) { return s.getCurrentRat(); }},
      {"getTuneawayInfoReq", false, false,
       [](EmbmsService& s) { return s.getTuneawayInfoReq(7); }},
  };
}

// Crosses 7 rows with 19 operations, 133 calls in all. Each call is judged by its result, by which
// refusal line it logs and, when refused, by having had no other effect.
TEST_F(EmbmsServiceTest, GateOverEveryOperationAndState) {
  struct Row {
    const char* name;
    bool registered;
    tavo::embms_service_states_enum state;
  };
  // The second row separates the two checks: the state would let the call through, so a refusal
  // there can come from the absent callback alone. The registered rows do the reverse.
  const std::vector<Row> rows = {
      {"constructed", false, tavo::SERVICE_STATE_INIT},
      {"not registered, state ready", false, tavo::SERVICE_STATE_READY},
      {"registered", true, tavo::SERVICE_STATE_CALLBACK_REGISTERED},
      {"link established", true, tavo::SERVICE_STATE_LINK_ESTABLISHED},
      {"binding", true, tavo::SERVICE_STATE_BINDING_SUBS},
      {"connection down", true, tavo::SERVICE_STATE_CONNECTION_DOWN},
      {"ready", true, tavo::SERVICE_STATE_READY},
  };
  for (const Row& row : rows) {
    // One harness serves a whole row, so marks set by an earlier operation are still there for
    // later ones: enable leaves its pending mark before disable runs. That is harmless here
    // because both return 0 whatever the marks are.
    ServiceHarness h;
    if (row.registered) {
      ASSERT_EQ(h.RegisterWithTransport(), 0);
    }
    // Sets the state directly, without going through link-up and binding. That is also how the
    // unregistered service gets to the ready state.
    h.service->setState(row.state);
    for (const Operation& op : Operations()) {
      SCOPED_TRACE(std::string(row.name) + ": " + op.name);
      const bool ready = row.state == tavo::SERVICE_STATE_READY;
      int expected = 0;
      // The order mirrors the gate: the callback is tested first. For example, enable on a freshly
      // constructed service fails both tests but gives EMBMS_RESULT_NOT_REGISTERED. getE911State
      // skips the callback test, so on the same service it is refused for the state.
      if (op.test1 && !row.registered) {
        expected = tavo::EMBMS_RESULT_NOT_REGISTERED;
      } else if (op.test2 && !ready) {
        expected = tavo::EMBMS_RESULT_NOT_READY;
      }
      // A new capture for each operation, so that the line counts below belong to this one call.
      ScopedLogCapture logs;
      h.callback().Clear();
      const int result = op.call(*h.service);
      if (result != -1) {
        EXPECT_EQ(result, expected);
      }
      const size_t notRegistered = CountText(logs, "callback is not registered", "ERROR");
      const size_t notReady = CountText(logs, "Transport is not ready", "ERROR");
      // True in exactly the cases where expected became EMBMS_RESULT_NOT_READY. The last term
      // removes calls the callback test has already refused, since one call logs one refusal line
      // and not both.
      const bool refusedNotReady = op.test2 && !ready && !(op.test1 && !row.registered);
      EXPECT_EQ(notRegistered, expected == tavo::EMBMS_RESULT_NOT_REGISTERED ? 1u : 0u);
      EXPECT_EQ(notReady, refusedNotReady ? 1u : 0u);
      // A refused call must leave no trace: no request object is built and the host hears nothing.
      // Accepted calls are not checked here, because what they build or answer differs from one
      // operation to the next.
      if (expected != 0 || refusedNotReady) {
        EXPECT_TRUE(Built(logs).empty());
        EXPECT_TRUE(h.callback().Calls().empty());
      }
    }
    // None of the operations may move the service to another state; changes of state come from the
    // link and binding handlers.
    EXPECT_EQ(h.service->getState(), row.state);
  }
}

// ---------------------------------------------------------------------------
// Parameter bounds

TEST_F(EmbmsServiceTest, TmgiPriorityAndEarfcnBounds) {
  // The largest accepted value is 281474976710655. One more gives the 281474976710656 that the
  // expected error lines contain.
  const unsigned long long maxTmgi = (1ull << 48) - 1;
  struct Case {
    const char* name;
    unsigned long long tmgi;
    int priority;
    std::list<uint32_t> sais;
    std::list<uint32_t> earfcns;
    int result;
    const char* line;  // the ERROR line, or null
  };
  // The checks run in the order TMGI, priority, EARFCN, and the first failure ends them, so the
  // rows with several bad values expect one line. Priorities 0 to 5 and EARFCNs up to 0x3FFFF
  // (262143) pass. In the list 5, 0x40000, 0x3FFFF, 0x50000 the first bad entry is named, 262144,
  // and the later 0x50000 is not reached. SAIs of any size are accepted.
  const std::vector<Case> cases = {
      {"largest TMGI", maxTmgi, 0, {}, {}, 0, nullptr},
      {"TMGI 2^48", maxTmgi + 1, 0, {}, {}, 3, "TMGI value is invalid281474976710656"},
      {"priority 0", kTmgi, 0, {}, {}, 0, nullptr},
      {"priority 5", kTmgi, 5, {}, {}, 0, nullptr},
      {"priority 6", kTmgi, 6, {}, {}, 3, "preemptionPriority value is invalid: 6"},
      {"priority -1", kTmgi, -1, {}, {}, 3, "preemptionPriority value is invalid: -1"},
      {"priority INT_MIN", kTmgi, INT_MIN, {}, {}, 3,
       "preemptionPriority value is invalid: -2147483648"},
      {"EARFCN 0x3FFFF", kTmgi, 1, {}, {0x3FFFF}, 0, nullptr},
      {"EARFCN 0x40000", kTmgi, 1, {}, {5, 0x40000, 0x3FFFF, 0x50000}, 3,
       "EARFCN value is invalid262144"},
      {"SAI 0x40000 is not checked", kTmgi, 1, {0x40000, 0xFFFFFFFF}, {0x3FFFF}, 0, nullptr},
      {"TMGI first, then priority", maxTmgi + 1, 9, {}, {0x40000}, 3,
       "TMGI value is invalid281474976710656"},
      {"priority before EARFCN", kTmgi, 9, {}, {0x40000}, 3,
       "preemptionPriority value is invalid: 9"},
  };
  ServiceHarness h;
  h.MakeReady();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pass 0 uses activateTmgi, pass 1 actDeactTMGI with a valid deactivation TMGI, so both must
    // apply the same bounds to the activation parameters.
    for (int op = 0; op < 2; ++op) {
      ScopedLogCapture logs;
      const int result = op == 0
                             ? h.service->activateTmgi(c.tmgi, c.priority, c.sais, c.earfcns, {})
                             : h.service->actDeactTMGI(c.tmgi, c.priority, c.sais, c.earfcns,
                                                       kTmgi, {});
      EXPECT_EQ(result, c.result);
      const std::vector<std::string> errors = ServiceTexts(logs, "ERROR");
      if (c.line == nullptr) {
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(Built(logs),
                  (std::vector<std::string>{op == 0 ? "ActivateTmgi" : "ActDeactTmgi"}));
      } else {
        // rfind with position 0 is a starts-with test. The two operations differ in the TMGI
        // message alone: actDeactTMGI puts "ACT " in front to tell its two TMGIs apart, while the
        // priority and EARFCN lines are the same in both.
        const std::string expected = (op == 1 && std::string(c.line).rfind("TMGI", 0) == 0)
                                         ? std::string("ACT ") + c.line
                                         : std::string(c.line);
        // Comparing the whole list also proves that no second error line followed the first.
        EXPECT_EQ(errors, (std::vector<std::string>{expected}));
        EXPECT_TRUE(Built(logs).empty());
      }
    }
  }
}

TEST_F(EmbmsServiceTest, DeactivationTmgiChecks) {
  const unsigned long long tooBig = 1ull << 48;
  ServiceHarness h;
  h.MakeReady();
  {
    ScopedLogCapture logs;
    EXPECT_EQ(h.service->deactivateTmgi(tooBig), tavo::EMBMS_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(ServiceTexts(logs, "ERROR"),
              (std::vector<std::string>{"TMGI value is invalid281474976710656"}));
    // The boundary from the other side: 2^48 - 1 is accepted.
    EXPECT_EQ(h.service->deactivateTmgi(tooBig - 1), tavo::EMBMS_RESULT_SUCCESS);
  }
  {
    // actDeactTMGI checks the deactivation TMGI last, and only that one here.
    ScopedLogCapture logs;
    EXPECT_EQ(h.service->actDeactTMGI(kTmgi, 0, {}, {}, ~0ull, {}),
              tavo::EMBMS_RESULT_INVALID_PARAMETER);
    // The rejected value is printed as an unsigned number, so all 64 bits set show as
    // 18446744073709551615 and not as -1.
    EXPECT_EQ(ServiceTexts(logs, "ERROR"),
              (std::vector<std::string>{"DEACT TMGI value is invalid18446744073709551615"}));
    EXPECT_TRUE(Built(logs).empty());
    // Both TMGIs invalid: only the activation TMGI is reported.
    EXPECT_EQ(h.service->actDeactTMGI(tooBig, 0, {}, {}, tooBig, {}),
              tavo::EMBMS_RESULT_INVALID_PARAMETER);
    // The capture still holds the DEACT line of the previous call, so the newest line is read. Had
    // this call gone on to report the deactivation TMGI as well, that line would be the last one
    // and the comparison would fail.
    EXPECT_EQ(ServiceTexts(logs, "ERROR").back(), "ACT TMGI value is invalid281474976710656");
    // The same TMGI both ways is accepted.
    EXPECT_EQ(h.service->actDeactTMGI(kTmgi, 0, {}, {}, kTmgi, {}), tavo::EMBMS_RESULT_SUCCESS);
  }
}

TEST_F(EmbmsServiceTest, ContentDescriptionBounds) {
  // One element more than the limit of 64, so that the call with 65 pairs passes a count that its
  // arrays really hold.
  int codes[65];
  int values[65];
  for (int i = 0; i < 65; ++i) {
    codes[i] = i;
    values[i] = 100 + i;
  }
  struct Case {
    const char* name;
    int count;
    int* codes;
    int* values;
    int result;
  };
  // Accepted counts run from 0 to 64. Null arrays are allowed with a count of 0, where there is
  // nothing to read, and with a count of 1 either array being null is enough for a refusal.
  const std::vector<Case> cases = {
      {"none, null arrays", 0, nullptr, nullptr, 0},
      {"64 pairs", 64, codes, values, 0},
      {"TMGI bits are not checked", 1, codes, values, 0},
      {"65 pairs", 65, codes, values, 3},
      {"negative count", -1, codes, values, 3},
      {"null type codes", 1, nullptr, values, 3},
      {"null values", 1, codes, nullptr, 3},
  };
  ServiceHarness h;
  h.MakeReady();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture logs;
    // Each case passes a TMGI with all 64 bits set. activateTmgi would reject it, so the accepted
    // rows show that this operation does not check its TMGI.
    EXPECT_EQ(h.service->contentDescription(~0ull, c.count, c.codes, c.values), c.result);
    size_t refusals = 0;
    for (const std::string& line : ServiceTexts(logs, "ERROR")) {
      // Matches the start of the line, so the test does not depend on any text that may follow it.
      refusals += line.rfind("contentDescription: invalid parameters", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(refusals, c.result == 0 ? 0u : 1u);
    // An accepted call with no pairs still builds its request, so the first row expects 1 and not
    // 0.
    EXPECT_EQ(Built(logs).size(), c.result == 0 ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------
// Registration

TEST_F(EmbmsServiceTest, RegistrationRefusesEmptyAndSecondCallbacks) {
  ServiceHarness h;
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> empty;
  {
    ScopedLogCapture logs;
    EXPECT_EQ(h.service->registerCallback(empty), tavo::EMBMS_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(ServiceTexts(logs, "ERROR"),
              (std::vector<std::string>{"registerCallback: callback is NULL"}));
  }
  // The refused call must leave the service as constructed, because the registration that follows
  // has to succeed on this same object.
  EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_INIT);
  ASSERT_EQ(h.RegisterWithTransport(), 0);
  EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_CALLBACK_REGISTERED);

  embms_test::RecordingCallback* second = new embms_test::RecordingCallback();
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> secondHandle(second);
  {
    ScopedLogCapture logs;
    EXPECT_EQ(h.service->registerCallback(secondHandle), tavo::EMBMS_RESULT_FAILURE);
    EXPECT_EQ(h.service->registerCallback_unit_test_only(secondHandle, h.transportHandle()),
              tavo::EMBMS_RESULT_FAILURE);
    // An empty callback is rejected before the service looks at whether one is registered. This
    // call therefore gives the parameter error even now and adds no "already registered" line,
    // which is why the count below is 2 after three calls.
    EXPECT_EQ(h.service->registerCallback(empty), tavo::EMBMS_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(CountText(logs,
                        "registerCallback: callback is already registered - ignoring this"),
              2u);
  }
  EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_CALLBACK_REGISTERED);
  // Answers still go to the first callback.
  EXPECT_EQ(h.service->getActiveLogPacketIDs({}), 0);
  EXPECT_EQ(h.callback().Count("activeLogPacketIDsResponse"), 1u);
  EXPECT_EQ(second->Count("activeLogPacketIDsResponse"), 0u);

  h.service->reset();
  // Reset does not free the place for another callback. A host that wants to register again needs
  // a new service object.
  EXPECT_EQ(h.service->registerCallback(secondHandle), tavo::EMBMS_RESULT_FAILURE);
  EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_CALLBACK_REGISTERED);
}

TEST_F(EmbmsServiceTest, OneRegistrationWinsWhenHostThreadsRace) {
  ServiceHarness h;
  std::atomic<int> wins{0};
  std::atomic<int> refusals{0};
  {
    // The vector ends with this block and its threads are joined there, so both counters are final
    // when they are read.
    std::vector<embms_test::JoiningThread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(
            new embms_test::RecordingCallback());
        // Each thread brings its own callback object, so the refusals cannot come from registering
        // the same one twice. Any nonzero result counts as a refusal; with four threads, one win
        // must leave three.
        const int r = h.service->registerCallback_unit_test_only(cb, h.transportHandle());
        (r == 0 ? wins : refusals).fetch_add(1);
      });
    }
  }
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(refusals.load(), 3);
}

TEST_F(EmbmsServiceTest, IpConfigurationFieldsAreReplaced) {
  tavo::EmbmsServiceConfigInfo config{3, "eth9"};
  // Each field gets a value of its own, so that a replaced or swapped one is easy to tell. Five
  // come out changed: thirdNumber 3 becomes 4096, fifthNumber 5 becomes 10, sixthNumber 6 becomes
  // 3, seventhNumber 7 becomes 4096, and secondText becomes "localhost". The other six keep what
  // the caller gave.
  tavo::ZelIpConfigInfo ip{"first", 1, 2, 3, 4, 5, 6, 7, "second", 8, 9};
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle =
      tavo::createEmbmsService(config, ip);
  EmbmsService* service = static_cast<EmbmsService*>(handle.get());
  const tavo::ZelIpConfigInfo& copy = Peer::ipConfig(*service);
  EXPECT_EQ(copy.firstText, "first");
  EXPECT_EQ(copy.firstNumber, 1u);
  EXPECT_EQ(copy.secondNumber, 2u);
  EXPECT_EQ(copy.thirdNumber, 4096u);
  EXPECT_EQ(copy.fourthNumber, 4u);
  EXPECT_EQ(copy.fifthNumber, 10u);
  EXPECT_EQ(copy.sixthNumber, 3u);
  EXPECT_EQ(copy.seventhNumber, 4096u);
  EXPECT_EQ(copy.secondText, "localhost");
  EXPECT_EQ(copy.eighthNumber, 8u);
  EXPECT_EQ(copy.lastValue, 9u);
  EXPECT_EQ(service->getState(), tavo::SERVICE_STATE_INIT);
  EXPECT_EQ(Peer::boundSubscription(*service), tavo::EMBMS_SUBS_NONE);
  // -1 means no link id has been chosen yet. sendBindMuxDataPort starts at 5 from this value.
  EXPECT_EQ(Peer::muxId(*service), -1);
  EXPECT_FALSE(service->isEmbmsEnablePending());
  EXPECT_FALSE(service->isEmbmsDisablePending());
  EXPECT_FALSE(service->isClientInEmbmsEnabledState());
  // Reset must also cope with a service on which no callback was ever registered.
  service->reset();
}

// ---------------------------------------------------------------------------
// Immediate answers

TEST_F(EmbmsServiceTest, TimeComesFromTheTimeServiceAndTheCachedSib16Fields) {
  ServiceHarness h;
  EXPECT_EQ(h.service->getTime(), tavo::EMBMS_RESULT_NOT_REGISTERED);
  // The refusal comes before the time service is asked, so no call has been recorded.
  EXPECT_TRUE(sim::time_pelt::Calls().empty());
  h.MakeReady();
  sim::time_pelt::SetFixedTimeMs(1700000000500ull);

  EXPECT_EQ(h.service->getTime(), 0);
  // A failed answer is not stored.
  h.service->handleTimeResponse(tavo::EMBMS_RESPONSE_FAILURE, 1, true, true, 1, 1);
  EXPECT_EQ(h.service->getTime(), 0);
  // The 99 reaches no answer: the host gets the time from the time service, and the cache adds
  // just the four trailing fields, here 1, 1, -2 and -7200.
  h.service->handleTimeResponse(tavo::EMBMS_RESPONSE_SUCCESS, 99, true, true, -2, -7200);
  EXPECT_EQ(h.service->getTime(), 0);
  // Time information without valid time-zone fields is still stored.
  h.service->handleTimeResponse(tavo::EMBMS_RESPONSE_SUCCESS, 99, false, false, 0, 60);
  EXPECT_EQ(h.service->getTime(), 0);
  // When the time service fails, getTime still returns 0, because its result says that the request
  // was accepted. The failure reaches the host as code 1 in the answer. The two injected failures
  // differ in the time that goes with it: 0 for the first, the fixed time for the second.
  sim::time_pelt::FailCalls(-1, 1, false);
  EXPECT_EQ(h.service->getTime(), 0);
  sim::time_pelt::FailCalls(-1, 1, true);
  EXPECT_EQ(h.service->getTime(), 0);

  // One entry for each getTime call after registration. The second still has zeros because the
  // failed answer before it was dropped. The fourth shows 0,0,0,60: the fields are stored although
  // both flags are false. The last two keep that 60, since a failing time service does not touch
  // the cached fields.
  EXPECT_EQ(h.callback().Texts(), (std::vector<std::string>{
                                      "timeResponse(0,1700000000500,0,0,0,0)",
                                      "timeResponse(0,1700000000500,0,0,0,0)",
                                      "timeResponse(0,1700000000500,1,1,-2,-7200)",
                                      "timeResponse(0,1700000000500,0,0,0,60)",
                                      "timeResponse(1,0,0,0,0,60)",
                                      "timeResponse(1,1700000000500,0,0,0,60)",
                                  }));
  // The answers are delivered inside getTime, on the host's own thread and not on the "CALLBACK"
  // loop. A host must be ready to be called back before its request returns.
  for (const embms_test::HostCall& call : h.callback().Calls()) {
    EXPECT_EQ(call.thread, std::this_thread::get_id());
  }
  for (const sim::time_pelt::CallRecord& call : sim::time_pelt::Calls()) {
    EXPECT_EQ(call.base, 12u);
    EXPECT_FALSE(call.value_null);
    EXPECT_EQ(call.unit, 1u);
    EXPECT_EQ(call.operation, 1u);
  }
}

TEST_F(EmbmsServiceTest, EmergencyStateIsAnsweredFromTheCacheOnceKnown) {
  ServiceHarness h;
  {
    // Not ready: nothing answered, nothing asked.
    ScopedLogCapture logs;
    h.service->getE911State();
    EXPECT_EQ(CountText(logs, "Transport is not ready", "ERROR"), 1u);
  }
  // An indication before registration fills the cache and tells nobody.
  h.service->handleE911Ind(true);
  EXPECT_TRUE(h.callback().Calls().empty());
  h.MakeReady();
  {
    ScopedLogCapture logs;
    h.service->getE911State();
    // The value from the early indication is enough: the service answers from the cache and sends
    // the modem nothing.
    EXPECT_TRUE(Built(logs).empty());
    EXPECT_EQ(h.callback().Texts(), (std::vector<std::string>{"e911StateNotification(1)"}));
    EXPECT_EQ(h.callback().Calls()[0].thread, std::this_thread::get_id());
  }
}

TEST_F(EmbmsServiceTest, EmergencyStateAsksTheModemUntilOneIsKnown) {
  ServiceHarness h;
  h.MakeReady();
  {
    ScopedLogCapture logs;
    h.service->getE911State();
    h.service->getE911State();
    // The first request is not remembered as outstanding, so asking twice before an answer arrives
    // builds two requests.
    EXPECT_EQ(Built(logs), (std::vector<std::string>{"GetE911", "GetE911"}));
  }
  EXPECT_TRUE(h.callback().Calls().empty());
  // The answer and a repeated indication each reach the host.
  h.service->handleE911Response(false);
  h.service->handleE911Ind(false);
  h.service->handleE911Ind(true);
  {
    ScopedLogCapture logs;
    h.service->getE911State();
    EXPECT_TRUE(Built(logs).empty());
  }
  // In order: the modem's answer, the repeated indication with the same value, the changed
  // indication, and getE911State answered from the cache with the latest value, 1. Repeats are
  // passed on and not filtered out.
  EXPECT_EQ(h.callback().Texts(),
            (std::vector<std::string>{"e911StateNotification(0)", "e911StateNotification(0)",
                                      "e911StateNotification(1)", "e911StateNotification(1)"}));
}

// ---------------------------------------------------------------------------
// Enable and disable

TEST_F(EmbmsServiceTest, EnableAndDisableFollowTheMarks) {
  // The three outcomes a call can have: it builds a request, it does nothing beyond logging, or it
  // answers the host at once without the modem. Each call returns 0 in all three, so the result
  // alone does not tell them apart.
  enum Effect { kStarts, kNothing, kAnswers };
  struct Row {
    const char* name;
    bool enablePending;
    bool disablePending;
    bool enabled;
    Effect enable;
    const char* enableLine;
    Effect disable;
    const char* disableLine;
  };
  const char* kInProgress = "Enable is already in progress.. !!!";
  const char* kAlready = "embms is already enabled !!! Sending Response.";
  const char* kNoNeed = "embms is not in enabled state. No need to disable.";
  const char* kGoingOn = "embms disable is already going on";
  // enable depends on enablePending and enabled; disablePending makes no difference to it, so it
  // starts in the last row although a disable is under way. disable first needs enabled or
  // enablePending to be set and then looks at disablePending. That is why the last row logs
  // kNoNeed and not kGoingOn.
  const std::vector<Row> rows = {
      {"idle", false, false, false, kStarts, nullptr, kNothing, kNoNeed},
      {"enabling", true, false, false, kNothing, kInProgress, kStarts, nullptr},
      {"enabled", false, false, true, kAnswers, kAlready, kStarts, nullptr},
      {"disabling", false, true, true, kAnswers, kAlready, kNothing, kGoingOn},
      {"enabling and disabling", true, true, false, kNothing, kInProgress, kNothing, kGoingOn},
      {"disabling after a subscription change", false, true, false, kStarts, nullptr, kNothing,
       kNoNeed},
  };
  ServiceHarness h;
  h.MakeReady();
  // These values must come back in the answer that enable gives when eMBMS is already enabled,
  // "enableResponse(0,embms7,3)".
  h.service->setEnableResponseParams("embms7", 3);
  // Runs before each of the two calls and not once per row: a successful enable sets the pending
  // mark, and disable would then be tested from a different row of the table.
  auto setMarks = [&](const Row& row) {
    h.service->setEmbmsEnablePending(row.enablePending);
    h.service->setEmbmsDisablePending(row.disablePending);
    h.service->setEmbmsEnabled(row.enabled);
    h.callback().Clear();
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setMarks(row);
    {
      ScopedLogCapture logs;
      EXPECT_EQ(h.service->enable(), 0);
      const std::vector<std::string> errors = ServiceTexts(logs, "ERROR");
      EXPECT_EQ(errors, row.enableLine ? std::vector<std::string>{row.enableLine}
                                       : std::vector<std::string>{});
      EXPECT_EQ(Built(logs), row.enable == kStarts ? std::vector<std::string>{"Enable"}
                                                   : std::vector<std::string>{});
      // Starting an enable sets the pending mark before the call returns, so a second enable from
      // the host is stopped by it.
      EXPECT_EQ(h.service->isEmbmsEnablePending(), row.enablePending || row.enable == kStarts);
      if (row.enable == kAnswers) {
        ASSERT_EQ(h.callback().Texts(),
                  (std::vector<std::string>{"enableResponse(0,embms7,3)"}));
        EXPECT_EQ(h.callback().Calls()[0].thread, std::this_thread::get_id());
      } else {
        EXPECT_TRUE(h.callback().Calls().empty());
      }
      // enable does not set the enabled mark itself; a request that has been sent is not yet an
      // answer.
      EXPECT_EQ(h.service->isClientInEmbmsEnabledState(), row.enabled);
      EXPECT_EQ(h.service->isEmbmsDisablePending(), row.disablePending);
    }
    setMarks(row);
    {
      ScopedLogCapture logs;
      EXPECT_EQ(h.service->disable(), 0);
      const std::vector<std::string> errors = ServiceTexts(logs, "ERROR");
      EXPECT_EQ(errors, row.disableLine ? std::vector<std::string>{row.disableLine}
                                        : std::vector<std::string>{});
      EXPECT_EQ(Built(logs), row.disable == kStarts ? std::vector<std::string>{"Disable"}
                                                    : std::vector<std::string>{});
      // No packet-data handle is recorded in this test, so each disable that starts takes the
      // direct path to the modem.
      EXPECT_EQ(CountText(logs,
                          "disable: Invoking NAS Disable Embms directly since interface handle "
                          "is invalid.",
                          "DEBUG"),
                row.disable == kStarts ? 1u : 0u);
      EXPECT_EQ(h.service->isEmbmsDisablePending(),
                row.disablePending || row.disable == kStarts);
      EXPECT_EQ(h.service->isEmbmsEnablePending(), row.enablePending);
      // The host gets no answer from within disable, not even when there is nothing to disable.
      // This differs from enable, which answers at once when already enabled.
      EXPECT_TRUE(h.callback().Calls().empty());
    }
  }
}

// ---------------------------------------------------------------------------
// Link establishment, subscription binding and connection loss

TEST_F(EmbmsServiceTest, SubscriptionReportsWaitOrBind) {
  using tavo::embms_dds_switch_type_enum;
  using tavo::embms_dsd_bind_subscription_enum;
  struct Row {
    const char* name;
    tavo::embms_service_states_enum state;
    embms_dsd_bind_subscription_enum bound;
    bool enabled;
    embms_dsd_bind_subscription_enum sub;
    embms_dds_switch_type_enum switchType;
    // Expected:
    tavo::embms_service_states_enum stateAfter;
    std::vector<std::string> host;
    std::vector<std::string> built;
    embms_dsd_bind_subscription_enum boundAfter;
    bool enabledAfter;
    bool disablePendingAfter;
  };
  // The order counts, because the lists are compared whole. When the service waits, the service
  // status comes before the radio state; when it binds, the radio state comes first.
  const std::vector<std::string> kWait = {"serviceStatusNotification(3)",
                                          "radioStateNotification(1)"};
  const std::vector<std::string> kBind = {"radioStateNotification(1)",
                                          "serviceStatusNotification(4)"};
  // A report leads to binding when the switch is permanent and names a subscription other than the
  // bound one; otherwise the service falls back to LINK_ESTABLISHED and leaves binding and enabled
  // mark alone. Binding records the new subscription at once, before the modem confirms it, and
  // clears the enabled mark. The row that was ready and enabled also sends a Disable ahead of the
  // bind request, while the row fresh from a link-up just drops the mark.
  const std::vector<Row> rows = {
      {"temporary switch while ready", tavo::SERVICE_STATE_READY, tavo::EMBMS_SUBS_PRIMARY, true,
       tavo::EMBMS_SUBS_SECONDARY, tavo::EMBMS_DDS_SWITCH_TEMPORARY, tavo::SERVICE_STATE_LINK_ESTABLISHED,
       kWait, {}, tavo::EMBMS_SUBS_PRIMARY, true, false},
      {"unknown switch type", tavo::SERVICE_STATE_READY, tavo::EMBMS_SUBS_PRIMARY, false,
       tavo::EMBMS_SUBS_TERTIARY, tavo::EMBMS_DDS_SWITCH_UNKNOWN, tavo::SERVICE_STATE_LINK_ESTABLISHED,
       kWait, {}, tavo::EMBMS_SUBS_PRIMARY, false, false},
      {"permanent switch to the bound subscription", tavo::SERVICE_STATE_BINDING_SUBS,
       tavo::EMBMS_SUBS_PRIMARY, false, tavo::EMBMS_SUBS_PRIMARY, tavo::EMBMS_DDS_SWITCH_PERMANENT,
       tavo::SERVICE_STATE_LINK_ESTABLISHED, kWait, {}, tavo::EMBMS_SUBS_PRIMARY, false, false},
      {"change while ready and enabled", tavo::SERVICE_STATE_READY, tavo::EMBMS_SUBS_PRIMARY,
       true, tavo::EMBMS_SUBS_SECONDARY, tavo::EMBMS_DDS_SWITCH_PERMANENT,
       tavo::SERVICE_STATE_BINDING_SUBS, kBind, {"Disable", "NasBindSubReq"},
       tavo::EMBMS_SUBS_SECONDARY, false, true},
      {"first report after a link-up, still marked enabled", tavo::SERVICE_STATE_LINK_ESTABLISHED,
       tavo::EMBMS_SUBS_NONE, true, tavo::EMBMS_SUBS_TERTIARY, tavo::EMBMS_DDS_SWITCH_PERMANENT,
       tavo::SERVICE_STATE_BINDING_SUBS, kBind, {"NasBindSubReq"}, tavo::EMBMS_SUBS_TERTIARY,
       false, false},
      {"no subscription reported", tavo::SERVICE_STATE_LINK_ESTABLISHED, tavo::EMBMS_SUBS_NONE,
       false, tavo::EMBMS_SUBS_NOT_REPORTED, tavo::EMBMS_DDS_SWITCH_PERMANENT,
       tavo::SERVICE_STATE_BINDING_SUBS, kBind, {"NasBindSubReq"}, tavo::EMBMS_SUBS_NOT_REPORTED,
       false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceHarness h;
    ASSERT_EQ(h.RegisterWithTransport(), 0);
    h.service->setState(row.state);
    Peer::setBoundSubscription(*h.service, row.bound);
    h.service->setEmbmsEnabled(row.enabled);
    // Started after the registration, so the list of built requests holds what the report itself
    // caused.
    ScopedLogCapture logs;
    h.service->handleCurrentSubsInd(row.sub, row.switchType);
    EXPECT_EQ(h.service->getState(), row.stateAfter);
    // The callback is not cleared beforehand, so this also shows that registering and setting
    // state and marks send the host nothing.
    EXPECT_EQ(h.callback().Texts(), row.host);
    EXPECT_EQ(Built(logs), row.built);
    EXPECT_EQ(Peer::boundSubscription(*h.service), row.boundAfter);
    EXPECT_EQ(h.service->isClientInEmbmsEnabledState(), row.enabledAfter);
    EXPECT_EQ(h.service->isEmbmsDisablePending(), row.disablePendingAfter);
    h.service->setEmbmsEnabled(false);  // no disable and wait in the teardown
  }
}

TEST_F(EmbmsServiceTest, BindingCompletesOnlyWhileBinding) {
  for (tavo::embms_service_states_enum state :
       {tavo::SERVICE_STATE_CALLBACK_REGISTERED, tavo::SERVICE_STATE_LINK_ESTABLISHED,
        tavo::SERVICE_STATE_BINDING_SUBS, tavo::SERVICE_STATE_READY,
        tavo::SERVICE_STATE_CONNECTION_DOWN}) {
    SCOPED_TRACE(state);
    ServiceHarness h;
    ASSERT_EQ(h.RegisterWithTransport(), 0);
    h.service->setState(state);
    ScopedLogCapture logs;
    h.service->handleAllSubsBindingComleted();
    // A completion that arrives in any other state is ignored. A late one, arriving after the
    // connection went down, must not make the service ready again.
    if (state == tavo::SERVICE_STATE_BINDING_SUBS) {
      EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_READY);
      EXPECT_EQ(h.callback().Texts(), (std::vector<std::string>{"serviceStatusNotification(5)",
                                                                "radioStateNotification(0)"}));
      // Completing the binding asks for the time without any request from the host.
      EXPECT_EQ(Built(logs), (std::vector<std::string>{"GetTime"}));
    } else {
      EXPECT_EQ(h.service->getState(), state);
      EXPECT_TRUE(h.callback().Calls().empty());
      EXPECT_TRUE(Built(logs).empty());
    }
    // connectionUp makes the service ready from any state, silently.
    h.callback().Clear();
    // A second capture, because the first may still hold the GetTime line from the completion
    // above.
    ScopedLogCapture upLogs;
    h.service->connectionUp();
    EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_READY);
    EXPECT_TRUE(h.callback().Calls().empty());
    EXPECT_TRUE(Built(upLogs).empty());
  }
}

TEST_F(EmbmsServiceTest, ConnectionDownClearsTheLinkState) {
  ServiceHarness h;
  h.MakeReady();
  // Has bits in both 32-bit halves (4294967298), so a reset that cleared just one half would show.
  h.service->setPacketDataInterfaceHandle((1ul << 32) + 2, true);
  h.service->setEmbmsEnablePending(true);
  h.service->setEmbmsDisablePending(true);
  h.service->setEmbmsEnabled(true);
  h.service->setEnableResponseParams("embms3", 1);
  Peer::setBoundSubscription(*h.service, tavo::EMBMS_SUBS_SECONDARY);
  h.service->connectionDown();
  EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_CONNECTION_DOWN);
  EXPECT_EQ(Peer::packetDataHandle(*h.service), 0u);
  EXPECT_FALSE(Peer::packetDataHandleValid(*h.service));
  EXPECT_FALSE(h.service->isEmbmsEnablePending());
  EXPECT_FALSE(h.service->isEmbmsDisablePending());
  // The enabled mark is the one that survives the loss. It is cleared by the next subscription
  // report that leads to a binding, as shown below.
  EXPECT_TRUE(h.service->isClientInEmbmsEnabledState());
  EXPECT_EQ(Peer::boundSubscription(*h.service), tavo::EMBMS_SUBS_NONE);
  EXPECT_TRUE(h.callback().Calls().empty());

  // After the link returns, the first report binds anew and clears the mark
  // without a disable; enable then starts from idle.
  h.service->setState(tavo::SERVICE_STATE_LINK_ESTABLISHED);
  // Names the same subscription as before the loss. It binds all the same because connectionDown
  // set the bound one back to EMBMS_SUBS_NONE; without that, the report would count as already
  // bound and the service would stay waiting.
  h.service->handleCurrentSubsInd(tavo::EMBMS_SUBS_SECONDARY, tavo::EMBMS_DDS_SWITCH_PERMANENT);
  EXPECT_FALSE(h.service->isClientInEmbmsEnabledState());
  h.service->handleAllSubsBindingComleted();
  ScopedLogCapture logs;
  EXPECT_EQ(h.service->enable(), 0);
  // Were the enabled mark still set, enable would answer "already enabled" on its own and build no
  // request, although the modem had been told nothing since the link returned.
  EXPECT_EQ(Built(logs), (std::vector<std::string>{"Enable"}));
}

TEST_F(EmbmsServiceTest, SetupFailuresLogAndChangeNothing) {
  ServiceHarness h;
  h.MakeReady();
  ScopedLogCapture logs;
  h.service->connectionSetupFailure();
  h.service->embmsInterfaceError();
  EXPECT_EQ(ServiceTexts(logs, "ERROR"),
            (std::vector<std::string>{
                "connectionSetupFailure: Connection initialization has Failed. Resetting the "
                "connection.",
                "embmsInterfaceError: Received an interface error notification. Resetting the "
                "connection."}));
  // Neither call moves the state or tells the host; what they do to the connection is tested on
  // the recording transport.
  EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_READY);
  EXPECT_TRUE(h.callback().Calls().empty());
}

// ---------------------------------------------------------------------------
// SIB answers

TEST_F(EmbmsServiceTest, SibSegmentsBecomeOnePlmnNotificationPerCompleteIndication) {
  const std::string sib =
      "plmn_IdentityList[0] mcc[0] = 3 mcc[1] = 1 mcc[2] = 0 mnc[0] = 2 mnc[1] = 6 "
      "plmn_IdentityList[1] mcc[0] = 2 mcc[1] = 4 mcc[2] = 6 mnc[0] = 0 mnc[1] = 8 mnc[2] = 1";
  // The text has 162 characters and is cut into 30, 40 and 92. Both cuts fall inside a field: the
  // first just before the value of mcc[0], the second within "mnc[1]". The segments can therefore
  // be read correctly after joining, not one by one.
  const std::string a = sib.substr(0, 30);
  const std::string b = sib.substr(30, 40);
  const std::string c = sib.substr(70);
  ServiceHarness h;
  h.MakeReady();
  // The response announces the total length, and the indications then bring the text piece by
  // piece. After the first two pieces 70 of 162 characters are there, so both are logged as
  // pending.
  h.service->handleNasServCellSibResp(tavo::EMBMS_RESPONSE_SUCCESS,
                                      static_cast<unsigned short>(sib.size()));
  {
    ScopedLogCapture logs;
    h.service->handleNasServCellSibInd(0, a.size(), a);
    h.service->handleNasServCellSibInd(1, b.size(), b);
    EXPECT_EQ(CountText(logs, "Pending NasServCellSibInd", "ERROR"), 2u);
  }
  EXPECT_TRUE(h.callback().Calls().empty());
  h.service->handleNasServCellSibInd(2, c.size(), c);
  h.service->handleNasServCellSibInd(2, c.size(), c);  // rejected, still valid: sent again
  // A failed response keeps the valid assembly.
  h.service->handleNasServCellSibResp(tavo::EMBMS_RESPONSE_FAILURE, 10);
  // An empty segment adds nothing, but each indication that finds the assembly complete sends a
  // notification. This accounts for the third one.
  h.service->handleNasServCellSibInd(3, 0, "");
  // All MCCs come first, then all MNCs, in the order of the identity list. The digits are joined
  // as text, so "081" keeps its leading zero and "26" stays at two digits.
  const std::string expected = "sibNotification([310,246],[26,081])";
  EXPECT_EQ(h.callback().Texts(), (std::vector<std::string>{expected, expected, expected}));

  // A new response restarts the assembly; a text without an identity list
  // is never reported.
  const std::string junk = "no plmn here";
  h.service->handleNasServCellSibResp(tavo::EMBMS_RESPONSE_SUCCESS,
                                      static_cast<unsigned short>(junk.size()));
  h.service->handleNasServCellSibInd(0, junk.size(), junk);
  // The count stays at 3: the new assembly is complete at 12 characters but yields no identity to
  // report.
  EXPECT_EQ(h.callback().Count("sibNotification"), 3u);
}

TEST_F(EmbmsServiceTest, SibAnswersWithoutACallbackOnlyFillTheCache) {
  const std::string sib = "plmn_IdentityList[0] mcc[0] = 0 mcc[1] = 0 mcc[2] = 1 mnc[0] = 0 mnc[1] = 1";
  ServiceHarness h;
  ScopedLogCapture logs;
  // No callback has been registered here. The handlers must still assemble the text and stop just
  // before the notification, which is what the two log lines below show.
  h.service->handleNasServCellSibResp(tavo::EMBMS_RESPONSE_SUCCESS,
                                      static_cast<unsigned short>(sib.size()));
  h.service->handleNasServCellSibInd(0, sib.size(), sib);
  EXPECT_EQ(CountText(logs, "SibInfo is Valid. All Ind are received", "ERROR"), 1u);
  EXPECT_EQ(CountText(logs, "callback is not registered", "ERROR"), 1u);
}

// ---------------------------------------------------------------------------
// WDS path

TEST_F(EmbmsServiceTest, BindMuxDataPortWalksDownTheLinkIds) {
  ServiceHarness h;
  ASSERT_EQ(h.RegisterWithTransport(), 0);
  std::vector<int> muxIds;
  std::vector<bool> results;
  for (int i = 0; i < 8; ++i) {
    results.push_back(h.service->sendBindMuxDataPort(i == 0));
    muxIds.push_back(Peer::muxId(*h.service));
  }
  // The first call is the initial one and takes 5; each later call goes one lower, down to 0. The
  // seventh finds no id left, stores -1 and returns false. The eighth is not an initial attempt
  // either, but starting from -1 it takes 5 again.
  EXPECT_EQ(muxIds, (std::vector<int>{5, 4, 3, 2, 1, 0, -1, 5}));
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, true, false, true}));
  const std::string name = h.service->getNetworkInterfaceName();
  ASSERT_FALSE(name.empty());
  // The interface name ends in the link id chosen last.
  EXPECT_EQ(name.back(), '5');
  // An initial attempt always starts again at link id 5.
  h.service->sendBindMuxDataPort(false);
  EXPECT_TRUE(h.service->sendBindMuxDataPort(true));
  EXPECT_EQ(Peer::muxId(*h.service), 5);
}

// Host threads check and answer while "CALLBACK" moves the state, the marks
// and the cache under them (clean under TSan).
TEST_F(EmbmsServiceTest, HostRequestsRaceWithCallbackSideChanges) {
  std::atomic<bool> callbackSideDone{false};  // outlives the service's loops
  ServiceHarness h;
  h.MakeReady();
  brin::logging::logger_iface* logger = brin::logging::log_interface_adapter::get_logger_from_repository(
      brin::logging::kServiceLoggerName, brin::logging::LEVEL_KEEP);
  // Logging is silenced for the race, which makes many thousands of service calls.
  logger->set_level(brin::logging::LEVEL_NONE);
  constexpr int kRounds = 2000;
  brin::base::shared_ptr<brin::base::runnable> work(new runtime_test::fn_runnable([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Alternates between ready and not ready, so the host threads hit both sides of the gate.
      // Their results depend on timing and are not checked.
      h.service->setState(i % 2 == 0 ? tavo::SERVICE_STATE_READY
                                     : tavo::SERVICE_STATE_LINK_ESTABLISHED);
      // Clearing both marks each round lets the host threads start new enables and disables.
      // Otherwise the first pending one would turn all later calls into no-ops.
      h.service->setEmbmsEnablePending(false);
      h.service->setEmbmsDisablePending(false);
      h.service->setEmbmsEnabled(i % 3 == 0);
      h.service->setEnableResponseParams("embms" + std::to_string(i % 10), i);
      h.service->handleTimeResponse(tavo::EMBMS_RESPONSE_SUCCESS, i, true, false, i, i);
      h.service->handleE911Ind(i % 2 == 0);
    }
    // The last round, 1999, is odd and leaves LINK_ESTABLISHED behind. The getTime after the race
    // needs the ready state.
    h.service->setState(tavo::SERVICE_STATE_READY);
    // Set last, so whoever sees it true knows that the ready state above is in place too.
    callbackSideDone = true;
  }));
  {
    std::vector<embms_test::JoiningThread> hosts;
    for (int t = 0; t < 2; ++t) {
      hosts.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          h.service->enable();
          h.service->disable();
          h.service->getTime();
          h.service->getE911State();
          h.service->getSignalStrength();
          (void)h.service->isClientInEmbmsEnabledState();
        }
      });
    }
    Peer::callbackLoop(*h.service)->post(work);
    // Waits while the work may still be running, because it refers to the harness and to local
    // variables of this test.
    EXPECT_TRUE(embms_test::WaitUntil([&] { return callbackSideDone.load(); }));
  }
  // Must be restored: Built reads DEBUG lines, and with the logger left silent later tests in this
  // process would capture nothing.
  logger->set_level(brin::logging::LEVEL_DEBUG);
  h.service->setEmbmsEnabled(false);
  h.callback().Clear();
  EXPECT_EQ(h.service->getTime(), 0);
  // The cached fields must be those of round 1999 as a set: flags 1 and 0, then 1999 twice. No
  // fixed time is set in this test, so the expected time is taken from the simulator's latest
  // record.
  EXPECT_EQ(h.callback().Texts(),
            (std::vector<std::string>{"timeResponse(0," +
                                      std::to_string(sim::time_pelt::Calls().back().value) + "," +
                                      "1,0," + std::to_string(kRounds - 1) + "," +
                                      std::to_string(kRounds - 1) + ")"}));
}

// ---------------------------------------------------------------------------
// Teardown

TEST_F(EmbmsServiceTest, ResetIsFinalAndIdempotent) {
  ServiceHarness h;
  h.MakeReady();
  h.service->setEmbmsEnabled(true);
  {
    ScopedLogCapture logs;
    h.service->reset();  // enabled: disables and waits one second
    const std::vector<std::string> info = ServiceTexts(logs, "INFO");
    EXPECT_EQ(info.front(), "EmbmsService reset Called");
    EXPECT_EQ(CountText(logs, "EmbmsService sleep for 1 Seconds", "INFO"), 1u);
    EXPECT_EQ(CountText(logs, "EmbmsService reset done.", "INFO"), 1u);
    EXPECT_EQ(Built(logs), (std::vector<std::string>{"Disable"}));
  }
  {
    ScopedLogCapture logs;
    h.service->reset();
    // The second call finds the teardown already done and returns without repeating it.
    EXPECT_EQ(CountText(logs, "EmbmsService reset done.", "INFO"), 0u);
  }
  // Requests keep their results; the state and the callback are unchanged.
  EXPECT_EQ(h.service->getState(), tavo::SERVICE_STATE_READY);
  // After a reset the gate still accepts requests, because state and callback are kept. A result
  // of 0 is therefore no sign that anything will be sent.
  EXPECT_EQ(h.service->getSignalStrength(), 0);
  EXPECT_EQ(h.service->getVersion(), "00.04.22");
  EXPECT_EQ(h.service->getTuneawayInfoReq(1), 0);
}

TEST_F(EmbmsServiceTest, DestructorTearsDownWithoutReset) {
  std::atomic<int> destroyed{0};
  {
    brin::base::shared_ptr<tavo::EmbmsServiceInterface> handle =
        tavo::createEmbmsService(tavo::EmbmsServiceConfigInfo{1, "x"}, tavo::ZelIpConfigInfo{});
    brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> cb(
        new embms_test::RecordingCallback(&destroyed));
    brin::base::shared_ptr<tavo::ZelTransportInterface> transport(
        new embms_test::RecordingTransport());
    EmbmsService* service = static_cast<EmbmsService*>(handle.get());
    ASSERT_EQ(service->registerCallback_unit_test_only(cb, transport), 0);
    // Drops the test's own handle. The callback object stays alive because the service now holds
    // it, as the 0 below confirms.
    cb.reset();
    EXPECT_EQ(destroyed.load(), 0);
    ScopedLogCapture logs;
    // The last handle goes here, so the destructor does the whole teardown before this line
    // returns and the log can be read at once. The raw service pointer must not be used from here
    // on.
    handle.reset();
    EXPECT_EQ(CountText(logs, "EmbmsService reset done.", "INFO"), 1u);
  }
  // The host kept no handle: the callback object goes with the service.
  EXPECT_EQ(destroyed.load(), 1);
}

// A callback that calls reset from the "CALLBACK" thread is refused instead
// of joining its own thread.
class ResettingCallback : public embms_test::RecordingCallback {
 public:
  void serviceStatusNotification(tavo::embms_service_status_enum status) override {
    // Called before the notification is recorded, so once the recording shows up the refused reset
    // has already returned.
    if (service != nullptr) service->reset();
    RecordingCallback::serviceStatusNotification(status);
  }
  // Not an owner. While it is null the class just records, which lets the test register first and
  // switch the behaviour on and off.
  EmbmsService* service = nullptr;
};

TEST_F(EmbmsServiceTest, ResetFromInsideACallbackIsRefused) {
  ServiceHarness h;
  ResettingCallback* cb = new ResettingCallback();
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> handle(cb);
  cb->service = h.service;
  ASSERT_EQ(h.service->registerCallback_unit_test_only(handle, h.transportHandle()), 0);
  // The completion is acted on in this state alone; in any other it would send no notification and
  // the reset inside the callback would not be tried.
  h.service->setState(tavo::SERVICE_STATE_BINDING_SUBS);
  ScopedLogCapture logs;
  // Run the binding completion on the service's own "CALLBACK" thread, as the
  // generator does.
  brin::base::shared_ptr<brin::base::io_service> loop =
      Peer::callbackLoop(*h.service);
  brin::base::shared_ptr<brin::base::runnable> work(
      new runtime_test::fn_runnable([&] { h.service->handleAllSubsBindingComleted(); }));
  loop->post(work);
  // The completion sends the service status first and the radio state second. Once the second is
  // seen, the reset attempted during the first is over and its log line exists.
  ASSERT_TRUE(cb->WaitForCount("radioStateNotification", 1));
  EXPECT_EQ(CountText(logs,
                      "EmbmsService reset called on one of its own loop threads (from a "
                      "callback) - ignoring this",
                      "ERROR"),
            1u);
  EXPECT_EQ(CountText(logs, "EmbmsService reset done.", "INFO"), 0u);
  // The host's own reset still tears down.
  cb->service = nullptr;
  // Runs on the test's thread, which is none of the service's loops. The "reset done" count going
  // from 0 to 1 shows that the refused attempt did not mark the service as already torn down.
  h.service->reset();
  EXPECT_EQ(CountText(logs, "EmbmsService reset done.", "INFO"), 1u);
}

}  // namespace
