// The index of pending transaction identifiers: the next free identifier
// after the counter (1..32767, wrapping to 1, skipping pending ones) and the
// oldest pending one, against a plain model of the same rules, through runs
// of pending identifiers that fill whole words, wrap around and empty again.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "embms/datacall/embms_kep_service.h"

namespace {

using tavo::KepTranxIdIndex;

constexpr int kMaxId = 32767;

// The rules kept plainly: the free identifiers in order, the pending ones
// with their recording order.
struct Model {
  Model() {
    for (int id = 1; id <= kMaxId; ++id) free.insert(id);
  }
  // The first free identifier after |last|, counting on from 1 after 32767;
  // 0 when all are pending.
  int NextFree(int last) const {
    auto it = free.upper_bound(last >= kMaxId ? 0 : last);
    if (it == free.end()) it = free.begin();
    return it == free.end() ? 0 : *it;
  }
  std::set<int> free;
  std::set<int> pending;
  std::map<int, uint64_t> orderOf;
  std::map<uint64_t, int> byOrder;
  uint64_t order = 0;
};

void Add(KepTranxIdIndex& index, Model& model, int id) {
  const uint64_t order = ++model.order;
  index.add(id, order);
  model.free.erase(id);
  model.pending.insert(id);
  model.orderOf[id] = order;
  model.byOrder[order] = id;
}

void Remove(KepTranxIdIndex& index, Model& model, int id) {
  const uint64_t order = model.orderOf.at(id);
  index.remove(id, order);
  model.byOrder.erase(order);
  model.orderOf.erase(id);
  model.pending.erase(id);
  model.free.insert(id);
}

// Pending ranges [first, last], and where the counter stands: the next free
// identifier and the oldest pending one.
struct Case {
  const char* name;
  std::vector<std::pair<int, int>> pendingRanges;
  int last;
  int nextFree;
  int oldest;
};

TEST(KepTranxIdIndex, NextFreeAndOldestForPendingRanges) {
  const Case cases[] = {
      {"nothing pending", {}, 0, 1, 0},
      {"counter in the middle", {}, 41, 42, 0},
      {"counter at the top wraps to 1", {}, kMaxId, 1, 0},
      {"pending run after the counter", {{42, 50}}, 41, 51, 42},
      {"two full words skipped", {{64, 191}}, 63, 192, 64},
      {"run to the top, then wrap", {{32700, kMaxId}}, 32699, 1, 32700},
      {"run to the top and from 1", {{32760, kMaxId}, {1, 3}}, 32759, 4, 32760},
      {"only identifiers before the counter free", {{100, kMaxId}, {1, 9}}, 99, 10, 100},
      {"one free identifier, before the counter", {{1, 4999}, {5001, kMaxId}}, 6000, 5000, 1},
      {"one free identifier, the last", {{1, kMaxId - 1}}, 12, kMaxId, 1},
      {"every identifier pending", {{1, kMaxId}}, 17, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KepTranxIdIndex index;
    Model model;
    for (const std::pair<int, int>& range : c.pendingRanges) {
      for (int id = range.first; id <= range.second; ++id) Add(index, model, id);
    }
    EXPECT_EQ(c.nextFree, index.nextFree(c.last));
    EXPECT_EQ(model.NextFree(c.last), index.nextFree(c.last));
    EXPECT_EQ(c.oldest, index.oldest());
  }
}

// Identifiers taken as the service takes them (the next free one after the
// counter, or the oldest pending one when none is free) and let go at
// random, through several fillings of the whole range: the index agrees with
// the model at every step.
TEST(KepTranxIdIndex, AgreesWithTheRulesThroughFillAndDrain) {
  KepTranxIdIndex index;
  Model model;
  std::mt19937 random(20270105);
  int counter = 0;
  int evictions = 0;
  for (int step = 0; step < 200000; ++step) {
    // Mostly takes while filling, mostly lets go while draining.
    const bool filling = (step / 50000) % 2 == 0;
    const bool take = model.pending.empty() || random() % 10 < (filling ? 9u : 2u);
    if (take) {
      const int expected = model.NextFree(counter);
      const int id = index.nextFree(counter);
      ASSERT_EQ(expected, id) << "step " << step << " counter " << counter;
      if (id == 0) {
        const int oldest = model.byOrder.begin()->second;
        ASSERT_EQ(oldest, index.oldest()) << "step " << step;
        Remove(index, model, oldest);
        Add(index, model, oldest);
        ++evictions;
      } else {
        counter = id;
        Add(index, model, id);
      }
    } else {
      // A pending identifier near a random one lets go.
      auto it = model.pending.lower_bound(static_cast<int>(random() % kMaxId) + 1);
      if (it == model.pending.end()) it = model.pending.begin();
      Remove(index, model, *it);
    }
    ASSERT_EQ(model.byOrder.empty() ? 0 : model.byOrder.begin()->second, index.oldest())
        << "step " << step;
  }
  EXPECT_GT(evictions, 0) << "the range was never full";
}

}  // namespace
