#include "runtime/base/shared_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/joining_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

using brin::base::shared_ptr;

// Counts destructions and remembers the thread of the last one.
struct Probe {
  std::atomic<int> destroyed{0};
  std::atomic<std::thread::id> destroyer{};
};

class Interface {
 public:
  virtual ~Interface() {}
  virtual int value() const = 0;
};

class Tracked : public Interface {
 public:
  explicit Tracked(Probe* probe, int v = 0) : probe_(probe), value_(v) {}
  ~Tracked() override {
    probe_->destroyer.store(std::this_thread::get_id());
    probe_->destroyed.fetch_add(1);
  }
  int value() const override { return value_; }

 private:
  Probe* probe_;
  int value_;
};

// A record without a destructor of its own.
struct PlainRecord {
  uint32_t id;
  uint8_t bytes[5];
};

TEST(SharedPtrTest, NullPointersOwnNothing) {
  embms_test::ScopedLogCapture capture;
  shared_ptr<PlainRecord> from_default;
  shared_ptr<PlainRecord> from_null(static_cast<PlainRecord*>(nullptr));
  for (const auto* p : {&from_default, &from_null}) {
    EXPECT_EQ(p->get(), nullptr);
    EXPECT_TRUE(!*p);
    EXPECT_EQ(static_cast<unsigned char>(*p), 0);
    EXPECT_EQ(p->use_count(), 0u);
    EXPECT_TRUE(*p == nullptr);
  }
  shared_ptr<PlainRecord> copy(from_null);
  copy = from_default;
  copy.reset();
  EXPECT_EQ(copy.use_count(), 0u);
  EXPECT_EQ(capture.Lines().size(), 0u);
}

