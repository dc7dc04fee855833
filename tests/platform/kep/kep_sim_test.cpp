// Contracts of the data-call library simulator: start completion modes,
// callbacks never inline and ordered per handle, release semantics, misuse,
// event layouts and capacities, subsystem restart, forced failures and the
// journal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kep.h"
#include "kep_sim.h"
#include "tests/platform/kep/kep_test_recorder.h"
#include "tests/support/joining_thread.h"
#include "tests/support/wait_until.h"

namespace {

namespace ks = sim::kep;
using kep_test::Event;
using kep_test::Recorder;

using embms_test::kLongWait;

// Each test runs between two resets because the simulator's state (library state, completion mode,
// forced answers, misuse list, journal) is shared by the whole process. Tests start the library
// and open a handle through StartAndGetHandle, raise events mostly through Activate, and then use
// WaitForEvents or Drain before reading what a Recorder collected.
class KepSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ks::Reset()); }
  // This runs after the test body's local objects are gone. A callback still queued at that point
  // would hold a pointer to a destroyed Recorder, so a test has to drain, wait or release before
  // it returns; this reset comes too late to help.
  void TearDown() override { EXPECT_TRUE(ks::Reset()); }

  // The recorder is the user data of both the start and the handle, so it must outlive their
  // callbacks. The checks are EXPECTs because gtest's ASSERT macros need a void function; after a
  // failure the caller goes on with whatever handle came back, possibly null.
  kep_data_srvc_hndl StartAndGetHandle(Recorder* r) {
    EXPECT_TRUE(kep_test::StartLibrary(r));
    kep_data_srvc_hndl h = kep_get_data_srvc_hndl(&Recorder::OnEvent, r);
    EXPECT_NE(h, nullptr);
    return h;
  }

  // The id comes back in the answering event as a 16-bit value at offset 38, which is how the
  // tests tell their events apart. Pass ids that fit 16 bits if they are to be compared directly.
  // Only EXPECT is used, so other threads may call this too.
  static void Activate(kep_data_srvc_hndl h, uint64_t tmgi, int32_t id) {
    uint8_t bytes[KEP_TMGI_SIZE];
    ks::TmgiToBytes(tmgi, bytes);
    EXPECT_EQ(KEP_SUCCESS, kep_embms_tmgi_activate(h, bytes, nullptr, 0, 1, nullptr, 0, id));
  }
};

// A one-shot gate a callback blocks on until the test opens it.
class Gate {
 public:
  // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
  // sleep. Opening twice is harmless, which lets a cleanup hook open a gate that the test has
  // already opened.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The predicate covers both spurious wake-ups and a gate opened before the wait began. There is
  // no timeout: a callback parked here blocks its thread until somebody calls Open, so every way
  // out of a test has to lead to one.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_. It goes from false to true once and is not set back, so later waits pass
  // straight through.
  bool open_ = false;
};

TEST_F(KepSimTest, StartCompletionModes) {
  struct Case {
    ks::Completion mode;
    std::chrono::milliseconds delay;
    bool completes;
  };
  const Case cases[] = {
      {ks::Completion::kAsync, std::chrono::milliseconds(0), true},
      {ks::Completion::kDelayed, std::chrono::milliseconds(30), true},
      {ks::Completion::kBeforeReturn, std::chrono::milliseconds(0), true},
      {ks::Completion::kNever, std::chrono::milliseconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // The previous case left the library started, and a further start would be answered as already
    // initialised, so each case needs its own reset.
    ASSERT_TRUE(ks::Reset());
    // The mode has to be chosen before the start call whose completion it governs.
    ks::SetCompletion(c.mode, c.delay);
    Recorder r;
    ASSERT_EQ(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, &r));
    // This is the one mode whose count can be checked before draining. With the asynchronous and
    // the 30 ms mode the completion may or may not have arrived by now.
    if (c.mode == ks::Completion::kBeforeReturn) {
      EXPECT_EQ(1u, r.Completions());
    }
    // Already started (completion pending or done): 104 and no second completion.
    EXPECT_EQ(KEP_ERROR_ALREADY_INITIALIZED,
              kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, &r));
    // Drain waits for the delayed completion as well, and it also succeeds in the kNever case,
    // where nothing is queued.
    ASSERT_TRUE(ks::Drain(kLongWait));
    if (c.completes) {
      EXPECT_EQ(1u, r.Completions());
      // This holds for kBeforeReturn too: the start call waits for the completion, but the
      // callback still runs on another thread and not inline.
      EXPECT_NE(r.CompletionThread(), std::this_thread::get_id());
      EXPECT_EQ(ks::LibState::kReady, ks::GetLibState());
    } else {
      EXPECT_EQ(0u, r.Completions());
      EXPECT_EQ(ks::LibState::kStarting, ks::GetLibState());
      // No handle before the start completed.
      EXPECT_EQ(nullptr, kep_get_data_srvc_hndl(&Recorder::OnEvent, &r));
      // The single misuse is the handle request made while still starting. The refused second
      // start above returned an error without being recorded.
      EXPECT_EQ(1u, ks::Misuses().size());
    }
  }
}

