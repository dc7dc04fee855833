// embms_host: a host process of the eMBMS service library, run against the
// modem and data-call simulators. It links the shared library as a device
// host does, gives the library's timer manager a loop of its own, implements
// every callback and runs one scripted scenario, printing one line per request
// and per callback, then a summary. Exit status 0 when every callback the
// scenario expects came with the expected arguments, 1 otherwise, 2 on a
// usage error (one line saying what was wrong, then the usage).
//
//   embms_host [--scenario session|flap|restart|soak N] [--log] [--quiet]
//
// Threads: the scenario runs on main; the library calls back on its own
// threads (labelled lib-1, lib-2, ... in the order they first call) and, for
// the immediate answers, on main. Every line is stamped when it is printed,
// under one lock, so the output is in time order.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "examples/embms_host/host_callbacks.h"
#include "examples/embms_host/host_loop.h"
#include "diag_sim.h"
#include "kep_sim.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer_manager.h"
#include "time_pelt_sim.h"
#include "zel_client_sim.h"
#ifdef EMBMS_HOST_LOG_STANDIN
#include "android_log_sim.h"
#elif defined(EMBMS_HOST_LOG_DISTRIBUTION)
#include <android/log.h>
#endif

namespace embms_host {
namespace {

using std::chrono::milliseconds;

// The three values differ only in bits 24 to 31, which hold 1, 2 and 3. ActivateBoth uses that
// byte as the last octet of the multicast address, so a new TMGI needs its own value there to get
// its own address.
constexpr uint64_t kTmgi1 = 0x000001130062ull;
constexpr uint64_t kTmgi2 = 0x000002130062ull;
constexpr uint64_t kTmgi3 = 0x000003130062ull;
// The id a host passes; the simulators hold the log code instead, here 100 + 0x1757 = 6075
// (0x17BB).
constexpr int kLogPacketId = 100;
constexpr int kDiagCodeBase = 0x1757;  // log code = packet id + 0x1757
// Sent with the tune-away query and expected back as the value of its response, so Queries can
// tell the answer is for this request.
constexpr uint32_t kTuneawayTxId = 77;
// The longest wait for one answer, not a delay: Expect uses it by default, and so do the soak's
// waits for an enable stage and for the disconnect.
constexpr milliseconds kAnswerTimeout{10000};
// The link returns after the reconnect delay (1 s) at the latest.
constexpr milliseconds kReadyTimeout{15000};

// A long, to match the strtol result it is compared with and the %ld in Usage. It must stay within
// the range of int, because ParseOptions narrows the accepted count to one.
constexpr long kMaxSoakCycles = 10000000;

// The defaults are what a run without arguments uses. ParseOptions fills it in, and Host keeps its
// own const copy.
struct Options {
  std::string scenario = "session";
  // Read by Soak only. ParseOptions stores 1 to kMaxSoakCycles here when the scenario is soak, so
  // the 0 is not seen there.
  int soak_cycles = 0;
  bool log = false;
  bool quiet = false;
  bool help = false;
};

// Goes to stdout when the text was asked for with --help and to stderr after a usage error. The
// single %ld takes kMaxSoakCycles, so the two types have to change together.
void Usage(FILE* out) {
  fprintf(out,
          "usage: embms_host [--scenario session|flap|restart|soak N] [--log] [--quiet]\n"
          "  session  (default) ready, enable, two TMGIs, lists, signal, time, coverage and\n"
          "           RAT, E911, PLMNs, tune-away, a diagnostic packet, deactivate, disable, reset\n"
          "  flap     the session with modem service losses (NAS, DSD, both, a 0 ms bounce);\n"
          "           the host enables again after each return\n"
          "  restart  the session across a modem restart and a data-call subsystem restart\n"
          "  soak N   N service loss/return cycles (N from 1 to %ld) with an enable in flight\n"
          "           in each, and a progress line every 10 cycles\n"
          "  --log    echo the library's own log lines to stderr: in logcat form with our log\n"
          "           stand-in; in a build on the distribution's Android log library (run.sh\n"
          "           --preset liblog) that library writes them to stderr in its own form, and\n"
          "           embms_host turns them off without --log\n"
          "  --quiet  print only progress and the summary\n"
          "  --help   print this text\n"
          "output: one line per request and per callback, then a summary and \"result: PASS\".\n"
          "  A line holds the time since start when it was printed (so lines are in time\n"
          "  order), the thread, then -> a request the host made and what it returned, or\n"
          "  <- a callback of the library and its latency after the request it answers:\n"
          "    [    32.859 ms] main     -> enable() = 0\n"
          "    [    34.667 ms] lib-1    <- enableResponse(code=0, ...)   1.854 ms after enable()\n"
          "  Threads: main runs the scenario and gets the immediate answers; lib-1, lib-2, ...\n"
          "  are the library's threads in the order they first call back (lib-1 is its\n"
          "  callback thread). Indented lines are the host's own notes.\n"
          "exit status: 0 every callback the scenario expects came with the expected arguments,\n"
          "  1 one did not (each failure is printed as \"FAILED: ...\"), 2 a usage error\n",
          kMaxSoakCycles);
}

// Reads the command line into |o|; on a usage error returns what was wrong.
std::string ParseOptions(int argc, char** argv, Options* o) {
  std::set<std::string> given;  // each option once (-h is --help)
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string option = arg == "-h" ? "--help" : arg;
    if ((option == "--scenario" || option == "--log" || option == "--quiet" ||
         option == "--help") &&
        !given.insert(option).second) {
      return "option '" + option + "' given more than once";
    }
    if (arg == "--scenario") {
      // The next argument is the name, unless it is an option.
      if (i + 1 >= argc || argv[i + 1][0] == '-') {
        return "--scenario needs a name: session, flap, restart or soak N";
      }
      o->scenario = argv[++i];
      if (o->scenario == "soak") {
        if (i + 1 >= argc) {
          return "soak needs a number of cycles N from 1 to " + std::to_string(kMaxSoakCycles);
        }
        const char* text = argv[++i];
        char* end = nullptr;
        errno = 0;
        // Digits only: strtol alone would take a leading space or '+'.
        const long n = isdigit(static_cast<unsigned char>(text[0])) ? strtol(text, &end, 10) : 0;
        if (end == nullptr || *end != '\0' || errno != 0 || n < 1 || n > kMaxSoakCycles) {
          return "soak N must be a whole number from 1 to " + std::to_string(kMaxSoakCycles) +
                 ", not '" + text + "'";
        }
        o->soak_cycles = static_cast<int>(n);
      } else if (o->scenario != "session" && o->scenario != "flap" &&
                 o->scenario != "restart") {
        return "unknown scenario '" + o->scenario + "' (session, flap, restart or soak N)";
      }
    } else if (arg == "--log") {
      o->log = true;
    } else if (arg == "--quiet") {
      o->quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      o->help = true;
    } else if (arg.compare(0, 1, "-") == 0) {
      return "unknown option '" + arg + "'";
    } else {
      return "unexpected argument '" + arg + "'";
    }
  }
  return "";
}

class Host {
 public:
  explicit Host(const Options& options) : _options(options) {}

