// Contracts of the modem client library simulator: callbacks only on its own
// threads and in order per handle, the release guarantee, response capacity,
// forced failures and the journal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsd_service_v01.h"
#include "nas_service_v01.h"
#include "tests/platform/zel_client/zel_client_test_recorder.h"
#include "tests/support/log_capture.h"
#include "zel_client.h"
#include "zel_client_sim.h"

namespace {

namespace zs = sim::zel_client;
using zel_client_test::Event;
using zel_client_test::Recorder;
using std::chrono::milliseconds;

zel_client_os_params g_os_params;
using embms_test::kLongWait;

// Resets the simulator around each test and offers shorthands for a registered notifier and a
// client with its error callback. The recorder given to either is the callbacks' user data, so it
// must stay alive until deliveries to that handle have stopped.
class ZelClientSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zs::Reset()); }
  void TearDown() override { EXPECT_TRUE(zs::Reset()); }

  // Registration may queue a report at once if the service is up, so events can arrive before the
  // caller has stored the returned handle.
  zel_client_struct* Notifier(zel_idl_service_object* obj, Recorder* rec) {
    zel_client_struct* notifier = nullptr;
    EXPECT_EQ(ZEL_CLIENT_NO_ERR, zel_client_notifier_init(obj, &g_os_params, &notifier));
    EXPECT_EQ(ZEL_CLIENT_NO_ERR, zel_client_register_notify_cb(notifier, &Recorder::Notify, rec));
    return notifier;
  }
  // Creation waits up to 2000 ms for the service, so a test that wants a client while the service
  // is down calls the init function itself.
  zel_client_struct* Client(zel_idl_service_object* obj, Recorder* rec) {
    zel_client_struct* client = nullptr;
    EXPECT_EQ(ZEL_CLIENT_NO_ERR, zel_client_init_instance(obj, 0xffff, &Recorder::Indicate, rec,
                                                          &g_os_params, 2000, &client));
    EXPECT_EQ(ZEL_CLIENT_NO_ERR, zel_client_register_error_cb(client, &Recorder::Error, rec));
    return client;
  }
};

// Reduces events to one number each: the message id of an indication, the code of an error, or up
// or down for a notifier. A whole stream can then be compared in one check, but the kind of event
// is lost.
std::vector<int> Values(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const Event& e : events) out.push_back(e.value);
  return out;
}

TEST_F(ZelClientSimTest, NotifiersHearCurrentStateAndEveryChangeOnSimulatorThreads) {
  Recorder rec;
  zel_client_struct* nas1 = Notifier(nas_get_service_object_v01(), &rec);
  zel_client_struct* nas2 = Notifier(nas_get_service_object_v01(), &rec);
  // The service goes down before its notifier registers, so that registration has no "up" state to
  // report.
  zs::SetServiceUp(zs::kDsd, false);
  zel_client_struct* dsd = Notifier(dsd_get_service_object_v01(), &rec);  // down: no report

  zs::Bounce(zs::kNas);      // down then up, back to back
  zs::RestartModem();        // DSD: up, down, up (it was down); NAS: down, up
  // Exact lists are compared below, so the queues must be empty first. Waiting for a count would
  // miss a surplus event.
  ASSERT_TRUE(zs::Drain(kLongWait));

  // Up on registration, down and up from the bounce, down and up from the restart: five reports
  // for either notifier.
  const std::vector<int> nas_expected = {ZEL_CLIENT_SERVICE_UP, ZEL_CLIENT_SERVICE_DOWN,
                                         ZEL_CLIENT_SERVICE_UP, ZEL_CLIENT_SERVICE_DOWN,
                                         ZEL_CLIENT_SERVICE_UP};
  EXPECT_EQ(nas_expected, Values(rec.EventsOf(nas1)));
  EXPECT_EQ(nas_expected, Values(rec.EventsOf(nas2)));
  // RestartModem takes DSD (already down) down again without a report, then up.
  EXPECT_EQ(std::vector<int>{ZEL_CLIENT_SERVICE_UP}, Values(rec.EventsOf(dsd)));
  for (const Event& e : rec.Events()) {
    EXPECT_NE(std::this_thread::get_id(), e.thread);
    EXPECT_TRUE(e.on_delivery_thread);
  }
  EXPECT_EQ(2u, zs::NotifierCount(zs::kNas));
  EXPECT_EQ(1u, zs::NotifierCount(zs::kDsd));
}

