// brin::base::sync_map<K, V>: an ordered map guarded by its own recursive
// brin::base::mutex.
//
// add, find and erase each hold the map's lock for the whole operation and
// are atomic with respect to each other; they may be called from any thread.
// Values go in and come out by copy, so no caller ever holds a reference into
// the map once the lock is released. `entries` is guarded by `entriesLock`.
//
// A map whose lock cannot be created (its platform mutex fails to initialise)
// terminates the process at construction, as an allocation failure would:
// the map is never used without mutual exclusion.
#ifndef RUNTIME_BASE_SYNC_MAP_H_
#define RUNTIME_BASE_SYNC_MAP_H_

#include <cstdlib>
#include <map>
#include <utility>

#include "os/ruvos_error.h"
#include "os/ruvos_thread_annotations.h"
#include "runtime/base/mutex.h"

namespace brin {
namespace base {

template <typename K, typename V>
class sync_map {
 public:
  // Lookup result: (true, copy of the stored value) or (false, V{}).
  typedef std::pair<bool, V> lookup_result;

  sync_map() {
    if (!entriesLock.valid()) {
      ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER,
                    "sync_map::sync_map Error: lock could not be created, terminating");
      std::abort();
    }
  }
  sync_map(const sync_map&) = delete;
  sync_map& operator=(const sync_map&) = delete;

  // Inserts a copy of |value| under |key|, replacing an entry with that key by
  // a new one.
  void add(const K& key, const V& value) {
    scope_lock guard(entriesLock);
    entries.erase(key);
    entries.emplace(key, value);
  }

  lookup_result find(const K& key) const {
    scope_lock guard(entriesLock);
    return PvFind(key);
  }

  // The lookup result for |key|, after which the key's entry is removed: the
  // found flag and exactly the value that was removed.
  lookup_result erase(const K& key) {
    scope_lock guard(entriesLock);
    lookup_result result = PvFind(key);
    if (result.first) entries.erase(key);
    return result;
  }

 private:
  // Lookup without locking; the caller holds entriesLock.
  lookup_result PvFind(const K& key) const EXCLUSIVE_LOCKS_REQUIRED(entriesLock) {
    const auto it = entries.find(key);
    if (it == entries.end()) return lookup_result(false, V());
    return lookup_result(true, it->second);
  }

  std::map<K, V> entries GUARDED_BY(entriesLock);
  mutable mutex entriesLock;
};

}  // namespace base
}  // namespace brin

#endif  // RUNTIME_BASE_SYNC_MAP_H_