  // Returns the exit status of the process: 0 when no failure was counted, 1 otherwise. A usage
  // error is handled in main before a Host exists.
  int Run();

 private:
  // A request: printed, counted, and owed |callback| (latency measured).
  int Request(const std::string& text, const std::string& callback,
              const std::function<int()>& call);
  // Waits for |callback| (after |from|) that |check| accepts; a failure is
  // counted and printed. |check| returns "" when the arguments are right.
  bool Expect(size_t from, const std::string& callback,
              const std::function<std::string(const Call&)>& check = nullptr,
              milliseconds timeout = kAnswerTimeout, Call* out = nullptr);
  void Fail(const std::string& what);
  // A line of the host's own, unstamped.
  void Note(const std::string& text);
  // A request ("->") or callback ("<-") line, stamped as it is printed.
  void Stamped(const std::string& thread, const char* arrow, const std::string& text);
  void PrintCall(const Call& call);

  void SetUpSimulators();
  bool StartService();
  // |since|: when registerCallback was called, or when TRANSPORT_DISCONNECTED
  // came (|reconnect|); the ready line gives the time from there.
  bool WaitReady(size_t from, bool reconnect, Clock::time_point since);
  bool Enable();
  bool ActivateBoth();
  void Queries();
  void Diagnostics();
  bool DeactivateAndDisable();
  bool Loss(const std::string& what, const std::function<void()>& fault);
  bool Reset();
  void Soak();
  int Summary();