TEST_F(ZelClientSimTest, IndicationsAndErrorsArriveInOrderPerHandle) {
  Recorder rec;
  zel_client_struct* client = Client(nas_get_service_object_v01(), &rec);
  zel_client_struct* other = Client(dsd_get_service_object_v01(), &rec);
  // Staying below 256 lets the payload byte hold the index without loss.
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    zs::Indication ind;
    ind.service = zs::kNas;
    ind.msg_id = static_cast<uint32_t>(i);
    ind.payload = {static_cast<uint8_t>(i)};
    // Addressed to one handle, while the DSD injection below goes by service and reaches the one
    // client there. Alternating the two keeps both handles' queues busy at the same time.
    ASSERT_TRUE(zs::InjectIndicationTo(client, ind));
    if (i == kCount / 2) {
      // The error is queued right after indication 100, so it must come out at index 101, between
      // 100 and 101, and not overtake or trail the indications.
      ASSERT_EQ(1u, zs::InjectServiceError(zs::kNas, -42));
    }
    ind.service = zs::kDsd;
    ASSERT_EQ(1u, zs::InjectIndication(ind));
  }
  ASSERT_TRUE(zs::Drain(kLongWait));

  std::vector<int> expected;
  for (int i = 0; i < kCount; ++i) {
    expected.push_back(i);
    if (i == kCount / 2) expected.push_back(-42);
  }
  const std::vector<Event> mine = rec.EventsOf(client);
  EXPECT_EQ(expected, Values(mine));
  // The list of values cannot tell an error from an indication, so the kind is checked separately.
  EXPECT_EQ(Event::Kind::kError, mine[kCount / 2 + 1].kind);
  // The DSD client got no error. Without index 101 the expected list is the plain run from 0 to
  // 199.
  expected.erase(expected.begin() + kCount / 2 + 1);
  EXPECT_EQ(expected, Values(rec.EventsOf(other)));
}

TEST_F(ZelClientSimTest, ReleaseStopsLaterCallbacksWithoutWaitingForOneInFlight) {
  Recorder rec;
  zel_client_struct* client = Client(nas_get_service_object_v01(), &rec);
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool gate_open = false;
  // Blocks the delivery thread inside the first callback only. The wait gives up the mutex, so the
  // test thread can take it to open the gate.
  rec.on_indication = [&](zel_client_struct*, unsigned int msg_id) {
    if (msg_id != 1) return;
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return gate_open; });
  };
  zs::Indication ind;
  ind.service = zs::kNas;
  // Indication 1 will be in flight while 2 to 4 wait behind it; those three are what the release
  // has to discard.
  for (uint32_t id = 1; id <= 4; ++id) {
    ind.msg_id = id;
    ASSERT_TRUE(zs::InjectIndicationTo(client, ind));
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    // Without this wait the release could come before the first delivery, and then there would be
    // no callback in flight to test.
    ASSERT_TRUE(cv.wait_for(lock, kLongWait, [&] { return entered; }));
  }
  // The first callback is still blocked: release must return all the same.
  EXPECT_EQ(ZEL_CLIENT_NO_ERR, zel_client_release(client));
  {
    std::lock_guard<std::mutex> lock(mu);
    gate_open = true;
    cv.notify_all();
  }
  // The gate must be open by now, or the blocked callback would keep the queue from draining.
  ASSERT_TRUE(zs::Drain(kLongWait));
  // The callback that had already begun is recorded; the three queued behind it never arrive.
  EXPECT_EQ(std::vector<int>{1}, Values(rec.EventsOf(client)));

  // The handle stays invalid for good.
  EXPECT_EQ(ZEL_CLIENT_INVALID_HANDLE_ERR, zel_client_release(client));
  EXPECT_FALSE(zs::InjectIndicationTo(client, ind));
  unsigned char resp[16];
  unsigned int len = 0;
  // The dead handle is refused by the send as well, with the same error as a second release.
  EXPECT_EQ(ZEL_CLIENT_INVALID_HANDLE_ERR,
            zel_client_send_raw_msg_sync(client, 0x03, nullptr, 0, resp, sizeof(resp), &len, 100));
  EXPECT_EQ(1u, zs::ClientsReleased(zs::kNas));
  EXPECT_TRUE(zs::LiveClients(zs::kNas).empty());
}