// A held completion comes only once released, on the delivery thread; a
// library release drops it.
TEST_F(KepSimTest, HeldCompletionWaitsForItsRelease) {
  // Nothing is held yet, so there is nothing to release and the call reports false.
  EXPECT_FALSE(ks::ReleaseCompletion());
  ks::SetCompletion(ks::Completion::kHeld);
  Recorder r;
  ASSERT_EQ(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, &r));
  // A held completion does not count as queued work: Drain succeeds while the library stays in
  // kStarting.
  ASSERT_TRUE(ks::Drain(kLongWait));
  EXPECT_EQ(0u, r.Completions());
  EXPECT_EQ(ks::LibState::kStarting, ks::GetLibState());
  ASSERT_TRUE(ks::ReleaseCompletion());
  // One start holds one completion, so a second release finds nothing.
  EXPECT_FALSE(ks::ReleaseCompletion());
  ASSERT_TRUE(ks::Drain(kLongWait));
  EXPECT_EQ(1u, r.Completions());
  EXPECT_NE(r.CompletionThread(), std::this_thread::get_id());
  EXPECT_EQ(ks::LibState::kReady, ks::GetLibState());

  // The held mode is still in force, so the next start holds a fresh completion. Releasing the
  // library discards it, ReleaseCompletion then finds nothing, and the count stays at the 1 from
  // the first start.
  ASSERT_EQ(KEP_SUCCESS, kep_release(0));
  ASSERT_EQ(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, &r));
  ASSERT_EQ(KEP_SUCCESS, kep_release(0));
  EXPECT_FALSE(ks::ReleaseCompletion());
  ASSERT_TRUE(ks::Drain(kLongWait));
  EXPECT_EQ(1u, r.Completions());
}

TEST_F(KepSimTest, ReleaseBeforeCompletionDropsIt) {
  // The delay is far longer than the test can wait. Drain does wait for delayed completions, so
  // its success below shows that the release removed this one from the queue instead of leaving it
  // pending.
  ks::SetCompletion(ks::Completion::kDelayed, std::chrono::hours(1));
  Recorder r;
  ASSERT_EQ(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, &r));
  EXPECT_EQ(KEP_SUCCESS, kep_release(0));
  ASSERT_TRUE(ks::Drain(kLongWait));
  EXPECT_EQ(0u, r.Completions());
  // The first release already ended the unfinished start, so the library counts as not
  // initialised.
  EXPECT_EQ(KEP_ERROR_NOT_INITIALIZED, kep_release(0));
}

TEST_F(KepSimTest, EventsRunOffTheCallerAndKeepTheirOrderPerHandle) {
  Recorder a;
  Recorder b;
  kep_data_srvc_hndl ha = StartAndGetHandle(&a);
  kep_data_srvc_hndl hb = kep_get_data_srvc_hndl(&Recorder::OnEvent, &b);
  ASSERT_NE(hb, nullptr);
  ASSERT_NE(ha, hb);
  constexpr int kCount = 50;
  // Two threads raise events on the two handles at once.
  std::thread ta([&] {
    for (int i = 1; i <= kCount; ++i) Activate(ha, 0x100 + i, i);
  });
  std::thread tb([&] {
    for (int i = 1; i <= kCount; ++i) Activate(hb, 0x200 + i, i);
  });
  // Both threads are joined before the first ASSERT below. A failed ASSERT returns from the test,
  // and destroying a std::thread that is still joinable terminates the process.
  ta.join();
  tb.join();
  ASSERT_TRUE(a.WaitForEvents(kCount));
  ASSERT_TRUE(b.WaitForEvents(kCount));
  // Order is checked within each handle only; how the events of the two handles interleave is left
  // open.
  for (Recorder* r : {&a, &b}) {
    std::vector<Event> events = r->Events();
    ASSERT_EQ(static_cast<size_t>(kCount), events.size());
    for (int i = 0; i < kCount; ++i) {
      EXPECT_TRUE(events[i].on_delivery_thread);
      EXPECT_NE(events[i].thread, std::this_thread::get_id());
      EXPECT_EQ(r, events[i].user_data);
      EXPECT_EQ(KEP_NET_TMGI_ACTIVATED, events[i].evt);
      // Ids were handed out from 1, so events[0] must carry 1 and events[49] must carry 50. A lost
      // or swapped event shows up as a shifted id.
      EXPECT_EQ(i + 1, events[i].I16(38));
    }
  }
  EXPECT_TRUE(ks::Misuses().empty());
}

TEST_F(KepSimTest, NoEventStartsAfterReleaseAndReleaseWaitsForARunningOne) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  Gate gate;
  std::atomic<bool> in_first{false};
  // Event 1 parks the delivery thread here, which keeps events 2 to 5 queued behind it.
  r.SetHook([&](const Event& e) {
    if (e.I16(38) == 1) {
      in_first = true;
      gate.Wait();
    }
  });
  for (int i = 1; i <= 5; ++i) Activate(h, 0x10, i);
  // The release may start only once event 1 is running. Otherwise it could drop all five events
  // and the count of 1 below would fail.
  ASSERT_TRUE(embms_test::WaitUntil([&] { return in_first.load(); }));
  std::atomic<bool> released{false};
  // On a failed assertion the gate opens so that the release can finish.
  embms_test::JoiningThread releaser(
      [&] {
        EXPECT_EQ(KEP_SUCCESS, kep_rel_data_srvc_hndl(h));
        released = true;
      },
      [&] { gate.Open(); });
  // The release waits for the running callback, which waits for the gate.
  ASSERT_TRUE(ks::WaitForJournal(
      [](const ks::JournalEntry& e) { return e.call == ks::Call::kRelHandle; }, kLongWait));
  // The release is journalled when it is entered, before it waits. The entry has therefore
  // appeared while the gate still keeps the callback, and so the release, from finishing.
  EXPECT_FALSE(released.load());
  gate.Open();
  releaser.Join();
  ASSERT_TRUE(ks::Drain(kLongWait));
  // Only the event that had started before the release ran.
  EXPECT_EQ(1u, r.Events().size());
  // Calls on the released handle are refused and recorded; it is not reused.
  uint32_t tech = 0;
  EXPECT_EQ(KEP_ERROR_BAD_HANDLE, kep_get_call_tech(h, &tech));
  EXPECT_EQ(KEP_ERROR_BAD_HANDLE, kep_embms_enable(nullptr));
  EXPECT_EQ(KEP_ERROR_BAD_HANDLE, kep_rel_data_srvc_hndl(h));
  // A refused injection just returns false. It adds no misuse, which is why three are expected
  // after four refused calls.
  EXPECT_FALSE(ks::InjectEvent(h, KEP_EVT_NET_NO_NET, ks::EventInfo()));
  std::vector<ks::Misuse> misuses = ks::Misuses();
  ASSERT_EQ(3u, misuses.size());
  EXPECT_EQ("released handle", misuses[0].reason);
  EXPECT_EQ("null handle", misuses[1].reason);
  EXPECT_EQ("kep_rel_data_srvc_hndl", misuses[2].call);
  // A new handle must differ from the released one, so that a stale handle cannot quietly name a
  // new session.
  EXPECT_NE(h, kep_get_data_srvc_hndl(&Recorder::OnEvent, &r));
}