  const Options _options;
  brin::base::shared_ptr<HostLoop> _loop;
  // Created by StartService. Stamped reads the time through it, so a stamped line can be printed
  // only after that, while Note works from the start.
  brin::base::shared_ptr<HostCallbacks> _callbacks;
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> _service;
  std::mutex _out_mu;  // keeps printed lines whole and their stamps in order
  // Counts the Request calls and, added by hand, the reset.
  int _requests = 0;
  int _failures = 0;
  int _irregular_linkups = 0;  // link-ups whose notifications left the usual order
  // Gathered by PrintCall under the recorder's lock; read after reset.
  size_t _callback_count = 0;
  // Holds the latency of the answers only; calls that come with a negative latency are left out,
  // so its size can be smaller than _callback_count.
  std::vector<double> _latencies;
  // The distinct "lib-" labels seen. Summary fails the run when there is more than one.
  std::set<std::string> _library_threads;
  bool _reset_done = false;
  // A plain bool shared with PrintCall, which also runs on library threads. It stays on main
  // because PrintCall tests the thread name first and reads the flag only when that name is
  // "main"; keep that order.
  bool _in_request = false;           // main is inside a request call
  std::vector<std::string> _deferred;  // immediate answers printed after their request
};

// Prints in quiet mode too; callers that want a line left out then test _options.quiet themselves.
void Host::Note(const std::string& text) {
  std::lock_guard<std::mutex> lock(_out_mu);
  printf("%s\n", text.c_str());
  fflush(stdout);
}

// The clock is read after the lock is taken. Read before it, a thread that had to wait for the
// lock would print an older time below a newer one.
void Host::Stamped(const std::string& thread, const char* arrow, const std::string& text) {
  std::lock_guard<std::mutex> lock(_out_mu);
  printf("[%10.3f ms] %-8s %s %s\n", _callbacks->Since(Clock::now()), thread.c_str(), arrow,
         text.c_str());
  fflush(stdout);
}

// Does not stop the scenario: it counts and prints, and the caller decides whether to go on.
// Called on the scenario's thread only, so the count needs no lock.
void Host::Fail(const std::string& what) {
  ++_failures;
  Note("  FAILED: " + what);
}

// Runs under the recorder's lock for every call, in order.
void Host::PrintCall(const Call& call) {
  // The counting comes before the quiet test, so that the summary gives the same figures with and
  // without --quiet.
  ++_callback_count;
  if (call.latency_ms >= 0) _latencies.push_back(call.latency_ms);
  if (call.thread.compare(0, 4, "lib-") == 0) _library_threads.insert(call.thread);
  if (_options.quiet) return;
  std::string line = call.name + "(" + call.args + ")";
  if (call.latency_ms >= 0) {
    char tail[96];
    // A long request text is cut to fit the buffer; only the printed line gets shorter.
    snprintf(tail, sizeof(tail), "   %.3f ms after %s", call.latency_ms, call.request.c_str());
    line += tail;
  }
  // An answer made inside the request call is printed after the request.
  if (call.thread == "main" && _in_request) {
    // Request knows the result to print only when the call has returned. Printed now, the answer
    // would stand above the request that caused it.
    _deferred.push_back(line);
    return;
  }
  // Takes _out_mu while the recorder's lock is held, so the order of the two locks is recorder
  // first, then output.
  Stamped(call.thread, "<-", line);
}

// Makes one call to the service and prints it with its result, without judging that result. |text|
// is the name used in the output, and an empty |callback| means no answer is owed. Answers made on
// main during the call are held back in _deferred and printed after the request; those from a
// library thread are not, so such a line can come out above its request.
int Host::Request(const std::string& text, const std::string& callback,
                  const std::function<int()>& call) {
  // Before the call, because the answer may arrive while the call is still running and its latency
  // is measured from here.
  if (!callback.empty()) _callbacks->Requested(text, callback);
  _in_request = true;
  const int result = call();
  _in_request = false;
  ++_requests;
  if (!_options.quiet) Stamped("main", "->", text + " = " + std::to_string(result));
  // These lines are stamped now, after the request's own line, while the latency in their text was
  // measured when the callback came. In quiet mode PrintCall defers nothing and the list is empty.
  for (const std::string& line : _deferred) Stamped("main", "<-", line);
  _deferred.clear();
  return result;
}

// |check| judges the single call that WaitFor hands back: a wrong one is a failure and is not
// skipped in favour of a later one. Where other calls of the same name may come first, use the
// WaitFor that takes a predicate, as Soak does.
bool Host::Expect(size_t from, const std::string& callback,
                  const std::function<std::string(const Call&)>& check, milliseconds timeout,
                  Call* out) {
  Call got;
  if (!_callbacks->WaitFor(callback, from, timeout, &got)) {
    Fail("no " + callback + " within " + std::to_string(timeout.count()) + " ms");
    return false;
  }
  if (out != nullptr) *out = got;
  if (check) {
    const std::string wrong = check(got);
    if (!wrong.empty()) {
      Fail(callback + "(" + got.args + "): " + wrong);
      return false;
    }
  }
  return true;
}

// Runs before the service is created, so the answers are in place before it can ask. The resets
// come before the answers, which would be lost if a later reset cleared them.
void Host::SetUpSimulators() {
  sim::zel_client::Reset();
  sim::kep::Reset();
  sim::diag::Reset();
  sim::time_pelt::Reset();
  // What the data-call library answers the list queries and the tune-away
  // query with.
  sim::kep::ListQueryAnswer active;
  // Queries compares the lists as vectors, so these values and their order must match the ones it
  // expects.
  active.list.list_type = KEP_TMGI_LIST_ACTIVE;
  active.list.tmgis = {kTmgi1, kTmgi2};
  sim::kep::SetListQueryAnswer(KEP_TMGI_LIST_ACTIVE, active);
  sim::kep::ListQueryAnswer available;
  available.list.list_type = KEP_TMGI_LIST_AVAILABLE;
  available.list.tmgis = {kTmgi1, kTmgi2, kTmgi3};
  sim::kep::SetListQueryAnswer(KEP_TMGI_LIST_AVAILABLE, available);
  sim::kep::Tuneaway tuneaway;
  tuneaway.entries = {{1, kTmgi1}, {2, kTmgi2}};
  sim::kep::SetTuneawayAnswer(tuneaway);
  // Only the code of packet id 100 is active. Diagnostics asks about 100 and 200 and relies on 200
  // not being reported.
  sim::diag::SetActiveCodes({kLogPacketId + kDiagCodeBase});
}

bool Host::StartService() {
  _callbacks = brin::base::shared_ptr<HostCallbacks>(new HostCallbacks());
  _callbacks->NameThisThread("main");
  _callbacks->SetPrinter([this](const Call& call) { PrintCall(call); });
  // The library's timer manager runs on a loop of the host's own.
  HostCallbacks* labels = _callbacks.get();
  _loop = brin::base::shared_ptr<HostLoop>(
      new HostLoop([labels] { labels->NameThisThread("timers"); }));
  _loop->start();
  brin::base::shared_ptr<brin::base::io_service> timer_loop(_loop);
  brin::base::timer_manager::initialize(timer_loop);

  tavo::EmbmsServiceConfigInfo config;
  config.reconnectDelaySeconds = 1;
  config.interfaceName = "rmnet_embms";
  tavo::ZelIpConfigInfo ip_config{};
  ip_config.firstText = "embms_host";
  _service = tavo::createEmbmsService(config, ip_config);
  Note("embms_host: library version \"" + _service->getVersion() + "\", scenario " +
       _options.scenario);

  const size_t from = _callbacks->Size();
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callback(_callbacks);
  const Clock::time_point asked = Clock::now();
  if (Request("registerCallback(callback)", "", [&] {
        return _service->registerCallback(callback);
      }) != tavo::EMBMS_RESULT_SUCCESS) {
    Fail("registerCallback refused");
    return false;
  }
  return WaitReady(from, false, asked);
}

// The link-up sequence as the host sees it: RADIO_UNAVAILABLE and
// TRANSPORT_BINDING_SUBS while the subscription is bound, then
// TRANSPORT_CONNECTED, RADIO_AVAILABLE and the generator's own
// TRANSPORT_CONNECTED.
bool Host::WaitReady(size_t from, bool reconnect, Clock::time_point since) {
  auto connected = [](const Call& c) {
    return c.value == tavo::TRANSPORT_CONNECTED || c.value == tavo::TRANSPORT_RECONNECTED;
  };
  // The generator's TRANSPORT_CONNECTED ends a link-up; what trails it of the
  // same link-up comes within moments.
  if (!_callbacks->WaitFor("serviceStatusNotification", from, connected, kReadyTimeout) ||
      !_callbacks->WaitQuiet(milliseconds(30), kReadyTimeout, [](const Call& c) {
        return c.name == "serviceStatusNotification" || c.name == "radioStateNotification";
      })) {
    Fail(std::string(reconnect ? "service not ready again" : "service not ready") + " within " +
         std::to_string(kReadyTimeout.count()) + " ms");
    return false;
  }
  std::vector<std::string> seen;
  const std::vector<Call> all = _callbacks->CallsFrom(from);
  int64_t last_status = -1;
  Clock::time_point ready_at = since;  // the notification that ended the link-up
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "serviceStatusNotification") {
      seen.push_back(StatusName(all[i].value));
      last_status = all[i].value;
      if (connected(all[i])) ready_at = all[i].at;
    } else if (all[i].name == "radioStateNotification") {
      seen.push_back("radio:" + all[i].args);
    }
  }
  std::string got;
  for (const std::string& s : seen) got += (got.empty() ? "" : ", ") + s;
  if (last_status != tavo::TRANSPORT_CONNECTED && last_status != tavo::TRANSPORT_RECONNECTED) {
    Fail("the link-up ended in " + std::string(StatusName(last_status)) + ": " + got);
    return false;
  }
  // The sequence the service and the callback generator give for one link-up.
  const std::vector<std::string> expected_tail = {
      "radio:RADIO_UNAVAILABLE", "TRANSPORT_BINDING_SUBS", "TRANSPORT_CONNECTED",
      "radio:RADIO_AVAILABLE", "TRANSPORT_CONNECTED"};
  const bool regular = seen.size() >= expected_tail.size() &&
                       std::equal(expected_tail.begin(), expected_tail.end(),
                                  seen.end() - static_cast<long>(expected_tail.size()));
  if (!regular) {
    ++_irregular_linkups;
    // A soak provokes overlapping link-ups on purpose; elsewhere it is a fault.
    if (_options.scenario != "soak") Fail("link-up notifications out of order: " + got);
    else if (!_options.quiet) Note("  irregular link-up: " + got);
  }
  char text[96];
  snprintf(text, sizeof(text), "  ready, %.1f ms after %s",
           std::chrono::duration<double, std::milli>(ready_at - since).count(),
           reconnect ? "TRANSPORT_DISCONNECTED" : "registerCallback");
  if (!_options.quiet) Note(text);
  return true;
}

