// The host's callback object: records every call the library makes on it,
// with the thread it arrived on, the time since the recorder was made and,
// for an answer the host asked for, the latency since that request. A host
// program prints the calls as they come; tests wait on them.
//
// Threads: the library calls the callback operations on its "CALLBACK"
// thread and, for the four immediate answers, on the requesting host thread;
// every other member may be called from any thread. _mu guards _calls,
// _pending, _thread_labels and _printer; _changed is signalled on every
// new call. The printer runs with _mu held, so lines keep the order of the
// calls; it must not call back into the recorder.
#ifndef EXAMPLES_EMBMS_HOST_HOST_CALLBACKS_H_
#define EXAMPLES_EMBMS_HOST_HOST_CALLBACKS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embms/service/embms_service_interface.h"

namespace embms_host {

using Clock = std::chrono::steady_clock;

// One call of a callback operation.
struct Call {
  std::string name;            // the operation, e.g. "enableResponse"
  std::string args;            // its arguments, printable
  std::string thread;          // label of the thread it ran on
  std::thread::id thread_id;
  Clock::time_point at = Clock::now();  // when the library called
  int64_t value = 0;           // first scalar: code, status, state, reason, txId, rat, emergency
  uint64_t tmgi = 0;           // activate/deactivate responses, content description
  std::vector<uint64_t> tmgis; // TMGI list, signal TMGIs, tune-away TMGIs
  std::vector<int64_t> numbers;       // entry ids, SAIs, tune-away values, log packet ids
  std::vector<std::string> texts;     // interface name; MCC, MNC, cell id; MCC list
  std::vector<std::string> texts2;    // MNC list
  std::string request;         // the request it answers ("" when unsolicited)
  double latency_ms = -1;      // since that request; -1 when unsolicited
};

class HostCallbacks : public tavo::EmbmsServiceCallbackInterface {
 public:
  HostCallbacks();
  ~HostCallbacks() override;

  // Labels the calling thread in the records ("main", "host-3"); threads
  // without a label are the library's and are numbered "lib-1", "lib-2", ...
  // in the order they first call.
  void NameThisThread(const std::string& label);
  std::string ThreadLabel(std::thread::id id);

  // Before a request: the answer |callback| that it is owed, so that the
  // call's latency is measured from now (oldest request first per callback).
  void Requested(const std::string& request, const std::string& callback);
  // Drops requests still owed an answer (e.g. across a link loss).
  void ForgetPending();
  size_t PendingCount() const;

  // Drops the records kept so far (a long run's memory); indices go on
  // counting, and calls before the next index are no longer seen.
  void Forget();
  // Every recorded call kept, in arrival order; the index of the next one.
  std::vector<Call> Calls() const;
  std::vector<Call> Calls(const std::string& name, size_t from = 0) const;
  // The calls kept at index |from| or later.
  std::vector<Call> CallsFrom(size_t from) const;
  size_t Size() const;
  size_t Count(const std::string& name, size_t from = 0) const;
  // Waits until a call named |name| at index |from| or later satisfies
  // |match|; it is copied to |out| when given.
  bool WaitFor(const std::string& name, size_t from,
               const std::function<bool(const Call&)>& match, std::chrono::milliseconds timeout,
               Call* out = nullptr) const;
  bool WaitFor(const std::string& name, size_t from, std::chrono::milliseconds timeout,
               Call* out = nullptr) const;
  // Waits until |count| calls named |name| (that |match| accepts, when given)
  // are recorded at index |from| or later.
  bool WaitForCount(const std::string& name, size_t from, size_t count,
                    std::chrono::milliseconds timeout,
                    const std::function<bool(const Call&)>& match = nullptr) const;
  // Waits until no call (that |match| accepts, when given) has arrived for
  // |quiet|; false after |timeout|.
  bool WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout,
                 const std::function<bool(const Call&)>& match = nullptr) const;

  // Called with each new call, in order (see the header comment).
  void SetPrinter(std::function<void(const Call&)> printer);
  // Milliseconds since the recorder was made.
  double Since(Clock::time_point t) const;
  // Recorders alive in the process: 0 once the library (and the host) have
  // dropped the last reference.
  static int LiveCount();

  // tavo::EmbmsServiceCallbackInterface
  void activeTmgiListNotification(std::list<unsigned long long> tmgiList) override;
  void availableTmgiListNotification(std::list<unsigned long long> tmgiList) override;
  void oosNotification(uint32_t reason, std::list<unsigned long long> tmgiList) override;
  void broadcastCoverageNotification(uint32_t state) override;
  void serviceStatusNotification(tavo::embms_service_status_enum status) override;
  void cellGlobalIdNotification(std::string mcc, std::string mnc, std::string cellId) override;
  void radioStateNotification(uint32_t state) override;
  void saiNotification(std::list<uint32_t> servingFrequencySaiList,
                       std::list<uint32_t> saiCountPerFrequencyList,
                       std::list<uint32_t> allFrequencySaiList) override;
  void enableResponse(tavo::embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t interfaceIndex) override;
  void disableResponse(tavo::embms_response_code_enum code) override;
  void activateTmgiResponse(uint32_t status, unsigned long long tmgi) override;
  void deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) override;
  void activeLogPacketIDsResponse(std::list<int> activeLogPacketIdList) override;
  void signalStrengthResponse(tavo::embms_response_code_enum code, std::list<int> entryIdList,
                              std::list<float> firstValueList, std::list<float> secondValueList,
                              std::list<int> tmgiCountList,
                              std::list<unsigned long long> tmgiList) override;
  void timeResponse(const tavo::embms_response_code_enum& code, const long long& timeMseconds,
                    const bool& timeInfoValid, const bool& dayLightSaving,
                    const int& leapSeconds, const long& localTimeOffset) override;
  void contentDescriptionControlNotification(unsigned long long tmgi, int32_t contentControl,
                                             int32_t statusControl) override;
  void sibNotification(std::list<std::string> mccList, std::list<std::string> mncList) override;
  void interestedTmgiListRequest() override;
  void e911StateNotification(bool emergencyMode) override;
  void currentRatNotification(uint32_t rat) override;
  void tuneawayInfoResponse(uint32_t txId,
                            std::list<tavo::embms_tuneaway_data_info> tuneawayInfoList) override;

 private:
  void Record(Call call);
  std::string LabelLocked(std::thread::id id);

  const Clock::time_point _start;
  mutable std::mutex _mu;
  mutable std::condition_variable _changed;
  size_t End() const { return _base + _calls.size(); }  // _mu held
  const Call& At(size_t i) const { return _calls[i - _base]; }  // _mu held; i >= _base
  size_t _base = 0;          // index of _calls[0]; guarded by _mu
  std::vector<Call> _calls;
  struct Pending {
    std::string request;
    Clock::time_point at;
  };
  std::map<std::string, std::deque<Pending>> _pending;
  std::map<std::thread::id, std::string> _thread_labels;
  int _library_threads = 0;
  std::function<void(const Call&)> _printer;
};

// Printable forms used in the records and by the host program.
std::string TmgiText(uint64_t tmgi);
std::string TmgiListText(const std::vector<uint64_t>& tmgis);
const char* StatusName(int64_t status);

}  // namespace embms_host

#endif  // EXAMPLES_EMBMS_HOST_HOST_CALLBACKS_H_
