/*
 * Turns every callback from the library into one Call value and appends it to a log that other
 * threads can search or wait on. Each callback method fills in the name, the printable arguments
 * and some typed fields, then passes the Call to Record, which adds the thread label, request and
 * latency under _mu, prints it and wakes the waiters. Log positions are absolute: Forget drops the
 * stored records but raises _base, so an index taken earlier keeps its meaning. A caller that
 * reads Size() and calls Requested before it issues a request can wait from that index without
 * missing an answer that comes at once.
 */
#include "examples/embms_host/host_callbacks.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <utility>

namespace embms_host {
namespace {

// Shared by all recorders in the process and changed outside any recorder's _mu, hence atomic.
std::atomic<int> g_live{0};

// Formats through a stream, so one body serves int, uint32_t and float lists; floats get the
// stream's default precision. An empty list gives "[]".
template <typename T>
std::string ListText(const std::list<T>& list) {
  std::ostringstream out;
  out << '[';
  bool first = true;
  for (const T& v : list) {
    if (!first) out << ", ";
    out << v;
    first = false;
  }
  out << ']';
  return out.str();
}

// The opening bracket is one character, so a size above 1 means an item has been written and a
// comma is due. This holds even for an empty first string, because its two quotes count. Quotes
// inside an item are not escaped.
std::string StringListText(const std::list<std::string>& list) {
  std::string out = "[";
  for (const std::string& s : list) {
    if (out.size() > 1) out += ", ";
    out += '"' + s + '"';
  }
  return out + "]";
}

std::vector<uint64_t> Tmgis(const std::list<unsigned long long>& list) {
  return std::vector<uint64_t>(list.begin(), list.end());
}

// Widens to int64_t so that signed ids and the full uint32_t range both fit: 4294967295 stays
// positive.
template <typename T>
std::vector<int64_t> Numbers(const std::list<T>& list) {
  std::vector<int64_t> out;
  for (const T& v : list) out.push_back(static_cast<int64_t>(v));
  return out;
}

}  // namespace

std::string TmgiText(uint64_t tmgi) {
  // 12 is a minimum width, not a limit: 0x1234 prints as 0x000000001234, while a value using all
  // 64 bits prints 16 digits. That longest form needs 2 + 16 + 1 = 19 bytes, within the 24.
  char text[24];
  snprintf(text, sizeof(text), "0x%012" PRIx64, tmgi);
  return text;
}

std::string TmgiListText(const std::vector<uint64_t>& tmgis) {
  std::string out = "[";
  for (uint64_t t : tmgis) {
    if (out.size() > 1) out += ", ";
    out += TmgiText(t);
  }
  return out + "]";
}

// Takes int64_t, so a stored Call::value can be passed as it is. The result is a string literal,
// never null, and needs no freeing.
const char* StatusName(int64_t status) {
  switch (status) {
    case tavo::TRANSPORT_IDLE: return "TRANSPORT_IDLE";
    case tavo::TRANSPORT_UP: return "TRANSPORT_UP";
    case tavo::TRANSPORT_REGISTERING: return "TRANSPORT_REGISTERING";
    case tavo::TRANSPORT_WAIT_FOR_DDS: return "TRANSPORT_WAIT_FOR_DDS";
    case tavo::TRANSPORT_BINDING_SUBS: return "TRANSPORT_BINDING_SUBS";
    case tavo::TRANSPORT_CONNECTED: return "TRANSPORT_CONNECTED";
    case tavo::TRANSPORT_DISCONNECTED: return "TRANSPORT_DISCONNECTED";
    case tavo::TRANSPORT_RECONNECTED: return "TRANSPORT_RECONNECTED";
    default: return "?";
  }
}

HostCallbacks::HostCallbacks() : _start(Clock::now()) { ++g_live; }

HostCallbacks::~HostCallbacks() { --g_live; }

int HostCallbacks::LiveCount() { return g_live.load(); }

// Record copies the label into each Call, so naming a thread changes only later records. A thread
// already numbered "lib-2" loses that label, but the number is not given out again.
void HostCallbacks::NameThisThread(const std::string& label) {
  std::lock_guard<std::mutex> lock(_mu);
  _thread_labels[std::this_thread::get_id()] = label;
}

// Not a pure lookup: asking about an unknown id assigns it the next "lib-" number.
std::string HostCallbacks::ThreadLabel(std::thread::id id) {
  std::lock_guard<std::mutex> lock(_mu);
  return LabelLocked(id);
}

// The caller must hold _mu. The mutex is not recursive, so taking it here would deadlock Record
// and ThreadLabel.
std::string HostCallbacks::LabelLocked(std::thread::id id) {
  auto it = _thread_labels.find(id);
  if (it != _thread_labels.end()) return it->second;
  std::string label = "lib-" + std::to_string(++_library_threads);
  _thread_labels[id] = label;
  return label;
}

// Must come before the request itself. An answer delivered during the request would otherwise find
// no entry, and the entry added afterwards would be matched to some later call.
void HostCallbacks::Requested(const std::string& request, const std::string& callback) {
  std::lock_guard<std::mutex> lock(_mu);
  _pending[callback].push_back(Pending{request, Clock::now()});
}

// An entry whose answer never comes would stay at the front of its queue, and the next answer
// would be given the wrong request and too long a latency.
void HostCallbacks::ForgetPending() {
  std::lock_guard<std::mutex> lock(_mu);
  _pending.clear();
}

size_t HostCallbacks::PendingCount() const {
  std::lock_guard<std::mutex> lock(_mu);
  size_t n = 0;
  // Record leaves emptied queues in the map, so the sizes are summed rather than the map entries
  // counted.
  for (const auto& p : _pending) n += p.second.size();
  return n;
}

std::vector<Call> HostCallbacks::Calls() const {
  std::lock_guard<std::mutex> lock(_mu);
  return _calls;
}

std::vector<Call> HostCallbacks::Calls(const std::string& name, size_t from) const {
  std::lock_guard<std::mutex> lock(_mu);
  std::vector<Call> out;
  // At() subtracts _base, so a smaller index would wrap around. With _base 10 and 5 records, End()
  // is 15: from 3 starts at 10, from 12 at 12, and from 20 finds nothing.
  for (size_t i = std::max(from, _base); i < End(); ++i) {
    if (At(i).name == name) out.push_back(At(i));
  }
  return out;
}

std::vector<Call> HostCallbacks::CallsFrom(size_t from) const {
  std::lock_guard<std::mutex> lock(_mu);
  std::vector<Call> out;
  for (size_t i = std::max(from, _base); i < End(); ++i) out.push_back(At(i));
  return out;
}

// Counts forgotten records too, so it does not shrink after Forget. Use it as the |from| of a
// later search or wait.
size_t HostCallbacks::Size() const {
  std::lock_guard<std::mutex> lock(_mu);
  return End();
}

size_t HostCallbacks::Count(const std::string& name, size_t from) const {
  std::lock_guard<std::mutex> lock(_mu);
  size_t n = 0;
  for (size_t i = std::max(from, _base); i < End(); ++i) n += At(i).name == name ? 1 : 0;
  return n;
}

// |match| runs with _mu held, so it must not call members that lock the recorder.
bool HostCallbacks::WaitFor(const std::string& name, size_t from,
                            const std::function<bool(const Call&)>& match,
                            std::chrono::milliseconds timeout, Call* out) const {
  std::unique_lock<std::mutex> lock(_mu);
  size_t next = std::max(from, _base);
  // Fixed once, so wake-ups for unrelated calls do not extend the timeout.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The position survives each wake-up, so a rejected record is not tested again. It is clamped
    // anew because Forget may have raised _base while the wait had released the lock.
    for (next = std::max(next, _base); next < End(); ++next) {
      if (At(next).name == name && (!match || match(At(next)))) {
        // Copied under the lock, since a reference into _calls could dangle once the vector grows
        // or is cleared.
        if (out != nullptr) *out = At(next);
        return true;
      }
    }
    // A call may be recorded just as the wait times out. Then next is behind End() and the loop
    // scans once more before giving up.
    if (_changed.wait_until(lock, deadline) == std::cv_status::timeout &&
        next == End()) {
      return false;
    }
  }
}