// Makes two enables. The first must bring both a response and an available radio; the second, made
// while enabled, must be answered within the call. The return value covers the first only, while a
// fault in the second is still counted through Fail.
bool Host::Enable() {
  const size_t from = _callbacks->Size();
  if (Request("enable()", "enableResponse", [&] { return _service->enable(); }) != 0) {
    Fail("enable refused");
    return false;
  }
  bool ok = Expect(from, "enableResponse", [](const Call& c) -> std::string {
    if (c.value != tavo::EMBMS_RESPONSE_SUCCESS) return "code is not 0";
    // The empty test guards the index into texts.
    if (c.texts.empty() || c.texts[0] != "embms0") return "interface name is not \"embms0\"";
    return "";
  });
  // Expect stands to the left of && so that it runs even when the response was already wrong; the
  // other way round, the radio check would be skipped.
  ok = Expect(from, "radioStateNotification",
              [](const Call& c) { return c.value == tavo::RADIO_AVAILABLE ? "" : "not available"; }) &&
       ok;
  // A second enable is answered at once, on this thread.
  const size_t again = _callbacks->Size();
  Request("enable()", "enableResponse", [&] { return _service->enable(); });
  Call immediate;
  // With a timeout of 0 only an answer already recorded is found, which is how the test tells an
  // immediate answer from a late one.
  if (_callbacks->WaitFor("enableResponse", again, milliseconds(0), &immediate)) {
    if (immediate.thread != "main" || immediate.value != 0) {
      Fail("enable while enabled: " + immediate.args + " on " + immediate.thread);
    }
  } else {
    Fail("enable while enabled was not answered before it returned");
  }
  return ok;
}