// Answers handed over on the delivery thread come after the callbacks queued
// before them: a blocked callback holds the answer back until the send times
// out; once it returns, answers come again, ahead of what the reply carries.
TEST_F(ZelClientSimTest, AnswersOnTheDeliveryThreadWaitBehindQueuedCallbacks) {
  Recorder rec;
  zel_client_struct* client = Client(nas_get_service_object_v01(), &rec);
  zs::SetAnswersOnDeliveryThread(true);
  std::mutex mu;
  std::condition_variable cv;
  bool gate_open = false;
  // No "entered" flag is needed here: the answer queues behind indication 1 whether that callback
  // has already started or not.
  rec.on_indication = [&](zel_client_struct*, unsigned int msg_id) {
    if (msg_id != 1) return;
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return gate_open; });
  };
  zs::Indication first;
  first.service = zs::kNas;
  first.msg_id = 1;
  ASSERT_TRUE(zs::InjectIndicationTo(client, first));
  zs::Indication carried = first;
  carried.msg_id = 2;
  // The reply is two bytes followed by an indication of its own, so one send exercises both the
  // answer and what comes after it.
  zs::SetReply(zs::kNas, 0x81, zs::Reply::Record({5, 6}).Then(carried));
  unsigned char resp[16] = {};
  unsigned int len = 0;
  // The gate is still closed, so the answer cannot get through and the 200 ms run out. The length
  // stays 0.
  EXPECT_EQ(ZEL_CLIENT_TIMEOUT_ERR,
            zel_client_send_raw_msg_sync(client, 0x81, nullptr, 0, resp, sizeof(resp), &len, 200));
  EXPECT_EQ(0u, len);
  {
    std::lock_guard<std::mutex> lock(mu);
    gate_open = true;
    cv.notify_all();
  }
  // Lets the leftovers of the timed-out send run out, so that they are not counted as part of the
  // next one.
  ASSERT_TRUE(zs::Drain(kLongWait));
  // The delivery thread reads this hook, so it is replaced only once the queue is empty and no
  // callback is running.
  rec.on_indication = nullptr;
  const size_t before = rec.Count();
  // The generous limit of 20000 ms keeps a slow machine from turning this into a second timeout.
  ASSERT_EQ(ZEL_CLIENT_NO_ERR, zel_client_send_raw_msg_sync(client, 0x81, nullptr, 0, resp,
                                                            sizeof(resp), &len, 20000));
  EXPECT_EQ(2u, len);
  EXPECT_EQ(5, resp[0]);
  ASSERT_TRUE(rec.WaitForCount(before + 1));
  // The first 2 comes from the send that timed out: giving up on the answer does not cancel the
  // indication the reply carries. The second 2 belongs to the send that succeeded.
  EXPECT_EQ((std::vector<int>{1, 2, 2}), Values(rec.EventsOf(client)));
  // Back to answers on the sending thread after a reset.
  ASSERT_TRUE(zs::Reset());
}

TEST_F(ZelClientSimTest, ReleaseFromInsideItsOwnCallbackDoesNotDeadlock) {
  Recorder rec;
  // 1 means "not released yet". The callback tests for it so that a further delivery would not
  // release the handle again.
  std::atomic<int> release_result{1};
  std::mutex mu;
  std::condition_variable cv;
  bool all_queued = false;
  rec.on_indication = [&](zel_client_struct* handle, unsigned int) {
    {
      std::unique_lock<std::mutex> lock(mu);
      // Holds the first callback until the three indications are queued. If it released the handle
      // sooner, the later injections would be refused.
      cv.wait(lock, [&] { return all_queued; });
    }
    if (release_result == 1) release_result = zel_client_release(handle);
    EXPECT_FALSE(zs::Reset());  // joining its own thread is refused
  };
  zel_client_struct* client = Client(nas_get_service_object_v01(), &rec);
  zs::Indication ind;
  ind.service = zs::kNas;
  ind.msg_id = 7;
  bool queued = true;
  // The injection stands left of the && so that it runs even after an earlier one failed. The
  // outcome is only collected here: a fatal check would leave the test with the callback still
  // waiting for all_queued.
  for (int i = 0; i < 3; ++i) queued = zs::InjectIndicationTo(client, ind) && queued;
  {
    std::lock_guard<std::mutex> lock(mu);
    all_queued = true;
    cv.notify_all();
  }
  ASSERT_TRUE(zs::Drain(kLongWait));
  EXPECT_TRUE(queued);
  EXPECT_EQ(ZEL_CLIENT_NO_ERR, release_result.load());
  // The release inside the first callback discards the other two indications, although they were
  // already queued.
  EXPECT_EQ(1u, rec.Count());
}