TEST_F(KepSimTest, ReleaseFromInsideItsCallbackDropsTheRest) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  // Event 0 holds the delivery thread until all events are queued; event 1
  // releases its handle from inside its callback.
  Gate gate;
  // The hook runs on the delivery thread. A release made there cannot wait for the running
  // callback, which is its own caller, so it has to return at once and still drop what is queued.
  r.SetHook([&](const Event& e) {
    if (e.I16(38) == 0) gate.Wait();
    if (e.I16(38) == 1) {
      EXPECT_EQ(KEP_SUCCESS, kep_rel_data_srvc_hndl(e.handle));
    }
  });
  // All four events are queued while event 0 holds the thread. Event 1 then releases the handle,
  // so 0 and 1 are recorded while 2 and 3 are dropped.
  for (int i = 0; i <= 3; ++i) Activate(h, 0x10, i);
  gate.Open();
  ASSERT_TRUE(ks::Drain(kLongWait));
  EXPECT_EQ(2u, r.Events().size());
  EXPECT_TRUE(ks::Misuses().empty());
  // Control calls that join the delivery thread refuse to run on it.
  Recorder r2;
  kep_data_srvc_hndl h2 = kep_get_data_srvc_hndl(&Recorder::OnEvent, &r2);
  std::atomic<int> refused{0};
  // Both calls would wait for the thread they are running on. They return false instead of
  // deadlocking, which makes two refusals.
  r2.SetHook([&](const Event&) {
    if (!ks::Reset()) ++refused;
    if (!ks::Drain(kLongWait)) ++refused;
  });
  Activate(h2, 0x11, 9);
  ASSERT_TRUE(r2.WaitForEvents(1));
  EXPECT_EQ(2, refused.load());
}

TEST_F(KepSimTest, TmgiAnswersCarryStatusTmgiAndTransactionAtTheirOffsets) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  // The answer holds whether to answer at all, the event number, the status and the valid byte. An
  // event number of 0 keeps the call's usual event, as the first expected row shows.
  ks::SetActivateAnswer(0x0A0B0C0D0E0F, {true, 0, 0x10108, 1});
  // Here the event number is overridden, so an activation request is answered with a deactivated
  // event.
  ks::SetActivateAnswer(0x222222, {true, KEP_NET_TMGI_DEACTIVATED, 0x10107, 1});
  ks::SetActivateAnswer(0x333333, {false, 0, 0, 1});
  // This answer is not tied to one TMGI. It serves 0x444444 both in the plain deactivation and in
  // the deactivation half of the combined call.
  ks::SetDeactivateAnswer(ks::kAnyTmgi, {true, 0, 7, 2});
  Activate(h, 0x0A0B0C0D0E0F, 1);
  Activate(h, 0x222222, 2);
  Activate(h, 0x333333, 3);  // accepted, never answered
  uint8_t t[KEP_TMGI_SIZE];
  ks::TmgiToBytes(0x444444, t);
  // Identifiers travel in the event's 16-bit field.
  ASSERT_EQ(KEP_SUCCESS, kep_embms_tmgi_deactivate(h, t, 0x18001));
  uint8_t act[KEP_TMGI_SIZE];
  ks::TmgiToBytes(0x0A0B0C0D0E0F, act);
  ASSERT_EQ(KEP_SUCCESS,
            kep_embms_tmgi_activate_deactivate(h, act, nullptr, 0, 1, t, nullptr, 0, 0));
  // Five calls give four events, because the activation of 0x333333 is accepted but not answered.
  // The drain that follows makes sure that a fifth would have been seen.
  ASSERT_TRUE(r.WaitForEvents(4));
  ASSERT_TRUE(ks::Drain(kLongWait));
  std::vector<Event> ev = r.Events();
  ASSERT_EQ(4u, ev.size());
  struct Expect {
    uint32_t evt;
    uint32_t status;
    uint64_t tmgi;
    uint8_t valid;
    int16_t id;
  };
  // The third row shows the narrowing of the identifier: 0x18001 was passed in, its low 16 bits
  // are 0x8001, and read as a signed value that is -32767.
  const Expect expect[] = {
      {KEP_NET_TMGI_ACTIVATED, 0x10108, 0x0A0B0C0D0E0F, 1, 1},
      {KEP_NET_TMGI_DEACTIVATED, 0x10107, 0x222222, 1, 2},
      {KEP_NET_TMGI_DEACTIVATED, 7, 0x444444, 2, static_cast<int16_t>(0x8001)},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expect[i].evt, ev[i].evt);
    EXPECT_EQ(expect[i].status, ev[i].U32(24));
    EXPECT_EQ(expect[i].tmgi, ev[i].Tmgi(28));
    EXPECT_EQ(expect[i].valid, ev[i].U8(36));
    EXPECT_EQ(expect[i].id, ev[i].I16(38));
  }
  // The combined event has a different layout, so it is checked outside the loop. It carries two
  // status and TMGI pairs: the activation at 24 and 28, the deactivation at 36 and 40.
  EXPECT_EQ(KEP_NET_TMGI_ACTIVATED_DEACTIVATED, ev[3].evt);
  EXPECT_EQ(0x10108u, ev[3].U32(24));
  EXPECT_EQ(0x0A0B0C0D0E0Fu, ev[3].Tmgi(28));
  EXPECT_EQ(7u, ev[3].U32(36));
  EXPECT_EQ(0x444444u, ev[3].Tmgi(40));
}

