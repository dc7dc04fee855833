/*
 * Posts calls of member functions to an io_service loop and checks what runs, in what order, and
 * how long the events hold their arguments. The fixture creates the loop without starting it, so a
 * test can queue events and inspect reference counts before any handler runs. Handlers leave their
 * traces in a target on the loop's thread while the test thread polls for them. The target is a
 * local of the test and dies before TearDown stops the loop, so a test waits for its last handler
 * before it returns.
 */
#include "runtime/base/service_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/ruvos_lib.h"
#include "runtime/base/io_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

using brin::base::io_service;
using brin::base::io_service_single_threaded;
using brin::base::shared_ptr;
using embms_test::WaitUntil;

struct record {
  explicit record(int v) : value(v) {}
  int value;
};

class target {
 public:
  virtual ~target() {}

  void on_int(const int& v) { add("int", v); }
  void on_record(const shared_ptr<record>& r) {
    record_count_in_handler = r.use_count();  // before the call the test waits for
    add("record", r->value);
  }
  virtual void on_virtual(const int& v) { add("base", v); }
  // Holds the loop's thread until the test sets release; entered tells the test that the loop is
  // now occupied and later events are still waiting.
  void on_block(const int&) {
    entered = true;
    while (!release.load()) std::this_thread::yield();
  }
  void on_slow(const int&) {
    // Spins for 51 ms by the steady clock, long enough for the loop to report the handler as slow.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(51);
    while (std::chrono::steady_clock::now() < end) {
    }
    add("slow", 0);
  }

  // Returns a copy made under the lock, so the test can compare it while the loop's thread goes on
  // adding calls.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(_m);
    return _calls;
  }
  size_t call_count() { return calls().size(); }

  // Atomic because the test and the loop's thread use these fields without taking _m.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<uint64_t> record_count_in_handler{0};

 protected:
  void add(const char* what, int v) {
    std::lock_guard<std::mutex> lock(_m);
    _calls.push_back(std::string(what) + ":" + std::to_string(v));
  }

 private:
  std::mutex _m;
  std::vector<std::string> _calls;
};

class derived_target : public target {
 public:
  void on_virtual(const int& v) override { add("derived", v); }
};

class ServiceEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, ruvos_lib_init());
    loop = shared_ptr<io_service>(new io_service_single_threaded(1));
  }
  void TearDown() override {
    loop->stop();
    loop.reset();
  }
  shared_ptr<io_service> loop;
};

TEST_F(ServiceEventTest, HandlersRunInPostingOrderWithTheEventsOwnCopy) {
  target t;
  int value = 1;
  tavo::post(&target::on_int, value, &t, loop);
  value = 2;  // the event holds its own copy
  tavo::post(&target::on_int, value, &t, loop);
  tavo::post<target, int>(&target::on_virtual, 3, &t, loop);
  loop->start();
  ASSERT_TRUE(WaitUntil([&] { return t.call_count() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"int:1", "int:2", "base:3"}), t.calls());
}

TEST_F(ServiceEventTest, VirtualHandlerIsDispatchedToTheOverride) {
  derived_target t;
  // The pointer names the base class's method, but a call through a pointer to a virtual member
  // still picks the override of the actual object.
  tavo::post<target, int>(&target::on_virtual, 7, &t, loop);
  loop->start();
  ASSERT_TRUE(WaitUntil([&] { return t.call_count() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"derived:7"}), t.calls());
}

TEST_F(ServiceEventTest, EventKeepsOneReferenceToTheRecordUntilItsBatchEnds) {
  target t;
  shared_ptr<record> r(new record(5));
  shared_ptr<tavo::service_event<target, const shared_ptr<record>>> event =
      tavo::post(&target::on_record, r, &t, loop);
  // One reference is the test's r, the other is the event's own copy of the argument.
  EXPECT_EQ(2u, r.use_count());
  EXPECT_EQ(2u, event.use_count());  // poster and wrapper
  EXPECT_EQ(r.get(), event->arg().get());
  // Without this the test's handle would keep the event and its argument alive, and the wait for a
  // count of 1 below would time out.
  event.reset();
  loop->start();
  ASSERT_TRUE(WaitUntil([&] { return t.call_count() == 1; }));
  // Still 2 inside the handler: it receives the event's copy by reference, which adds no count.
  EXPECT_EQ(2u, t.record_count_in_handler.load());
  ASSERT_TRUE(WaitUntil([&] { return r.use_count() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"record:5"}), t.calls());
}

TEST_F(ServiceEventTest, PostingToAStoppedLoopOrAnEmptyLoopRunsNothing) {
  target t;
  shared_ptr<record> r(new record(9));
  shared_ptr<io_service> no_loop;
  tavo::post(&target::on_record, r, &t, no_loop);
  // With an empty loop pointer the discarded event is gone at once, and its reference to the
  // record with it.
  EXPECT_EQ(1u, r.use_count());

  loop->start();
  loop->stop();
  // Opened after the stop so that only output from the refused post would be captured; none is
  // expected.
  embms_test::ScopedLogCapture logs;
  {
    auto event = tavo::post(&target::on_record, r, &t, loop);
    EXPECT_EQ(1u, event.use_count());  // the loop kept nothing
    EXPECT_EQ(2u, r.use_count());
  }
  EXPECT_EQ(1u, r.use_count());
  EXPECT_TRUE(logs.Lines().empty());
  EXPECT_EQ(0u, t.call_count());
}

// The blocking handler keeps the loop busy while the queued event is switched off. The event with
// 5 is posted behind it as a marker: once int:5 is recorded, the loop has passed the inactive
// event, and the missing int:4 proves it was skipped.
TEST_F(ServiceEventTest, InactiveEventIsReleasedWithoutCallingItsHandler) {
  target t;
  tavo::post(&target::on_block, 0, &t, loop);
  auto event = tavo::post(&target::on_int, 4, &t, loop);
  loop->start();
  ASSERT_TRUE(WaitUntil([&] { return t.entered.load(); }));
  event->set_active(false);
  tavo::post(&target::on_int, 5, &t, loop);
  t.release = true;
  ASSERT_TRUE(WaitUntil([&] { return t.call_count() == 1; }));
  // The count falls to the test's own handle, so the loop drops a skipped event just as it does
  // one that ran.
  ASSERT_TRUE(WaitUntil([&] { return event.use_count() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"int:5"}), t.calls());
}

TEST_F(ServiceEventTest, SlowHandlerIsReportedAsServiceEvent) {
  embms_test::ScopedLogCapture logs;
  target t;
  tavo::post(&target::on_slow, 0, &t, loop);
  loop->start();
  ASSERT_TRUE(logs.WaitFor("ruvos", "ff_service_event took more than error_thresh-hold. 0:"));
}

TEST_F(ServiceEventTest, PostsFromManyThreadsReachOneTarget) {
  target t;
  loop->set_cycle_times(0, 0);
  loop->start();
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p) {
    // The index is captured by value because the loop variable changes while the threads start.
    posters.emplace_back([&, p] {
      // Each thread's own reference ends with the thread, so events still queued then rely on
      // their own copies to keep the record alive. Four threads with 100 posts each give the 400
      // calls expected below.
      shared_ptr<record> r(new record(p));
      for (int i = 0; i < 100; ++i) tavo::post(&target::on_record, r, &t, loop);
    });
  }
  for (auto& th : posters) th.join();
  ASSERT_TRUE(WaitUntil([&] { return t.call_count() == 400; }));
}

}  // namespace
