/*
 * Tests the keyed map with plain add, find and erase calls, then under contention. Lookups and
 * erases return a pair: a flag telling whether the key was there, and the value, zeroed when it
 * was not. In the last test one adder publishes its progress in an atomic counter while six
 * erasers walk the same keys, and the test then counts how many erasers got each key.
 */
#include "runtime/base/sync_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// A plain record like the data-call service's transaction entries.
struct Transaction {
  uint64_t tmgi;
  int32_t kind;
  uint8_t flags;
};

bool SameRecord(const Transaction& a, const Transaction& b) {
  return a.tmgi == b.tmgi && a.kind == b.kind && a.flags == b.flags;
}

TEST(SyncMapTest, AddFindEraseSemantics) {
  brin::base::sync_map<int, Transaction> map;

  // Missing keys give a false flag and a zero value; erase changes nothing.
  for (int key : {0, -1, 42}) {
    auto found = map.find(key);
    EXPECT_FALSE(found.first);
    EXPECT_TRUE(SameRecord(found.second, Transaction{0, 0, 0}));
    auto erased = map.erase(key);
    EXPECT_FALSE(erased.first);
    EXPECT_TRUE(SameRecord(erased.second, Transaction{0, 0, 0}));
  }

  map.add(7, {0x112233445566, 1, 2});
  map.add(7, {0xAABBCC, 2, 3});  // replaces the entry
  map.add(-3, {5, 6, 7});
  auto found = map.find(7);
  ASSERT_TRUE(found.first);
  EXPECT_TRUE(SameRecord(found.second, Transaction{0xAABBCC, 2, 3}));

  auto erased = map.erase(7);
  ASSERT_TRUE(erased.first);
  EXPECT_TRUE(SameRecord(erased.second, Transaction{0xAABBCC, 2, 3}));
  EXPECT_FALSE(map.find(7).first);
  EXPECT_FALSE(map.erase(7).first);
  EXPECT_TRUE(map.find(-3).first);  // other keys untouched
}

TEST(SyncMapTest, ValuesAreCopiesNotReferences) {
  brin::base::sync_map<int, std::string> map;
  std::string value = "first";
  map.add(1, value);
  value = "changed";
  auto found = map.find(1);
  // Edits the caller's copy only, just as changing value after add does not reach the stored
  // entry.
  found.second = "edited";
  EXPECT_EQ(map.find(1).second, "first");
}

// Many threads race to erase the same keys while others add: every stored
// value is handed out by exactly one erase.
TEST(SyncMapTest, ConcurrentEraseHandsOutEachValueOnce) {
  brin::base::sync_map<int, Transaction> map;
  constexpr int kKeys = 2000;
  constexpr int kErasers = 6;
  std::atomic<bool> go{false};
  std::atomic<int> added{0};

  std::thread adder([&] {
    while (!go.load()) std::this_thread::yield();
    for (int k = 0; k < kKeys; ++k) {
      map.add(k, {static_cast<uint64_t>(k) * 3, k, 1});
      // Stored after the add, so a count of k + 1 tells the erasers that keys 0 to k have been put
      // in the map.
      added.store(k + 1);
    }
  });
  std::vector<std::vector<int>> taken(kErasers);
  std::vector<std::thread> erasers;
  for (int e = 0; e < kErasers; ++e) {
    erasers.emplace_back([&, e] {
      while (!go.load()) std::this_thread::yield();
      int next = 0;
      while (next < kKeys) {
        // An eraser must not step past a key that is not there yet: if all six did, nobody would
        // take it and its owner count would stay 0.
        if (next >= added.load()) {
          std::this_thread::yield();
          continue;
        }
        auto erased = map.erase(next);
        if (erased.first) {
          EXPECT_EQ(erased.second.tmgi, static_cast<uint64_t>(next) * 3);
          EXPECT_EQ(erased.second.kind, next);
          // Each eraser fills its own list, sized before the threads start, so no lock is needed.
          taken[e].push_back(next);
        }
        ++next;
      }
    });
  }
  go.store(true);
  adder.join();
  for (auto& t : erasers) t.join();

  std::vector<int> owners(kKeys, 0);
  for (const auto& list : taken)
    for (int k : list) ++owners[k];
  // 0 would mean a lost value, 2 or more a value handed out twice.
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(owners[k], 1) << k;
}

}  // namespace
