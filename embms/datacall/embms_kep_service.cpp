// The data-call service: the process-wide instance and its accessor, the
// library start and release, the event path, eMBMS enable and disable, TMGI
// transactions and the list, SAI, content-description, interest-list and
// tune-away paths. See embms_kep_service.h for threads and locks.
#include "embms/datacall/embms_kep_service.h"

#include <android/log.h>

#include <array>
#include <chrono>
#include <cstring>
#include <list>
#include <vector>

#include "embms/messages/act_deact_tmgi.h"
#include "embms/messages/activate_tmgi.h"
#include "embms/messages/content_description.h"
#include "embms/messages/deactivate_tmgi.h"
#include "embms/messages/get_interested_tmgi_list_resp.h"
#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_callback_records.h"
#include "embms/service/embms_service_interface.h"
#include "runtime/base/service_event.h"

// Every line of the data-call service goes to the Android log at priority 6
// under one tag.
#define KEP_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "EMBMS_KEP: ", __VA_ARGS__)

namespace tavo {
namespace {

// Passed together with kLoopSleepMs to set_cycle_times for both loops of this service, the
// dispatcher's and the instance's own, so a change to either value alters both.
constexpr unsigned long kLoopRunMs = 980;
constexpr unsigned long kLoopSleepMs = 10;
// The event information carries 6-byte TMGIs, so recordTransaction cuts a requested TMGI to the
// same 48 bits. Without the cut, a request with higher bits set could not compare equal to its
// answer: 0x1000001130062 is stored as 0x000001130062.
constexpr uint64_t kTmgiMask = 0xFFFFFFFFFFFFull;
// Events carry the identifier as a signed 16-bit value (see ReadI16), and this is its largest
// positive value. A higher limit would come back negative and match no recorded transaction. It is
// also the last bit of word 511 in the index: 511 * 64 + 63 = 32767.
constexpr int kMaxTransactionId = 32767;
// The interval between log lines while getKepInstance waits, not a limit on the wait: after each
// report the wait goes on.
constexpr std::chrono::seconds kTeardownWaitReport{5};

// Event information offsets (from the start of the KEP_EVT_INFO_SIZE copy).
constexpr size_t kStatusOffset = 24;
constexpr size_t kTmgiOffset = 28;
constexpr size_t kTranxValidOffset = 36;
constexpr size_t kTranxIdOffset = 38;
// The combined event has its second status where the single events have the identifier's valid
// flag (36) and the identifier (38). The two layouts must not be mixed, so the combined handler
// looks up no transaction.
constexpr size_t kActDeactStatusOffset = 36;
constexpr size_t kDeactTmgiOffset = 40;
constexpr size_t kTmgiListBlockOffset = 24;

// TMGI list block (from its start) and query result.
constexpr size_t kListValidOffset = 0;
constexpr size_t kListTypeOffset = 4;
constexpr size_t kListLenOffset = 8;
// The entries end exactly where the warning fields begin: 12 + 128 * 8 = 1036 = kWarnValidOffset.
// Raising kListMax alone would read the warning fields as TMGIs.
constexpr size_t kListEntriesOffset = 12;
// The stride is 8 bytes although ReadTmgi takes KEP_TMGI_SIZE of them; the rest of each entry is
// skipped.
constexpr size_t kListEntrySize = 8;
constexpr size_t kListMax = 128;
constexpr size_t kWarnValidOffset = 1036;
constexpr size_t kWarnReasonOffset = 1040;
constexpr size_t kListBlockSize = 1044;
// In a query result the list block comes after 8 leading bytes, the first four of which are the
// result code: 8 + 1044 = 1052. In an event the same block starts at kTmgiListBlockOffset with no
// code before it.
constexpr size_t kQueryBlockOffset = 8;
constexpr size_t kQueryResultSize = 1052;

// SAI list event.
constexpr size_t kSaiPlainValidOffset = 24;
constexpr size_t kSaiPlainLenOffset = 28;
constexpr size_t kSaiPlainEntriesOffset = 32;
// One entry holds its header and a full set of SAIs: 8 + 64 * 4 = 264. The extended entry is 4
// bytes longer because its SAIs start at 12: 12 + 64 * 4 = 268. kSaiPerFreqMax and both entry
// sizes therefore change together.
constexpr size_t kSaiPlainEntrySize = 264;
constexpr size_t kSaiPlainFlagOffset = 2;
constexpr size_t kSaiPlainCountOffset = 4;
constexpr size_t kSaiPlainSaisOffset = 8;
constexpr size_t kSaiExtValidOffset = 4788;
constexpr size_t kSaiExtLenOffset = 4792;
constexpr size_t kSaiExtEntriesOffset = 4796;
constexpr size_t kSaiExtEntrySize = 268;
constexpr size_t kSaiExtFlagOffset = 4;
constexpr size_t kSaiExtCountOffset = 8;
constexpr size_t kSaiExtSaisOffset = 12;
// Limits the entry loop to what the buffer holds. Eighteen plain entries end at 32 + 18 * 264 =
// 4784, just before the extended list's valid flag at 4788.
constexpr uint32_t kSaiFreqMax = 18;
constexpr uint32_t kSaiPerFreqMax = 64;

// Content-description control event.
constexpr size_t kCdTmgiOffset = 24;
constexpr size_t kCdTranxValidOffset = 32;
constexpr size_t kCdTranxIdOffset = 34;
constexpr size_t kCdContentValidOffset = 36;
constexpr size_t kCdContentOffset = 40;
constexpr size_t kCdStatusValidOffset = 44;
constexpr size_t kCdStatusOffset = 48;

// Service-interest event.
constexpr size_t kSiTranxValidOffset = 24;
constexpr size_t kSiTranxIdOffset = 26;

// Tune-away event.
constexpr size_t kTaTranxIdOffset = 24;
constexpr size_t kTaValidOffset = 28;
constexpr size_t kTaLenOffset = 32;
constexpr size_t kTaEntriesOffset = 36;
// Each entry is a 4-byte value followed by the TMGI at offset 4, so 10 of the 12 bytes are read.
// Fifteen entries end at 36 + 15 * 12 = 216.
constexpr size_t kTaEntrySize = 12;
constexpr size_t kTaEntryTmgiOffset = 4;
constexpr uint32_t kTaMax = 15;

// Sizes the two fixed arrays that kepEmbmsContentDescUpdate hands to the request, and is the upper
// bound for the count it passes on.
constexpr int kContentDescMax = 64;

// These checks turn the clamps in the handlers into a bounds proof: once a count is cut to its
// maximum, every entry read stays inside its own list. A changed offset, entry size or maximum
// that breaks this stops the build.
static_assert(kSaiPlainEntriesOffset + kSaiFreqMax * kSaiPlainEntrySize <= kSaiExtValidOffset,
              "plain SAI entries end before the extended list");
static_assert(kSaiExtEntriesOffset + kSaiFreqMax * kSaiExtEntrySize <= KEP_EVT_INFO_SIZE,
              "extended SAI entries fit the event information");
static_assert(kTmgiListBlockOffset + kListBlockSize <= KEP_EVT_INFO_SIZE, "list block fits");
static_assert(kTaEntriesOffset + kTaMax * kTaEntrySize <= KEP_EVT_INFO_SIZE, "tune-away fits");
// The query result is parsed by offset as raw bytes, so its size must agree with the library's
// structure.
static_assert(kQueryResultSize == sizeof(kep_embms_tmgi_list_query_result_t), "query result");

// Fixed-width reads at |offset| of |bytes|; the callers' offsets are
// constants inside the buffers they read.
uint8_t ReadU8(const uint8_t* bytes, size_t offset) { return bytes[offset]; }
// Copies through memcpy because the address need not be aligned for a uint32_t. The value is taken
// in the byte order of the host, unlike a TMGI, which ReadTmgi assembles most significant byte
// first.
uint32_t ReadU32(const uint8_t* bytes, size_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes + offset, sizeof(v));
  return v;
}
// The value is signed, and the callers widen it to int: the bytes FF FF give -1, which is outside
// the range of identifiers that recordTransaction hands out.
int16_t ReadI16(const uint8_t* bytes, size_t offset) {
  int16_t v;
  std::memcpy(&v, bytes + offset, sizeof(v));
  return v;
}
// Shifts the bytes in from the left, the inverse of TmgiToBytes: 00 00 01 13 00 62 becomes
// 0x000001130062. The upper 16 bits of the result are always zero, which is what lets it compare
// equal to a masked TMGI.
uint64_t ReadTmgi(const uint8_t* bytes, size_t offset) {
  uint64_t tmgi = 0;
  for (size_t i = 0; i < KEP_TMGI_SIZE; ++i) tmgi = (tmgi << 8) | bytes[offset + i];
  return tmgi;
}

// The low 48 bits of |tmgi| as 6 bytes, most significant first.
void TmgiToBytes(uint64_t tmgi, uint8_t out[KEP_TMGI_SIZE]) {
  // With 6 bytes the shifts run 40, 32, 24, 16, 8, 0. Bits above the 48th are dropped here just as
  // kTmgiMask drops them in the recorded transaction.
  for (size_t i = 0; i < KEP_TMGI_SIZE; ++i) {
    out[i] = static_cast<uint8_t>((tmgi >> (8 * (KEP_TMGI_SIZE - 1 - i))) & 0xFFu);
  }
}

// A request's list as an array for the library: null with a count of 0 when
// empty.
const uint32_t* ArrayOrNull(const std::vector<uint32_t>& values) {
  // An empty vector's data() may be a non-null pointer, hence the explicit test. The pointer is
  // borrowed and holds only while the vector lives unchanged, so callers keep the vector in a
  // local across the library call.
  return values.empty() ? nullptr : values.data();
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide state, in the order of its set-up. Nothing here is destroyed
// at exit: the library's threads (start completion, event callback) and the
// dispatcher loop may still use it then.
// ---------------------------------------------------------------------------
brin::base::mutex& KepService::_lockDataAccess = *new brin::base::mutex();
KepEventCbDispatcherService& KepService::_kepEventCbDispatcherService =
    *new KepEventCbDispatcherService();
brin::base::mutex& KepService::_tranxIdLock = *new brin::base::mutex();
// The last identifier handed out, guarded by _tranxIdLock. It is static, so a new instance
// continues the numbering instead of starting again at 1.
int32_t KepService::tranxId = 0;
std::mutex& KepService::_instanceLock = *new std::mutex();
std::condition_variable& KepService::_instanceTornDown = *new std::condition_variable();
brin::base::shared_ptr<KepService>& KepService::p_kepInstance =
    *new brin::base::shared_ptr<KepService>();
// Counts instances from just before construction to the very end of the destructor, including one
// already detached from p_kepInstance. Guarded by _instanceLock; getKepInstance makes a new
// instance only when it is 0.
int KepService::_instancesAlive = 0;
// Set when an instance is detached for a restart and consumed by the next creation, so the restart
// mode is not lost if a caller asking for normal mode gets there first.
bool KepService::_restartModeOwed = false;
brin::base::mutex& KepService::_initLock = *new brin::base::mutex();
KepLibState KepService::_kepLibState = KEP_LIB_STATE_NONE;
// The callback loop that the expected start completion has to start. Empty means no start is
// pending; guarded by _initLock along with the state and the generation.
brin::base::shared_ptr<brin::base::io_service>& KepService::_pendingStartLoop =
    *new brin::base::shared_ptr<brin::base::io_service>();
// Numbers the library starts. The current number travels through kep_init_ex as the token, which
// tells a completion of this start from one left over from an earlier start.
uintptr_t KepService::_startGeneration = 0;
std::mutex& KepService::_startWaitLock = *new std::mutex();
std::condition_variable& KepService::_libStartEnded = *new std::condition_variable();

// ---------------------------------------------------------------------------
// Pending transaction identifiers
// ---------------------------------------------------------------------------
KepTranxIdIndex::KepTranxIdIndex() {
  _pending.fill(0);
  _fullWords.fill(0);
  _pending[0] = 1;  // identifier 0 is never handed out
}

// Returns the lowest free identifier at or above |from|, or 0 if there is none; 0 is unambiguous
// because its own bit is always set. With 70 and 71 pending, freeFrom(70) looks at word 1, masks
// off bits 0 to 5, finds bit 8 open and returns 64 + 8 = 72.
int KepTranxIdIndex::freeFrom(int from) const {
  const int word = from >> 6;
  const uint64_t free = ~_pending[static_cast<size_t>(word)] & (~0ull << (from & 63));
  // __builtin_ctzll is undefined for 0, so each call to it in this method needs a word known to
  // have an open bit.
  if (free != 0) return word * 64 + __builtin_ctzll(free);
  // The first word after |word| that is not full, found through the summary
  // (at most one summary word per 64 words).
  for (int next = word + 1; next < kWords; next = ((next >> 6) + 1) * 64) {
    const size_t s = static_cast<size_t>(next >> 6);
    // The shift hides words already passed on the first round; later rounds start at a multiple of
    // 64 and look at the whole summary word. From 70, with words 1 and 2 full and bit 5 the first
    // open in word 3, this finds word 3 and the result is 3 * 64 + 5 = 197.
    const uint64_t open = ~_fullWords[s] & (~0ull << (next & 63));
    if (open != 0) {
      const int found = static_cast<int>(s) * 64 + __builtin_ctzll(open);
      // Relies on the summary being exact: a word not marked full must have an open bit. add and
      // remove keep that true.
      return found * 64 + __builtin_ctzll(~_pending[static_cast<size_t>(found)]);
    }
  }
  return 0;
}

// Searches upwards from the identifier after |last| and wraps once, so a freed identifier is not
// reused at once while others further on are free. After 5 the search starts at 6, after 32767 at
// 1. A result of 0 means that all 32767 are pending.
int KepTranxIdIndex::nextFree(int last) const {
  const int start = last >= kMaxTransactionId ? 1 : last + 1;
  const int id = freeFrom(start);
  // A search that already began at 1 has covered the whole range, so a second one would find
  // nothing either.
  if (id != 0 || start == 1) return id;
  // Wrapped: the identifiers before |start| (bit 0 is always set).
  return freeFrom(1);
}

// The map is sorted by order number, so its first entry is the transaction recorded earliest. With
// nothing pending the result is 0.
int KepTranxIdIndex::oldest() const { return _byOrder.empty() ? 0 : _byOrder.begin()->second; }

// Identifier and order number must both be new to the index: a second add of a pending identifier
// would leave its earlier order entry behind, and oldest() would later report it. Identifier 130
// sets bit 2 of word 2; if that fills the word, bit 2 of summary word 0 is set too.
void KepTranxIdIndex::add(int id, uint64_t order) {
  if (id < 1 || id > kMaxTransactionId) return;
  const size_t word = static_cast<size_t>(id >> 6);
  _pending[word] |= 1ull << (id & 63);
  if (_pending[word] == ~0ull) _fullWords[word >> 6] |= 1ull << (word & 63);
  // Order numbers come from a counter that only grows, so the new entry belongs at the end and the
  // hint spares the search through the tree.
  _byOrder.emplace_hint(_byOrder.end(), order, id);
}

// |order| must be the number given to add for this identifier. With another number the bit would
// be cleared but the entry would stay in _byOrder, and eviction would later pick an identifier
// that is no longer pending.
void KepTranxIdIndex::remove(int id, uint64_t order) {
  if (id < 1 || id > kMaxTransactionId) return;
  const size_t word = static_cast<size_t>(id >> 6);
  _pending[word] &= ~(1ull << (id & 63));
  // No test is needed: with one bit just cleared, the word cannot be full.
  _fullWords[word >> 6] &= ~(1ull << (word & 63));
  _byOrder.erase(order);
}

// ---------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------
KepEventCbDispatcherService::KepEventCbDispatcherService() {}

KepEventCbDispatcherService::~KepEventCbDispatcherService() {
  KEP_LOG("~KepEventCbDispatcherService");
  cleanUp();
}

// Called on the library's thread through kepNetEventCbEnqueue. The loop is made at the first
// event, and again at the first event after a cleanUp. The local reference keeps the loop alive
// while the post itself runs outside the lock, even if cleanUp takes the member meanwhile.
void KepEventCbDispatcherService::postToEventQueue(brin::base::shared_ptr<KepEventCbData> data) {
  brin::base::shared_ptr<brin::base::io_service> loop;
  {
    brin::base::scope_lock lock(_dispatcherLock);
    if (!_dispatcherService) startIoService();
    loop = _dispatcherService;
  }
  tavo::post(&KepEventCbDispatcherService::dispatchEvent, data, this, loop);
}

// The caller holds _dispatcherLock, which keeps two events arriving together from making two
// loops. The member is set last, so it refers to a loop that is named, configured and started.
void KepEventCbDispatcherService::startIoService() {
  brin::base::shared_ptr<brin::base::io_service> loop(
      new brin::base::io_service_single_threaded(1));
  loop->set_name("KEP_NET_CALLBACK_DISPATCHER_SERVICE");
  loop->set_cycle_times(kLoopRunMs, kLoopSleepMs);
  loop->start();
  _dispatcherService = loop;
}

// Runs on the dispatcher loop and only passes the event on to the current instance's loop. This
// hop keeps the library's thread away from _instanceLock, which getKepInstance holds while it
// starts the library.
void KepEventCbDispatcherService::dispatchEvent(
    const brin::base::shared_ptr<KepEventCbData>& data) {
  KEP_LOG("kepNetEventCbHandler");
  if (!KepService::postToCurrentInstance(data)) {
    KEP_LOG("kepNetEventCbHandler: no KepService instance, event dropped");
  }
}

void KepEventCbDispatcherService::cleanUp() {
  KEP_LOG("KepEventCbDispatcherService::cleanUp");
  brin::base::shared_ptr<brin::base::io_service> loop;
  {
    brin::base::scope_lock lock(_dispatcherLock);
    // Empties the member in one step, so of two clean-ups running together just one gets the loop
    // to stop, and the other finds nothing.
    loop.swap(_dispatcherService);
  }
  // Outside the lock: library threads keep posting (to a new loop) while
  // this one is joined. What it still held is released with it.
  if (loop) loop->stop();
}

// ---------------------------------------------------------------------------
// Instance and accessor
// ---------------------------------------------------------------------------
brin::base::shared_ptr<KepService> KepService::getKepInstance(bool restartMode) {
  // Held through the construction below as well, so two callers cannot both make an instance. The
  // wait gives the lock up, which lets the old instance's destructor take it for its final count.
  std::unique_lock<std::mutex> lock(_instanceLock);
  // A detached instance that is still being torn down releases the library
  // at its end: the new one starts after that. The wait is reported now and
  // then, since a caller that still holds the old instance waits for good.
  while (!_instanceTornDown.wait_for(lock, kTeardownWaitReport,
                                     [] { return p_kepInstance || _instancesAlive == 0; })) {
    KEP_LOG("getKepInstance: waiting for the previous KepService to be torn down");
  }
  if (!p_kepInstance) {
    if (_restartModeOwed && !restartMode) {
      KEP_LOG("getKepInstance: the data-call service is being started anew, in restart mode");
    }
    // Restart mode applies if this caller asks for it or if a detach left it owed. A detach
    // followed by getKepInstance(false) thus still starts in restart mode, and the call after that
    // one does not.
    const bool mode = restartMode || _restartModeOwed;
    _restartModeOwed = false;
    // Counted before the constructor runs; the matching decrement is the last step of the
    // destructor.
    ++_instancesAlive;
    p_kepInstance = brin::base::shared_ptr<KepService>(new KepService(mode));
  }
  return p_kepInstance;
}

// Hands the caller the reference that the process held. The next getKepInstance waits until this
// instance is destroyed, so the caller must let go of the result before asking for a new one, or
// it waits on itself.
brin::base::shared_ptr<KepService> KepService::detachKepInstanceForRestart() {
  brin::base::shared_ptr<KepService> detached;
  std::lock_guard<std::mutex> lock(_instanceLock);
  // One step for every other caller: from here on the next instance is made
  // in restart mode, by whichever caller asks first.
  detached.swap(p_kepInstance);
  _restartModeOwed = true;
  return detached;
}

brin::base::shared_ptr<KepService> KepService::getExistingKepInstance() {
  std::lock_guard<std::mutex> lock(_instanceLock);
  return p_kepInstance;
}

void KepService::releaseKepInstance() {
  // Declared outside the locked block so that the destructor runs after _instanceLock is released.
  // The destructor takes that same non-recursive mutex at its end and would deadlock otherwise.
  brin::base::shared_ptr<KepService> detached;
  {
    std::lock_guard<std::mutex> lock(_instanceLock);
    detached.swap(p_kepInstance);
    // An explicit release also cancels a restart mode still owed, so the next instance starts in
    // the mode its caller asks for.
    _restartModeOwed = false;
  }
  // |detached| goes here: the instance is destroyed now unless a call on it
  // is still under way, in which case the last caller destroys it.
}

// Releases the instance unless it is bound to a generator other than |callbackGenerator|; an
// unbound instance is released too. The pointer is only compared, never followed. The locks nest
// as _instanceLock, then _bindingLock, and any new code must keep that order.
void KepService::releaseKepInstanceUnlessBoundElsewhere(
    const EmbmsCallbackGenerator* callbackGenerator) {
  brin::base::shared_ptr<KepService> detached;
  {
    std::lock_guard<std::mutex> lock(_instanceLock);
    if (p_kepInstance) {
      brin::base::scope_lock binding(p_kepInstance->_bindingLock);
      const EmbmsCallbackGenerator* bound = p_kepInstance->_callbackGenerator.get();
      if (bound != nullptr && bound != callbackGenerator) {
        KEP_LOG("releaseKepInstance: bound to a later service, kept");
        return;
      }
    }
    detached.swap(p_kepInstance);
    _restartModeOwed = false;
  }
}

// Holds _instanceLock from the test to the post, so the instance cannot be detached by a release
// in between. It takes no reference to the instance: if it held the last one, the destructor would
// run here, on the dispatcher loop that it goes on to stop.
bool KepService::postToCurrentInstance(const brin::base::shared_ptr<KepEventCbData>& data) {
  std::lock_guard<std::mutex> lock(_instanceLock);
  if (!p_kepInstance) return false;
  // The raw target stays valid: the instance's destructor stops this loop
  // before anything of it goes, and a stopped loop never runs what it holds.
  KepService* instance = p_kepInstance.get();
  brin::base::shared_ptr<brin::base::io_service> loop = instance->_callbackService;
  tavo::post(&KepService::processKepNetEvent, data, instance, loop);
  return true;
}

KepService::KepService(bool restartMode)
    : _recordSink(nullptr),
      _dataSrvcHandle(nullptr),
      _tranxOrder(0),
      _callbackService(new brin::base::io_service_single_threaded(1)) {
  KEP_LOG("KepService constructor");
  _callbackService->set_name("KEP_CALLBACK_SERVICE");
  _callbackService->set_cycle_times(kLoopRunMs, kLoopSleepMs);
  // Not started here: the start completion starts it, and what is posted
  // before waits in its queue.
  kepNetLibInit(restartMode);
}

// The order of the steps matters: first no completion can start the loop any more, then the loop
// ends, then the handle and the library go, and last the count drops. Lowering the count earlier
// would let getKepInstance start the library while this instance is still about to release it.
KepService::~KepService() {
  KEP_LOG("KepService destructor");
  {
    // A completion still to come finds nothing to start, and the next
    // instance starts from state 0.
    brin::base::scope_lock lock(_initLock);
    // Cleared only if the pending start is this instance's own, recognised by its loop.
    if (_pendingStartLoop == _callbackService) _pendingStartLoop.reset();
    _kepLibState = KEP_LIB_STATE_NONE;
  }
  wakeStartWaiters();
  // Joins "KEP_CALLBACK_SERVICE": a handler under way finishes first.
  _callbackService->stop();
  // The handle and the library go before the dispatcher loop, so that no
  // late event of this instance starts a dispatcher loop after the clean-up.
  terminateConnection();
  _kepEventCbDispatcherService.cleanUp();
  {
    std::lock_guard<std::mutex> lock(_instanceLock);
    --_instancesAlive;
  }
  // After the lock, so that a caller woken in getKepInstance can take it at once. The condition
  // variable is never destroyed, so it may still be used here.
  _instanceTornDown.notify_all();
}

void KepService::registerCallback(brin::base::shared_ptr<EmbmsCallbackGenerator> callbackGenerator,
                                  brin::base::shared_ptr<brin::base::io_service> clientService) {
  // The references held before are dropped after the lock.
  {
    brin::base::scope_lock lock(_bindingLock);
    // After the swaps the parameters hold the earlier generator and loop, and they go when the
    // method returns. Whatever their destruction runs therefore runs without _bindingLock and may
    // call back into this service.
    _callbackGenerator.swap(callbackGenerator);
    _clientService.swap(clientService);
  }
}

void KepService::unbindCallback(const EmbmsCallbackGenerator* callbackGenerator) {
  brin::base::shared_ptr<EmbmsCallbackGenerator> generator;
  brin::base::shared_ptr<brin::base::io_service> loop;
  {
    brin::base::scope_lock lock(_bindingLock);
    // A binding made later by another service is left alone, so a service that shuts down late
    // cannot cut off its successor's answers.
    if (_callbackGenerator.get() != callbackGenerator) return;
    _callbackGenerator.swap(generator);
    _clientService.swap(loop);
  }
  KEP_LOG("unbindCallback: answers are dropped from now on");
}

// A non-null sink takes every answer record in place of the generator, on |loop|; see
// postToGenerator. The sink is not owned and has to outlive whatever was posted to it.
void KepService::bindRecordSinkForTesting(KepRecordSink* sink,
                                          brin::base::shared_ptr<brin::base::io_service> loop) {
  brin::base::scope_lock lock(_bindingLock);
  _recordSink = sink;
  _clientService.swap(loop);
}

KepLibState KepService::getKepLibState() {
  brin::base::scope_lock lock(_initLock);
  return _kepLibState;
}

bool KepService::libInitialised() {
  if (getKepLibState() == KEP_LIB_STATE_INITIALISED) return true;
  KEP_LOG("KEP is not initialzed");
  return false;
}

// ---------------------------------------------------------------------------
// Library start and release
// ---------------------------------------------------------------------------
bool KepService::kepNetLibInit(bool restartMode) {
  brin::base::scope_lock lock(_lockDataAccess);
  int mode = KEP_INIT_MODE_NORMAL;
  if (restartMode) {
    KEP_LOG("kep_init_ex in SSR mode");
    mode = KEP_INIT_MODE_RESTART;
  }
  void* token;
  {
    // Marked before the call: the completion may come before it returns.
    brin::base::scope_lock init(_initLock);
    _kepLibState = KEP_LIB_STATE_STARTED;
    _pendingStartLoop = _callbackService;
    ++_startGeneration;
    if (_startGeneration == 0) ++_startGeneration;  // 0 is never a token
    token = reinterpret_cast<void*>(_startGeneration);
  }
  const int result = kep_init_ex(mode, &KepService::kepNetLibInitCb, token);
  KEP_LOG("kep_init_ex return value: %d", result);
  if (result == KEP_SUCCESS || result == KEP_ERROR_ALREADY_INITIALIZED) {
    KEP_LOG("Started initialization of KEP Net service");
    if (result == KEP_ERROR_ALREADY_INITIALIZED) {
      KEP_LOG("KEP is already initialized, calling kepNetLibInitCb");
      // In this case the completion is run here, with the current token, so the normal path starts
      // the loop and sets the state. If the library has delivered one as well, the second finds
      // the state already initialised and returns.
      kepNetLibInitCb(token);
    }
    return true;
  }
  {
    brin::base::scope_lock init(_initLock);
    _kepLibState = KEP_LIB_STATE_FAILED;
    _pendingStartLoop.reset();
  }
  wakeStartWaiters();
  return false;
}

// Accepts a completion only when it carries the current generation and a start is pending. If
// start 3 was given up and start 4 is under way, a late token 3 is ignored and token 4 starts the
// loop.
void KepService::kepNetLibInitCb(void* userData) {
  KEP_LOG("kepInitCb: Received KEP Net init callback. Initialization succeeded.");
  {
    brin::base::scope_lock init(_initLock);
    if (_kepLibState == KEP_LIB_STATE_INITIALISED) {
      KEP_LOG("kepInitCb: Already initialized...returning");
      return;
    }
    if (reinterpret_cast<uintptr_t>(userData) != _startGeneration) {
      // The library delivered it before a release; the current start is
      // still waiting for its own.
      KEP_LOG("kepInitCb: completion of an earlier start, ignored");
      return;
    }
    if (_kepLibState != KEP_LIB_STATE_STARTED || !_pendingStartLoop) {
      KEP_LOG("kepInitCb: no start pending (state %d), ignored", static_cast<int>(_kepLibState));
      return;
    }
    // Events posted before this point are waiting in the loop's queue and are handled from now on.
    // Under _initLock the loop starts before the state changes, so whoever reads INITIALISED knows
    // that the loop was started.
    _pendingStartLoop->start();
    _pendingStartLoop.reset();
    _kepLibState = KEP_LIB_STATE_INITIALISED;
  }
  wakeStartWaiters();
}

// Returns true as soon as the state is no longer STARTED, which includes a failed start and a
// destroyed instance; false means the timeout passed. Callers that need a working library must
// check the state afterwards.
bool KepService::waitForLibStart(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(_startWaitLock);
  // The condition takes _initLock while _startWaitLock is held. The reverse nesting would
  // deadlock, so wakeStartWaiters must be called after _initLock is given up, as its callers do.
  return _libStartEnded.wait_for(
      lock, timeout, [] { return getKepLibState() != KEP_LIB_STATE_STARTED; });
}

void KepService::wakeStartWaiters() {
  // Taken and released after the state was written, so that a waiter that
  // has just read the old state is already waiting.
  { std::lock_guard<std::mutex> wake(_startWaitLock); }
  _libStartEnded.notify_all();
}

bool KepService::kepNetLibRelease() {
  brin::base::scope_lock lock(_lockDataAccess);
  const int result = kep_release(0);
  if (result != KEP_SUCCESS) {
    KEP_LOG("Failed to release KEP Net Service. Error Code: %d ", result);
    return false;
  }
  return true;
}

// The handle is released before the library it came from.
void KepService::terminateConnection() {
  KEP_LOG("terminateConnection");
  kepNetReleaseSvcHandle();
  if (!kepNetLibRelease()) KEP_LOG("Unable to release kep lib");
}

// ---------------------------------------------------------------------------
// Posting answer records
// ---------------------------------------------------------------------------
template <typename R>
void KepService::postToGenerator(
    void (EmbmsCallbackGenerator::*handler)(const brin::base::shared_ptr<R>&),
    const brin::base::shared_ptr<R>& record) {
  // Copies the binding under the lock and posts without it, so a rebinding at the same moment
  // leaves either the old set or the new one, never a generator of one with the loop of the other.
  brin::base::shared_ptr<EmbmsCallbackGenerator> generator;
  brin::base::shared_ptr<brin::base::io_service> loop;
  KepRecordSink* sink = nullptr;
  {
    brin::base::scope_lock lock(_bindingLock);
    generator = _callbackGenerator;
    loop = _clientService;
    sink = _recordSink;
  }
  // A loop is needed in any case, and beside it a generator or a sink. The record is dropped, not
  // kept for a later binding.
  if (!loop || (!generator && sink == nullptr)) {
    KEP_LOG("No callback generator bound: answer record dropped");
    return;
  }
  if (sink != nullptr) {
    // The typed member pointer selects the overload of take that matches the record type R;
    // passing &KepRecordSink::take straight to post would leave the choice open.
    void (KepRecordSink::*take)(const brin::base::shared_ptr<R>&) = &KepRecordSink::take;
    tavo::post(take, record, sink, loop);
    return;
  }
  tavo::post(handler, record, generator.get(), loop);
}

// The one answer for every enable that does not come up, whether it failed before the library call
// or through a later no-net event. |call| lets the receiver tell which enable it belongs to.
void KepService::postEnableFailure(uint32_t call) {
  brin::base::shared_ptr<EnableResponse> response(new EnableResponse());
  response->code = EMBMS_RESPONSE_FAILURE;
  response->dataCall = call;
  postToGenerator(&EmbmsCallbackGenerator::handleEnableResponse, response);
}

void KepService::postOOS(const brin::base::shared_ptr<OosNotification>& notification) {
  postToGenerator(&EmbmsCallbackGenerator::handleOosNotification, notification);
}

// ---------------------------------------------------------------------------
// Event path
// ---------------------------------------------------------------------------
void KepService::kepNetEventCbEnqueue(kep_data_srvc_hndl handle, void* userData,
                                      kep_net_evt_t event, const evt_info_s* info) {
  KEP_LOG("kepNetEventCbEnqueue: Received KEP Net Event callback");
  brin::base::shared_ptr<KepEventCbData> data(new KepEventCbData());
  data->handle = handle;
  data->userData = userData;
  data->event = event;
  // The bytes are copied because the event is handled later on another thread, after this callback
  // has returned. An event without information keeps an empty pointer, which processKepNetEvent
  // checks.
  if (info != nullptr) {
    data->info.reset(new evt_info_s);
    std::memcpy(data->info->bytes, info->bytes, KEP_EVT_INFO_SIZE);
  }
  _kepEventCbDispatcherService.postToEventQueue(data);
}

void KepService::kepNetEventCbDispatch(brin::base::shared_ptr<KepEventCbData> data) {
  KEP_LOG("kepNetEventCbHandler");
  if (!postToCurrentInstance(data)) KEP_LOG("kepNetEventCbHandler: no KepService instance");
}

void KepService::kepNetEventCbHandler(brin::base::shared_ptr<KepEventCbData> data) {
  KEP_LOG("kepNetEventCbHandler");
  brin::base::shared_ptr<brin::base::io_service> loop = _callbackService;
  tavo::post(&KepService::processKepNetEvent, data, this, loop);
}

// Runs on the instance's callback loop, the end of the path from library thread to dispatcher loop
// to here. The handlers read the event at fixed offsets and post an answer record to the client's
// loop.
void KepService::processKepNetEvent(const brin::base::shared_ptr<KepEventCbData>& data) {
  if (!data) return;
  const kep_net_evt_t event = data->event;
  KEP_LOG("processKepNetEvent: Received an event. Event: %u", event);
  switch (event) {
    case KEP_EVT_NET_CONNECTED:
      kepHandleNetConnected(data->handle);
      break;
    case KEP_EVT_NET_NO_NET:
      KEP_LOG("KEP_EVT_NET_NO_NET ");
      kepHandleNetNoNet(data->handle);
      break;
    case KEP_NET_TMGI_ACTIVATED:
    case KEP_NET_TMGI_DEACTIVATED:
    case KEP_NET_TMGI_ACTIVATED_DEACTIVATED:
    case KEP_NET_TMGI_LIST_CHANGED:
    case KEP_NET_SAI_LIST_CHANGED:
    case KEP_NET_CONTENT_DESC_CONTROL:
    case KEP_NET_TMGI_SERVICE_INTERESTED:
    case KEP_NET_TUNEAWAY_INFO:
      // One test for all the events whose handlers read the information through infoBytes()
      // without a check of their own.
      if (!data->info) {
        KEP_LOG("processKepNetEvent: Event %u without event information dropped", event);
        break;
      }
      switch (event) {
        case KEP_NET_TMGI_ACTIVATED:
          KEP_LOG("KEP_NET_TMGI_ACTIVATED ");
          kepHandleTmgiActivated(data);
          break;
        case KEP_NET_TMGI_DEACTIVATED:
          KEP_LOG("KEP_NET_TMGI_DEACTIVATED ");
          kepHandleTmgiDeactivated(data);
          break;
        case KEP_NET_TMGI_ACTIVATED_DEACTIVATED:
          KEP_LOG("KEP_NET_TMGI_ACTIVATED_DEACTIVATED ");
          kepHandleTmgiActivatedDeactivated(data);
          break;
        case KEP_NET_TMGI_LIST_CHANGED:
          KEP_LOG("KEP_NET_TMGI_LIST_CHANGED ");
          kepHandleTmgiListChangedInd(data);
          break;
        case KEP_NET_SAI_LIST_CHANGED:
          KEP_LOG("KEP_NET_SAI_LIST_CHANGED ");
          kepHandleSaiListChanged(data);
          break;
        case KEP_NET_CONTENT_DESC_CONTROL:
          KEP_LOG("KEP_NET_CONTENT_DESC_CONTROL ");
          kepHandleContentDescriptionControl(data);
          break;
        case KEP_NET_TMGI_SERVICE_INTERESTED:
          KEP_LOG("KEP_NET_TMGI_SERVICE_INTERESTED ");
          kepHandleTmgiServiceInterested(data);
          break;
        // Reached by KEP_NET_TUNEAWAY_INFO alone, since the outer cases let in just these eight
        // events. An event added to the outer list needs its own case here, or it would be parsed
        // as tune-away information.
        default:
          KEP_LOG("KEP_NET_TUNEAWAY_INFO ");
          kepEmbmsGetTuneawayInfoResp(data);
          break;
      }
      break;
    default:
      KEP_LOG("processKepNetEvent: Unhandled KEP Net event. Event: %u", event);
      break;
  }
  // The records posted by the handlers hold copies of the values, with no pointer into the event's
  // bytes, so the information can be given up here although the records are handled later.
  data->freeInfo();
}

// ---------------------------------------------------------------------------
// Enable and disable
// ---------------------------------------------------------------------------
bool KepService::kepEmbmsEnable(uint32_t call) {
  KEP_LOG("kepEmbmsEnable Called");
  const bool held = libInitialised() && kepNetGetSvcHandle();
  if (held) {
    // Before the call is started: no event of the new handle comes earlier,
    // and an event of the handle it replaced no longer finds that handle.
    brin::base::scope_lock lock(_handleLock);
    _dataCall = call;
  }
  if (held && kepNetEmbmsEnable()) return true;
  KEP_LOG("kepEmbmsEnable: Not Successful");
  postEnableFailure(call);
  return false;
}

bool KepService::kepNetGetSvcHandle() {
  KEP_LOG("kepNetGetSvcHandle: Getting KEP Netctrl Service handle");
  brin::base::scope_lock lock(_handleLock);
  // At most one handle is held, so an enable during a running call gives up the old handle first.
  releaseSvcHandleLocked();
  _dataSrvcHandle = kep_get_data_srvc_hndl(&KepService::kepNetEventCbEnqueue, this);
  KEP_LOG("Received KEP Netctrl Service handle: %p", static_cast<void*>(_dataSrvcHandle));
  return _dataSrvcHandle != nullptr;
}

bool KepService::kepNetEmbmsEnable() {
  KEP_LOG("kepNetEmbmsEnable Called");
  brin::base::scope_lock lock(_handleLock);
  const kep_call_param_value_t param = {nullptr, 4};
  if (kep_set_data_call_param(_dataSrvcHandle, KEP_CALL_PARAM_EXT_TECH, &param) != KEP_SUCCESS) {
    KEP_LOG("kep_set_data_call_param failed");
    KEP_LOG("kepNetEmbmsEnable: Not Successful");
    return false;
  }
  if (kep_embms_enable(_dataSrvcHandle) != KEP_SUCCESS) {
    KEP_LOG("kep_embms_enable failed");
    // The call did not start, so the handle is given up here and later requests find none. The
    // variant without locking is needed because _handleLock is already held.
    releaseSvcHandleLocked();
    KEP_LOG("kepNetEmbmsEnable: Not Successful");
    return false;
  }
  return true;
}

void KepService::kepNetReleaseSvcHandle() {
  brin::base::scope_lock lock(_handleLock);
  releaseSvcHandleLocked();
}

// The caller holds _handleLock. Clearing the member makes a second release do nothing and makes
// dataCallOf treat late events of this handle as belonging to a released call.
void KepService::releaseSvcHandleLocked() {
  if (_dataSrvcHandle == nullptr) return;
  KEP_LOG("kepNetReleaseSvcHandle: Releasing KEP Netctrl Service handle ");
  // Waits for a running event of the handle; the event callback takes none
  // of this instance's locks.
  kep_rel_data_srvc_hndl(_dataSrvcHandle);
  _dataSrvcHandle = nullptr;
}

void KepService::kepEmbmsDisable() {
  KEP_LOG("kepEmbmsDisable called");
  kepNetReleaseSvcHandle();
}

// Called with _handleLock held. An event of a handle that has been replaced or released gets
// kReleasedDataCall instead of the current call's number. The null test matters when nothing is
// held: a null event handle would otherwise equal the null member.
uint32_t KepService::dataCallOf(kep_data_srvc_hndl eventHandle) {
  return eventHandle != nullptr && eventHandle == _dataSrvcHandle ? _dataCall : kReleasedDataCall;
}

void KepService::kepHandleNetConnected(kep_data_srvc_hndl eventHandle) {
  brin::base::shared_ptr<EnableResponse> response(new EnableResponse());
  // Zeroed first and closed with a final null below, so the name is a terminated string whatever
  // the library wrote into it.
  char name[KEP_DEVICE_NAME_BUF_LEN] = {};
  bool held = false;
  // Stays in place when no handle is held and the library is not asked.
  int result = KEP_ERROR_BAD_HANDLE;
  {
    brin::base::scope_lock lock(_handleLock);
    response->dataCall = dataCallOf(eventHandle);
    held = _dataSrvcHandle != nullptr;
    if (held) result = kep_get_device_name(_dataSrvcHandle, name, KEP_DEVICE_NAME_BUF_LEN);
  }
  if (!held) {
    // A call-up event for a handle released meanwhile: no name to ask for.
    KEP_LOG("KEP_EVT_NET_CONNECTED: no KEP Netctrl Service handle held");
    response->code = EMBMS_RESPONSE_FAILURE;
  } else if (result != KEP_SUCCESS) {
    KEP_LOG("kep_get_device_name failed ");
    response->code = EMBMS_RESPONSE_FAILURE;
  } else {
    name[KEP_DEVICE_NAME_BUF_LEN - 1] = '\0';
    _interfaceName = name;
    KEP_LOG("_interfaceName : %s", _interfaceName.c_str());
    response->interfaceName = _interfaceName;
    response->code = EMBMS_RESPONSE_SUCCESS;
  }
  // Posted after _handleLock is released; every outcome, good or bad, ends in exactly one response
  // here.
  postToGenerator(&EmbmsCallbackGenerator::handleEnableResponse, response);
}

void KepService::kepHandleNetNoNet(kep_data_srvc_hndl eventHandle) {
  uint32_t tech = 0;
  int result = KEP_ERROR_BAD_HANDLE;
  uint32_t call = kReleasedDataCall;
  {
    brin::base::scope_lock lock(_handleLock);
    call = dataCallOf(eventHandle);
    if (_dataSrvcHandle != nullptr) result = kep_get_call_tech(_dataSrvcHandle, &tech);
  }
  if (result == KEP_SUCCESS && tech == KEP_EXT_TECH_EMBMS) {
    KEP_LOG("call ended for KEP_EXT_TECH_EMBMS ");
  }
  // Posted whatever the technology query returned: its result only decides whether the line above
  // is logged.
  postEnableFailure(call);
}

// ---------------------------------------------------------------------------
// TMGI activation and deactivation
// ---------------------------------------------------------------------------
int KepService::getTransactionId() {
  brin::base::scope_lock lock(_tranxIdLock);
  tranxId = tranxId >= kMaxTransactionId ? 1 : tranxId + 1;
  return tranxId;
}

// Picks an identifier, stores the transaction under it and returns it, always in 1 to 32767.
// _tranxMap and _tranxIds must name the same identifiers at all times, so both change under
// _tranxLock, with _tranxIdLock nested inside it.
int KepService::recordTransaction(unsigned long long tmgi, KepTranxReqType type) {
  KepTranxInfo info;
  info.tmgi = tmgi & kTmgiMask;
  info.reqType = type;
  int id;
  int oldestId = 0;
  KepTranxInfo oldest;
  {
    brin::base::scope_lock lock(_tranxLock);
    // Grows with each transaction and gives the age used for eviction. The identifier cannot serve
    // for that, since it wraps and is reused.
    info.order = ++_tranxOrder;
    {
      // The first identifier after the last one handed out that is not
      // pending; the counter moves on to it.
      brin::base::scope_lock ids(_tranxIdLock);
      id = _tranxIds.nextFree(tranxId);
      if (id != 0) tranxId = id;
    }
    if (id == 0) {
      // The library has left every identifier unanswered. Requests must
      // still reach it: the oldest transaction gives up its identifier.
      oldestId = _tranxIds.oldest();
      // The index reported this identifier as pending, so the map holds it as well; the copy
      // supplies the order number needed to remove it and the values for the log line.
      oldest = _tranxMap.find(oldestId).second;
      _tranxIds.remove(oldestId, oldest.order);
      // Remembers what the identifier stood for, so that a late answer to the old request is
      // recognised by takeEvictedAnswer and not taken for the new transaction. The counter stays
      // where it was, as no free identifier was found.
      _evictedTranx.add(oldestId, oldest);
      id = oldestId;
    }
    // Recorded before the library call: the answer may be processed before
    // the call returns.
    _tranxMap.add(id, info);
    _tranxIds.add(id, info.order);
  }
  if (oldestId != 0) {
    KEP_LOG("No free transaction id: %d transactions pending. Evicting the oldest, id %d (TMGI "
            "%llu, type %d): it will not be answered",
            kMaxTransactionId, oldestId, static_cast<unsigned long long>(oldest.tmgi),
            static_cast<int>(oldest.reqType));
  }
  KEP_LOG("Transaction Id : dbgTraceId : %d", id);
  return id;
}

// The erased entry supplies the order number that the index needs. If the transaction is already
// gone the index is left alone, so a second call does no harm.
void KepService::eraseTransaction(int id) {
  brin::base::scope_lock lock(_tranxLock);
  const brin::base::sync_map<int, KepTranxInfo>::lookup_result erased = _tranxMap.erase(id);
  if (erased.first) _tranxIds.remove(id, erased.second.order);
}

// Tells whether an answer belongs to an evicted transaction of |id|, and if so uses up that
// record. The callers ask only once the current transaction has failed to match, so a pending
// request takes precedence over an evicted one.
bool KepService::takeEvictedAnswer(int id, uint64_t tmgi, bool activation) {
  const brin::base::sync_map<int, KepTranxInfo>::lookup_result evicted = _evictedTranx.find(id);
  if (!evicted.first || evicted.second.tmgi != tmgi) return false;
  // An activation answer can only belong to an activation. A deactivation event may end either
  // kind of request, so that caller passes false and the type is not compared.
  if (activation && evicted.second.reqType != KEP_ACTIVATE_TMGI_REQ_TYPE) return false;
  _evictedTranx.erase(id);
  KEP_LOG("Dropping a late answer for the evicted transaction of id %d (TMGI %llu)", id,
          static_cast<unsigned long long>(tmgi));
  return true;
}

void KepService::kepEmbmsTmgiActivate(const brin::base::shared_ptr<ActivateTmgi>& request) {
  KEP_LOG("kepEmbmsTmgiActivate Called");
  if (!libInitialised()) return;
  if (!request) {
    KEP_LOG("kepEmbmsTmgiActivate: no request");
    return;
  }
  unsigned long long tmgi = 0;
  int priority = 0;
  std::list<uint32_t> saiList;
  std::list<uint32_t> earfcnList;
  std::list<EmbmsServiceIpPort> ipPortList;
  request->getParams(tmgi, priority, saiList, earfcnList, ipPortList);
  uint8_t tmgiBytes[KEP_TMGI_SIZE];
  TmgiToBytes(tmgi, tmgiBytes);
  const std::vector<uint32_t> earfcns(earfcnList.begin(), earfcnList.end());
  const std::vector<uint32_t> sais(saiList.begin(), saiList.end());
  // Taken after the request has been unpacked and before _handleLock, so _tranxLock and
  // _handleLock are not held together.
  const int id = recordTransaction(tmgi, KEP_ACTIVATE_TMGI_REQ_TYPE);
  int result;
  {
    // Held across the library call so that the handle cannot be released or replaced while it is
    // in use.
    brin::base::scope_lock lock(_handleLock);
    result = kep_embms_tmgi_activate(_dataSrvcHandle, tmgiBytes, ArrayOrNull(earfcns),
                                     static_cast<uint32_t>(earfcns.size()), priority,
                                     ArrayOrNull(sais), static_cast<uint32_t>(sais.size()), id);
  }
  if (result == KEP_SUCCESS) {
    KEP_LOG("kep_embms_tmgi_activate successfully sent");
  } else {
    KEP_LOG("kep_embms_tmgi_activate failed");
    // A request that was not sent gets no answer, so its identifier is freed at once. Left
    // pending, it would fill the range and later force an eviction.
    eraseTransaction(id);
  }
}

void KepService::kepEmbmsTmgiDeactivate(const brin::base::shared_ptr<DeactivateTmgi>& request) {
  KEP_LOG("kepEmbmsTmgiDeactivate Called");
  if (!libInitialised()) return;
  if (!request) {
    KEP_LOG("kepEmbmsTmgiDeactivate: no request");
    return;
  }
  unsigned long long tmgi = 0;
  request->getParams(tmgi);
  uint8_t tmgiBytes[KEP_TMGI_SIZE];
  TmgiToBytes(tmgi, tmgiBytes);
  // Deactivations draw from the same identifiers as activations; the type stored here is what
  // tells the two apart when the answer comes.
  const int id = recordTransaction(tmgi, KEP_DEACTIVATE_TMGI_REQ_TYPE);
  int result;
  {
    brin::base::scope_lock lock(_handleLock);
    result = kep_embms_tmgi_deactivate(_dataSrvcHandle, tmgiBytes, id);
  }
  if (result == KEP_SUCCESS) {
    KEP_LOG("kep_embms_tmgi_deactivate successfully sent");
  } else {
    KEP_LOG("kep_embms_tmgi_deactivate failed");
    eraseTransaction(id);
  }
}

// Sends both changes in one call with identifier 0 and records no transaction. Its answer is
// therefore passed on by kepHandleTmgiActivatedDeactivated without any lookup.
void KepService::kepEmbmsTmgiActivateDeactivate(
    const brin::base::shared_ptr<ActDeactTmgi>& request) {
  KEP_LOG("kepEmbmsTmgiActivateDeactivate Called");
  if (!libInitialised()) return;
  if (!request) {
    KEP_LOG("kepEmbmsTmgiActivateDeactivate: no request");
    return;
  }
  unsigned long long actTmgi = 0;
  unsigned long long deactTmgi = 0;
  int priority = 0;
  std::list<uint32_t> saiList;
  std::list<uint32_t> earfcnList;
  std::list<EmbmsServiceIpPort> ipPortList;
  request->getParams(actTmgi, priority, saiList, earfcnList, deactTmgi, ipPortList);
  uint8_t actBytes[KEP_TMGI_SIZE];
  uint8_t deactBytes[KEP_TMGI_SIZE];
  TmgiToBytes(actTmgi, actBytes);
  TmgiToBytes(deactTmgi, deactBytes);
  const std::vector<uint32_t> earfcns(earfcnList.begin(), earfcnList.end());
  const std::vector<uint32_t> sais(saiList.begin(), saiList.end());
  int result;
  {
    brin::base::scope_lock lock(_handleLock);
    result = kep_embms_tmgi_activate_deactivate(
        _dataSrvcHandle, actBytes, ArrayOrNull(earfcns), static_cast<uint32_t>(earfcns.size()),
        priority, deactBytes, ArrayOrNull(sais), static_cast<uint32_t>(sais.size()), 0);
  }
  if (result != KEP_SUCCESS) KEP_LOG("kep_embms_tmgi_activate_deactivate failed");
}

void KepService::kepHandleTmgiActivated(const brin::base::shared_ptr<KepEventCbData>& data) {
  const uint8_t* info = data->infoBytes();
  KEP_LOG("processKepNetEvent: Received an event. Event: %u", data->event);
  const uint32_t status = ReadU32(info, kStatusOffset);
  const uint64_t tmgi = ReadTmgi(info, kTmgiOffset);
  const uint8_t idValid = ReadU8(info, kTranxValidOffset);
  const int id = ReadI16(info, kTranxIdOffset);
  KEP_LOG("handleWdsEmbmsTmgiActivateInd: activate_status: %d", static_cast<int>(status));
  brin::base::shared_ptr<ActivateTmgiResponse> response(new ActivateTmgiResponse());
  response->status = translateActivateStatusCode(status);
  response->tmgi = tmgi;
  if (idValid != 1) {
    KEP_LOG("Transaction ID not present...");
    return;
  }
  const brin::base::sync_map<int, KepTranxInfo>::lookup_result found = _tranxMap.find(id);
  // The identifier alone is not enough, because it may have been reused since the request: type
  // and TMGI have to agree too.
  const bool matches =
      found.first && found.second.reqType == KEP_ACTIVATE_TMGI_REQ_TYPE && found.second.tmgi == tmgi;
  // The identifier's current transaction is left as it is.
  if (!matches && takeEvictedAnswer(id, tmgi, true)) return;
  if (!found.first) {
    KEP_LOG("No activate tmgi req ongoing.");
    return;
  }
  if (matches) {
    eraseTransaction(id);
    postToGenerator(&EmbmsCallbackGenerator::handleActivateTmgiResponse, response);
    return;
  }
  KEP_LOG("Didn't find activate predning request against trans id : %d ", id);
  KEP_LOG("Pending request type is : %d ", static_cast<int>(found.second.reqType));
  eraseTransaction(id);
}

void KepService::kepHandleTmgiDeactivated(const brin::base::shared_ptr<KepEventCbData>& data) {
  const uint8_t* info = data->infoBytes();
  KEP_LOG("processKepNetEvent: Received an event. Event: %u", data->event);
  const uint32_t status = ReadU32(info, kStatusOffset);
  const uint64_t tmgi = ReadTmgi(info, kTmgiOffset);
  const uint8_t idValid = ReadU8(info, kTranxValidOffset);
  const int id = ReadI16(info, kTranxIdOffset);
  if (idValid == 0) {
    KEP_LOG("Transaction ID not present...");
    return;
  }
  KEP_LOG("Response should be for TMGI txId: %d ", id);
  const brin::base::sync_map<int, KepTranxInfo>::lookup_result found = _tranxMap.find(id);
  // The type of the current transaction is not compared here, since both kinds of request for this
  // TMGI are answered further down.
  if ((!found.first || found.second.tmgi != tmgi) && takeEvictedAnswer(id, tmgi, false)) return;
  if (!found.first) {
    KEP_LOG("No tmgi req ongoing.");
    return;
  }
  if (found.second.tmgi == tmgi && found.second.reqType == KEP_DEACTIVATE_TMGI_REQ_TYPE) {
    KEP_LOG("KEP_DEACTIVATE_TMGI_REQ_TYPE: tmgi: %ld", static_cast<long>(tmgi));
    KEP_LOG("handleWdsEmbmsTmgiDeactivateInd: deactivate_status: %d", static_cast<int>(status));
    brin::base::shared_ptr<DeactivateTmgiResponse> response(new DeactivateTmgiResponse());
    response->status = translateDeactivateStatusCode(status);
    response->tmgi = tmgi;
    postToGenerator(&EmbmsCallbackGenerator::handleDeactivateTmgiResponse, response);
    eraseTransaction(id);
    return;
  }
  if (found.second.tmgi == tmgi && found.second.reqType == KEP_ACTIVATE_TMGI_REQ_TYPE) {
    // The pending activation ended in a deactivation.
    KEP_LOG("KEP_ACTIVATE_TMGI_REQ_TYPE: tmgi: %ld", static_cast<long>(tmgi));
    KEP_LOG("handleWdsEmbmsTmgiActivateInd: Activate Status: %d", static_cast<int>(status));
    brin::base::shared_ptr<ActivateTmgiResponse> response(new ActivateTmgiResponse());
    // The receiver waits for an activation answer, so the status goes through the activation table
    // and into an activation response, although the event reports a deactivation.
    response->status = translateActivateStatusCode(status);
    response->tmgi = tmgi;
    postToGenerator(&EmbmsCallbackGenerator::handleActivateTmgiResponse, response);
    eraseTransaction(id);
    return;
  }
  KEP_LOG("NO TMGI MATCH");
}

void KepService::kepHandleTmgiActivatedDeactivated(
    const brin::base::shared_ptr<KepEventCbData>& data) {
  const uint8_t* info = data->infoBytes();
  KEP_LOG("processKepNetEvent: Received an event. Event: %u", data->event);
  const uint32_t actStatus = ReadU32(info, kStatusOffset);
  const uint32_t deactStatus = ReadU32(info, kActDeactStatusOffset);
  KEP_LOG("handleWdsEmbmsTmgiActDeactInd: act status: %d  deactivate_status: %d ",
          static_cast<int>(actStatus), static_cast<int>(deactStatus));
  brin::base::shared_ptr<ActDeactTmgiResponse> response(new ActDeactTmgiResponse());
  response->actStatus = translateActivateStatusCode(actStatus);
  response->actTmgi = ReadTmgi(info, kTmgiOffset);
  response->deactStatus = translateDeactivateStatusCode(deactStatus);
  response->deactTmgi = ReadTmgi(info, kDeactTmgiOffset);
  postToGenerator(&EmbmsCallbackGenerator::handleActDeactTmgiResponse, response);
}

// Maps the library's status to the code sent to the client. The mapping cannot be reversed:
// 0x10002 and 0x10005 both give 3, and 0x10003 and 0x10008 both give 6. A status without a case
// gives 1, the same as 0x10004.
uint32_t KepService::translateActivateStatusCode(uint32_t status) {
  switch (status) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 100;
    case 3:
      return 101;
    case 0x10002:
      return 3;
    case 0x10003:
      return 6;
    case 0x10004:
      return 1;
    case 0x10005:
      return 3;
    case 0x10006:
      return 4;
    case 0x10007:
      return 5;
    case 0x10008:
      return 6;
    case 0x10009:
      return 7;
    case 0x1000A:
      return 8;
    case 0x10108:
      return 9;
    default:
      return 1;
  }
}

uint32_t KepService::translateDeactivateStatusCode(uint32_t status) {
  (void)status;
  return 0;
}

uint32_t KepService::translateActDeactExtendedErrorCode(uint32_t code) {
  return (code == 203 || code == 111) ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Lists and notifications
// ---------------------------------------------------------------------------
void KepService::kepHandleTmgiListChangedInd(const brin::base::shared_ptr<KepEventCbData>& data) {
  KEP_LOG("kepHandleTmgiListChanged: Received an event. Event: %u", data->event);
  const uint8_t* info = data->infoBytes();
  kepHandleTmgiListChanged(info == nullptr ? nullptr : info + kTmgiListBlockOffset,
                           KEP_EVT_INFO_SIZE - kTmgiListBlockOffset, false);
}

// Parses both the list-changed event and the result of a query. The block is the same; a query
// result has its code in front and is checked against the larger size. Whatever is posted is a
// copy, so |block| need only live until the return.
void KepService::kepHandleTmgiListChanged(const uint8_t* block, size_t size, bool isResponse) {
  KEP_LOG("kepHandleTmgiListChanged: isResponseMsg: %d", isResponse ? 1 : 0);
  if (block == nullptr || size < (isResponse ? kQueryResultSize : kListBlockSize)) {
    KEP_LOG("handleWdsEmbmsTmgiListMessage: TMGI Message is not valid");
    return;
  }
  if (isResponse) {
    if (ReadU32(block, 0) != 0) {
      KEP_LOG(
          "kepHandleTmgiListChanged: Dropping TMGI List Query response message due to an error "
          "response.");
      return;
    }
    block += kQueryBlockOffset;
  }
  const uint8_t valid = ReadU8(block, kListValidOffset);
  if (valid != 1) {
    KEP_LOG("handleWdsEmbmsTmgiListMessage: TMGI List is not valid");
    return;
  }
  const uint32_t listType = ReadU32(block, kListTypeOffset);
  uint32_t count = ReadU32(block, kListLenOffset);
  KEP_LOG("handleWdsEmbmsTmgiListMessage: tmgi list type: %d ", static_cast<int>(listType));
  KEP_LOG(" tmgi_list_len: %d ", static_cast<int>(count));
  KEP_LOG(" tmgi_list_valid: %d", valid);
  // The length comes from the buffer, so it is cut before it drives the loop: 200 becomes 128, and
  // the last entry read starts at 12 + 127 * 8 = 1028.
  if (count > kListMax) {
    KEP_LOG("handleWdsEmbmsTmgiListMessage: tmgi_list_len %u above %u, using %u", count,
            static_cast<unsigned>(kListMax), static_cast<unsigned>(kListMax));
    count = kListMax;
  }
  std::vector<uint64_t> tmgis;
  tmgis.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t tmgi = ReadTmgi(block, kListEntriesOffset + i * kListEntrySize);
    tmgis.push_back(tmgi);
    KEP_LOG("handleWdsEmbmsTmgiListMessage: tmgi count: %d and Value is : %ul ",
            static_cast<int>(i), static_cast<unsigned>(tmgi));
  }
  // Each case swaps the collected list into its record, which empties |tmgis|. An unknown type
  // posts nothing.
  switch (listType) {
    case KEP_TMGI_LIST_ACTIVE: {
      brin::base::shared_ptr<ActiveTmgiListNotification> n(new ActiveTmgiListNotification());
      n->tmgiList.swap(tmgis);
      postToGenerator(&EmbmsCallbackGenerator::handleActiveTmgiListNotification, n);
      break;
    }
    case KEP_TMGI_LIST_AVAILABLE: {
      brin::base::shared_ptr<AvailableTmgiListNotification> n(new AvailableTmgiListNotification());
      n->tmgiList.swap(tmgis);
      postToGenerator(&EmbmsCallbackGenerator::handleAvailableTmgiListNotification, n);
      break;
    }
    case KEP_TMGI_LIST_OOS_WARNING: {
      // These two fields are read for this list type alone. Without a valid reason, or with one
      // above 2, the whole notification is dropped, its TMGIs included.
      if (ReadU8(block, kWarnValidOffset) != 1) {
        KEP_LOG(
            "handleWdsEmbmsTmgiListMessage: WDS_EMBMS_TMGI_LIST_OOS_WARNING_V01 received but no "
            "warning reason received");
        break;
      }
      const uint32_t reason = ReadU32(block, kWarnReasonOffset);
      if (reason > 2) {
        KEP_LOG("handleWdsEmbmsTmgiListMessage: Invalid warn_reason type");
        break;
      }
      brin::base::shared_ptr<OosNotification> n(new OosNotification());
      n->reason = reason;
      n->tmgiList.swap(tmgis);
      postOOS(n);
      break;
    }
    default:
      KEP_LOG("handleWdsEmbmsTmgiListMessage: Invalid notification list type : %d ",
              static_cast<int>(listType));
      break;
  }
}

// Answers within the call: the library fills |result|, and the parser posts the same notification
// that a list-changed event would cause. A failure posts nothing.
void KepService::kepEmbmsTmgiListQuery(uint32_t listType) {
  if (!libInitialised()) return;
  kep_embms_tmgi_list_query_result_t result;
  // A field the library leaves unwritten then reads as 0, and a valid flag of 0 makes the parser
  // drop the list.
  std::memset(&result, 0, sizeof(result));
  int rc;
  {
    brin::base::scope_lock lock(_handleLock);
    rc = kep_embms_tmgi_list_query(_dataSrvcHandle, listType, &result, 0);
  }
  if (rc != KEP_SUCCESS) {
    KEP_LOG("kep_embms_tmgi_list_query failed");
    return;
  }
  if (listType == KEP_TMGI_LIST_AVAILABLE) {
    KEP_LOG("kep_embms_tmgi_list_query: Successful. Sending Available TMGI. ");
  } else {
    KEP_LOG("kepHandleTmgiListChanged: Successful. Sending ACTIVE TMGI.");
  }
  kepHandleTmgiListChanged(reinterpret_cast<const uint8_t*>(&result), sizeof(result), true);
}

void KepService::kepEmbmsGetAvailableTmgi() {
  KEP_LOG("kepEmbmsGetAvailableTmgi called");
  kepEmbmsTmgiListQuery(KEP_TMGI_LIST_AVAILABLE);
}

void KepService::kepEmbmsGetActiveTmgi() {
  KEP_LOG("kepEmbmsGetActiveTmgi called");
  kepEmbmsTmgiListQuery(KEP_TMGI_LIST_ACTIVE);
}

void KepService::kepHandleSaiListChanged(const brin::base::shared_ptr<KepEventCbData>& data) {
  const uint8_t* info = data->infoBytes();
  KEP_LOG("processKepNetEvent: Received an event. Event: %u", data->event);
  const uint8_t plainValid = ReadU8(info, kSaiPlainValidOffset);
  const uint32_t plainLen = ReadU32(info, kSaiPlainLenOffset);
  const uint8_t extValid = ReadU8(info, kSaiExtValidOffset);
  const uint32_t extLen = ReadU32(info, kSaiExtLenOffset);
  KEP_LOG("kepHandleSaiListChanged: sai_list_valid: %d sai_list_ext_valid: %d", plainValid,
          extValid);
  KEP_LOG("kepHandleSaiListChanged: sai_list_len: %u sai_list_ext_len: %u", plainLen, extLen);
  // The extended list is preferred when both are present. With the plain flag at 1, any non-zero
  // extended flag selects it; without the plain list the extended flag must be exactly 1.
  bool useExt;
  if (plainValid == 1) {
    useExt = extValid != 0;
  } else if (extValid == 1) {
    useExt = true;
  } else {
    KEP_LOG("invalid sai_list, Drop SAI_LIST indication:%d", static_cast<int>(plainLen));
    return;
  }
  // Only the low 16 bits of the length count, so 0x10002 is read as 2 before the limit of 18 is
  // applied.
  uint32_t freqCount = (useExt ? extLen : plainLen) & 0xFFFFu;
  if (freqCount > kSaiFreqMax) {
    KEP_LOG("kepHandleSaiListChanged: %u frequencies above %u, using %u", freqCount, kSaiFreqMax,
            kSaiFreqMax);
    freqCount = kSaiFreqMax;
  }
  // The two layouts differ only in these five numbers, so one loop serves both. They must all come
  // from the same layout.
  const size_t entriesOffset = useExt ? kSaiExtEntriesOffset : kSaiPlainEntriesOffset;
  const size_t entrySize = useExt ? kSaiExtEntrySize : kSaiPlainEntrySize;
  const size_t flagOffset = useExt ? kSaiExtFlagOffset : kSaiPlainFlagOffset;
  const size_t countOffset = useExt ? kSaiExtCountOffset : kSaiPlainCountOffset;
  const size_t saisOffset = useExt ? kSaiExtSaisOffset : kSaiPlainSaisOffset;
  brin::base::shared_ptr<SaiNotification> n(new SaiNotification());
  // Flattens the frequencies into one list with a count for each. Two frequencies with SAIs {5, 6}
  // and {9} give saiList 5, 6, 9 and saiCountList 2, 1. The count is pushed after it has been cut,
  // so the counts always add up to the length of saiList.
  for (uint32_t f = 0; f < freqCount; ++f) {
    const size_t entry = entriesOffset + f * entrySize;
    const bool serving = ReadU8(info, entry + flagOffset) == 1;
    uint32_t saiCount = ReadU8(info, entry + countOffset);
    if (saiCount > kSaiPerFreqMax) {
      KEP_LOG("kepHandleSaiListChanged: %u SAIs on frequency %u above %u, using %u", saiCount, f,
              kSaiPerFreqMax, kSaiPerFreqMax);
      saiCount = kSaiPerFreqMax;
    }
    for (uint32_t k = 0; k < saiCount; ++k) {
      const uint32_t sai = ReadU32(info, entry + saisOffset + k * sizeof(uint32_t));
      n->saiList.push_back(sai);
      if (serving) n->servingSaiList.push_back(sai);
    }
    n->saiCountList.push_back(saiCount);
  }
  postToGenerator(&EmbmsCallbackGenerator::handleSaiNotification, n);
}

void KepService::kepHandleContentDescriptionControl(
    const brin::base::shared_ptr<KepEventCbData>& data) {
  const uint8_t* info = data->infoBytes();
  KEP_LOG("handleWdsEmbmsContentDescControlInd: Received an event. Event: %u", data->event);
  const uint64_t tmgi = ReadTmgi(info, kCdTmgiOffset);
  const uint8_t idValid = ReadU8(info, kCdTranxValidOffset);
  const int id = ReadI16(info, kCdTranxIdOffset);
  const uint8_t contentValid = ReadU8(info, kCdContentValidOffset);
  const uint32_t content = ReadU32(info, kCdContentOffset);
  const uint8_t statusValid = ReadU8(info, kCdStatusValidOffset);
  const uint32_t status = ReadU32(info, kCdStatusOffset);
  KEP_LOG("handleWdsEmbmsContentDescControlInd: tmgi: %llu",
          static_cast<unsigned long long>(tmgi));
  KEP_LOG("handleWdsEmbmsContentDescControlInd: tranx_id_valid: %d tranx_id: %d", idValid, id);
  KEP_LOG("handleWdsEmbmsContentDescControlInd: content_control_valid: %d content_control: %d",
          contentValid, static_cast<int>(content));
  KEP_LOG("handleWdsEmbmsContentDescControlInd: status_control_valid: %d status_control: %d",
          statusValid, static_cast<int>(status));
  brin::base::shared_ptr<WdsContentDescControlInd> n(new WdsContentDescControlInd());
  n->tmgi = tmgi;
  // An absent field is sent as 0, which the receiver cannot tell from a present field holding 0.
  n->contentControl = contentValid == 1 ? static_cast<int32_t>(content) : 0;
  n->statusControl = statusValid == 1 ? static_cast<int32_t>(status) : 0;
  postToGenerator(&EmbmsCallbackGenerator::handleWdsContentDescControlInd, n);
}

void KepService::kepHandleTmgiServiceInterested(
    const brin::base::shared_ptr<KepEventCbData>& data) {
  const uint8_t* info = data->infoBytes();
  KEP_LOG("kepHandleTmgiServiceInterested: Received an event. Event: %u", data->event);
  const uint8_t idValid = ReadU8(info, kSiTranxValidOffset);
  const int id = ReadI16(info, kSiTranxIdOffset);
  KEP_LOG("handleWdsEmbmsSvcInterestInd: tranx_id_valid: %d  and tranx_id : %d ", idValid, id);
  brin::base::shared_ptr<WdsEmbmsSvcInterestInd> n(new WdsEmbmsSvcInterestInd());
  // An absent identifier becomes 0, a value that recordTransaction never hands out.
  n->txId = idValid == 1 ? id : 0;
  postToGenerator(&EmbmsCallbackGenerator::handleWdsEmbmsSvcInterestInd, n);
}

void KepService::kepEmbmsGetTuneawayInfoResp(const brin::base::shared_ptr<KepEventCbData>& data) {
  const uint8_t* info = data->infoBytes();
  KEP_LOG("kepEmbmsGetTuneawayInfoResp: Received an event. Event: %u", data->event);
  const uint32_t txId = ReadU32(info, kTaTranxIdOffset);
  const uint8_t listValid = ReadU8(info, kTaValidOffset);
  uint32_t count = ReadU32(info, kTaLenOffset);
  KEP_LOG("kepEmbmsGetTuneawayInfoResp: txId: %d, list_valid : %d , list_len : %d",
          static_cast<int>(txId), listValid, static_cast<int>(count));
  // An absent list ends here with no answer, while a valid list of length 0 is posted as an empty
  // one.
  if (listValid == 0) {
    KEP_LOG("kepEmbmsGetTuneawayInfoResp: No tuneawayinformation present ");
    return;
  }
  if (count > kTaMax) {
    KEP_LOG("kepEmbmsGetTuneawayInfoResp: list_len %u above %u, using %u", count, kTaMax, kTaMax);
    count = kTaMax;
  }
  brin::base::shared_ptr<TuneawayInfoResp> response(new TuneawayInfoResp());
  response->txId = txId;
  // Entry 2, for example, starts at 36 + 2 * 12 = 60, with its value there and its TMGI at 64.
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = kTaEntriesOffset + i * kTaEntrySize;
    embms_tuneaway_data_info item;
    item.value = ReadU32(info, entry);
    item.tmgi = ReadTmgi(info, entry + kTaEntryTmgiOffset);
    response->tuneawayInfoList.push_back(item);
  }
  postToGenerator(&EmbmsCallbackGenerator::handleTuneawayInfoResp, response);
}