bool Host::ActivateBoth() {
  bool ok = true;
  for (uint64_t tmgi : {kTmgi1, kTmgi2}) {
    const size_t from = _callbacks->Size();
    tavo::EmbmsServiceIpPort ip{};
    ip.ipType = 4;
    ip.port = 5004;
    const uint8_t address[4] = {239, 1, 2, static_cast<uint8_t>(tmgi >> 24)};
    memcpy(ip.address, address, sizeof(address));
    ip.addressLength = sizeof(address);
    const int result =
        Request("activateTmgi(" + TmgiText(tmgi) + ", 1, [101, 102], [5230], [239.1.2.x:5004])",
                "activateTmgiResponse", [&] {
                  return _service->activateTmgi(tmgi, 1, {101, 102}, {5230}, {ip});
                });
    if (result != 0) {
      Fail("activateTmgi refused");
      ok = false;
      // A refused request gets no wait for an answer, but the other TMGI is still tried.
      continue;
    }
    ok = Expect(from, "activateTmgiResponse", [tmgi](const Call& c) -> std::string {
           if (c.tmgi != tmgi) return "another TMGI";
           return c.value == 0 ? "" : "status is not 0";
         }) && ok;
  }
  return ok;
}

// Returns nothing, since a failed query does not stop the ones after it. The results of the
// requests are not tested here: a query that goes unanswered shows up as a failed wait. |from| is
// taken anew for each request so that an earlier answer cannot pass for a later one.
void Host::Queries() {
  size_t from = _callbacks->Size();
  Request("getAvailableTMGIList()", "availableTmgiListNotification",
          [&] { return _service->getAvailableTMGIList(); });
  Expect(from, "availableTmgiListNotification", [](const Call& c) {
    return c.tmgis == std::vector<uint64_t>{kTmgi1, kTmgi2, kTmgi3} ? "" : "not the three TMGIs";
  });

  from = _callbacks->Size();
  Request("getActiveTMGIList()", "activeTmgiListNotification",
          [&] { return _service->getActiveTMGIList(); });
  Expect(from, "activeTmgiListNotification", [](const Call& c) {
    return c.tmgis == std::vector<uint64_t>{kTmgi1, kTmgi2} ? "" : "not the two TMGIs";
  });

  from = _callbacks->Size();
  Request("getSignalStrength()", "signalStrengthResponse",
          [&] { return _service->getSignalStrength(); });
  // The expected values are read from the simulator instead of being written here, so a change of
  // its state does not need a change in the checks.
  const sim::zel_client::ModemState modem = sim::zel_client::GetModemState();
  Expect(from, "signalStrengthResponse", [&modem](const Call& c) -> std::string {
    if (c.value != 0) return "code is not 0";
    if (c.numbers.size() != modem.signal_entries.size()) return "wrong number of entries";
    std::vector<uint64_t> tmgis;
    // The callback gives one flat list of TMGIs, so the modem's lists are joined in entry order
    // before the two are compared.
    for (const auto& e : modem.signal_entries) tmgis.insert(tmgis.end(), e.tmgis.begin(), e.tmgis.end());
    return c.tmgis == tmgis ? "" : "not the modem's TMGIs";
  });

  from = _callbacks->Size();
  Request("getTime()", "timeResponse", [&] { return _service->getTime(); });
  Call time;
  if (_callbacks->WaitFor("timeResponse", from, milliseconds(0), &time)) {
    if (time.thread != "main") Fail("timeResponse not on the requesting thread");
    if (time.value != 0) Fail("timeResponse code is not 0");
  } else {
    Fail("getTime was not answered before it returned");
  }

  // Both queries are expected to bring the same three notifications. Request is told of
  // currentRatNotification only, so that is the one owed as the answer, and the other two are just
  // waited for.
  for (const char* query : {"getCoverageState()", "getCurrentRat()"}) {
    from = _callbacks->Size();
    const bool coverage = strcmp(query, "getCoverageState()") == 0;
    Request(query, "currentRatNotification", [&] {
      return coverage ? _service->getCoverageState() : _service->getCurrentRat();
    });
    Expect(from, "currentRatNotification", [](const Call& c) {
      return c.value == tavo::CURRENT_RAT_OTHER ? "" : "not CURRENT_RAT_OTHER";
    });
    Expect(from, "broadcastCoverageNotification", [](const Call& c) {
      return c.value == tavo::BROADCAST_COVERAGE_IN ? "" : "not in coverage";
    });
    Expect(from, "cellGlobalIdNotification", [&modem](const Call& c) {
      return c.texts == std::vector<std::string>{modem.mcc, modem.mnc,
                                                  std::to_string(modem.cell_id)}
                 ? ""
                 : "not the modem's cell";
    });
  }

  from = _callbacks->Size();
  Request("getE911State()", "e911StateNotification", [&] {
    // The lambda returns 0 itself, because Request needs an int to print; the "= 0" in the output
    // is not a result of the service.
    _service->getE911State();
    return 0;
  });
  Expect(from, "e911StateNotification",
         [](const Call& c) { return c.value == 0 ? "" : "emergency mode reported"; });

  from = _callbacks->Size();
  Request("getPLMNListRequest()", "sibNotification",
          [&] { return _service->getPLMNListRequest(); });
  Expect(from, "sibNotification", [](const Call& c) -> std::string {
    // The two lists belong together by position: 310 goes with 26 and 311 with 480.
    if (c.texts != std::vector<std::string>{"310", "311"}) return "MCCs are not 310, 311";
    if (c.texts2 != std::vector<std::string>{"26", "480"}) return "MNCs are not 26, 480";
    return "";
  });

  from = _callbacks->Size();
  Request("getTuneawayInfoReq(" + std::to_string(kTuneawayTxId) + ")", "tuneawayInfoResponse",
          [&] { return _service->getTuneawayInfoReq(kTuneawayTxId); });
  Expect(from, "tuneawayInfoResponse", [](const Call& c) -> std::string {
    if (c.value != kTuneawayTxId) return "another transaction id";
    return c.tmgis == std::vector<uint64_t>{kTmgi1, kTmgi2} ? "" : "not the two entries";
  });
}

