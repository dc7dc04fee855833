/*
 * Builds and tears down the block behind a shared object. create sizes it, checks its lock and
 * hands it out already holding one reference; destroy returns it to the pool with the size that
 * create recorded.
 */
#include "runtime/base/shared_count.h"

#include <cstdlib>
#include <new>

#include "runtime/base/block_pool.h"

namespace brin {
namespace base {

namespace {

[[noreturn]] void lock_creation_failed() {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER,
                "shared_ptr_base::init Error: lock of a new shared object could not be "
                "created, terminating");
  std::abort();
}

}  // namespace

shared_count* shared_count::create(std::size_t object_size, std::size_t object_align) {
  // The object starts at the header size rounded up to its alignment: 56 bytes at alignment 16
  // would give offset 64.
  const std::size_t size =
      object_size == 0 ? sizeof(shared_count) : object_offset(object_align) + object_size;
  shared_count* block = new (block_pool::allocate(size)) shared_count;
  if (!block->lock.valid()) lock_creation_failed();
  // The creator's reference: nobody else can see the block yet.
  block->count = 1;
  block->holds_object = object_size != 0;
  block->block_size = static_cast<uint32_t>(size);
  return block;
}

void shared_count::destroy(shared_count* block) {
  // Read first, because the field is gone once the destructor has run.
  const std::size_t size = block->block_size;
  block->~shared_count();
  block_pool::release(block, size);
}

}  // namespace base
}  // namespace brin
