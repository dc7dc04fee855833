// tavo::EmbmsService: the factory, the lifecycle, the request gate and every
// host request, the link and subscription handling, enable and disable, and
// the answer handlers.
#include "embms/service/embms_service.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/act_deact_tmgi.h"
#include "embms/messages/activate_tmgi.h"
#include "embms/messages/content_description.h"
#include "embms/messages/deactivate_tmgi.h"
#include "embms/messages/disable.h"
#include "embms/messages/dsd_indication_register.h"
#include "embms/messages/enable.h"
#include "embms/messages/get_active_tmgi.h"
#include "embms/messages/get_available_tmgi.h"
#include "embms/messages/get_coverage_state.h"
#include "embms/messages/get_current_dds.h"
#include "embms/messages/get_e911.h"
#include "embms/messages/get_interested_tmgi_list_resp.h"
#include "embms/messages/get_plmn.h"
#include "embms/messages/get_sai_list_query.h"
#include "embms/messages/get_signal_strength.h"
#include "embms/messages/get_time.h"
#include "embms/messages/init_message_sender.h"
#include "embms/messages/nas_bind_sub_req.h"
#include "embms/messages/nas_get_sys_info.h"
#include "embms/messages/nas_indication_register.h"
#include "embms/messages/wds_bind_mux_data_port.h"
#include "embms/messages/wds_bind_sub_req.h"
#include "embms/messages/wds_indication_register.h"
#include "embms/messages/wds_start_nw_interface.h"
#include "embms/messages/wds_stop_nw_interface.h"
#include "embms/modem/zel_message_receiver.h"
#include "embms/modem/zel_message_sender.h"
#include "embms/modem/zel_transport_interface.h"
#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_diag.h"
#include "embms/service/embms_host_callback_relay.h"
#include "embms/service/host_request_stage.h"
#include "os/ruvos_error.h"
#include "os/ruvos_lib.h"
#include "runtime/base/runnable.h"
#include "runtime/base/service_event.h"
#include "runtime/base/thread.h"
#include "time_pelt.h"

namespace tavo {

// A service's teardown progress; |lock| guards |phase|.
struct EmbmsTeardownState {
  enum Phase { kIdle, kUnderWay, kDone };
  std::mutex lock;
  std::condition_variable changed;
  Phase phase = kIdle;
};

const char* const kEmbmsServiceVersion = "00.04.22";

namespace {

using brin::logging::LEVEL_DEBUG;
using brin::logging::LEVEL_ERROR;
using brin::logging::LEVEL_INFO;

constexpr unsigned long long kTmgiLimit = 1ULL << 48;  // a TMGI holds 48 bits
constexpr uint32_t kPriorityLimit = 6;                 // priorities 0 to 5
constexpr uint32_t kEarfcnLimit = 0x40000;             // EARFCNs below 2^18
constexpr int kMaxContentParameters = ContentDescriptionUpdateReq::kMaxParameters;
// How long a link-up waits for the data-call library to complete its start.
constexpr std::chrono::milliseconds kDataCallStartWait{2000};

// The service whose loop runs on this thread: set by the first runnable that
// each of the service's loops runs.
thread_local const EmbmsService* tLoopOwner = nullptr;
// True on an "EMBMS_TEARDOWN" thread. The host's callback object may be
// destroyed there, with the service; a registration made from that
// destructor must not wait for the very hand-off it runs in.
thread_local bool tOnTeardownThread = false;

// registerPipeline posts one of these to each loop right after starting it, before the sender,
// receiver and generator exist, so the handlers that follow find the mark set. The mark is
// thread-local, hence one post per loop, and it relies on each loop having a single thread.
class LoopOwnerMarker : public brin::base::runnable {
 public:
  explicit LoopOwnerMarker(const EmbmsService* service) : service(service) {}
  void execute() override { tLoopOwner = service; }
  std::string get_name() override { return "EmbmsServiceLoopOwner"; }

 private:
  // Used as an identity: onOwnLoopThread compares the address and nothing is read through it.
  const EmbmsService* const service;
};

// Wraps |request| and posts it to |handler| of |sender| on |loop|; the event
// handle is dropped at once. Nothing is posted without a loop, and a stopped
// loop drops the event.
template <typename Request>
void postToSender(const brin::base::shared_ptr<ZelMessageSender>& sender,
                  brin::base::shared_ptr<brin::base::io_service>& loop,
                  void (ZelMessageSender::*handler)(const brin::base::shared_ptr<Request>&),
                  Request* request) {
  // Takes ownership of |request| at once, so it is freed with its last reference even when no
  // event is posted or the event is dropped.
  brin::base::shared_ptr<Request> held(request);
  // The event gets the sender as a plain pointer, so the loop must have stopped before the sender
  // is destroyed. The teardown keeps that order.
  tavo::post(handler, held, sender.get(), loop);
}

// As postToSender, for a host request whose place in |stage| was reserved:
// the event goes to the stage, which hands it to the sender's loop in turn.
template <typename Request>
void stageForSender(HostRequestStage& stage, const brin::base::shared_ptr<ZelMessageSender>& sender,
                    void (ZelMessageSender::*handler)(const brin::base::shared_ptr<Request>&),
                    Request* request) {
  using Event = tavo::service_event<ZelMessageSender, brin::base::shared_ptr<Request> const>;
  // Owned from here on; if the stage drops the event, the request goes with it.
  brin::base::shared_ptr<Request> held(request);
  brin::base::shared_ptr<Event> event =
      brin::base::make_shared<Event>(sender.get(), held, handler);
  // The event is wrapped as a plain runnable, so one stage can queue requests of different types
  // in a single order.
  stage.submit(brin::base::make_shared_as<brin::base::runnable,
                                          brin::base::handler_wrapper<brin::base::shared_ptr<Event>>>(
      event));
}

// The largest value accepted is 2^48 - 1, that is 281474976710655; 281474976710656 is refused.
// Zero passes.
bool tmgiValid(unsigned long long tmgi) { return tmgi < kTmgiLimit; }

// EMBMS_SUBS_NONE and values not listed fall to the primary subscription, so a bind request always
// names a subscription. wdsSubscription follows the same rule.
nas_subs_type_enum_v01 nasSubscription(embms_dsd_bind_subscription_enum subscription) {
  switch (subscription) {
    case EMBMS_SUBS_SECONDARY:
      return NAS_SECONDARY_SUBSCRIPTION_V01;
    case EMBMS_SUBS_TERTIARY:
      return NAS_TERTIARY_SUBSCRIPTION_V01;
    default:
      return NAS_PRIMARY_SUBSCRIPTION_V01;
  }
}

wds_bind_subscription_enum_v01 wdsSubscription(embms_dsd_bind_subscription_enum subscription) {
  switch (subscription) {
    case EMBMS_SUBS_SECONDARY:
      return WDS_SECONDARY_SUBS_V01;
    case EMBMS_SUBS_TERTIARY:
      return WDS_TERTIARY_SUBS_V01;
    default:
      return WDS_PRIMARY_SUBS_V01;
  }
}

// The process-wide side of the teardown: the teardowns under way (reset on
// a host thread, the destructor, a hand-off), the host calls in flight on the
// services' loops (EmbmsHostCallbackRelay's holds) and the hand-off threads
// not yet joined. A new service's registration waits until none of them is
// left, so that no earlier service's teardown can release what it binds; the
// exit handler waits the same way and joins every hand-off thread, so no
// teardown runs on while the process's statics are destroyed.
//
// Made on first use and never destroyed: a hand-off may begin while the
// process exits. |lock| guards every member; threads are joined outside it.
// Any thread.
class TeardownRegistry {
 public:
  static TeardownRegistry& get() {
    static TeardownRegistry* const registry = new TeardownRegistry();
    return *registry;
  }