TEST_F(KepSimTest, ListQueryFillsTheResultWithinItsCapacity) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  // 200 entries are offered to a result that has room for 128. The list must be cut there, with
  // 0x900000 + 127 in the last slot and a reported length of 128.
  ks::ListQueryAnswer big;
  big.list.list_type = KEP_TMGI_LIST_AVAILABLE;
  for (uint64_t i = 0; i < 200; ++i) big.list.tmgis.push_back(0x900000 + i);
  ks::SetListQueryAnswer(KEP_TMGI_LIST_AVAILABLE, big);
  ks::ListQueryAnswer odd;
  odd.result = 5;
  odd.list.list_type = KEP_TMGI_LIST_AVAILABLE;  // an active query answered as available
  // The override reports a length of 1000 with a single real entry. Unlike the oversized list
  // above, an overridden length is passed on uncut, so a reader can be tested against a count
  // beyond the array.
  odd.list.override_len = true;
  odd.list.list_len = 1000;
  odd.list.tmgis = {0x1};
  ks::SetListQueryAnswer(KEP_TMGI_LIST_ACTIVE, odd);
  // Exactly the result's size on the heap: a write past it trips ASan.
  std::unique_ptr<kep_embms_tmgi_list_query_result_t> out(new kep_embms_tmgi_list_query_result_t());
  ASSERT_EQ(KEP_SUCCESS, kep_embms_tmgi_list_query(h, KEP_TMGI_LIST_AVAILABLE, out.get(), 0));
  EXPECT_EQ(0u, out->result);
  EXPECT_EQ(1u, out->tmgi_list.list_valid);
  EXPECT_EQ(KEP_TMGI_LIST_AVAILABLE, out->tmgi_list.list_type);
  EXPECT_EQ(128u, out->tmgi_list.list_len);
  EXPECT_EQ(0x900000u + 127, ks::TmgiFromBytes(out->tmgi_list.list[127].tmgi));
  ASSERT_EQ(KEP_SUCCESS, kep_embms_tmgi_list_query(h, KEP_TMGI_LIST_ACTIVE, out.get(), 0));
  EXPECT_EQ(5u, out->result);
  EXPECT_EQ(KEP_TMGI_LIST_AVAILABLE, out->tmgi_list.list_type);
  EXPECT_EQ(1000u, out->tmgi_list.list_len);
  // The previous query left 0x900001 in this slot. Reading 0 shows that the second query cleared
  // the entries it did not fill.
  EXPECT_EQ(0u, ks::TmgiFromBytes(out->tmgi_list.list[1].tmgi));
  // A refused query leaves the buffer alone.
  ks::FailCall(ks::Call::kListQuery, KEP_ERROR, 1);
  // A marker value: if the refused query wrote to the buffer, 77 would be gone.
  out->result = 77;
  EXPECT_EQ(KEP_ERROR, kep_embms_tmgi_list_query(h, KEP_TMGI_LIST_ACTIVE, out.get(), 0));
  EXPECT_EQ(77u, out->result);
  EXPECT_EQ(KEP_SUCCESS, kep_embms_tmgi_list_query(h, KEP_TMGI_LIST_ACTIVE, out.get(), 0));
}

TEST_F(KepSimTest, DeviceNameNeverPassesTheGivenLength) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  struct Case {
    std::string name;
    std::string expect;  // the 13 bytes as written, up to the first zero
    bool terminated;
  };
  const Case cases[] = {
      {"embms0", "embms0", true},
      {"twelve_chars", "twelve_chars", true},
      {"thirteen_char", "thirteen_char", false},
      {"much_longer_than_thirteen", "much_longer_t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ks::SetDeviceName(c.name);
    // One byte more than the length passed to the call, so that a write past the end lands where
    // the test can see it.
    char buf[KEP_DEVICE_NAME_BUF_LEN + 1];
    // The filler is not zero, so a terminator found later must have been written by the call.
    std::memset(buf, 0x7E, sizeof(buf));
    ASSERT_EQ(KEP_SUCCESS, kep_get_device_name(h, buf, KEP_DEVICE_NAME_BUF_LEN));
    EXPECT_EQ(0x7E, buf[KEP_DEVICE_NAME_BUF_LEN]);  // one past the length: untouched
    // A name of 13 or more characters fills the buffer without a terminator. Here strlen would
    // read past the 13 bytes, so the length is fixed instead. The 12-character name still leaves
    // room for its zero.
    size_t n = c.terminated ? std::strlen(buf) : KEP_DEVICE_NAME_BUF_LEN;
    EXPECT_EQ(c.expect, std::string(buf, n));
  }
}