void Host::Diagnostics() {
  const size_t from = _callbacks->Size();
  Request("getActiveLogPacketIDs([100, 200])", "activeLogPacketIDsResponse",
          [&] { return _service->getActiveLogPacketIDs({kLogPacketId, 200}); });
  Call ids;
  if (_callbacks->WaitFor("activeLogPacketIDsResponse", from, milliseconds(0), &ids)) {
    if (ids.numbers != std::vector<int64_t>{kLogPacketId}) Fail("active ids are not [100]");
  } else {
    Fail("getActiveLogPacketIDs was not answered before it returned");
  }
  // The request text below gives the length as 28 bytes; it is written by hand and has to follow a
  // change of this string.
  const std::string packet = "embms_host diagnostic packet";
  const int result = Request("deliverLogPacket(100, <28 bytes>)", "",
                             [&] { return _service->deliverLogPacket(kLogPacketId, packet); });
  bool committed = false;
  // There is no callback for a delivered packet, so the simulator is read as soon as the call has
  // returned. One committed packet with the right code and exactly these bytes is enough.
  for (const sim::diag::Packet& p : sim::diag::Committed()) {
    committed = committed || (p.code == kLogPacketId + kDiagCodeBase &&
                              std::string(p.payload.begin(), p.payload.end()) == packet);
  }
  if (result != 0 || !committed) Fail("the diagnostic packet did not reach the diagnostic library");
}

bool Host::DeactivateAndDisable() {
  size_t from = _callbacks->Size();
  // Only kTmgi1 is deactivated, so the disable below is made without a deactivation of kTmgi2.
  Request("deactivateTmgi(" + TmgiText(kTmgi1) + ")", "deactivateTmgiResponse",
          [&] { return _service->deactivateTmgi(kTmgi1); });
  bool ok = Expect(from, "deactivateTmgiResponse", [](const Call& c) -> std::string {
    return c.tmgi == kTmgi1 && c.value == 0 ? "" : "not status 0 for the TMGI";
  });
  from = _callbacks->Size();
  Request("disable()", "disableResponse", [&] { return _service->disable(); });
  ok = Expect(from, "disableResponse",
              [](const Call& c) { return c.value == 0 ? "" : "code is not 0"; }) && ok;
  return ok;
}