TEST(SharedPtrTest, CopiesShareOneCountAndLastReleaseDestroys) {
  Probe probe;
  {
    shared_ptr<Tracked> first(new Tracked(&probe, 5));
    EXPECT_EQ(first.use_count(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(first), 1);
    EXPECT_FALSE(!first);
    {
      shared_ptr<Tracked> second(first);
      EXPECT_EQ(first.use_count(), 2u);
      EXPECT_EQ(second.use_count(), 2u);
      EXPECT_EQ(second.get(), first.get());
      EXPECT_EQ(second->value(), 5);
      EXPECT_EQ((*second).value(), 5);
    }
    EXPECT_EQ(first.use_count(), 1u);
    EXPECT_EQ(probe.destroyed.load(), 0);
  }
  EXPECT_EQ(probe.destroyed.load(), 1);
}

TEST(SharedPtrTest, AssignmentSelfAssignmentAndNullAssignment) {
  Probe a_probe, b_probe;
  shared_ptr<Tracked> a(new Tracked(&a_probe, 1));
  shared_ptr<Tracked> a_copy(a);

  const shared_ptr<Tracked>& alias = a;
  a = alias;  // self
  EXPECT_EQ(a.use_count(), 2u);
  a = a_copy;  // between copies of one object
  EXPECT_EQ(a.use_count(), 2u);
  EXPECT_EQ(a_probe.destroyed.load(), 0);

  shared_ptr<Tracked> only(new Tracked(&b_probe, 2));
  const shared_ptr<Tracked>& only_alias = only;
  only = only_alias;  // self-assignment of the only copy
  EXPECT_EQ(only.use_count(), 1u);
  EXPECT_EQ(b_probe.destroyed.load(), 0);

  a = only;  // a drops one of two references to the first object
  EXPECT_EQ(a_copy.use_count(), 1u);
  EXPECT_EQ(only.use_count(), 2u);
  EXPECT_EQ(a->value(), 2);

  a_copy = shared_ptr<Tracked>();  // null into the only copy destroys
  EXPECT_EQ(a_probe.destroyed.load(), 1);
  EXPECT_EQ(a_copy.get(), nullptr);
  EXPECT_EQ(a_copy.use_count(), 0u);
}

// reset() nulls the pointer before the object's destructor runs: a destructor
// that looks at the pointer sees it empty.
TEST(SharedPtrTest, ResetNullsBeforeTeardown) {
  struct Watcher {
    shared_ptr<Watcher>* holder = nullptr;
    bool holder_was_null = false;
    ~Watcher() { holder_was_null = (holder->get() == nullptr); *result = holder_was_null; }
    bool* result = nullptr;
  };
  bool saw_null = false;
  shared_ptr<Watcher> p(new Watcher);
  p->holder = &p;
  p->result = &saw_null;
  p.reset();
  EXPECT_TRUE(saw_null);
  EXPECT_EQ(p.get(), nullptr);
  EXPECT_EQ(p.use_count(), 0u);
  p.reset();  // reset of a null pointer does nothing
}

TEST(SharedPtrTest, SwapExchangesObjectsWithoutChangingCounts) {
  Probe pa, pb;
  shared_ptr<Tracked> a(new Tracked(&pa, 1));
  shared_ptr<Tracked> a2(a);
  shared_ptr<Tracked> b(new Tracked(&pb, 2));
  a.swap(b);
  EXPECT_EQ(a->value(), 2);
  EXPECT_EQ(b->value(), 1);
  EXPECT_EQ(a.use_count(), 1u);
  EXPECT_EQ(b.use_count(), 2u);
  EXPECT_EQ(pa.destroyed.load() + pb.destroyed.load(), 0);
}

TEST(SharedPtrTest, DerivedObjectDestroyedThroughVirtualDestructor) {
  Probe probe;
  {
    shared_ptr<Interface> iface(new Tracked(&probe, 9));
    EXPECT_EQ(iface->value(), 9);
  }
  EXPECT_EQ(probe.destroyed.load(), 1);
}

// An implementation handed out as its interface keeps one count cell.
TEST(SharedPtrTest, ConvertingCopiesAndAssignmentsShareOneCount) {
  Probe probe;
  shared_ptr<Tracked> impl(new Tracked(&probe, 3));
  {
    shared_ptr<Interface> iface(impl);
    EXPECT_EQ(iface.get(), static_cast<Interface*>(impl.get()));
    EXPECT_EQ(impl.use_count(), 2u);
    EXPECT_EQ(iface.use_count(), 2u);
    EXPECT_TRUE(iface == impl);

    shared_ptr<const Interface> read_only(iface);
    EXPECT_EQ(impl.use_count(), 3u);

    shared_ptr<Interface> assigned;
    assigned = impl;
    EXPECT_EQ(impl.use_count(), 4u);
    assigned = impl;  // re-assigning the same object changes nothing
    EXPECT_EQ(impl.use_count(), 4u);
  }
  EXPECT_EQ(impl.use_count(), 1u);
  EXPECT_EQ(probe.destroyed.load(), 0);

  // The interface copy outlives the implementation pointer and tears down.
  shared_ptr<Interface> survivor(impl);
  impl.reset();
  EXPECT_EQ(survivor.use_count(), 1u);
  EXPECT_EQ(probe.destroyed.load(), 0);
  survivor.reset();
  EXPECT_EQ(probe.destroyed.load(), 1);
}

// A holder of shared pointers releases them from its destructor: the chain
// of last references goes down depth first on the releasing thread.
TEST(SharedPtrTest, ChainOfLastReferencesTearsDownDepthFirst) {
  struct Node {
    Node(std::vector<int>* order, int id, shared_ptr<Node> next)
        : order_(order), id_(id), next_(next) {}
    ~Node() {
      order_->push_back(id_);
      // The destructor may make and drop shared pointers of its own.
      shared_ptr<std::string> scratch(new std::string("tmp"));
      shared_ptr<std::string> copy(scratch);
    }
    std::vector<int>* order_;
    int id_;
    shared_ptr<Node> next_;
  };
  std::vector<int> order;
  shared_ptr<Node> head(new Node(&order, 1,
                                 shared_ptr<Node>(new Node(&order, 2,
                                                           shared_ptr<Node>(new Node(&order, 3,
                                                                                     {}))))));
  head.reset();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SharedPtrTest, LastReleaseTearsDownOnTheReleasingThread) {
  Probe probe;
  shared_ptr<Interface> main_copy(new Tracked(&probe));
  std::atomic<bool> main_dropped{false};
  std::thread::id worker_id;
  std::thread worker([&, copy = main_copy]() mutable {
    ASSERT_TRUE(embms_test::WaitUntil([&] { return main_dropped.load(); }));
    copy.reset();
  });
  worker_id = worker.get_id();
  main_copy.reset();
  EXPECT_EQ(probe.destroyed.load(), 0);
  main_dropped.store(true);
  worker.join();
  EXPECT_EQ(probe.destroyed.load(), 1);
  EXPECT_EQ(probe.destroyer.load(), worker_id);
}

// Threads copy, assign, convert and drop copies of one object at once; the
// object is destroyed exactly once, by whichever copy goes last.
TEST(SharedPtrTest, ConcurrentCopiesDestroyExactlyOnce) {
  constexpr int kRounds = 20;
  constexpr int kThreads = 8;
  constexpr int kIterations = 2000;
  for (int round = 0; round < kRounds; ++round) {
    Probe probe;
    shared_ptr<Tracked> origin(new Tracked(&probe, round));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // On a failed assertion the workers are started anyway so that they end.
    const auto start_all = [&] { go.store(true); };
    std::vector<embms_test::JoiningThread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(
          [&, t, mine = origin]() mutable {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            shared_ptr<Interface> iface;
            for (int i = 0; i < kIterations; ++i) {
              shared_ptr<Tracked> copy(mine);
              iface = copy;
              shared_ptr<Tracked> other;
              other = copy;
              if ((i + t) % 3 == 0) other.reset();
              EXPECT_GE(copy.use_count(), 3u);  // mine, copy and iface at least
              EXPECT_EQ(iface->value(), round);
            }
            mine.reset();
            iface.reset();
          },
          start_all);
    }
    ASSERT_TRUE(embms_test::WaitUntil([&] { return ready.load() == kThreads; }));
    go.store(true);
    origin.reset();  // races with the workers' last releases
    for (auto& th : threads) th.Join();
    EXPECT_EQ(probe.destroyed.load(), 1) << round;
  }
}