bool HostCallbacks::WaitFor(const std::string& name, size_t from,
                            std::chrono::milliseconds timeout, Call* out) const {
  // The null |match| becomes an empty function, which the other overload treats as accepting every
  // call of that name.
  return WaitFor(name, from, nullptr, timeout, out);
}

bool HostCallbacks::WaitForCount(const std::string& name, size_t from, size_t count,
                                 std::chrono::milliseconds timeout,
                                 const std::function<bool(const Call&)>& match) const {
  std::unique_lock<std::mutex> lock(_mu);
  // Recounts from |from| on every wake-up, so records dropped by Forget during the wait no longer
  // count. The wait tests this before blocking: calls already recorded count, and a |count| of 0
  // succeeds at once.
  auto counted = [&] {
    size_t n = 0;
    for (size_t i = std::max(from, _base); i < End(); ++i) {
      n += At(i).name == name && (!match || match(At(i))) ? 1 : 0;
    }
    return n >= count;
  };
  return _changed.wait_for(lock, timeout, counted);
}

bool HostCallbacks::WaitQuiet(std::chrono::milliseconds quiet,
                              std::chrono::milliseconds timeout,
                              const std::function<bool(const Call&)>& match) const {
  std::unique_lock<std::mutex> lock(_mu);
  const auto deadline = Clock::now() + timeout;
  // Starting at End() means that only calls arriving after entry can break the quiet.
  size_t scanned = End();
  // True when a matching call arrived since the last look.
  auto arrived = [&] {
    bool any = false;
    // Goes through all new records even after a hit. Any left over would make the next check true
    // again and restart the quiet period for an old call.
    for (scanned = std::max(scanned, _base); scanned < End(); ++scanned) {
      any = any || !match || match(At(scanned));
    }
    return any;
  };
  auto quiet_end = Clock::now() + quiet;
  for (;;) {
    // Gives up as soon as a full quiet period no longer fits. With quiet 100 ms and timeout 250
    // ms, calls at 80 and 170 ms move the end to 180 and then 270, so the result is false at about
    // 170 ms.
    if (quiet_end > deadline) return false;
    // Calls that |match| rejects wake the wait but leave quiet_end where it was.
    if (_changed.wait_until(lock, quiet_end, arrived)) {
      quiet_end = Clock::now() + quiet;  // start the quiet period again
      continue;
    }
    return true;
  }
}