// One loss of modem service while eMBMS is enabled: the host is told the link
// is down, the service comes back ready and eMBMS has to be enabled again.
bool Host::Loss(const std::string& what, const std::function<void()>& fault) {
  Note("  -- " + what);
  const size_t from = _callbacks->Size();
  fault();
  Call down;
  if (!Expect(from, "serviceStatusNotification",
              [](const Call& c) {
                return c.value == tavo::TRANSPORT_DISCONNECTED ? "" : "not TRANSPORT_DISCONNECTED";
              },
              kAnswerTimeout, &down)) {
    return false;
  }
  _callbacks->ForgetPending();
  if (!WaitReady(from, true, down.at)) return false;
  // The service requires a new enable after every return.
  return Enable();
}

bool Host::Reset() {
  const Clock::time_point at = Clock::now();
  // The cast is unchecked: it holds only as long as the object createEmbmsService returns is a
  // tavo::EmbmsService.
  static_cast<tavo::EmbmsService*>(_service.get())->reset();
  // reset does not go through Request, so it is counted by hand.
  ++_requests;
  _reset_done = true;
  char text[64];
  snprintf(text, sizeof(text), "reset() returned after %.1f ms",
           std::chrono::duration<double, std::milli>(Clock::now() - at).count());
  if (!_options.quiet) Stamped("main", "->", text);
  const size_t after = _callbacks->Size();
  // Nothing may reach the host after reset has returned.
  _callbacks->WaitQuiet(milliseconds(200), milliseconds(1000));
  if (_callbacks->Size() != after) {
    Fail(std::to_string(_callbacks->Size() - after) + " callbacks after reset returned");
    return false;
  }
  return true;
}

// Where an enable is when the loss comes: taken before the enable, waited
// for after it. Stage 0: at once; 1: the NAS configuration request has
// reached the modem; 2: the data call has been asked of the data-call
// library.
class EnableStage {
 public:
  // Remembers how many such requests and data calls the simulators have recorded so far. Their
  // records run on from cycle to cycle, so only the growth from here on belongs to the enable that
  // follows. Construct it before that enable.
  EnableStage()
      : _config_sends(NasConfigSends()), _data_calls(sim::kep::Calls(sim::kep::Call::kEnable).size()) {}
  // Returns false when the stage is not reached within kAnswerTimeout; stage 0 has nothing to wait
  // for and returns true at once.
  bool Reach(int stage) const {
    if (stage == 1) {
      return sim::zel_client::WaitForRequests(sim::zel_client::kNas, 0x62, _config_sends + 1,
                                              kAnswerTimeout);
    }
    if (stage == 2) {
      const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
      // Polls until one more data call is recorded than at construction: with 4 before, it waits
      // for the fifth.
      while (sim::kep::Calls(sim::kep::Call::kEnable).size() <= _data_calls) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    return true;
  }

 private:
  static size_t NasConfigSends() {
    size_t n = 0;
    // The comparison gives 0 or 1, so the sum is the number of matching requests.
    for (const auto& r : sim::zel_client::Requests(sim::zel_client::kNas)) n += r.msg_id == 0x62;
    return n;
  }
  size_t _config_sends;
  size_t _data_calls;
};

void Host::Soak() {
  const int cycles = _options.soak_cycles;
  int answered = 0;
  int unanswered = 0;
  const Clock::time_point start = Clock::now();
  const std::vector<uint32_t> services = {sim::zel_client::kNas, sim::zel_client::kDsd};
  for (int i = 1; i <= cycles; ++i) {
    const size_t from = _callbacks->Size();
    const EnableStage stage;
    if (Request("enable()", "enableResponse", [&] { return _service->enable(); }) != 0) {
      Fail("cycle " + std::to_string(i) + ": enable refused");
      break;
    }
    // The loss meets the enable at one of three points: at once, once the
    // NAS configuration reached the modem, or once the data call was asked.
    stage.Reach(i % 3);
    if (i % 3 == 0) {
      sim::zel_client::RestartModem();
    } else {
      sim::zel_client::Bounce(services[static_cast<size_t>(i) % services.size()]);
    }
    Call down;
    if (!_callbacks->WaitFor("serviceStatusNotification", from,
                             [](const Call& c) { return c.value == tavo::TRANSPORT_DISCONNECTED; },
                             kAnswerTimeout, &down)) {
      Fail("cycle " + std::to_string(i) + ": no TRANSPORT_DISCONNECTED");
      break;
    }
    if (!WaitReady(from, true, down.at)) break;
    const size_t responses = _callbacks->Count("enableResponse", from);
    if (responses > 1) {
      Fail("cycle " + std::to_string(i) + ": " + std::to_string(responses) + " enableResponses");
    }
    (responses == 1 ? answered : unanswered) += 1;
    _callbacks->ForgetPending();
    // A long soak keeps no records of the cycles behind it.
    _callbacks->Forget();
    if (i % 10 == 0 || i == cycles) {
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      char text[160];
      snprintf(text, sizeof(text),
               "  soak %d/%d: %.1f s, %.1f cycles/s, enables answered %d, unanswered %d, "
               "failures %d",
               i, cycles, s, i / s, answered, unanswered, _failures);
      Note(text);
    }
  }
  // The service ends ready: one more enable must complete.
  Enable();
}

// Reads what PrintCall gathered without taking the recorder's lock, so it must run after reset,
// when no more callbacks are expected.
int Host::Summary() {
  std::vector<double> latencies = _latencies;
  const size_t count = _callback_count;
  const std::set<std::string>& library_threads = _library_threads;
  std::sort(latencies.begin(), latencies.end());
  // Picks the nearest rank in the sorted list. With 5 latencies, p50 gives 0.5 * 4 + 0.5 = 2.5,
  // cut to index 2, the middle one; p99 gives 4.46, cut to index 4, the largest. An empty list
  // gives 0.
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    size_t i = static_cast<size_t>(p * static_cast<double>(latencies.size() - 1) + 0.5);
    return latencies[std::min(i, latencies.size() - 1)];
  };
  // Every callback but the immediate answers runs on the one "CALLBACK" thread.
  if (library_threads.size() > 1) {
    // Comes before the summary line is built, so that this failure is included in its count.
    Fail("callbacks arrived on " + std::to_string(library_threads.size()) + " library threads");
  }
  char text[256];
  snprintf(text, sizeof(text),
           "summary: scenario %s, %d requests, %zu callbacks, %d failures, latency p50 %.3f ms, "
           "p99 %.3f ms (%zu answers), %d irregular link-ups",
           _options.scenario.c_str(), _requests, count, _failures, pct(0.50), pct(0.99),
           latencies.size(), _irregular_linkups);
  Note(text);
  Note(_failures == 0 ? "result: PASS" : "result: FAIL");
  return _failures == 0 ? 0 : 1;
}