// An object that keeps an unowned handle on itself and tries it from its
// own destructor, where the last reference is already gone.
class SelfAware : public Tracked {
 public:
  using Tracked::Tracked;
  ~SelfAware() override { lockedInDestructor = static_cast<bool>(self.lock()); }
  brin::base::unowned_ptr<Interface> self;
  static bool lockedInDestructor;
};
bool SelfAware::lockedInDestructor = true;

TEST(SharedPtrTest, UnownedPointerLocksOnlyWhileAReferenceIsLeft) {
  Probe probe;
  brin::base::unowned_ptr<Interface> none;
  EXPECT_FALSE(none.lock());
  {
    SelfAware* object = new SelfAware(&probe, 7);
    shared_ptr<Interface> owner(object);
    object->self = brin::base::unowned_ptr<Interface>(owner);
    brin::base::unowned_ptr<Interface> copy(object->self);
    EXPECT_EQ(owner.use_count(), 1u);  // naming it adds nothing
    shared_ptr<Interface> locked = copy.lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->value(), 7);
    EXPECT_EQ(owner.use_count(), 2u);
    owner.reset();
    EXPECT_EQ(probe.destroyed.load(), 0);  // the locked reference keeps it
    locked.reset();
  }
  EXPECT_EQ(probe.destroyed.load(), 1);
  EXPECT_FALSE(SelfAware::lockedInDestructor);
}

TEST(SharedPtrTest, ResetUnlessLastNeverDropsTheLastReference) {
  Probe probe;
  shared_ptr<Tracked> null_ptr;
  EXPECT_TRUE(null_ptr.reset_unless_last());
  shared_ptr<Tracked> first(new Tracked(&probe));
  shared_ptr<Tracked> second(first);
  EXPECT_TRUE(second.reset_unless_last());
  EXPECT_FALSE(second);
  EXPECT_EQ(first.use_count(), 1u);
  EXPECT_FALSE(first.reset_unless_last());
  ASSERT_TRUE(first);
  EXPECT_EQ(first.use_count(), 1u);
  EXPECT_EQ(probe.destroyed.load(), 0);
  first.reset();
  EXPECT_EQ(probe.destroyed.load(), 1);
}

// Several holders drop their copies with reset_unless_last at the same
// moment: exactly one of them finds it holds the last reference, and the
// object is destroyed once, by that holder.
TEST(SharedPtrTest, ConcurrentResetUnlessLastLeavesExactlyOneLastHolder) {
  constexpr int kRounds = 200;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    Probe probe;
    shared_ptr<Tracked> origin(new Tracked(&probe, round));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> lastHolders{0};
    std::atomic<std::thread::id> lastHolder{};
    const auto start_all = [&] { go.store(true); };
    std::vector<embms_test::JoiningThread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(
          [&, mine = origin]() mutable {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            if (!mine.reset_unless_last()) {
              lastHolders.fetch_add(1);
              lastHolder.store(std::this_thread::get_id());
              mine.reset();
            }
          },
          start_all);
    }
    origin.reset();
    ASSERT_TRUE(embms_test::WaitUntil([&] { return ready.load() == kThreads; }));
    go.store(true);
    for (auto& th : threads) th.Join();
    EXPECT_EQ(lastHolders.load(), 1) << round;
    EXPECT_EQ(probe.destroyed.load(), 1) << round;
    EXPECT_EQ(probe.destroyer.load(), lastHolder.load()) << round;
  }
}