  // Registers the exit handler once. Called by every service's constructor,
  // after the first use of each static a teardown needs, so that the
  // handler runs before those statics are destroyed.
  static void registerExitHandler() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&TeardownRegistry::atExit); });
  }

  void teardownBegan() {
    std::lock_guard<std::mutex> guard(lock);
    ++teardownsUnderWay;
  }
  void teardownEnded() {
    {
      std::lock_guard<std::mutex> guard(lock);
      --teardownsUnderWay;
    }
    changed.notify_all();
  }

  // A host call on one of a service's loops holds that service (any loop
  // thread; nested calls on one thread count each).
  void holdTaken() {
    std::lock_guard<std::mutex> guard(lock);
    ++holdsInFlight;
    ++tHoldDepth;
  }
  void holdReleased() {
    {
      std::lock_guard<std::mutex> guard(lock);
      --holdsInFlight;
      --tHoldDepth;
    }
    changed.notify_all();
  }

  // Hands |service|, whose last reference the caller holds, to a teardown
  // thread (see TeardownThread). False, with the reference kept by the
  // caller, once the exit handler has run or when no thread can be made.
  bool startHandOff(brin::base::shared_ptr<EmbmsServiceInterface>& service);
  void handOffEnded() {
    {
      std::lock_guard<std::mutex> guard(lock);
      --handOffsRunning;
    }
    changed.notify_all();
  }

  // Waits until no teardown, hand-off or host call on a service's loop is
  // under way (other than the caller's own calls). A registration's wait.
  void waitUntilQuiet(const char* who) {
    std::unique_lock<std::mutex> guard(lock);
    if (quietLocked()) return;
    BRIN_LOG(brin::logging::service_logger(), LEVEL_DEBUG,
             who << ": an earlier EmbmsService teardown is under way, waiting for it");
    waitQuietLocked(guard, who);
  }

 private:
  TeardownRegistry() = default;
  ~TeardownRegistry() = delete;

  bool quietLocked() const {
    return teardownsUnderWay == 0 && handOffsRunning == 0 && holdsInFlight == tHoldDepth;
  }
  void waitQuietLocked(std::unique_lock<std::mutex>& guard, const char* who) {
    while (!changed.wait_for(guard, kQuietReport, [this] { return quietLocked(); })) {
      BRIN_LOG(brin::logging::service_logger(), LEVEL_INFO,
               who << ": waiting for an earlier EmbmsService teardown to complete");
    }
  }

  static void atExit();

  static constexpr std::chrono::seconds kQuietReport{5};
  static thread_local int tHoldDepth;

  std::mutex lock;
  std::condition_variable changed;
  int teardownsUnderWay = 0;
  int holdsInFlight = 0;
  int handOffsRunning = 0;
  // Set by the exit handler: no hand-off starts after it.
  bool closed = false;
  std::vector<std::unique_ptr<brin::base::thread>> threads;
};

thread_local int TeardownRegistry::tHoldDepth = 0;

// Tears down one service whose host dropped its last handle inside a
// callback: reset (which waits for a teardown already under way), then the
// release of that last reference, so the destructor runs here, after the
// service's loops have stopped and never while another thread's reset is
// still running on it.
class TeardownThread : public brin::base::thread {
 public:
  explicit TeardownThread(brin::base::shared_ptr<EmbmsServiceInterface>&& service)
      : service(std::move(service)) {
    set_thread_name("EMBMS_TEARDOWN");
  }
  void execute() override {
    tOnTeardownThread = true;
    static_cast<EmbmsService*>(service.get())->reset();
    service.reset();
    ended.store(true, std::memory_order_release);
    TeardownRegistry::get().handOffEnded();
  }
  bool hasEnded() const { return ended.load(std::memory_order_acquire); }
  // Gives the service back when the thread could not be started.
  brin::base::shared_ptr<EmbmsServiceInterface> takeBack() { return std::move(service); }

 private:
  brin::base::shared_ptr<EmbmsServiceInterface> service;  // the execute()'s own
  // Read by TeardownThreads::start on other threads while execute may still be running, hence
  // atomic.
  std::atomic<bool> ended{false};
};

bool TeardownRegistry::startHandOff(brin::base::shared_ptr<EmbmsServiceInterface>& service) {
  std::vector<std::unique_ptr<brin::base::thread>> ended;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (closed) return false;
    ++handOffsRunning;
    // Those that have ended are joined now, outside the lock.
    for (auto it = threads.begin(); it != threads.end();) {
      if (static_cast<TeardownThread*>(it->get())->hasEnded()) {
        ended.push_back(std::move(*it));
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::unique_ptr<brin::base::thread>& e : ended) e->join(nullptr);
  std::unique_ptr<TeardownThread> t(new TeardownThread(std::move(service)));
  {
    // Listed before it runs, so that the exit handler joins it whatever
    // happens next.
    std::lock_guard<std::mutex> guard(lock);
    t->start();
    if (!t->start_failed()) {
      threads.push_back(std::move(t));
      return true;
    }
    --handOffsRunning;
  }
  changed.notify_all();
  service = t->takeBack();
  return false;
}

void TeardownRegistry::atExit() {
  TeardownRegistry& registry = get();
  std::vector<std::unique_ptr<brin::base::thread>> left;
  {
    std::unique_lock<std::mutex> guard(registry.lock);
    // Exit called on a service's own loop (inside a callback): that loop's
    // teardown would wait for this very thread, so nothing is waited for.
    if (tLoopOwner == nullptr) registry.waitQuietLocked(guard, "exit");
    registry.closed = true;
    left.swap(registry.threads);
  }
  for (std::unique_ptr<brin::base::thread>& t : left) t->join(nullptr);
}

}  // namespace

// The one place where a service gets its handle and learns of it. holdForCallback depends on this,
// so a service built by a bare constructor call could not hold itself during callbacks.
brin::base::shared_ptr<EmbmsServiceInterface> createEmbmsService(EmbmsServiceConfigInfo config,
                                                                 ZelIpConfigInfo ipConfig) {
  EmbmsService* service = new EmbmsService(config, ipConfig);
  brin::base::shared_ptr<EmbmsServiceInterface> handle(service);
  // Set here and not in the constructor, because the counted handle does not exist until the
  // object does. It does not count as a reference; a counted one would keep the service alive
  // forever.
  service->self = brin::base::unowned_ptr<EmbmsServiceInterface>(handle);
  return handle;
}

// ---------------------------------------------------------------------------
// Lifecycle

EmbmsService::EmbmsService(EmbmsServiceConfigInfo config, ZelIpConfigInfo ipConfig)
    : logger(brin::logging::log_interface_adapter::get_logger_from_repository(
          brin::logging::kServiceLoggerName, LEVEL_DEBUG)),
      serviceState(SERVICE_STATE_INIT),
      callbackRegistered(false),
      configInfo(config),
      ipConfigInfo(ipConfig),
      muxId(-1),
      packetDataHandle(0),
      packetDataHandleValid(false),
      embmsEnablePending(false),
      embmsDisablePending(false),
      embmsEnabled(false),
      cachedInterfaceIndex(0),
      boundSubscription(EMBMS_SUBS_NONE),
      dataCallReleasedAtLoss(false),
      tornDown(false),
      teardownState(std::make_shared<EmbmsTeardownState>()) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService constructor Called");
  ruvos_lib_init();
  ruvos_dbg_set_mask(16);
  diagInit();
  KepService::getKepInstance(false);
  setState(SERVICE_STATE_INIT);
  ipConfigInfo.thirdNumber = 4096;
  ipConfigInfo.fifthNumber = 10;
  ipConfigInfo.sixthNumber = 3;
  ipConfigInfo.seventhNumber = 4096;
  ipConfigInfo.secondText = "localhost";
  cache = brin::base::shared_ptr<EmbmsServiceCache>(new EmbmsServiceCache());
  TeardownRegistry::registerExitHandler();
}