// Every call on a handle checks the handle, then its arguments, then a forced
// failure: bad arguments are refused as misuse and leave the forced failure to
// the next well-formed call; nothing is queued for a refused call.
TEST_F(KepSimTest, BadArgumentsAreMisuseAndDoNotUseUpAForcedFailure) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  uint8_t t[KEP_TMGI_SIZE];
  ks::TmgiToBytes(0x0A0B0C0D0E0F, t);
  const uint32_t earfcns[] = {5230};
  const kep_embms_content_desc_t pair = {1, 2};
  // The null comes second, so checking just the first entry would not catch it.
  const uint8_t* no_tmgi[] = {t, nullptr};
  const uint8_t* tmgis[] = {t};
  kep_call_param_value_t param{nullptr, 4};
  char buf[KEP_DEVICE_NAME_BUF_LEN];
  uint32_t tech = 0;
  kep_embms_tmgi_list_query_result_t query;
  // The two functions make the same call, once with an argument that must be refused and once well
  // formed. They capture the locals above by reference and run within this test.
  struct Case {
    const char* call_name;
    const char* reason;
    ks::Call call;
    std::function<int()> bad;
    std::function<int()> good;
  };
  const Case cases[] = {
      {"kep_set_data_call_param", "null value", ks::Call::kSetParam,
       [&] { return kep_set_data_call_param(h, KEP_CALL_PARAM_EXT_TECH, nullptr); },
       [&] { return kep_set_data_call_param(h, KEP_CALL_PARAM_EXT_TECH, &param); }},
      {"kep_get_device_name", "no buffer", ks::Call::kDeviceName,
       [&] { return kep_get_device_name(h, buf, 0); },
       [&] { return kep_get_device_name(h, buf, sizeof(buf)); }},
      {"kep_get_call_tech", "null output", ks::Call::kCallTech,
       [&] { return kep_get_call_tech(h, nullptr); }, [&] { return kep_get_call_tech(h, &tech); }},
      {"kep_embms_tmgi_activate", "missing TMGI or list", ks::Call::kActivate,
       [&] { return kep_embms_tmgi_activate(h, t, nullptr, 1, 0, nullptr, 0, 1); },
       [&] { return kep_embms_tmgi_activate(h, t, earfcns, 1, 0, nullptr, 0, 1); }},
      {"kep_embms_tmgi_deactivate", "missing TMGI", ks::Call::kDeactivate,
       [&] { return kep_embms_tmgi_deactivate(h, nullptr, 1); },
       [&] { return kep_embms_tmgi_deactivate(h, t, 1); }},
      {"kep_embms_tmgi_activate_deactivate", "missing TMGI or list", ks::Call::kActDeact,
       [&] { return kep_embms_tmgi_activate_deactivate(h, t, nullptr, 0, 0, nullptr, nullptr, 0, 1); },
       [&] { return kep_embms_tmgi_activate_deactivate(h, t, nullptr, 0, 0, t, nullptr, 0, 1); }},
      {"kep_embms_tmgi_list_query", "no result buffer or unknown list type", ks::Call::kListQuery,
       [&] { return kep_embms_tmgi_list_query(h, KEP_TMGI_LIST_OOS_WARNING, &query, 1); },
       [&] { return kep_embms_tmgi_list_query(h, KEP_TMGI_LIST_ACTIVE, &query, 1); }},
      {"kep_embms_content_desc_update", "missing TMGI or pairs, or too many pairs",
       ks::Call::kContentDesc,
       [&] { return kep_embms_content_desc_update(h, t, 1, 1, nullptr, 1); },
       [&] { return kep_embms_content_desc_update(h, t, 1, 1, &pair, 1); }},
      {"kep_embms_svc_interest_list", "missing TMGI", ks::Call::kInterestList,
       [&] { return kep_embms_svc_interest_list(h, no_tmgi, 2, 1); },
       [&] { return kep_embms_svc_interest_list(h, tmgis, 1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call_name);
    // The failure is armed before the bad call. The order of results must be bad parameter, then
    // -77, then success; if the bad call used up the failure, the first good call would succeed.
    ks::FailCall(c.call, -77, 1);
    EXPECT_EQ(KEP_ERROR_BAD_PARAM, c.bad());
    std::vector<ks::Misuse> misuses = ks::Misuses();
    ASSERT_FALSE(misuses.empty());
    EXPECT_EQ(c.call_name, misuses.back().call);
    EXPECT_EQ(c.reason, misuses.back().reason);
    EXPECT_EQ(h, misuses.back().handle);
    EXPECT_EQ(-77, c.good());
    EXPECT_EQ(KEP_SUCCESS, c.good());
    std::vector<ks::JournalEntry> calls = ks::Calls(c.call);
    // Refused and failed calls are journalled like successful ones, and each case uses a different
    // call, so each kind has exactly three entries.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(KEP_ERROR_BAD_PARAM, calls[0].result);
    // rfind with position 0 tests for a prefix: the entry must start with the call's name and the
    // printed handle.
    EXPECT_EQ(0u, calls[0].text.rfind(std::string(c.call_name) + "(h1, ", 0)) << calls[0].text;
  }
  // One misuse for each case: the forced -77 failures do not count as misuse.
  EXPECT_EQ(std::size(cases), ks::Misuses().size());
  // Only the three successful TMGI calls answer with an event.
  ASSERT_TRUE(ks::Drain(kLongWait));
  EXPECT_EQ(3u, r.Events().size());
}

TEST_F(KepSimTest, InjectedEventsKeepTheirLayouts) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  ks::TmgiList oos;
  oos.list_type = KEP_TMGI_LIST_OOS_WARNING;
  oos.tmgis = {0x010203040506, 0x0708090A0B0C};
  oos.warn_reason_valid = 1;
  oos.warn_reason = 2;
  ks::SaiList sai;
  sai.plain_valid = 1;
  sai.override_plain_len = true;
  sai.plain_len = 20;  // more than the 18 entries
  // Twenty entries are supplied for an array of 18, so the last one that can arrive is index 17,
  // whose first SAI is 100 + 17 = 117.
  for (uint32_t i = 0; i < 20; ++i) sai.plain.push_back({i, 1, {100 + i, 200 + i}, false, 0});
  sai.ext_valid = 1;
  // The override puts a count of 70 into the event although the SAI list is empty, so the count
  // cannot be trusted to match the entries.
  sai.ext.push_back({7, 2, {}, true, 70});  // a count above the 64 SAIs
  ks::ContentDescControl cd{0xABCDEF, 1, -3, 0, 9, 1, 4};
  ks::Tuneaway ta;
  ta.entries = {{5, 0x111111}, {6, 0x222222}};
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_TMGI_LIST_CHANGED, ks::MakeTmgiListInfo(oos)));
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_SAI_LIST_CHANGED, ks::MakeSaiListInfo(sai)));
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_CONTENT_DESC_CONTROL, ks::MakeContentDescControlInfo(cd)));
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_TMGI_SERVICE_INTERESTED, ks::MakeSvcInterestInfo(1, 42)));
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_TUNEAWAY_INFO, ks::MakeTuneawayInfo(99, ta)));
  ASSERT_TRUE(ks::InjectEventNullInfo(h, KEP_NET_TMGI_ACTIVATED));
  ASSERT_TRUE(ks::InjectEvent(h, 21, ks::EventInfo()));
  ASSERT_TRUE(r.WaitForEvents(7));
  // All events go to one handle, so they arrive in the order of injection and ev[0] to ev[6] match
  // the seven calls above.
  std::vector<Event> ev = r.Events();
  ASSERT_EQ(7u, ev.size());
  // 13: list block at 24.
  EXPECT_EQ(1u, ev[0].U8(24));
  EXPECT_EQ(2u, ev[0].U32(28));
  EXPECT_EQ(2u, ev[0].U32(32));
  EXPECT_EQ(0x010203040506u, ev[0].Tmgi(36));
  EXPECT_EQ(0x0708090A0B0Cu, ev[0].Tmgi(44));
  // The list block starts at 24 and its entries 12 bytes further on. With 128 entries of 8 bytes
  // that makes 12 + 1024 = 1036 for the flag that follows the list.
  EXPECT_EQ(1u, ev[0].U8(24 + 1036));
  EXPECT_EQ(2u, ev[0].U32(24 + 1040));
  // 14: the count says 20, only 18 entries exist.
  EXPECT_EQ(1u, ev[1].U8(24));
  EXPECT_EQ(20u, ev[1].U32(28));
  // Entries start at 32 and take 264 bytes each: 8 bytes of header and 64 SAIs of 4 bytes. Index
  // 17 is the last one that exists.
  EXPECT_EQ(1u, ev[1].U8(32 + 17 * 264 + 2));
  EXPECT_EQ(2u, ev[1].U8(32 + 17 * 264 + 4));
  EXPECT_EQ(117u, ev[1].U32(32 + 17 * 264 + 8));
  EXPECT_EQ(1u, ev[1].U8(4788));
  EXPECT_EQ(1u, ev[1].U32(4792));
  EXPECT_EQ(2u, ev[1].U8(4796 + 4));
  EXPECT_EQ(70u, ev[1].U8(4796 + 8));
  // 15.
  EXPECT_EQ(0xABCDEFu, ev[2].Tmgi(24));
  EXPECT_EQ(1u, ev[2].U8(32));
  // A negative number checks that this field is read as a signed 16-bit value.
  EXPECT_EQ(-3, ev[2].I16(34));
  EXPECT_EQ(0u, ev[2].U8(36));
  EXPECT_EQ(9u, ev[2].U32(40));
  EXPECT_EQ(1u, ev[2].U8(44));
  EXPECT_EQ(4u, ev[2].U32(48));
  // 16.
  EXPECT_EQ(1u, ev[3].U8(24));
  EXPECT_EQ(42, ev[3].I16(26));
  // 20.
  EXPECT_EQ(99u, ev[4].U32(24));
  EXPECT_EQ(1u, ev[4].U8(28));
  EXPECT_EQ(2u, ev[4].U32(32));
  // Entries start at 36 and are 12 bytes apart, so this is the second entry, with its TMGI 4 bytes
  // in.
  EXPECT_EQ(6u, ev[4].U32(36 + 12));
  EXPECT_EQ(0x222222u, ev[4].Tmgi(36 + 12 + 4));
  // Null information and unknown numbers reach the callback as given.
  EXPECT_EQ(KEP_NET_TMGI_ACTIVATED, ev[5].evt);
  EXPECT_FALSE(ev[5].has_info);
  EXPECT_EQ(21u, ev[6].evt);
  EXPECT_TRUE(ev[6].has_info);
}