void KepService::kepEmbmsGetTuneawayInfoReq(uint32_t txId) {
  KEP_LOG("kepEmbmsGetTuneawayInfoReq called with txID: %d", static_cast<int>(txId));
  int result;
  {
    brin::base::scope_lock lock(_handleLock);
    result = kep_embms_get_tuneaway_info(_dataSrvcHandle, txId);
  }
  if (result == KEP_SUCCESS) {
    KEP_LOG("kepEmbmsGetTuneawayInfoReq sent successfully");
  } else {
    KEP_LOG("kep_embms_get_tuneaway_info failed");
  }
}

void KepService::kepEmbmsContentDescUpdate(
    const brin::base::shared_ptr<ContentDescriptionUpdateReq>& request) {
  KEP_LOG("kepEmbmsContentDescUpdate Called");
  if (!libInitialised()) return;
  if (!request) {
    KEP_LOG("kepEmbmsContentDescUpdate: no request");
    return;
  }
  unsigned long long tmgi = 0;
  int count = 0;
  int codes[kContentDescMax] = {};
  int values[kContentDescMax] = {};
  request->getParams(tmgi, count, codes, values);
  // The count sizes the vector below, where a negative number would turn into a huge size. A count
  // of -1 becomes 0 and ends the request, and 70 becomes 64.
  if (count < 0 || count > kContentDescMax) {
    KEP_LOG("kepEmbmsContentDescUpdate: parameter count %d outside 0..%d, clamped", count,
            kContentDescMax);
    count = count < 0 ? 0 : kContentDescMax;
  }
  if (count == 0) return;
  // Joins the two parallel arrays into the pairs that the library takes; codes[i] and values[i]
  // belong together.
  std::vector<kep_embms_content_desc_t> pairs(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    pairs[static_cast<size_t>(i)].param_code = static_cast<uint32_t>(codes[i]);
    pairs[static_cast<size_t>(i)].param_value = static_cast<uint32_t>(values[i]);
  }
  uint8_t tmgiBytes[KEP_TMGI_SIZE];
  TmgiToBytes(tmgi, tmgiBytes);
  int result;
  {
    brin::base::scope_lock lock(_handleLock);
    result = kep_embms_content_desc_update(_dataSrvcHandle, tmgiBytes, 1,
                                           static_cast<uint32_t>(count), pairs.data(), 0);
  }
  if (result != KEP_SUCCESS) KEP_LOG("kep_embms_content_desc_update failed");
}