TEST_F(ZelClientSimTest, MalformedIndicationsAreDeliveredAsInjected) {
  Recorder rec;
  zel_client_struct* client = Client(nas_get_service_object_v01(), &rec);
  zs::Indication empty;  // length 0, valid pointer
  empty.msg_id = 0x64;
  zs::Indication null_data;
  null_data.msg_id = 0x64;
  // A null pointer together with a claimed length of 12: a receiver that trusts the length alone
  // would read through null. The simulator passes both on unchanged.
  null_data.null_payload = true;
  null_data.override_length = true;
  null_data.length_override = 12;
  zs::Indication huge;  // longer than a frame can carry, all bytes readable
  huge.msg_id = 0x8F;
  huge.payload.assign(10, 0x5A);
  huge.override_length = true;
  // Only 10 bytes are given but 70000 are announced. The rest is filled with zeros, which the
  // checks on bytes 9 and 69999 confirm.
  huge.length_override = 70000;
  zs::Indication unknown;
  unknown.msg_id = 0x7777;
  unknown.payload = {1, 2, 3};
  for (const zs::Indication* ind : {&empty, &null_data, &huge, &unknown}) {
    ASSERT_TRUE(zs::InjectIndicationTo(client, *ind));
  }
  ASSERT_TRUE(zs::Drain(kLongWait));
  const std::vector<Event> events = rec.Events();
  // Fatal, because the checks below index the four events in the order of injection.
  ASSERT_EQ(4u, events.size());
  EXPECT_FALSE(events[0].null_payload);
  EXPECT_EQ(0u, events[0].length);
  EXPECT_TRUE(events[1].null_payload);
  EXPECT_EQ(12u, events[1].length);
  EXPECT_EQ(70000u, events[2].payload.size());
  EXPECT_EQ(0x5A, events[2].payload[9]);
  EXPECT_EQ(0, events[2].payload[69999]);
  EXPECT_EQ(0x7777, events[3].value);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), events[3].payload);
}