EmbmsService::~EmbmsService() {
  BRIN_LOG(logger, LEVEL_INFO, "EmbmsService Destructor Called");
  // Host calls made on the loops hold the service (holdForCallback), so the
  // last release never comes here on one of them; were it to, joining the
  // loop from itself would hang.
  if (onOwnLoopThread()) {
    if (!tornDown.load(std::memory_order_acquire)) {
      BRIN_LOG(logger, LEVEL_ERROR,
               "EmbmsService destroyed on one of its own loop threads without reset");
    }
    return;
  }
  // Runs the teardown when none ran, and waits for one still under way.
  teardown();
}

int EmbmsService::registerCallback(brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback) {
  // A null transport selects the full pipeline: a sender built with the receiver and the
  // configuration, the data-call registration and the first message to the sender.
  return registerPipeline("registerCallback called..!!!", callback, nullptr);
}

int EmbmsService::registerCallback_unit_test_only(
    brin::base::shared_ptr<EmbmsServiceCallbackInterface> callback,
    brin::base::shared_ptr<ZelTransportInterface> transport) {
  // The address of the parameter is passed, so even an empty transport counts as given and selects
  // the short pipeline. It is used only during this call.
  return registerPipeline("registerCallback_unit_test_only called..!!!", callback, &transport);
}

int EmbmsService::registerPipeline(
    const char* trace, const brin::base::shared_ptr<EmbmsServiceCallbackInterface>& callback,
    const brin::base::shared_ptr<ZelTransportInterface>* transport) {
  BRIN_LOG(logger, LEVEL_INFO, trace);
  if (!callback) {
    BRIN_LOG(logger, LEVEL_ERROR, "registerCallback: callback is NULL");
    return EMBMS_RESULT_INVALID_PARAMETER;
  }
  // An earlier service's teardown, or a host call on its loops that may yet
  // hand it off, would release the process-wide data-call service that this
  // registration binds: it completes first. On a service's own loop (a host
  // creating a service inside a callback) nothing can be waited for, since
  // that loop's teardown waits for this thread.
  if (tLoopOwner == nullptr && !tOnTeardownThread) {
    TeardownRegistry::get().waitUntilQuiet("registerCallback");
  }
  // Held to the end of the build: the teardown either comes first (and this
  // registration builds nothing) or waits and then tears all of it down.
  brin::base::scope_lock lifecycle(lifecycleLock);
  if (callbackRegistered.load(std::memory_order_acquire)) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "registerCallback: callback is already registered - ignoring this");
    return EMBMS_RESULT_FAILURE;
  }
  if (tornDown.load(std::memory_order_acquire)) {
    // A pipeline built now would have nobody to stop its loops.
    BRIN_LOG(logger, LEVEL_ERROR, "registerCallback: service is reset - ignoring this");
    return EMBMS_RESULT_FAILURE;
  }
  clientCallback = brin::base::shared_ptr<EmbmsServiceCallbackInterface>(
      new EmbmsHostCallbackRelay(callback, this));
  callbackRegistered.store(true, std::memory_order_release);

  senderLoop = brin::base::shared_ptr<brin::base::io_service>(
      new brin::base::io_service_single_threaded(1));
  receiverLoop = brin::base::shared_ptr<brin::base::io_service>(
      new brin::base::io_service_single_threaded(1));
  callbackLoop = brin::base::shared_ptr<brin::base::io_service>(
      new brin::base::io_service_single_threaded(1));
  senderLoop->set_name("MESSAGE_SENDER");
  receiverLoop->set_name("MESSAGE_RECEIVER");
  callbackLoop->set_name("CALLBACK");
  brin::base::shared_ptr<brin::base::io_service>* const loops[] = {&senderLoop, &receiverLoop,
                                                                  &callbackLoop};
  for (brin::base::shared_ptr<brin::base::io_service>* loop : loops) {
    (*loop)->start();
    brin::base::shared_ptr<brin::base::runnable> marker(new LoopOwnerMarker(this));
    (*loop)->post(marker);
  }

  hostRequests = brin::base::shared_ptr<HostRequestStage>(
      new HostRequestStage(senderLoop, kMaxHostRequestsInFlight));
  callbackGenerator = brin::base::shared_ptr<EmbmsCallbackGenerator>(
      new EmbmsCallbackGenerator(clientCallback, this, configInfo.interfaceName));
  receiver = brin::base::shared_ptr<ZelMessageReceiver>(
      new ZelMessageReceiver(callbackGenerator, callbackLoop));
  if (transport == nullptr) {
    sender = brin::base::shared_ptr<ZelMessageSender>(new ZelMessageSender(
        receiver, receiverLoop, callbackGenerator, callbackLoop, configInfo, ipConfigInfo));
  } else {
    sender = brin::base::shared_ptr<ZelMessageSender>(new ZelMessageSender(*transport));
  }
  setState(SERVICE_STATE_CALLBACK_REGISTERED);
  if (transport != nullptr) return EMBMS_RESULT_SUCCESS;

  brin::base::shared_ptr<KepService> kep = KepService::getKepInstance(false);
  if (kep) kep->registerCallback(callbackGenerator, callbackLoop);
  kep.reset();
  postToSender(sender, senderLoop, &ZelMessageSender::handleInitMessageSender,
               new InitMessageSender());
  return EMBMS_RESULT_SUCCESS;
}

void EmbmsService::reset() {
  BRIN_LOG(logger, LEVEL_INFO, "EmbmsService reset Called");
  // Stopping a loop joins its thread, so a reset from inside a callback would wait for itself.
  // Such a host can drop its last handle instead, and releaseAfterCallback moves the teardown
  // elsewhere.
  if (onOwnLoopThread()) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "EmbmsService reset called on one of its own loop threads (from a callback) - "
             "ignoring this");
    return;
  }
  teardown();
}

void EmbmsService::teardown() {
  // Kept for the whole call: once the teardown is marked done, the thread
  // that waited for it may destroy this service, and only |state| is left.
  const std::shared_ptr<EmbmsTeardownState> state = teardownState;
  {
    std::unique_lock<std::mutex> guard(state->lock);
    if (state->phase != EmbmsTeardownState::kIdle) {
      if (state->phase == EmbmsTeardownState::kUnderWay) {
        BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService reset: a teardown is under way, waiting for it");
      }
      state->changed.wait(guard, [&] { return state->phase == EmbmsTeardownState::kDone; });
      return;
    }
    state->phase = EmbmsTeardownState::kUnderWay;
  }
  TeardownRegistry::get().teardownBegan();
  {
    // A registration under way ends first; none starts after this.
    brin::base::scope_lock lifecycle(lifecycleLock);
    tornDown.store(true, std::memory_order_release);
  }
  diagDeInit();
  if (isClientInEmbmsEnabledState()) {
    disableForService();
    BRIN_LOG(logger, LEVEL_INFO, "EmbmsService sleep for 1 Seconds");
    waitForDisableCompletion();
  }
  // Nothing the data-call service does from here on reaches the generator.
  if (callbackGenerator) {
    brin::base::shared_ptr<KepService> kep = KepService::getExistingKepInstance();
    if (kep) kep->unbindCallback(callbackGenerator.get());
  }
  if (sender) sender->reset();
  // The loops stop before the data-call service goes: once they are joined
  // no handler of this service is left that could bring it back (the
  // generator's enable gets it with creation), and what its own loops still
  // post to "CALLBACK" is dropped.
  if (callbackLoop) callbackLoop->stop();
  if (receiverLoop) receiverLoop->stop();
  if (senderLoop) senderLoop->stop();
  // What the host still had staged is dropped, as a stopped loop drops it.
  if (hostRequests) hostRequests->close();
  // Only an instance this service bound, or one nobody is bound to: a later
  // service that bound the data-call service keeps it.
  KepService::releaseKepInstanceUnlessBoundElsewhere(callbackGenerator.get());
  BRIN_LOG(logger, LEVEL_INFO, "EmbmsService reset done.");
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->phase = EmbmsTeardownState::kDone;
  }
  // From here on this service may be gone.
  state->changed.notify_all();
  TeardownRegistry::get().teardownEnded();
}