void HostCallbacks::Forget() {
  std::lock_guard<std::mutex> lock(_mu);
  // Must precede the clear, which would reset the size being added. End() stays the same across
  // the two steps.
  _base += _calls.size();
  _calls.clear();
  // clear() keeps the capacity; this asks the vector to give the memory back.
  _calls.shrink_to_fit();
}

// An empty function turns printing off. Since the printer runs under the same lock, the old one is
// no longer running when this returns.
void HostCallbacks::SetPrinter(std::function<void(const Call&)> printer) {
  std::lock_guard<std::mutex> lock(_mu);
  _printer = std::move(printer);
}

double HostCallbacks::Since(Clock::time_point t) const {
  return std::chrono::duration<double, std::milli>(t - _start).count();
}

// Must run on the thread that made the callback, because the id is read here. call.at was set when
// the Call was constructed, so time spent waiting for _mu is not in the latency.
void HostCallbacks::Record(Call call) {
  call.thread_id = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(_mu);
    call.thread = LabelLocked(call.thread_id);
    auto it = _pending.find(call.name);
    // Answers are matched by callback name and order alone. Requests at 0 and 50 ms answered at 80
    // and 90 ms get latencies of 80 and 40 ms. With nothing queued, the call keeps its unsolicited
    // defaults.
    if (it != _pending.end() && !it->second.empty()) {
      call.request = it->second.front().request;
      call.latency_ms =
          std::chrono::duration<double, std::milli>(call.at - it->second.front().at).count();
      it->second.pop_front();
    }
    _calls.push_back(call);
    // The reference is good only during the printer call; a printer that keeps the record must
    // copy it.
    if (_printer) _printer(_calls.back());
  }
  // Sent after the lock is released, so woken threads can take it. All are woken because each may
  // be waiting for a different condition.
  _changed.notify_all();
}

void HostCallbacks::activeTmgiListNotification(std::list<unsigned long long> tmgiList) {
  Call c;
  c.name = "activeTmgiListNotification";
  c.tmgis = Tmgis(tmgiList);
  // Built from c.tmgis, so the conversion has to come first.
  c.args = "tmgiList=" + TmgiListText(c.tmgis);
  Record(std::move(c));
}

void HostCallbacks::availableTmgiListNotification(std::list<unsigned long long> tmgiList) {
  Call c;
  c.name = "availableTmgiListNotification";
  c.tmgis = Tmgis(tmgiList);
  c.args = "tmgiList=" + TmgiListText(c.tmgis);
  Record(std::move(c));
}

void HostCallbacks::oosNotification(uint32_t reason, std::list<unsigned long long> tmgiList) {
  Call c;
  c.name = "oosNotification";
  c.value = reason;
  c.tmgis = Tmgis(tmgiList);
  c.args = "reason=" + std::to_string(reason) + ", tmgiList=" + TmgiListText(c.tmgis);
  Record(std::move(c));
}