TEST_F(ZelClientSimTest, SendNeverWritesPastCapacityWhateverTheReply) {
  Recorder rec;
  zel_client_struct* client = Client(nas_get_service_object_v01(), &rec);
  constexpr unsigned int kCap = 64;
  const std::vector<uint8_t> small(40, 0x11);
  const std::vector<uint8_t> large(200, 0x22);
  // One scripted reply with what the caller must see: the return value, the reported length and
  // the bytes that really land in the buffer. The last two differ when a reply claims more than
  // fits.
  struct Case {
    const char* name;
    zs::Reply reply;
    unsigned int timeout_ms;
    int result;
    unsigned int length;
    size_t written;  // bytes of the reply expected in the buffer
  };
  // With a capacity of 64, the 200-byte record is refused with length 0 and an untouched buffer,
  // while the oversize reply succeeds, reports 5000 and writes just 64 bytes. A caller must
  // therefore check the length against its capacity even on success. The late reply needs 60 ms
  // against a limit of 30.
  const Case cases[] = {
      {"fits", zs::Reply::Record(small), 2000, ZEL_CLIENT_NO_ERR, 40, 40},
      {"too large", zs::Reply::Record(large), 2000, ZEL_CLIENT_BUFFER_TOO_SMALL_ERR, 0, 0},
      {"claims oversize", zs::Reply::Oversize(5000, large), 2000, ZEL_CLIENT_NO_ERR, 5000, kCap},
      {"empty", zs::Reply::Empty(), 2000, ZEL_CLIENT_NO_ERR, 0, 0},
      {"refused", zs::Reply::Refuse(-9), 2000, -9, 0, 0},
      {"delayed", zs::Reply::Record(small).Delayed(milliseconds(5)), 2000, ZEL_CLIENT_NO_ERR, 40,
       40},
      {"delayed past timeout", zs::Reply::Record(small).Delayed(milliseconds(60)), 30,
       ZEL_CLIENT_TIMEOUT_ERR, 0, 0},
      {"times out", zs::Reply::Timeout(), 30, ZEL_CLIENT_TIMEOUT_ERR, 0, 0},
  };
  // A new id per case keeps one case's scripted reply from answering the next.
  uint32_t msg_id = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zs::SetReply(zs::kNas, msg_id, c.reply);
    // 32 bytes lie beyond the capacity passed to the call. Filled with 0xEE, they show any write
    // past it.
    std::vector<uint8_t> buffer(kCap + 32, 0xEE);
    // Starts at a value that no case expects, so a length of 0 proves that the call has set it,
    // also when it fails.
    unsigned int len = 0xDEAD;
    uint8_t request[3] = {9, 8, 7};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.result, zel_client_send_raw_msg_sync(client, msg_id, request, sizeof(request),
                                                     buffer.data(), kCap, &len, c.timeout_ms));
    if (c.result == ZEL_CLIENT_TIMEOUT_ERR) {
      // Only the lower bound is checked: a timeout must not come early, but a loaded machine may
      // make it late.
      EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(c.timeout_ms));
    }
    EXPECT_EQ(c.length, len);
    // The records repeat a single byte, so the first one stands for the whole. For replies without
    // a payload the 0 is never compared, since written is 0.
    const uint8_t fill = c.reply.payload.empty() ? 0 : c.reply.payload[0];
    for (size_t i = 0; i < buffer.size(); ++i) {
      // For the oversize case bytes 0 to 63 must be 0x22 and bytes 64 to 95 still 0xEE.
      ASSERT_EQ(i < c.written ? fill : 0xEE, buffer[i]) << "byte " << i;
    }
    const std::vector<zs::JournalEntry> sends = zs::Requests(zs::kNas);
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(msg_id, sends.back().msg_id);
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}), sends.back().payload);
    EXPECT_EQ(kCap, sends.back().resp_capacity);
    // Refused and timed-out sends are journaled too, with the result the caller got.
    EXPECT_EQ(c.result, sends.back().result);
    ++msg_id;
  }
}

TEST_F(ZelClientSimTest, UseDefaultRespondersPutsBackEveryScriptedAnswer) {
  Recorder rec;
  zel_client_struct* client = Client(nas_get_service_object_v01(), &rec);
  const uint32_t scripted[] = {0x7E, 0x81};
  // Two ids are scripted, so putting back only the latest one would not be enough to pass.
  for (uint32_t msg_id : scripted) zs::SetReply(zs::kNas, msg_id, zs::Reply::Refuse(-9));
  zs::UseDefaultResponders();
  for (uint32_t msg_id : scripted) {
    SCOPED_TRACE(msg_id);
    // Ample room, so that a default answer cannot fail for lack of capacity and be mistaken for a
    // scripted refusal.
    std::vector<uint8_t> buffer(8192, 0);
    unsigned int len = 0;
    EXPECT_EQ(ZEL_CLIENT_NO_ERR,
              zel_client_send_raw_msg_sync(client, msg_id, nullptr, 0, buffer.data(),
                                           static_cast<unsigned int>(buffer.size()), &len, 2000));
    EXPECT_GT(len, 0u) << "the default responder's answer";
  }
}