void KepService::kepEmbmsSvcInterestList(
    const brin::base::shared_ptr<GetInterestedTmgiListResp>& request) {
  KEP_LOG("kepEmbmsSvcInterestList Called");
  if (!libInitialised()) return;
  if (!request) {
    KEP_LOG("kepEmbmsSvcInterestList: no request");
    return;
  }
  std::list<unsigned long long> tmgiList;
  request->getParams(tmgiList);
  if (tmgiList.empty()) return;
  // Sized in full before any pointer is taken. Growing it inside the loop could move the buffers
  // and leave the earlier entries of |pointers| dangling.
  std::vector<std::array<uint8_t, KEP_TMGI_SIZE>> buffers(tmgiList.size());
  std::vector<const uint8_t*> pointers;
  pointers.reserve(tmgiList.size());
  size_t i = 0;
  for (unsigned long long tmgi : tmgiList) {
    TmgiToBytes(tmgi, buffers[i].data());
    pointers.push_back(buffers[i].data());
    ++i;
  }
  int result;
  {
    brin::base::scope_lock lock(_handleLock);
    // |pointers| and |buffers| are locals, so both remain in place until the library call has
    // returned.
    result = kep_embms_svc_interest_list(_dataSrvcHandle, pointers.data(),
                                         static_cast<uint32_t>(pointers.size()), 0);
  }
  if (result != KEP_SUCCESS) KEP_LOG("kep_embms_svc_interest_list failed: %d", result);
}

}  // namespace tavo