void HostCallbacks::broadcastCoverageNotification(uint32_t state) {
  Call c;
  c.name = "broadcastCoverageNotification";
  c.value = state;
  // A state with no known name is printed as its number, so the record still shows what arrived.
  c.args = state == tavo::BROADCAST_COVERAGE_IN    ? "BROADCAST_COVERAGE_IN"
           : state == tavo::BROADCAST_COVERAGE_OUT ? "BROADCAST_COVERAGE_OUT"
                                                   : std::to_string(state);
  Record(std::move(c));
}

void HostCallbacks::serviceStatusNotification(tavo::embms_service_status_enum status) {
  Call c;
  c.name = "serviceStatusNotification";
  c.value = status;
  // The number is added because unknown statuses share one name: 99 would read "? (99)" if it has
  // no case.
  c.args = std::string(StatusName(status)) + " (" + std::to_string(status) + ")";
  Record(std::move(c));
}

void HostCallbacks::cellGlobalIdNotification(std::string mcc, std::string mnc,
                                             std::string cellId) {
  Call c;
  c.name = "cellGlobalIdNotification";
  c.args = "mcc=\"" + mcc + "\", mnc=\"" + mnc + "\", cellId=\"" + cellId + "\"";
  // Readers depend on the positions: MCC at 0, MNC at 1, cell id at 2.
  c.texts = {mcc, mnc, cellId};
  Record(std::move(c));
}

void HostCallbacks::radioStateNotification(uint32_t state) {
  Call c;
  c.name = "radioStateNotification";
  c.value = state;
  c.args = state == tavo::RADIO_AVAILABLE     ? "RADIO_AVAILABLE"
           : state == tavo::RADIO_UNAVAILABLE ? "RADIO_UNAVAILABLE"
                                              : std::to_string(state);
  Record(std::move(c));
}

void HostCallbacks::saiNotification(std::list<uint32_t> servingFrequencySaiList,
                                    std::list<uint32_t> saiCountPerFrequencyList,
                                    std::list<uint32_t> allFrequencySaiList) {
  Call c;
  c.name = "saiNotification";
  // Only the all-frequency list is kept as numbers; the serving list and the counts appear in args
  // alone.
  c.numbers = Numbers(allFrequencySaiList);
  c.args = "serving=" + ListText(servingFrequencySaiList) +
           ", countPerFrequency=" + ListText(saiCountPerFrequencyList) +
           ", all=" + ListText(allFrequencySaiList);
  Record(std::move(c));
}

void HostCallbacks::enableResponse(tavo::embms_response_code_enum code,
                                   const std::string& interfaceName, uint32_t interfaceIndex) {
  Call c;
  c.name = "enableResponse";
  c.value = code;
  c.texts = {interfaceName};
  c.numbers = {interfaceIndex};
  c.args = "code=" + std::to_string(code) + ", interfaceName=\"" + interfaceName +
           "\", interfaceIndex=" + std::to_string(interfaceIndex);
  Record(std::move(c));
}

void HostCallbacks::disableResponse(tavo::embms_response_code_enum code) {
  Call c;
  c.name = "disableResponse";
  c.value = code;
  c.args = "code=" + std::to_string(code);
  Record(std::move(c));
}

void HostCallbacks::activateTmgiResponse(uint32_t status, unsigned long long tmgi) {
  Call c;
  c.name = "activateTmgiResponse";
  c.value = status;
  c.tmgi = tmgi;
  c.args = "status=" + std::to_string(status) + ", tmgi=" + TmgiText(tmgi);
  Record(std::move(c));
}

void HostCallbacks::deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) {
  Call c;
  c.name = "deactivateTmgiResponse";
  c.value = status;
  c.tmgi = tmgi;
  c.args = "status=" + std::to_string(status) + ", tmgi=" + TmgiText(tmgi);
  Record(std::move(c));
}

void HostCallbacks::activeLogPacketIDsResponse(std::list<int> activeLogPacketIdList) {
  Call c;
  c.name = "activeLogPacketIDsResponse";
  c.numbers = Numbers(activeLogPacketIdList);
  c.args = "ids=" + ListText(activeLogPacketIdList);
  Record(std::move(c));
}