TEST_F(ZelClientSimTest, ForcedFailuresHitOnlyTheirCallAndService) {
  Recorder rec;
  // Arms one failure with the code -5 for NAS registrations only.
  zs::FailCall(zs::Call::kRegisterNotify, -5, 1, zs::kNas);
  zel_client_struct* notifier = nullptr;
  ASSERT_EQ(ZEL_CLIENT_NO_ERR,
            zel_client_notifier_init(nas_get_service_object_v01(), &g_os_params, &notifier));
  EXPECT_EQ(-5, zel_client_register_notify_cb(notifier, &Recorder::Notify, &rec));
  Notifier(dsd_get_service_object_v01(), &rec);
  // The forced failure is used up and has not spoiled the handle: the same registration now
  // succeeds.
  EXPECT_EQ(ZEL_CLIENT_NO_ERR, zel_client_register_notify_cb(notifier, &Recorder::Notify, &rec));

  zs::FailCall(zs::Call::kInitInstance, -2, 1);
  // A non-null start value, never dereferenced, so that the null check below proves the failed
  // creation cleared it.
  zel_client_struct* client = reinterpret_cast<zel_client_struct*>(&rec);
  EXPECT_EQ(-2, zel_client_init_instance(nas_get_service_object_v01(), 0xffff,
                                         &Recorder::Indicate, &rec, &g_os_params, 2000, &client));
  EXPECT_EQ(nullptr, client);
  client = Client(nas_get_service_object_v01(), &rec);

  // A standing failure for DSD sends. The NAS send right after must not feel it, and only the
  // Reset further down lifts it.
  zs::FailCall(zs::Call::kSend, -7, zs::kAlways, zs::kDsd);
  unsigned char resp[64];
  unsigned int len = 0;
  EXPECT_EQ(ZEL_CLIENT_NO_ERR,
            zel_client_send_raw_msg_sync(client, 0x03, nullptr, 0, resp, sizeof(resp), &len, 2000));
  zs::FailCall(zs::Call::kRelease, -3, 1);
  // A caller must not retry on this error: the handle is already gone from the live list, and the
  // release is counted below.
  EXPECT_EQ(-3, zel_client_release(client));  // released all the same
  EXPECT_TRUE(zs::LiveClients(zs::kNas).empty());

  zs::SetServiceObjectMissing(zs::kNas, true);
  EXPECT_EQ(nullptr, nas_get_service_object_v01());
  EXPECT_NE(nullptr, dsd_get_service_object_v01());

  EXPECT_EQ(1u, zs::NotifierCount(zs::kNas));
  // The creation that was forced to fail is not counted, only the one that returned a handle.
  EXPECT_EQ(1u, zs::ClientsCreated(zs::kNas));
  EXPECT_EQ(1u, zs::ClientsReleased(zs::kNas));
  zs::ClearJournal();
  EXPECT_TRUE(zs::Journal().empty());

  ASSERT_TRUE(zs::Reset());  // lifts every failure and restores the object
  EXPECT_NE(nullptr, nas_get_service_object_v01());
  Recorder fresh;
  zel_client_struct* dsd = Client(dsd_get_service_object_v01(), &fresh);
  // This send would still fail with -7 if the reset had left the standing DSD failure in place.
  EXPECT_EQ(ZEL_CLIENT_NO_ERR,
            zel_client_send_raw_msg_sync(dsd, 0x38, nullptr, 0, resp, sizeof(resp), &len, 2000));
  // Handles from before the reset are dead, even though the notifier was never released.
  EXPECT_EQ(ZEL_CLIENT_INVALID_HANDLE_ERR, zel_client_register_notify_cb(notifier, &Recorder::Notify,
                                                                         &fresh));
}