TEST(SharedPtrTest, MovesHandTheReferenceOverWithoutCounting) {
  Probe probe;
  shared_ptr<Tracked> first(new Tracked(&probe, 3));
  shared_ptr<Tracked> kept(first);
  shared_ptr<Tracked> moved(std::move(first));
  EXPECT_EQ(first.get(), nullptr);  // NOLINT: a moved-from pointer is null
  EXPECT_EQ(first.use_count(), 0u);
  EXPECT_EQ(moved.use_count(), 2u);

  shared_ptr<Tracked> target;
  target = std::move(moved);
  EXPECT_EQ(moved.get(), nullptr);  // NOLINT
  EXPECT_EQ(target.use_count(), 2u);
  shared_ptr<Tracked>& alias = target;
  target = std::move(alias);  // onto itself: nothing changes
  EXPECT_EQ(target.use_count(), 2u);
  EXPECT_EQ(target->value(), 3);

  Probe other_probe;
  shared_ptr<Tracked> other(new Tracked(&other_probe));
  other = std::move(target);  // drops the only reference to the other object
  EXPECT_EQ(other_probe.destroyed.load(), 1);
  EXPECT_EQ(other.use_count(), 2u);
  kept.reset();
  other.reset();
  EXPECT_EQ(probe.destroyed.load(), 1);
}

TEST(SharedPtrTest, MakeSharedBuildsOneObjectWithItsCount) {
  Probe probe;
  {
    shared_ptr<Tracked> made = brin::base::make_shared<Tracked>(&probe, 9);
    EXPECT_EQ(made.use_count(), 1u);
    shared_ptr<Interface> as_base(made);
    EXPECT_EQ(made.use_count(), 2u);
    made.reset();
    EXPECT_EQ(probe.destroyed.load(), 0);
    EXPECT_EQ(as_base->value(), 9);
  }
  EXPECT_EQ(probe.destroyed.load(), 1);

  // Shared as its interface from the start: destroyed through the virtual
  // destructor, on the thread that drops it last.
  Probe base_probe;
  shared_ptr<Interface> iface = brin::base::make_shared_as<Interface, Tracked>(&base_probe, 4);
  EXPECT_EQ(iface->value(), 4);
  std::thread::id dropper;
  std::thread([&dropper, mine = std::move(iface)]() mutable {
    dropper = std::this_thread::get_id();
    mine.reset();
  }).join();
  EXPECT_EQ(base_probe.destroyed.load(), 1);
  EXPECT_EQ(base_probe.destroyer.load(), dropper);
}

// Shared objects made on several threads and dropped on another, as posts
// are: every object arrives whole and is destroyed exactly once, while the
// blocks travel back and forth between the threads.
TEST(SharedPtrTest, ObjectsMadeOnOneThreadAndDroppedOnAnotherStayWhole) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  Probe probe;
  std::mutex m;
  std::vector<shared_ptr<Interface>> handed;
  std::atomic<int> checked{0};
  std::atomic<bool> wrong_value{false};
  embms_test::JoiningThread consumer([&] {
    std::vector<shared_ptr<Interface>> taken;
    while (checked.load() < kProducers * kPerProducer) {
      {
        std::lock_guard<std::mutex> lock(m);
        taken.swap(handed);
      }
      for (shared_ptr<Interface>& p : taken) {
        if (p->value() < 0 || p->value() >= kPerProducer) wrong_value = true;
        checked.fetch_add(1);
      }
      taken.clear();  // the last reference of each: torn down here
      std::this_thread::yield();
    }
  });
  std::vector<embms_test::JoiningThread> producers;
  for (int t = 0; t < kProducers; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerProducer; ++i) {
        shared_ptr<Interface> p =
            (i + t) % 2 == 0 ? brin::base::make_shared_as<Interface, Tracked>(&probe, i)
                             : shared_ptr<Interface>(new Tracked(&probe, i));
        std::lock_guard<std::mutex> lock(m);
        handed.push_back(std::move(p));
      }
    });
  }
  for (auto& p : producers) p.Join();
  consumer.Join();
  EXPECT_FALSE(wrong_value.load());
  EXPECT_EQ(checked.load(), kProducers * kPerProducer);
  EXPECT_EQ(probe.destroyed.load(), kProducers * kPerProducer);
}

}  // namespace