void EmbmsService::waitForDisableCompletion() {
  // The disable completes on "CALLBACK" (its answer, or a link loss, clears
  // the mark); a disable that was refused or never answered ends the wait at
  // once or after the second.
  std::unique_lock<std::mutex> lock(disableWaitLock);
  // The predicate is tested before sleeping and after each wake-up, so an already cleared mark
  // costs no wait and a spurious wake-up does not end it early. The result is ignored: after one
  // second the teardown goes on without the answer.
  disableCompleted.wait_for(lock, std::chrono::seconds(1),
                            [this] { return !isEmbmsDisablePending(); });
}

// False for a thread that ran no marker, whose tLoopOwner is null, and for the loops of another
// service instance.
bool EmbmsService::onOwnLoopThread() const { return tLoopOwner == this; }

brin::base::shared_ptr<EmbmsServiceInterface> EmbmsService::holdForCallback() const {
  if (!onOwnLoopThread()) return brin::base::shared_ptr<EmbmsServiceInterface>();
  brin::base::shared_ptr<EmbmsServiceInterface> held = self.lock();
  if (held) TeardownRegistry::get().holdTaken();
  return held;
}

void EmbmsService::releaseAfterCallback(brin::base::shared_ptr<EmbmsServiceInterface>&& held) {
  if (!held) return;
  if (!held.reset_unless_last()) {
    // The host dropped its last handle inside the call just made: the caller
    // further up this loop's stack still uses the service, and the loop
    // cannot stop itself. A thread of its own resets and releases it.
    EmbmsService* const service = static_cast<EmbmsService*>(held.get());
    BRIN_LOG(service->logger, LEVEL_INFO,
             "EmbmsService: last handle dropped inside a callback, teardown on a thread of its own");
    if (!TeardownRegistry::get().startHandOff(held)) {
      // No thread, or the process is past its exit handler: the service is
      // kept, torn down never, rather than destroyed under its own loop.
      BRIN_LOG(service->logger, LEVEL_ERROR,
               "EmbmsService: no teardown thread, the service is left running");
      new brin::base::shared_ptr<EmbmsServiceInterface>(std::move(held));
    }
  }
  // Released after the hand-off was listed: a registration or the exit
  // waiting for quiet sees the hand-off before it sees this hold go.
  TeardownRegistry::get().holdReleased();
}

// ---------------------------------------------------------------------------
// State and marks

void EmbmsService::setState(embms_service_states_enum state) {
  // Writers take the lock while getState reads the atomic alone. checkGate can therefore run on
  // host threads without waiting for a state change.
  brin::base::scope_lock guard(serviceLock);
  serviceState.store(state, std::memory_order_release);
}

embms_service_states_enum EmbmsService::getState() const {
  return serviceState.load(std::memory_order_acquire);
}

// Not yet enough for host requests: checkGate wants SERVICE_STATE_READY, which connectionUp or
// handleAllSubsBindingComleted sets.
void EmbmsService::linkEstablished() { setState(SERVICE_STATE_LINK_ESTABLISHED); }

bool EmbmsService::isEmbmsEnablePending() const {
  return embmsEnablePending.load(std::memory_order_acquire);
}

bool EmbmsService::isEmbmsDisablePending() const {
  return embmsDisablePending.load(std::memory_order_acquire);
}

bool EmbmsService::isClientInEmbmsEnabledState() const {
  return embmsEnabled.load(std::memory_order_acquire);
}

void EmbmsService::setEmbmsEnablePending(bool pending) {
  brin::base::scope_lock guard(serviceLock);
  embmsEnablePending.store(pending, std::memory_order_release);
}

void EmbmsService::setEmbmsDisablePending(bool pending) {
  {
    // Held for the store only and released before disableWaitLock is taken, so the two locks are
    // never nested here.
    brin::base::scope_lock guard(serviceLock);
    embmsDisablePending.store(pending, std::memory_order_release);
  }
  if (!pending) {
    // Taken and released before the notification, so that a teardown that
    // has just seen the mark set is already waiting.
    { std::lock_guard<std::mutex> wake(disableWaitLock); }
    disableCompleted.notify_all();
  }
}

void EmbmsService::setEmbmsEnabled(bool enabled) {
  brin::base::scope_lock guard(serviceLock);
  embmsEnabled.store(enabled, std::memory_order_release);
}

void EmbmsService::setEnableResponseParams(const std::string& interfaceName, int interfaceIndex) {
  // Name and index change together under the lock, so enable cannot answer with the name of one
  // interface and the index of another.
  brin::base::scope_lock guard(serviceLock);
  cachedInterfaceName = interfaceName;
  cachedInterfaceIndex = interfaceIndex;
}

void EmbmsService::setPacketDataInterfaceHandle(unsigned long handle, bool valid) {
  // Handle and validity flag are written as a pair; connectionDown clears both with (0, false).
  brin::base::scope_lock guard(serviceLock);
  packetDataHandle = handle;
  packetDataHandleValid = valid;
}

std::string EmbmsService::getNetworkInterfaceName() const { return wdsInterfaceName; }

size_t EmbmsService::hostRequestsInFlight() const {
  // Zero before registration, when there is no stage yet.
  return hostRequests ? hostRequests->inFlight() : 0;
}

// Must succeed before stageForSender is called, which expects the place to be reserved. Callers do
// it after their parameter checks and before changing any mark, so a refusal leaves nothing to
// undo.
bool EmbmsService::reserveHostRequest(const char* operation) {
  // A missing stage is treated like a full one: the request is refused.
  if (hostRequests && hostRequests->reserve()) return true;
  BRIN_LOG(logger, LEVEL_ERROR,
           operation << ": " << kMaxHostRequestsInFlight
                     << " host requests are in flight - request refused");
  return false;
}

