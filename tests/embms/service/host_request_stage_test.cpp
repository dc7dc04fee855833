// The bounded road of the host's requests to the sender's loop, on a real
// loop: work posted straight to the loop waits behind at most one staged
// request; a place is taken from the reservation until the staged request
// has run; dropped and closed stages free their places.
#include "embms/service/host_request_stage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/io_service.h"
#include "runtime/base/runnable.h"
#include "runtime/base/shared_ptr.h"
#include "tests/support/loop_gate.h"
#include "tests/support/wait_until.h"

namespace tavo {
namespace {

using embms_test::WaitUntil;

// What ran on the loop, in order.
class Journal {
 public:
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    names_.push_back(name);
  }
  // Returns a copy taken under the lock, so a test can compare it while the loop's worker is still
  // adding names.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

class Recorder : public brin::base::runnable {
 public:
  Recorder(Journal* journal, std::string name, std::function<void()> also = nullptr)
      : journal_(journal), name_(std::move(name)), also_(std::move(also)) {}
  // Runs `also_` before the name is journalled, and both happen inside the request. A name in the
  // journal therefore doesn't show that the request's place is free yet.
  void execute() override {
    if (also_) also_();
    journal_->Add(name_);
  }
  std::string get_name() override { return name_; }

 private:
  // Not owned: the journal must outlive every Recorder that can still run.
  Journal* const journal_;
  const std::string name_;
  const std::function<void()> also_;
};

// Holds the loop's worker inside one runnable until Open().
using Gate = embms_test::LoopGate;

brin::base::shared_ptr<brin::base::runnable> Recording(Journal* journal, const std::string& name,
                                                       std::function<void()> also = nullptr) {
  return brin::base::shared_ptr<brin::base::runnable>(new Recorder(journal, name, also));
}

class HostRequestStageTest : public ::testing::Test {
 protected:
  HostRequestStageTest() : loop(new brin::base::io_service_single_threaded(1)) { loop->start(); }
  // Stops the loop before the members are destroyed. `journal` is declared after `loop` and so
  // goes first, while runnables reach it through a raw pointer.
  ~HostRequestStageTest() override { loop->stop(); }

  // Blocks the loop's worker; the returned gate opens it.
  brin::base::shared_ptr<Gate> BlockLoop() {
    brin::base::shared_ptr<Gate> gate(new Gate());
    brin::base::shared_ptr<brin::base::runnable> held(gate);
    loop->post(held);
    // Once the worker is inside the gate, whatever is posted or staged next stays queued until
    // Open(), which makes the order and the counts predictable.
    EXPECT_TRUE(gate->WaitEntered());
    return gate;
  }

  void Stage(HostRequestStage& stage, const std::string& name,
             std::function<void()> also = nullptr) {
    // A place must be reserved before submit(). On a refusal the assertion leaves only this
    // helper, so nothing is submitted but the calling test continues.
    ASSERT_TRUE(stage.reserve()) << name;
    stage.submit(Recording(&journal, name, also));
  }

  brin::base::shared_ptr<brin::base::io_service> loop;
  Journal journal;
};

TEST_F(HostRequestStageTest, WorkPostedToTheLoopWaitsBehindAtMostOneStagedRequest) {
  HostRequestStage stage(loop, 8);
  brin::base::shared_ptr<Gate> gate = BlockLoop();
  // With the worker held, host-1 is the one request waiting in the loop's queue, and host-2 to
  // host-4 wait in the stage. own-1 and own-2 then queue right behind host-1, and host-2 gets its
  // turn only after them.
  for (const char* name : {"host-1", "host-2", "host-3", "host-4"}) Stage(stage, name);
  brin::base::shared_ptr<brin::base::runnable> own1 = Recording(&journal, "own-1");
  brin::base::shared_ptr<brin::base::runnable> own2 = Recording(&journal, "own-2");
  loop->post(own1);
  loop->post(own2);
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return journal.Names().size() == 6; }));
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"host-1", "own-1", "own-2", "host-2",
                                                       "host-3", "host-4"}));
  // The sixth name is journalled before the last place is given back, so the count needs a wait of
  // its own.
  ASSERT_TRUE(WaitUntil([&] { return stage.inFlight() == 0; }));
}

TEST_F(HostRequestStageTest, APlaceIsHeldUntilItsRequestHasRun) {
  constexpr size_t kCapacity = 3;
  HostRequestStage stage(loop, kCapacity);
  brin::base::shared_ptr<Gate> gate = BlockLoop();
  size_t inFlightWhileRunning = 0;
  // Written on the loop's worker and read only after the count has reached 0. The running request
  // still counts itself, so the value is 3, not 2.
  Stage(stage, "first", [&] { inFlightWhileRunning = stage.inFlight(); });
  Stage(stage, "second");
  Stage(stage, "third");
  EXPECT_EQ(stage.inFlight(), kCapacity);
  EXPECT_FALSE(stage.reserve());
  EXPECT_EQ(stage.inFlight(), kCapacity);  // a refusal takes nothing
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return stage.inFlight() == 0; }));
  EXPECT_EQ(journal.Names(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(inFlightWhileRunning, kCapacity);
  Stage(stage, "again");
  ASSERT_TRUE(WaitUntil([&] { return stage.inFlight() == 0; }));
  EXPECT_EQ(journal.Names().size(), 4u);
}

TEST_F(HostRequestStageTest, DroppedRequestsNeverRunAndLaterOnesDo) {
  HostRequestStage stage(loop, 4);
  brin::base::shared_ptr<Gate> gate = BlockLoop();
  Stage(stage, "dropped-1");
  Stage(stage, "dropped-2");
  Stage(stage, "dropped-3");
  // The count of 3 includes dropped-1, the request already next in line on the loop. Its place is
  // freed too, although the gate is still shut and nothing has run.
  EXPECT_EQ(stage.dropStaged(), 3u);
  EXPECT_EQ(stage.inFlight(), 0u);
  Stage(stage, "later");
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return stage.inFlight() == 0; }));
  EXPECT_EQ(journal.Names(), std::vector<std::string>{"later"});
}

TEST_F(HostRequestStageTest, AClosedStageDropsWhatItHoldsAndFreesItsPlaces) {
  HostRequestStage stage(loop, 4);
  // With the loop stopped nothing staged can run, so both places stay taken until close() frees
  // them.
  loop->stop();  // as in the teardown: the loop first
  Stage(stage, "staged-1");
  Stage(stage, "staged-2");
  EXPECT_EQ(stage.inFlight(), 2u);
  stage.close();
  EXPECT_EQ(stage.inFlight(), 0u);
  // reserve() still succeeds after close(), as Stage() asserts; submit() then discards the request
  // and returns its place, leaving the count at 0.
  Stage(stage, "after-close");
  EXPECT_EQ(stage.inFlight(), 0u);
  EXPECT_TRUE(journal.Names().empty());
}

}  // namespace
}  // namespace tavo
