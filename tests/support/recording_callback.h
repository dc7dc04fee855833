// The host callback object of the tests: records every call the library
// makes on it, in arrival order, with the thread it ran on, its arguments as
// one text ("enableResponse(0,rmnet0,0)", lists as "[1,2]", list arguments
// separated by commas) and its scalar and list arguments apart, for checks
// that look at one of them. Tests wait on the records; a failing wait ends at
// the one deadline, kLongWait.
//
// Threads: the library calls the callback operations on "CALLBACK" and, for
// the immediate answers, on the requesting host thread; every other member
// may be called from any thread. mu_ guards calls_ and hook_; the hook runs
// outside it, on the calling thread, after the call is recorded.
#ifndef TESTS_SUPPORT_RECORDING_CALLBACK_H_
#define TESTS_SUPPORT_RECORDING_CALLBACK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embms/service/embms_service_interface.h"
#include "tests/support/wait_until.h"

namespace embms_test {

// One call of a callback operation.
struct HostCall {
  std::string name;  // the operation, e.g. "enableResponse"
  std::string args;  // its arguments as text
  std::thread::id thread;
  int64_t value = 0;              // first scalar: code, status, state, reason, txId, rat, mode
  uint64_t tmgi = 0;              // activate/deactivate responses, content description
  std::vector<uint64_t> tmgis;    // TMGI list; signal and tune-away TMGIs
  std::vector<int64_t> numbers;   // interface index; entry ids; SAIs; tune-away values;
                                  // log packet ids; the time in ms
  std::vector<std::string> texts;   // interface name; MCC, MNC, cell id; MCC list
  std::vector<std::string> texts2;  // MNC list

  // "name(args)".
  std::string text() const { return name + "(" + args + ")"; }
};

class RecordingCallback : public tavo::EmbmsServiceCallbackInterface {
 public:
  using Match = std::function<bool(const HostCall&)>;

  // |destroyed|, when given, is incremented by the destructor.
  explicit RecordingCallback(std::atomic<int>* destroyed = nullptr);
  ~RecordingCallback() override;
  RecordingCallback(const RecordingCallback&) = delete;
  RecordingCallback& operator=(const RecordingCallback&) = delete;

  // Recorders alive in the process.
  static int LiveCount();

  // Runs inside every call, after it was recorded, on the calling thread.
  void SetHook(std::function<void(const std::string& text)> hook);

  // The calls kept, oldest first; an index is a position in this list.
  std::vector<HostCall> Calls() const;
  // The calls at index |from| or later (named |name|).
  std::vector<HostCall> CallsFrom(size_t from) const;
  std::vector<HostCall> Calls(const std::string& name, size_t from = 0) const;
  // "name(args)" of every call (at index |from| or later).
  std::vector<std::string> Texts(size_t from = 0) const;
  // Number of calls kept, the index of the next one.
  size_t Count() const;
  size_t Size() const { return Count(); }
  // Calls named |name| at index |from| or later.
  size_t Count(const std::string& name, size_t from = 0) const;
  // Calls whose text is |text|.
  size_t CountText(const std::string& text) const;
  // The first call named |name| at index |from| or later that |match|
  // accepts (any, without |match|), copied to |out|; no waiting.
  bool Find(const std::string& name, size_t from, HostCall* out = nullptr,
            const Match& match = nullptr) const;
  // Runs |visit| on every call at index |from| or later, oldest first, with
  // the records locked: |visit| must not call back into the recorder.
  void ForEach(size_t from, const std::function<void(const HostCall&)>& visit) const;
  // Drops every record; indices start again at 0.
  void Clear();

  // Waits until Find(name, from, out, match) succeeds.
  bool WaitFor(const std::string& name, size_t from, HostCall* out = nullptr,
               const Match& match = nullptr) const;
  bool WaitFor(const std::string& name, size_t from, const Match& match,
               HostCall* out = nullptr) const {
    return WaitFor(name, from, out, match);
  }
  // Waits until |count| calls are kept.
  bool WaitForCount(size_t count) const;
  // Waits until |count| calls named |name| (that |match| accepts) are kept at
  // index |from| or later.
  bool WaitForCount(const std::string& name, size_t count, size_t from = 0,
                    const Match& match = nullptr) const;
  // Waits until |count| calls have the text |text|.
  bool WaitForText(const std::string& text, size_t count = 1) const;

  // tavo::EmbmsServiceCallbackInterface
  void activeTmgiListNotification(std::list<unsigned long long> tmgiList) override;     // NOLINT
  void availableTmgiListNotification(std::list<unsigned long long> tmgiList) override;  // NOLINT
  void oosNotification(uint32_t reason, std::list<unsigned long long> tmgiList) override;  // NOLINT
  void broadcastCoverageNotification(uint32_t state) override;
  void serviceStatusNotification(tavo::embms_service_status_enum status) override;
  void cellGlobalIdNotification(std::string mcc, std::string mnc, std::string cellId) override;
  void radioStateNotification(uint32_t state) override;
  void saiNotification(std::list<uint32_t> serving, std::list<uint32_t> counts,
                       std::list<uint32_t> all) override;
  void enableResponse(tavo::embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t interfaceIndex) override;
  void disableResponse(tavo::embms_response_code_enum code) override;
  void activateTmgiResponse(uint32_t status, unsigned long long tmgi) override;    // NOLINT
  void deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) override;  // NOLINT
  void activeLogPacketIDsResponse(std::list<int> ids) override;
  void signalStrengthResponse(tavo::embms_response_code_enum code, std::list<int> entryIds,
                              std::list<float> first, std::list<float> second,
                              std::list<int> tmgiCounts,
                              std::list<unsigned long long> tmgis) override;  // NOLINT
  void timeResponse(const tavo::embms_response_code_enum& code,
                    const long long& timeMseconds,  // NOLINT
                    const bool& timeInfoValid, const bool& dayLightSaving, const int& leapSeconds,
                    const long& localTimeOffset) override;  // NOLINT
  void contentDescriptionControlNotification(unsigned long long tmgi,  // NOLINT
                                             int32_t contentControl,
                                             int32_t statusControl) override;
  void sibNotification(std::list<std::string> mccs, std::list<std::string> mncs) override;
  void interestedTmgiListRequest() override;
  void e911StateNotification(bool emergencyMode) override;
  void currentRatNotification(uint32_t rat) override;
  void tuneawayInfoResponse(uint32_t txId,
                            std::list<tavo::embms_tuneaway_data_info> entries) override;

 private:
  void Record(HostCall call);

  std::atomic<int>* const destroyed_;
  mutable std::mutex mu_;
  std::vector<HostCall> calls_;                       // guarded by mu_
  std::function<void(const std::string&)> hook_;      // guarded by mu_
};

}  // namespace embms_test

#endif  // TESTS_SUPPORT_RECORDING_CALLBACK_H_