TEST_F(KepSimTest, SubsystemRestartNeedsReleaseAndARestartModeStart) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  // The restart ends the open handle but does not release the library. The calls below walk
  // through what is refused until both releases and a restart-mode start have been made.
  ks::SubsystemRestart();
  EXPECT_EQ(KEP_ERROR_SUBSYSTEM_DOWN, kep_embms_enable(h));
  EXPECT_FALSE(ks::InjectEvent(h, KEP_EVT_NET_NO_NET, ks::EventInfo()));
  EXPECT_EQ(nullptr, kep_get_data_srvc_hndl(&Recorder::OnEvent, &r));
  // Even the right mode is refused while the old start has not been released.
  EXPECT_NE(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_RESTART, &Recorder::OnInit, &r));
  // A handle ended by the restart can still be released, and that is not recorded as misuse.
  EXPECT_EQ(KEP_SUCCESS, kep_rel_data_srvc_hndl(h));
  EXPECT_EQ(KEP_SUCCESS, kep_release(0));
  EXPECT_NE(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, &r));
  ASSERT_EQ(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_RESTART, &Recorder::OnInit, &r));
  // The recorder also received the completion of the first start, so the restart's completion is
  // the second one.
  ASSERT_TRUE(r.WaitForCompletions(2));
  kep_data_srvc_hndl h2 = kep_get_data_srvc_hndl(&Recorder::OnEvent, &r);
  ASSERT_NE(nullptr, h2);
  EXPECT_EQ(KEP_SUCCESS, kep_embms_enable(h2));
  ASSERT_TRUE(r.WaitForEvents(1));
  EXPECT_EQ(KEP_EVT_NET_CONNECTED, r.Events()[0].evt);
  // Only the normal-mode start after the restart counts as misuse.
  ASSERT_EQ(1u, ks::Misuses().size());
  EXPECT_EQ("kep_init_ex", ks::Misuses()[0].call);
}