// Runs the whole session. When the service does not start, the scenario is skipped but the reset
// and the summary still take place. The steps' return values are mostly ignored here, because each
// failure has already been counted and the later steps still have something to show.
int Host::Run() {
#ifdef EMBMS_HOST_LOG_STANDIN
  sim::android_log::SetEcho(_options.log);
#elif defined(EMBMS_HOST_LOG_DISTRIBUTION)
  // The distribution's log library writes to stderr; its default level lets
  // the ERROR lines through, which would run into the session's lines.
  __android_log_set_minimum_priority(_options.log ? ANDROID_LOG_VERBOSE : ANDROID_LOG_SILENT);
#else
  if (_options.log) Note("embms_host: the library logs through the platform's log library");
#endif
  SetUpSimulators();
  if (StartService()) {
    if (_options.scenario == "soak") {
      Soak();
    } else {
      Enable();
      ActivateBoth();
      if (_options.scenario == "flap") {
        Loss("NAS service lost for 50 ms", [] {
          sim::zel_client::Bounce(sim::zel_client::kNas, milliseconds(50));
        });
        Loss("DSD service lost for 50 ms", [] {
          sim::zel_client::Bounce(sim::zel_client::kDsd, milliseconds(50));
        });
        Loss("NAS and DSD lost at once", [] { sim::zel_client::RestartModem(milliseconds(50)); });
        Loss("NAS bounced with a 0 ms gap", [] { sim::zel_client::Bounce(sim::zel_client::kNas); });
        // Loss enables again but activates nothing, so the TMGIs are activated anew before the
        // queries and the deactivation.
        ActivateBoth();
      } else if (_options.scenario == "restart") {
        Loss("modem restart", [] { sim::zel_client::RestartModem(milliseconds(100)); });
        Loss("data-call subsystem restart with the modem", [] {
          sim::kep::SubsystemRestart();
          sim::zel_client::RestartModem(milliseconds(100));
        });
        size_t restarts = 0;
        // Looks through the start calls recorded since SetUpSimulators; one in restart mode is
        // enough.
        for (const auto& e : sim::kep::Calls(sim::kep::Call::kInit)) {
          restarts += e.mode == KEP_INIT_MODE_RESTART ? 1 : 0;
        }
        if (restarts == 0) Fail("the data-call library was never started again in restart mode");
        ActivateBoth();
      }
      Queries();
      Diagnostics();
      DeactivateAndDisable();
    }
  }
  if (_service) Reset();
  const int status = Summary();
  // Dropping the last references after reset is clean.
  _service.reset();
  _callbacks.reset();
  // The loop carries the timer manager, so it is stopped after the service has been released. It
  // is null only if StartService did not get as far as creating it.
  if (_loop) _loop->stop();
  return status;
}

}  // namespace
}  // namespace embms_host

int main(int argc, char** argv) {
  embms_host::Options options;
  const std::string wrong = embms_host::ParseOptions(argc, argv, &options);
  // Tested before help, so a wrong command line ends with status 2 even when it contains --help.
  if (!wrong.empty()) {
    fprintf(stderr, "embms_host: %s\n", wrong.c_str());
    embms_host::Usage(stderr);
    return 2;
  }
  if (options.help) {
    embms_host::Usage(stdout);
    return 0;
  }
  // Makes stdout line-buffered when it goes to a pipe or a file too. It has to come before the
  // first output to the stream.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  embms_host::Host host(options);
  return host.Run();
}