void HostCallbacks::signalStrengthResponse(tavo::embms_response_code_enum code,
                                           std::list<int> entryIdList,
                                           std::list<float> firstValueList,
                                           std::list<float> secondValueList,
                                           std::list<int> tmgiCountList,
                                           std::list<unsigned long long> tmgiList) {
  Call c;
  c.name = "signalStrengthResponse";
  c.value = code;
  // Entry ids and TMGIs are kept as typed values. The two float lists and the TMGI counts can be
  // read only from args.
  c.numbers = Numbers(entryIdList);
  c.tmgis = Tmgis(tmgiList);
  c.args = "code=" + std::to_string(code) + ", entries=" + ListText(entryIdList) +
           ", first=" + ListText(firstValueList) + ", second=" + ListText(secondValueList) +
           ", tmgiCounts=" + ListText(tmgiCountList) + ", tmgis=" + TmgiListText(c.tmgis);
  Record(std::move(c));
}

void HostCallbacks::timeResponse(const tavo::embms_response_code_enum& code,
                                 const long long& timeMseconds, const bool& timeInfoValid,
                                 const bool& dayLightSaving, const int& leapSeconds,
                                 const long& localTimeOffset) {
  Call c;
  c.name = "timeResponse";
  c.value = code;
  // Fixed positions: 0 time, 1 time validity, 2 daylight saving, 3 leap seconds, 4 local offset.
  // The flags are stored as 1 or 0.
  c.numbers = {timeMseconds, timeInfoValid ? 1 : 0, dayLightSaving ? 1 : 0, leapSeconds,
               localTimeOffset};
  c.args = "code=" + std::to_string(code) + ", timeMseconds=" + std::to_string(timeMseconds) +
           ", timeInfoValid=" + (timeInfoValid ? "true" : "false") +
           ", dayLightSaving=" + (dayLightSaving ? "true" : "false") +
           ", leapSeconds=" + std::to_string(leapSeconds) +
           ", localTimeOffset=" + std::to_string(localTimeOffset);
  Record(std::move(c));
}

void HostCallbacks::contentDescriptionControlNotification(unsigned long long tmgi,
                                                          int32_t contentControl,
                                                          int32_t statusControl) {
  Call c;
  c.name = "contentDescriptionControlNotification";
  c.tmgi = tmgi;
  c.value = contentControl;
  // contentControl is in both value and numbers[0]; statusControl is only in numbers[1].
  c.numbers = {contentControl, statusControl};
  c.args = "tmgi=" + TmgiText(tmgi) + ", contentControl=" + std::to_string(contentControl) +
           ", statusControl=" + std::to_string(statusControl);
  Record(std::move(c));
}

void HostCallbacks::sibNotification(std::list<std::string> mccList,
                                    std::list<std::string> mncList) {
  Call c;
  c.name = "sibNotification";
  // The two lists are stored separately in the order received, and nothing here checks that their
  // lengths agree.
  c.texts.assign(mccList.begin(), mccList.end());
  c.texts2.assign(mncList.begin(), mncList.end());
  c.args = "mcc=" + StringListText(mccList) + ", mnc=" + StringListText(mncList);
  Record(std::move(c));
}

void HostCallbacks::interestedTmgiListRequest() {
  Call c;
  c.name = "interestedTmgiListRequest";
  Record(std::move(c));
}

void HostCallbacks::e911StateNotification(bool emergencyMode) {
  Call c;
  c.name = "e911StateNotification";
  c.value = emergencyMode ? 1 : 0;
  c.args = std::string("emergencyMode=") + (emergencyMode ? "true" : "false");
  Record(std::move(c));
}

void HostCallbacks::currentRatNotification(uint32_t rat) {
  Call c;
  c.name = "currentRatNotification";
  c.value = rat;
  c.args = rat == tavo::CURRENT_RAT_NR5G    ? "CURRENT_RAT_NR5G"
           : rat == tavo::CURRENT_RAT_OTHER ? "CURRENT_RAT_OTHER"
                                            : std::to_string(rat);
  Record(std::move(c));
}

void HostCallbacks::tuneawayInfoResponse(
    uint32_t txId, std::list<tavo::embms_tuneaway_data_info> tuneawayInfoList) {
  Call c;
  c.name = "tuneawayInfoResponse";
  c.value = txId;
  std::string entries = "[";
  // Each entry adds one element to both vectors, so tmgis[i] and numbers[i] belong together. A
  // value of 5 with TMGI 1 prints as {5, 0x000000000001}; the closing bracket is added with args
  // below.
  for (const auto& e : tuneawayInfoList) {
    c.tmgis.push_back(e.tmgi);
    c.numbers.push_back(e.value);
    if (entries.size() > 1) entries += ", ";
    entries += "{" + std::to_string(e.value) + ", " + TmgiText(e.tmgi) + "}";
  }
  c.args = "txId=" + std::to_string(txId) + ", entries=" + entries + "]";
  Record(std::move(c));
}

}  // namespace embms_host