TEST_F(KepSimTest, JournalKeepsEveryCallWithItsArgumentsInOrder) {
  Recorder r;
  kep_data_srvc_hndl h = StartAndGetHandle(&r);
  // The calls that started the library and opened the handle are dropped, so that index 0 is the
  // first call made below.
  ks::ClearJournal();
  uint8_t t[KEP_TMGI_SIZE];
  ks::TmgiToBytes(0x000102030405, t);
  const uint32_t earfcns[] = {5230, 5240};
  const uint32_t sais[] = {7};
  ks::FailCall(ks::Call::kActivate, -9, 1);
  // A call that is made to fail is journalled with its arguments and its forced result, so it
  // takes entry 0.
  EXPECT_EQ(-9, kep_embms_tmgi_activate(h, t, earfcns, 2, 3, sais, 1, 5));
  EXPECT_EQ(KEP_SUCCESS, kep_embms_tmgi_activate(h, t, earfcns, 2, 3, sais, 1, 6));
  const kep_embms_content_desc_t pairs[] = {{1, 10}, {2, 20}};
  EXPECT_EQ(KEP_SUCCESS, kep_embms_content_desc_update(h, t, 1, 2, pairs, 0));
  uint8_t t2[KEP_TMGI_SIZE];
  ks::TmgiToBytes(0xFFEEDDCCBBAA, t2);
  const uint8_t* list[] = {t, t2};
  EXPECT_EQ(KEP_SUCCESS, kep_embms_svc_interest_list(h, list, 2, 0));
  kep_call_param_value_t param{nullptr, 4};
  EXPECT_EQ(KEP_SUCCESS, kep_set_data_call_param(h, KEP_CALL_PARAM_EXT_TECH, &param));
  // The entries are read here, ahead of the capacity calls further down, which would add to the
  // five.
  std::vector<ks::JournalEntry> j = ks::Journal();
  ASSERT_EQ(5u, j.size());
  EXPECT_EQ("kep_embms_tmgi_activate(h1, 0x000102030405, [5230,5240], 2, 3, [7], 1, 5) = -9",
            j[0].text);
  EXPECT_EQ(6, j[1].tranx_id);
  EXPECT_EQ(0, j[1].result);
  EXPECT_EQ((std::vector<uint32_t>{5230, 5240}), j[1].earfcns);
  EXPECT_EQ((std::vector<uint32_t>{7}), j[1].sais);
  EXPECT_EQ("kep_embms_content_desc_update(h1, 0x000102030405, 1, 2, [{1,10},{2,20}], 0) = 0",
            j[2].text);
  EXPECT_EQ((std::vector<uint64_t>{0x000102030405, 0xFFEEDDCCBBAA}), j[3].tmgi_list);
  EXPECT_EQ("kep_set_data_call_param(h1, 11, {null, 4}) = 0", j[4].text);
  // Capacity of the content-description call is checked.
  kep_embms_content_desc_t many[KEP_CONTENT_DESC_MAX_PAIRS + 1] = {};
  // 64 pairs is the limit, so 65 is refused and 64 accepted. The array has one element more than
  // the limit, which keeps the oversized call within real memory.
  EXPECT_EQ(KEP_ERROR_BAD_PARAM, kep_embms_content_desc_update(h, t, 1, 65, many, 0));
  EXPECT_EQ(KEP_SUCCESS, kep_embms_content_desc_update(h, t, 1, 64, many, 0));
  ASSERT_TRUE(ks::Drain(kLongWait));  // the activation's event reaches |r| before it goes
}

TEST_F(KepSimTest, ShutdownJoinsAndDropsWhatIsQueued) {
  // A completion due in an hour is queued; Shutdown does not wait for it.
  ks::SetCompletion(ks::Completion::kDelayed, std::chrono::hours(1));
  Recorder r;
  ASSERT_EQ(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, &r));
  // Success shows that the delivery thread was joined and the pending completion dropped, not
  // waited for.
  EXPECT_TRUE(ks::Shutdown());
  EXPECT_TRUE(ks::Drain(kLongWait));
  EXPECT_EQ(0u, r.Completions());
  // Shutdown discards callbacks but leaves the library state alone. The library is still starting
  // and has to be released before it can be started again.
  EXPECT_EQ(ks::LibState::kStarting, ks::GetLibState());
  // The thread comes back with the next queued callback.
  ASSERT_EQ(KEP_SUCCESS, kep_release(0));
  // Without this the next start would again be delayed by an hour.
  ks::SetCompletion(ks::Completion::kAsync);
  ASSERT_TRUE(kep_test::StartLibrary(&r));
  ASSERT_TRUE(ks::Drain(kLongWait));
  // The dropped completion is not counted as delivered.
  EXPECT_EQ(1u, ks::DeliveredCompletions());
}

}  // namespace