// The callback is tested first, so a host that never registered hears that and not that the link
// is down. It is a snapshot: the link can still drop right after, and connectionDown then discards
// what was staged.
int EmbmsService::checkGate() const {
  if (!callbackRegistered.load(std::memory_order_acquire)) {
    BRIN_LOG(logger, LEVEL_ERROR, "callback is not registered");
    return EMBMS_RESULT_NOT_REGISTERED;
  }
  if (getState() != SERVICE_STATE_READY) {
    BRIN_LOG(logger, LEVEL_ERROR, "Transport is not ready");
    return EMBMS_RESULT_NOT_READY;
  }
  return EMBMS_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Link establishment, subscription binding and connection loss

void EmbmsService::sendNASIndicationRegister() {
  // Posted straight to the sender's loop, as are the other messages the service sends for itself,
  // so a full host stage cannot hold them back.
  postToSender(sender, senderLoop, &ZelMessageSender::handleNasIndicationRegister,
               new NasIndicationRegister());
}

void EmbmsService::sendDSDIndicationRegister() {
  postToSender(sender, senderLoop, &ZelMessageSender::handleDsdIndicationRegister,
               new DsdIndicationRegister());
}

void EmbmsService::sendGetCurrentDdsReq() {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::sendGetCurrentDdsReq called");
  postToSender(sender, senderLoop, &ZelMessageSender::handleGetCurrentDdsReq,
               new GetCurrentDdsReq());
}

void EmbmsService::sendNasBindSubReq(embms_dsd_bind_subscription_enum subscription) {
  postToSender(sender, senderLoop, &ZelMessageSender::handleSendNasBindSubReq,
               new NasBindSubReq(nasSubscription(subscription)));
}

void EmbmsService::resetSenderConnection() {
  // Uses the same request type as the first start but another handler, which resets the
  // connection.
  postToSender(sender, senderLoop, &ZelMessageSender::handleResetConnection,
               new InitMessageSender());
}

// Takes one of two paths. A permanent switch to a subscription other than the bound one starts a
// new binding; anything else puts the state back to "link established" and tells the host to wait.
// With the primary bound, a permanent switch to the secondary rebinds, while a temporary one only
// waits.
void EmbmsService::handleCurrentSubsInd(embms_dsd_bind_subscription_enum subscription,
                                        embms_dds_switch_type_enum switchType) {
  BRIN_LOG(logger, LEVEL_DEBUG,
           "handleCurrentSubsInd called. Current Sub: " << static_cast<uint32_t>(subscription));
  // Read once, so the whole handler follows one decision on whether to notify. The state changes
  // happen either way.
  const bool registered = callbackRegistered.load(std::memory_order_acquire);
  if (switchType != EMBMS_DDS_SWITCH_PERMANENT || subscription == boundSubscription) {
    BRIN_LOG(logger, LEVEL_DEBUG, "DDS switch is Temporary");
    setState(SERVICE_STATE_LINK_ESTABLISHED);
    if (registered) {
      clientCallback->serviceStatusNotification(TRANSPORT_WAIT_FOR_DDS);
      clientCallback->radioStateNotification(RADIO_UNAVAILABLE);
    }
    return;
  }
  BRIN_LOG(logger, LEVEL_DEBUG, "DDS Changed from last binding");
  // Comes before the state change, because disableForService passes checkGate, which refuses
  // outside SERVICE_STATE_READY. It also puts the disable into the sender's queue ahead of the
  // bind request.
  if (isClientInEmbmsEnabledState()) disableForService();
  sendNasBindSubReq(subscription);
  // Recorded when the request is posted, not when it is answered, so a repeated indication for the
  // same subscription does not start a second binding.
  boundSubscription = subscription;
  setState(SERVICE_STATE_BINDING_SUBS);
  // Cleared without waiting for the disable's answer: the enabled state belonged to the
  // subscription being left.
  setEmbmsEnabled(false);
  if (registered) {
    clientCallback->radioStateNotification(RADIO_UNAVAILABLE);
    clientCallback->serviceStatusNotification(TRANSPORT_BINDING_SUBS);
  }
}

void EmbmsService::handleAllSubsBindingComleted() {
  BRIN_LOG(logger, LEVEL_DEBUG, "handleAllSubsBindingComleted called.");
  // Completions arriving in another state are ignored. If the link was lost while binding, a late
  // one must not reopen the gate for host requests.
  if (getState() != SERVICE_STATE_BINDING_SUBS) return;
  // Set before the host is notified, so requests it makes from inside these callbacks pass
  // checkGate.
  setState(SERVICE_STATE_READY);
  if (callbackRegistered.load(std::memory_order_acquire)) {
    clientCallback->serviceStatusNotification(TRANSPORT_CONNECTED);
    clientCallback->radioStateNotification(RADIO_AVAILABLE);
  }
  // Asked by the service itself after each completed binding. The time details that
  // handleTimeResponse caches are what getTime adds to its answers.
  getSib16Time();
}

void EmbmsService::connectionUp() {
  // After a loss the data-call service is started anew in restart mode: an
  // instance made since the link was lost (for a request while it was down)
  // is not reused, since the data-call subsystem may have restarted and such
  // an instance would then hold no usable library. The accessor owes the
  // next instance restart mode from the release on, so a host request that
  // runs meanwhile cannot leave one in normal mode.
  bool replaced = false;
  const bool afterLoss = dataCallReleasedAtLoss;
  dataCallReleasedAtLoss = false;
  const bool bound = bindDataCallService(afterLoss, &replaced);
  if (replaced) {
    BRIN_LOG(logger, LEVEL_INFO,
             "connectionUp: data-call service made while the link was down, starting anew");
  }
  // A start the library refused (as it refuses one after a subsystem restart
  // until it has been released) is released and made again, once, the same
  // way.
  bool started = bound;
  if (bound && KepService::getKepLibState() == KEP_LIB_STATE_FAILED) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "connectionUp: the data-call library refused to start, starting it again");
    started = bindDataCallService(true, nullptr);
  }
  // The library completes its start on a thread of its own, which a loaded
  // machine can hold back past the link-up. The host may enable as soon as it
  // hears TRANSPORT_CONNECTED, and the enable's data call, run on this loop
  // after this handler, is refused until the start has completed: so the
  // link-up waits for it here, for a bounded time (a start that never
  // completes leaves the enable to fail as it would have).
  if (started && KepService::getKepLibState() == KEP_LIB_STATE_STARTED) {
    BRIN_LOG(logger, LEVEL_DEBUG,
             "connectionUp: waiting for the data-call library to complete its start");
    if (!KepService::waitForLibStart(kDataCallStartWait)) {
      BRIN_LOG(logger, LEVEL_ERROR,
               "connectionUp: the data-call library has not completed its start in "
                   << kDataCallStartWait.count() << " ms, going on without it");
    }
  }
  setState(SERVICE_STATE_READY);
}

bool EmbmsService::bindDataCallService(bool startAnew, bool* replaced) {
  // Under lifecycleLock: once the teardown has set its mark nothing is bound.
  const auto resetAlready = [this] {
    if (!tornDown.load(std::memory_order_acquire)) return false;
    BRIN_LOG(logger, LEVEL_ERROR, "connectionUp: service is reset, data-call service not bound");
    return true;
  };
  if (startAnew) {
    brin::base::shared_ptr<KepService> detached;
    {
      brin::base::scope_lock guard(lifecycleLock);
      if (resetAlready()) return false;
      detached = KepService::detachKepInstanceForRestart();
    }
    if (replaced != nullptr) *replaced = static_cast<bool>(detached);
    // Its teardown joins the data-call service's loops: not under the
    // lifecycle lock.
    detached.reset();
  }
  brin::base::scope_lock guard(lifecycleLock);
  if (resetAlready()) return false;
  brin::base::shared_ptr<KepService> kep = KepService::getKepInstance(true);
  if (!kep) return false;
  kep->registerCallback(callbackGenerator, callbackLoop);
  return true;
}