// A registration needs a live handle of its kind and a callback before a
// forced failure is used up; every refused call is logged under its own name.
TEST_F(ZelClientSimTest, RegistrationsCheckHandleKindAndCallbackFirst) {
  embms_test::ScopedLogCapture log;
  Recorder rec;
  zel_client_struct* notifier = nullptr;
  ASSERT_EQ(ZEL_CLIENT_NO_ERR,
            zel_client_notifier_init(nas_get_service_object_v01(), &g_os_params, &notifier));
  zel_client_struct* client = nullptr;
  ASSERT_EQ(ZEL_CLIENT_NO_ERR, zel_client_init_instance(nas_get_service_object_v01(), 0xffff,
                                                        &Recorder::Indicate, &rec, &g_os_params,
                                                        2000, &client));
  struct Case {
    const char* name;
    zs::Call call;
    zel_client_struct* own;    // the kind of handle the call takes
    zel_client_struct* other;  // the other kind
    // Hides the different callback types of the two registrations, so that one loop can run the
    // same checks on both.
    std::function<int(zel_client_struct*, bool)> reg;  // with or without a callback
  };
  const Case cases[] = {
      {"zel_client_register_notify_cb", zs::Call::kRegisterNotify, notifier, client,
       [&](zel_client_struct* h, bool cb) {
         return zel_client_register_notify_cb(h, cb ? &Recorder::Notify : nullptr, &rec);
       }},
      {"zel_client_register_error_cb", zs::Call::kRegisterError, client, notifier,
       [&](zel_client_struct* h, bool cb) {
         return zel_client_register_error_cb(h, cb ? &Recorder::Error : nullptr, &rec);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed before the three bad calls on purpose. They must be refused for their own reasons
    // without using it up, so the first valid call gets -9 and the second succeeds.
    zs::FailCall(c.call, -9, 1);
    EXPECT_EQ(ZEL_CLIENT_INVALID_HANDLE_ERR, c.reg(c.other, true));
    EXPECT_EQ(ZEL_CLIENT_INVALID_HANDLE_ERR, c.reg(nullptr, true));
    EXPECT_EQ(ZEL_CLIENT_PARAM_ERR, c.reg(c.own, false));
    EXPECT_EQ(-9, c.reg(c.own, true));
    EXPECT_EQ(ZEL_CLIENT_NO_ERR, c.reg(c.own, true));
    const std::string failed = std::string(c.name) + " failed: ";
    // The capture spans both cases, so a count of 1 also shows that neither registration logs
    // under the other's name.
    EXPECT_EQ(1u, log.Count("zel_client_sim", failed + std::to_string(ZEL_CLIENT_PARAM_ERR)));
    EXPECT_EQ(1u, log.Count("zel_client_sim", failed + "-9"));
  }
  unsigned char resp[8];
  unsigned int len = 0;
  // A live notifier is still the wrong kind of handle for a send, and is refused like a dead one.
  EXPECT_EQ(ZEL_CLIENT_INVALID_HANDLE_ERR,
            zel_client_send_raw_msg_sync(notifier, 0x4D, nullptr, 0, resp, sizeof(resp), &len, 10));
  EXPECT_TRUE(log.Contains("zel_client_sim", "zel_client_send_raw_msg_sync 0x4d failed: "));
  ASSERT_TRUE(zs::Drain(kLongWait));
  EXPECT_EQ(1u, rec.Events().size());  // the notifier's one "up" report
}

TEST_F(ZelClientSimTest, ClientCreationWaitsForItsServiceAndSendsFailWhileDown) {
  Recorder rec;
  zel_client_struct* client = Client(nas_get_service_object_v01(), &rec);
  zs::SetServiceUp(zs::kNas, false);
  unsigned char resp[64];
  unsigned int len = 0;
  // The existing client survives the outage, but its send fails with a service error and not with
  // a timeout.
  EXPECT_EQ(ZEL_CLIENT_SERVICE_ERR,
            zel_client_send_raw_msg_sync(client, 0x03, nullptr, 0, resp, sizeof(resp), &len, 2000));

  zel_client_struct* late = nullptr;
  // The service is still down, so creation uses up its 20 ms and hands out no client.
  EXPECT_EQ(ZEL_CLIENT_TIMEOUT_ERR,
            zel_client_init_instance(nas_get_service_object_v01(), 0xffff, &Recorder::Indicate,
                                     &rec, &g_os_params, 20, &late));
  EXPECT_EQ(nullptr, late);

  int result = 1;
  // The outcome is the same whether this thread starts waiting before or after the service comes
  // up, so the two need no further coordination. The 20000 ms only guard against a hang.
  std::thread creator([&] {
    result = zel_client_init_instance(nas_get_service_object_v01(), 0xffff, &Recorder::Indicate,
                                      &rec, &g_os_params, 20000, &late);
  });
  zs::SetServiceUp(zs::kNas, true);
  // The join must come before result and late are read, since the other thread writes both without
  // a lock.
  creator.join();
  EXPECT_EQ(ZEL_CLIENT_NO_ERR, result);
  EXPECT_NE(nullptr, late);
  // The first client, which lived through the outage, and the late one. The attempt that timed out
  // has left nothing behind.
  EXPECT_EQ(2u, zs::LiveClients(zs::kNas).size());
}

}  // namespace