namespace {

// Two Shutdown()s (Reset()s) at once run one after the other; the second
// finds the delivery thread already joined.
TEST_F(KepSimTest, ConcurrentShutdownsAndResetsAreSerialised) {
  // The overlap of the two calls depends on scheduling, so it is tried repeatedly. Even rounds run
  // two Shutdowns, odd rounds one Shutdown against one Reset.
  for (int round = 0; round < 20; ++round) {
    Recorder r;
    kep_data_srvc_hndl h = StartAndGetHandle(&r);
    Gate gate;
    std::atomic<bool> running{false};
    r.SetHook([&](const Event&) {
      running = true;
      gate.Wait();
    });
    Activate(h, 0x10, 1);
    // The callback must already be parked, so that both calls meet a delivery thread that cannot
    // be joined yet.
    ASSERT_TRUE(embms_test::WaitUntil([&] { return running.load(); }));
    std::atomic<int> entered{0};
    std::atomic<int> succeeded{0};
    {
      // The enclosing scope joins both threads before the success count is read, and while the
      // gate and the recorder used by the callback still exist.
      std::vector<embms_test::JoiningThread> threads;
      for (int i = 0; i < 2; ++i) {
        threads.emplace_back(
            [&, i] {
              // Counted before the call, since neither call can return until the gate opens;
              // counting afterwards would leave the test waiting for a 2 that cannot come.
              ++entered;
              bool ok = (round % 2 == 0 || i == 0) ? ks::Shutdown() : ks::Reset();
              if (ok) ++succeeded;
            },
            [&] { gate.Open(); });
      }
      // Both are under way (or about to be) while the callback still runs.
      ASSERT_TRUE(embms_test::WaitUntil([&] { return entered.load() == 2; }));
      gate.Open();
    }
    EXPECT_EQ(2, succeeded.load());
    // A Shutdown does not end the library's start, so the next round needs a reset before it can
    // start the library again.
    ASSERT_TRUE(ks::Reset());
  }
}

// A release waits for a running event of its handle even when the handle is
// no longer live: ended by a subsystem restart, or released from inside its
// own callback. Each case releases while the event's callback is parked.
TEST_F(KepSimTest, ReleaseWaitsForARunningEventOfAHandleThatIsNoLongerLive) {
  enum class Case { kRestartThenRelHandle, kRestartThenRelease, kSelfReleaseThenRelHandle };
  for (Case c : {Case::kRestartThenRelHandle, Case::kRestartThenRelease,
                 Case::kSelfReleaseThenRelHandle}) {
    SCOPED_TRACE(static_cast<int>(c));
    ASSERT_TRUE(ks::Reset());
    Recorder r;
    kep_data_srvc_hndl h = StartAndGetHandle(&r);
    Gate gate;
    std::atomic<bool> parked{false};
    // What the callback uses until it returns: the releaser must not be able
    // to free it before.
    std::atomic<bool> callback_done{false};
    r.SetHook([&](const Event& e) {
      // The handle is released before parked is set. By the time the second release begins, the
      // handle is therefore no longer live although its callback is still running.
      if (c == Case::kSelfReleaseThenRelHandle) {
        EXPECT_EQ(KEP_SUCCESS, kep_rel_data_srvc_hndl(e.handle));
      }
      parked = true;
      gate.Wait();
      callback_done = true;
    });
    Activate(h, 0x10, 1);
    ASSERT_TRUE(embms_test::WaitUntil([&] { return parked.load(); }));
    // The restart returns without waiting for the parked callback. Otherwise this line would hang,
    // as the gate is still closed.
    if (c != Case::kSelfReleaseThenRelHandle) ks::SubsystemRestart();
    // In the self-release case the journal already holds a kRelHandle entry made by the callback.
    // Left in place, it would satisfy the wait below before the releaser had called anything.
    ks::ClearJournal();
    const ks::Call call = c == Case::kRestartThenRelease ? ks::Call::kRelease : ks::Call::kRelHandle;
    std::atomic<bool> returned{false};
    std::atomic<bool> saw_callback_done{false};
    embms_test::JoiningThread releaser(
        [&] {
          if (call == ks::Call::kRelease) {
            // The results of both release calls are ignored on purpose: the handle is no longer
            // live, and this test is about when the call returns, not what it returns.
            kep_release(0);
          } else {
            kep_rel_data_srvc_hndl(h);
          }
          // Sampled right after the release returns and before anything else happens, so true
          // means that the callback had got past its last use of shared data first.
          saw_callback_done = callback_done.load();
          returned = true;
        },
        [&] { gate.Open(); });
    ASSERT_TRUE(ks::WaitForJournal([&](const ks::JournalEntry& e) { return e.call == call; },
                                   kLongWait));
    EXPECT_FALSE(returned.load());
    gate.Open();
    releaser.Join();
    EXPECT_TRUE(saw_callback_done.load());
    // The hook refers to locals of this iteration, so delivery has to be finished before they are
    // destroyed.
    ASSERT_TRUE(ks::Drain(kLongWait));
  }
}

}  // namespace