void EmbmsService::connectionDown() {
  // Closes the gate before the stage is emptied. In the other order a request accepted in between
  // would survive the loss.
  setState(SERVICE_STATE_CONNECTION_DOWN);
  // What the host asked before the loss and the sender has not reached goes
  // with the link: sent once the link is back it would meet a service that
  // moved on (a disable asked before the loss would switch off the eMBMS
  // enabled after it, which resets the link once more).
  const size_t dropped = hostRequests ? hostRequests->dropStaged() : 0;
  if (dropped != 0) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "connectionDown: " << dropped << " host requests dropped with the link");
  }
  // The old handle belongs to the lost link; zero and invalid mark that there is none.
  setPacketDataInterfaceHandle(0, false);
  // With the link gone no answer will clear these marks. Left set, they would make a later enable
  // or disable return success without sending anything. Clearing the disable mark also wakes a
  // teardown waiting for it.
  setEmbmsEnablePending(false);
  setEmbmsDisablePending(false);
  // Forgets the binding, so that a permanent indication for the same subscription after
  // reconnecting binds again.
  boundSubscription = EMBMS_SUBS_NONE;
  KepService::releaseKepInstance();
  // Tells the next connectionUp that an instance it finds was made during the outage.
  dataCallReleasedAtLoss = true;
}

void EmbmsService::connectionSetupFailure() {
  BRIN_LOG(logger, LEVEL_ERROR,
           "connectionSetupFailure: Connection initialization has Failed. Resetting the "
           "connection.");
  // Only queues the reset; the sender carries it out on its own loop after this handler has
  // returned.
  resetSenderConnection();
}

void EmbmsService::embmsInterfaceError() {
  BRIN_LOG(logger, LEVEL_ERROR,
           "embmsInterfaceError: Received an interface error notification. Resetting the "
           "connection.");
  resetSenderConnection();
}

// ---------------------------------------------------------------------------
// Enable and disable

int EmbmsService::enable() {
  // Success has three meanings here: an enable is already under way, eMBMS was already on and has
  // been answered, or a new request was staged. In the last case the outcome comes later through
  // the callback.
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  // Tested before the enabled state. The earlier request will bring the answer, so this call
  // produces none of its own.
  if (isEmbmsEnablePending()) {
    BRIN_LOG(logger, LEVEL_ERROR, "Enable is already in progress.. !!!");
    return EMBMS_RESULT_SUCCESS;
  }
  if (isClientInEmbmsEnabledState()) {
    BRIN_LOG(logger, LEVEL_ERROR, "embms is already enabled !!! Sending Response.");
    std::string name;
    int index = 0;
    {
      // The values are copied under the lock and the host is called after its release, so the host
      // may call back into the service without meeting a held serviceLock.
      brin::base::scope_lock guard(serviceLock);
      name = cachedInterfaceName;
      index = cachedInterfaceIndex;
    }
    clientCallback->enableResponse(EMBMS_RESPONSE_SUCCESS, name, static_cast<uint32_t>(index));
    return EMBMS_RESULT_SUCCESS;
  }
  if (!reserveHostRequest("enable")) return EMBMS_RESULT_FAILURE;
  // Set before the request is staged. The other way round, a quick answer could clear the mark
  // first and leave it set for good.
  setEmbmsEnablePending(true);
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleEnable, new Enable());
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::disable() { return disableEmbms(true); }

int EmbmsService::disableForService() { return disableEmbms(false); }

// Shared by the host's disable and the service's own. They differ in the route: the host's needs a
// place in the stage, the service's own goes straight to the sender, so a full stage cannot block
// a teardown or rebinding.
int EmbmsService::disableEmbms(bool fromHost) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::disable called");
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  // A pending enable counts as something to switch off, so a host may take back an enable that has
  // not been answered. With neither mark set it is a success without a message.
  if (!isClientInEmbmsEnabledState() && !isEmbmsEnablePending()) {
    BRIN_LOG(logger, LEVEL_ERROR, "embms is not in enabled state. No need to disable.");
    return EMBMS_RESULT_SUCCESS;
  }
  if (isEmbmsDisablePending()) {
    BRIN_LOG(logger, LEVEL_ERROR, "embms disable is already going on");
    return EMBMS_RESULT_SUCCESS;
  }
  if (fromHost && !reserveHostRequest("disable")) return EMBMS_RESULT_FAILURE;
  // Set ahead of the post so that the answer finds it. waitForDisableCompletion watches this mark.
  setEmbmsDisablePending(true);
  {
    brin::base::scope_lock guard(serviceLock);
    BRIN_LOG(logger, LEVEL_DEBUG,
             "disable: Invoking NAS Disable Embms directly since interface handle is invalid.");
    if (fromHost) {
      stageForSender(*hostRequests, sender, &ZelMessageSender::handleDisable, new Disable());
    } else {
      sendNASDisableEmbms();
    }
  }
  return EMBMS_RESULT_SUCCESS;
}

void EmbmsService::sendNASEnableEmbms() {
  // Unlike enable(), checks no gate and sets no pending mark; the caller has to see to both where
  // they matter.
  postToSender(sender, senderLoop, &ZelMessageSender::handleEnable, new Enable());
}

void EmbmsService::sendNASDisableEmbms() {
  // Sends the message alone. disableEmbms does the checks and sets the mark before calling it.
  postToSender(sender, senderLoop, &ZelMessageSender::handleDisable, new Disable());
}

// ---------------------------------------------------------------------------
// TMGI activation and deactivation

int EmbmsService::activateTmgi(unsigned long long tmgi, int preemptionPriority,
                               std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                               std::list<EmbmsServiceIpPort> ipPortList) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::activateTmgi called");
  // The gate comes before the parameter checks, so with the link down even invalid arguments are
  // answered with "not ready".
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  if (!tmgiValid(tmgi)) {
    BRIN_LOG(logger, LEVEL_ERROR, "TMGI value is invalid" << tmgi);
    return EMBMS_RESULT_INVALID_PARAMETER;
  }
  // The cast lets one comparison cover both ends: -1 becomes 4294967295 and is refused along with
  // 6, while 0 to 5 pass.
  if (static_cast<uint32_t>(preemptionPriority) >= kPriorityLimit) {
    BRIN_LOG(logger, LEVEL_ERROR, "preemptionPriority value is invalid: " << preemptionPriority);
    return EMBMS_RESULT_INVALID_PARAMETER;
  }
  // One bad entry refuses the whole request; the list is not trimmed. 262143 is the highest value
  // accepted, and an empty list passes.
  for (const uint32_t earfcn : earfcnList) {
    if (earfcn >= kEarfcnLimit) {
      BRIN_LOG(logger, LEVEL_ERROR, "EARFCN value is invalid" << earfcn);
      return EMBMS_RESULT_INVALID_PARAMETER;
    }
  }
  // A place is taken only once the arguments have passed, so faulty requests do not use up the
  // limit.
  if (!reserveHostRequest("activateTmgi")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleActivateTmgi,
               new ActivateTmgi(tmgi, preemptionPriority, saiList, earfcnList, ipPortList));
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::activateTmgi: " << tmgi);
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::deactivateTmgi(unsigned long long tmgi) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::deactivateTmgi called");
  // Checks form only: whether this TMGI is active is not known here and is left to the modem's
  // answer.
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  if (!tmgiValid(tmgi)) {
    BRIN_LOG(logger, LEVEL_ERROR, "TMGI value is invalid" << tmgi);
    return EMBMS_RESULT_INVALID_PARAMETER;
  }
  if (!reserveHostRequest("deactivateTmgi")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleDeactivateTmgi,
               new DeactivateTmgi(tmgi));
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::deactivateTmgi: " << tmgi);
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::actDeactTMGI(unsigned long long actTmgi, int preemptionPriority,
                               std::list<uint32_t> saiList, std::list<uint32_t> earfcnList,
                               unsigned long long deactTmgi,
                               std::list<EmbmsServiceIpPort> ipPortList) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::actDeactTMGI called");
  // Both halves travel in one request and take one place in the stage. Everything is checked
  // before it is built, so a bad TMGI to deactivate also prevents the activation.
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  if (!tmgiValid(actTmgi)) {
    BRIN_LOG(logger, LEVEL_ERROR, "ACT TMGI value is invalid" << actTmgi);
    return EMBMS_RESULT_INVALID_PARAMETER;
  }
  if (static_cast<uint32_t>(preemptionPriority) >= kPriorityLimit) {
    BRIN_LOG(logger, LEVEL_ERROR, "preemptionPriority value is invalid: " << preemptionPriority);
    return EMBMS_RESULT_INVALID_PARAMETER;
  }
  for (const uint32_t earfcn : earfcnList) {
    if (earfcn >= kEarfcnLimit) {
      BRIN_LOG(logger, LEVEL_ERROR, "EARFCN value is invalid" << earfcn);
      return EMBMS_RESULT_INVALID_PARAMETER;
    }
  }
  if (!tmgiValid(deactTmgi)) {
    BRIN_LOG(logger, LEVEL_ERROR, "DEACT TMGI value is invalid" << deactTmgi);
    return EMBMS_RESULT_INVALID_PARAMETER;
  }
  if (!reserveHostRequest("actDeactTMGI")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleActDeactTmgi,
               new ActDeactTmgi(actTmgi, preemptionPriority, saiList, earfcnList, deactTmgi,
                                ipPortList));
  return EMBMS_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Content description and interest list

int EmbmsService::contentDescription(unsigned long long tmgi, int numberOfParameter,
                                     int* parameterCode, int* parameterValue) {
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  // Null arrays are accepted with a count of zero. With a positive count both must be given, and
  // the caller must provide at least that many entries in each, which cannot be checked here.
  if (numberOfParameter < 0 || numberOfParameter > kMaxContentParameters ||
      (numberOfParameter > 0 && (parameterCode == nullptr || parameterValue == nullptr))) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "contentDescription: invalid parameters, numberOfParameter: "
                 << numberOfParameter << (parameterCode == nullptr ? ", no type codes" : "")
                 << (parameterValue == nullptr ? ", no values" : ""));
    return EMBMS_RESULT_INVALID_PARAMETER;
  }
  if (!reserveHostRequest("contentDescription")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleContentDescriptionUpdateReq,
               new ContentDescriptionUpdateReq(tmgi, numberOfParameter, parameterCode,
                                               parameterValue));
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::getInterestedTMGIListResponse(std::list<unsigned long long> tmgiList) {
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  // The answer to the host's interestedTmgiListRequest callback is itself a host request, so it
  // too can be refused when the limit is reached.
  if (!reserveHostRequest("getInterestedTMGIListResponse")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleGetInterestedTmgiListResp,
               new GetInterestedTmgiListResp(tmgiList));
  return EMBMS_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Modem and data-call queries

int EmbmsService::getAvailableTMGIList() {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getAvailableTMGIList called");
  // As with the other queries below, success means that the question was staged. The list is not
  // returned here, and a link loss can still drop the question.
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  if (!reserveHostRequest("getAvailableTMGIList")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleGetAvailableTmgi,
               new GetAvailableTmgi());
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::getActiveTMGIList() {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getActiveTMGIList called");
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  // An active and an available query each take a place of their own; identical queries are not
  // merged.
  if (!reserveHostRequest("getActiveTMGIList")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleGetActiveTmgi, new GetActiveTmgi());
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::getSignalStrength() {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getSignalStrength called");
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  if (!reserveHostRequest("getSignalStrength")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleGetSignalStrength,
               new GetSignalStrength());
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::getCoverageState() {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getCoverageState called");
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  if (!reserveHostRequest("getCoverageState")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleGetCoverageState,
               new GetCoverageState());
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::getPLMNListRequest() {
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  if (!reserveHostRequest("getPLMNListRequest")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleGetPlmnReq, new GetPlmn());
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::getCurrentRat() {
  BRIN_LOG(logger, LEVEL_DEBUG, "getCurrentRat called.");
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  if (!reserveHostRequest("getCurrentRat")) return EMBMS_RESULT_FAILURE;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleGetSysInfoReq,
               new NasGetSysInfoReq());
  return EMBMS_RESULT_SUCCESS;
}

// Has neither gate nor place in the stage, so it returns success whatever becomes of the message.
// The service calls it itself once a binding completes.
int EmbmsService::getSib16Time() {
  postToSender(sender, senderLoop, &ZelMessageSender::handleGetTime, new GetTime());
  return EMBMS_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Immediate answers

int EmbmsService::getTime() {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getTime called");
  const int gate = checkGate();
  if (gate != EMBMS_RESULT_SUCCESS) return gate;
  // Stays zero if the platform call fails; the host then gets the failure code together with a
  // time of 0.
  uint64_t timeValue = 0;
  time_pelt_request_t request;
  request.base = TIME_PELT_BASE_USER;
  request.value = &timeValue;
  request.unit = TIME_PELT_UNIT_MSECS;
  request.operation = TIME_PELT_OP_GET;
  const embms_response_code_enum code =
      time_pelt_operation(request) == 0 ? EMBMS_RESPONSE_SUCCESS : EMBMS_RESPONSE_FAILURE;
  const long long timeMseconds = static_cast<long long>(timeValue);

  long long cachedTime = 0;
  bool timeZoneInfoValid = false;
  bool dayLightSaving = false;
  int leapSeconds = 0;
  long localTimeOffset = 0;
  // Without cached details the answer carries false, false, 0 and 0, so the host has to look at
  // the validity flag before using the offset or leap seconds.
  if (cache->isTimeInfoValid()) {
    cache->getTimeInfo(cachedTime, timeZoneInfoValid, dayLightSaving, leapSeconds,
                       localTimeOffset);
  }
  // Called before getTime returns, on the caller's thread. The time sent is the one just read, not
  // the cached one; the cache supplies only the details. A failed read shows in |code| while the
  // method still returns success.
  clientCallback->timeResponse(code, timeMseconds, timeZoneInfoValid, dayLightSaving, leapSeconds,
                               localTimeOffset);
  return EMBMS_RESULT_SUCCESS;
}

std::string EmbmsService::getVersion() { return kEmbmsServiceVersion; }

void EmbmsService::getE911State() {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getE911State called");
  // The method has no result, so a host asking while the link is not ready gets neither an answer
  // nor an error.
  if (getState() != SERVICE_STATE_READY) {
    BRIN_LOG(logger, LEVEL_ERROR, "Transport is not ready");
    return;
  }
  // A known state is answered at once on the caller's thread, without asking the modem. Otherwise
  // the query is staged, and its answer fills the cache for the next call.
  if (cache->isE911StateValid()) {
    BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getE911State e911State is Valid");
    const bool state = cache->getE911State();
    if (callbackRegistered.load(std::memory_order_acquire)) {
      clientCallback->e911StateNotification(state);
    }
    return;
  }
  if (!reserveHostRequest("getE911State")) return;
  stageForSender(*hostRequests, sender, &ZelMessageSender::handleGetE911, new GetE911());
}

int EmbmsService::getTuneawayInfoReq(uint32_t txId) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getTuneawayInfoReq called");
  brin::base::shared_ptr<KepService> kep;
  {
    // Keeps a teardown from passing between the check and the fetch. After a teardown, asking for
    // the instance could bring the data-call service back with nobody left to release it.
    brin::base::scope_lock guard(lifecycleLock);
    if (tornDown.load(std::memory_order_acquire)) {
      BRIN_LOG(logger, LEVEL_ERROR, "getTuneawayInfoReq: service is reset, request dropped");
      return EMBMS_RESULT_SUCCESS;
    }
    kep = KepService::getKepInstance(false);
  }
  // Made outside the lock, so that a teardown or registration need not wait for the request. The
  // local handle keeps the instance alive meanwhile. Success is returned without an instance too.
  if (kep) kep->kepEmbmsGetTuneawayInfoReq(txId);
  return EMBMS_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// Diagnostic log packets

int EmbmsService::getActiveLogPacketIDs(std::list<int> logPacketIdList) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::getActiveLogPacketIDs called");
  // Needs a callback to answer through but no modem link, as the question goes to the diagnostic
  // library alone. Hence no checkGate here.
  if (!callbackRegistered.load(std::memory_order_acquire)) {
    BRIN_LOG(logger, LEVEL_ERROR, "callback is not registered");
    return EMBMS_RESULT_NOT_REGISTERED;
  }
  std::list<int> activeIds;
  diagLogStatus(activeIds, logPacketIdList);
  // The host gets its answer before this method returns, even when no identifier is active and the
  // list is empty.
  clientCallback->activeLogPacketIDsResponse(activeIds);
  return EMBMS_RESULT_SUCCESS;
}

int EmbmsService::deliverLogPacket(int logPacketId, std::string logPacket) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::deliverLogPacket called");
  // Needs neither callback nor link. A refused packet comes back as a failure, and nothing is kept
  // for another try.
  if (diagDeliverLogPacket(logPacketId, logPacket)) {
    BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::sent log packets to diag VURD logging");
    return EMBMS_RESULT_SUCCESS;
  }
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::failed to send log packets to diag VURD logging");
  return EMBMS_RESULT_FAILURE;
}

// ---------------------------------------------------------------------------
// Network-interface and WDS binding requests

void EmbmsService::sendWDSIndicationRegister() {
  postToSender(sender, senderLoop, &ZelMessageSender::handleWdsIndicationRegister,
               new WdsIndicationRegister());
}

void EmbmsService::sendWdsBindSubReq(embms_dsd_bind_subscription_enum subscription) {
  postToSender(sender, senderLoop, &ZelMessageSender::handleSendWdsBindSubReq,
               new WdsBindSubReq(wdsSubscription(subscription)));
}

bool EmbmsService::sendBindMuxDataPort(bool initialAttempt) {
  BRIN_LOG(logger, LEVEL_DEBUG, "sendBindMuxDataPort called.");
  // An initial attempt forgets the earlier mux id and interface name; a later attempt goes on from
  // the values held.
  if (initialAttempt) {
    BRIN_LOG(logger, LEVEL_DEBUG,
             "sendBindMuxDataPort: Initial attempt flag is true. Resetting internal state.");
    muxId = -1;
    wdsInterfaceName.clear();
  }
  // The request is built from the members before the id is tested. After an initial attempt, which
  // has just set -1, a message can go out only if building the request has changed muxId.
  brin::base::shared_ptr<WdsBindMuxDataPort> request(
      new WdsBindMuxDataPort(muxId, wdsInterfaceName));
  // An id of -1 means that there is nothing to bind. The unsent request is freed on return, and
  // false tells the caller that no message was posted.
  if (muxId == -1) return false;
  tavo::post(&ZelMessageSender::handleWdsBindMuxDataPort, request, sender.get(), senderLoop);
  return true;
}

void EmbmsService::sendWDSStartNwIface() {
  postToSender(sender, senderLoop, &ZelMessageSender::handleWdsStartNwInterface,
               new WdsStartNwInterface());
}

void EmbmsService::sendWDSStopNwIface() {
  // Guards packetDataHandle against a change by setPacketDataInterfaceHandle while the request is
  // being built.
  brin::base::scope_lock guard(serviceLock);
  // Only the low 32 bits go into the message: where unsigned long has 64 bits, 0x100000005 is sent
  // as 5.
  postToSender(sender, senderLoop, &ZelMessageSender::handleWdsStopNwInterface,
               new WdsStopNwInterface(static_cast<unsigned int>(packetDataHandle & 0xFFFFFFFFu)));
}

void EmbmsService::sendGetSaiListQueryReq() {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::sendGetSaiListQueryReq called");
  postToSender(sender, senderLoop, &ZelMessageSender::handleGetSaiListQueryReq,
               new GetSaiListQuery());
}

// ---------------------------------------------------------------------------
// Time, emergency-state and SIB answers

void EmbmsService::handleTimeResponse(const embms_response_code_enum& code,
                                      const long long& timeMseconds,
                                      const bool& timeZoneInfoValid, const bool& dayLightSaving,
                                      const int& leapSeconds, const long& localTimeOffset) {
  BRIN_LOG(logger, LEVEL_DEBUG, "EmbmsService::handleTimeResponse called");
  // A failed answer leaves the cache alone, so details from an earlier success remain in use by
  // getTime.
  if (code != EMBMS_RESPONSE_SUCCESS) return;
  BRIN_LOG(logger, LEVEL_ERROR, "Setting ine info in Cache");
  cache->setTimeInfo(timeMseconds, timeZoneInfoValid, dayLightSaving, leapSeconds,
                     localTimeOffset);
}

void EmbmsService::handleE911Response(bool emergencyMode) {
  BRIN_LOG(logger, LEVEL_ERROR, "handleE911Response  Enter");
  // The answer to a query and an unasked change are treated alike: both refresh the cache and
  // notify the host.
  handleE911Ind(emergencyMode);
}

void EmbmsService::handleE911Ind(bool emergencyMode) {
  // Stored before the host is told, so that a getE911State call from inside the callback gets the
  // new state. It is kept even with no callback registered.
  cache->setE911State(emergencyMode);
  if (!callbackRegistered.load(std::memory_order_acquire)) {
    BRIN_LOG(logger, LEVEL_ERROR, "callback is not registered");
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR, "Send the Response");
  clientCallback->e911StateNotification(emergencyMode);
}

void EmbmsService::handleNasServCellSibResp(embms_response_code_enum code,
                                            unsigned short totalSize) {
  BRIN_LOG(logger, LEVEL_ERROR, "handleNasServCellSibResp  Enter");
  // A failed answer does not touch what was collected before.
  if (code != EMBMS_RESPONSE_SUCCESS) {
    BRIN_LOG(logger, LEVEL_ERROR, "handleNasServCellSibResp: response if FAILURE");
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR, "handleNasServCellSibResp  Enter");
  // Gives the cache the total size to expect. It has to come before the pieces that
  // handleNasServCellSibInd adds, since completeness is judged from the cache afterwards.
  cache->initSibInfo(totalSize);
}

void EmbmsService::handleNasServCellSibInd(unsigned char sequence, uint64_t sibPktLen,
                                           std::string sibPkt) {
  BRIN_LOG(logger, LEVEL_ERROR, "handleNasServCellSibInd  Enter");
  // Called once per piece. The sequence number goes along with the data, and the cache does the
  // assembling.
  cache->fillSibInfo(sequence, sibPktLen, sibPkt);
  // Incomplete data ends the handler quietly; the host hears nothing until the cache reports the
  // whole as valid.
  if (!cache->isSibInfoValid()) {
    BRIN_LOG(logger, LEVEL_ERROR, "Pending NasServCellSibInd");
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR, "SibInfo is Valid. All Ind are received");
  std::list<std::string> mccList;
  std::list<std::string> mncList;
  cache->getMccMncList(mccList, mncList);
  if (!callbackRegistered.load(std::memory_order_acquire)) {
    BRIN_LOG(logger, LEVEL_ERROR, "callback is not registered");
    return;
  }
  BRIN_LOG(logger, LEVEL_ERROR, "Sending PLMN Response");
  // The MCC and MNC lists come from one getMccMncList call and are handed over together in a
  // single notification.
  clientCallback->sibNotification(mccList, mncList);
}

}  // namespace tavo
