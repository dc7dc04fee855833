/*
 * Turns each callback operation into a HostCall and appends it to one list, which the queries and
 * waits then read. An operation builds its record with Named(), adds the arguments tests want to
 * compare apart from the text, and passes it to Record(), which stamps the thread, stores it under
 * mu_ and runs the hook after unlocking. Queries lock mu_ for a single pass, and the waits repeat
 * such queries through WaitUntil, so recording can go on between two checks. Positions in the list
 * serve as bookmarks: a test takes Count() before an action and passes it as the start index
 * afterwards.
 */
#include "tests/support/recording_callback.h"

#include <sstream>
#include <utility>

namespace embms_test {
namespace {

// Shared by all recorders and atomic, because they may be created and destroyed on different
// threads without a common lock.
std::atomic<int> g_live{0};

template <typename T>
std::string ListText(const std::list<T>& values) {
  // An empty list gives "[]". Strings are written without quotes, and floats in the stream's
  // default format, so 0.5 reads "0.5" and not the "0.500000" of std::to_string.
  std::ostringstream out;
  out << "[";
  bool first = true;
  for (const T& value : values) {
    out << (first ? "" : ",") << value;
    first = false;
  }
  out << "]";
  return out.str();
}

template <typename T>
std::vector<int64_t> Numbers(const std::list<T>& values) {
  // Widening to int64_t keeps both element types used here exact: negative ints stay negative and
  // a uint32_t of 4294967295 stays positive.
  return std::vector<int64_t>(values.begin(), values.end());
}

// Leaves the thread for Record() to fill in; tmgi stays 0 and the lists stay empty unless the
// operation sets them.
HostCall Named(const char* name, std::string args, int64_t value = 0) {
  HostCall call;
  call.name = name;
  call.args = std::move(args);
  call.value = value;
  return call;
}

}  // namespace

RecordingCallback::RecordingCallback(std::atomic<int>* destroyed) : destroyed_(destroyed) {
  g_live.fetch_add(1);
}

RecordingCallback::~RecordingCallback() {
  g_live.fetch_sub(1);
  // The counter belongs to the caller and must outlive the recorder. It is raised after the live
  // count has dropped, so a test that sees it change also finds this recorder gone from
  // LiveCount().
  if (destroyed_ != nullptr) destroyed_->fetch_add(1);
}

int RecordingCallback::LiveCount() { return g_live.load(); }

void RecordingCallback::SetHook(std::function<void(const std::string&)> hook) {
  // An empty function turns the hook off. A call that copied the previous hook before this lock
  // was taken may still run it after SetHook() returns.
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

std::vector<HostCall> RecordingCallback::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<HostCall> RecordingCallback::CallsFrom(size_t from) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Keeps the iterator below from passing the end: with 3 calls kept, index 3 or higher gives an
  // empty result.
  if (from >= calls_.size()) return {};
  return std::vector<HostCall>(calls_.begin() + static_cast<std::ptrdiff_t>(from), calls_.end());
}

std::vector<HostCall> RecordingCallback::Calls(const std::string& name, size_t from) const {
  std::vector<HostCall> out;
  ForEach(from, [&](const HostCall& call) {
    if (call.name == name) out.push_back(call);
  });
  return out;
}

std::vector<std::string> RecordingCallback::Texts(size_t from) const {
  std::vector<std::string> texts;
  ForEach(from, [&](const HostCall& call) { texts.push_back(call.text()); });
  return texts;
}

size_t RecordingCallback::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_.size();
}

size_t RecordingCallback::Count(const std::string& name, size_t from) const {
  size_t n = 0;
  ForEach(from, [&](const HostCall& call) { n += call.name == name ? 1 : 0; });
  return n;
}

size_t RecordingCallback::CountText(const std::string& text) const {
  size_t n = 0;
  ForEach(0, [&](const HostCall& call) { n += call.text() == text ? 1 : 0; });
  return n;
}

bool RecordingCallback::Find(const std::string& name, size_t from, HostCall* out,
                             const Match& match) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = from; i < calls_.size(); ++i) {
    // The match runs with mu_ held, so like a ForEach visitor it must not use the recorder. It is
    // asked only about calls whose name fits, and the output is left untouched when nothing is
    // found.
    if (calls_[i].name != name || (match && !match(calls_[i]))) continue;
    if (out != nullptr) *out = calls_[i];
    return true;
  }
  return false;
}

void RecordingCallback::ForEach(size_t from,
                                const std::function<void(const HostCall&)>& visit) const {
  // std::mutex is not recursive, so a visitor that called Count() or another locking member on
  // this recorder would block on its own thread.
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = from; i < calls_.size(); ++i) visit(calls_[i]);
}

void RecordingCallback::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Indices taken earlier no longer fit: a search from a saved index 5 skips the first five calls
  // recorded after the clear. The hook stays set.
  calls_.clear();
}

bool RecordingCallback::WaitFor(const std::string& name, size_t from, HostCall* out,
                                const Match& match) const {
  return WaitUntil([&] { return Find(name, from, out, match); });
}

bool RecordingCallback::WaitForCount(size_t count) const {
  // At least, not exactly: several calls can arrive between two checks, and an exact test could
  // miss the wanted number.
  return WaitUntil([&] { return Count() >= count; });
}

bool RecordingCallback::WaitForCount(const std::string& name, size_t count, size_t from,
                                     const Match& match) const {
  // Each check counts afresh from the start index, so the match may see the same call many times
  // and should not keep a tally of its own.
  return WaitUntil([&] {
    size_t n = 0;
    ForEach(from, [&](const HostCall& call) { n += call.name == name && (!match || match(call)); });
    return n >= count;
  });
}

bool RecordingCallback::WaitForText(const std::string& text, size_t count) const {
  return WaitUntil([&] { return CountText(text) >= count; });
}

void RecordingCallback::Record(HostCall call) {
  // Taken here because Record() runs on the thread that made the callback.
  call.thread = std::this_thread::get_id();
  // Built before the move below, which leaves the call's strings unspecified.
  const std::string text = call.text();
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
    // The hook is copied under the lock and run after its release. It may therefore use the
    // recorder itself, even SetHook(), and a hook that blocks does not stop other threads from
    // recording or reading. Since the call is already stored, a waiting test can see it before the
    // hook has finished.
    hook = hook_;
  }
  if (hook) hook(text);
}

void RecordingCallback::activeTmgiListNotification(
    std::list<unsigned long long> tmgiList) {  // NOLINT
  HostCall call = Named("activeTmgiListNotification", ListText(tmgiList));
  call.tmgis.assign(tmgiList.begin(), tmgiList.end());
  Record(std::move(call));
}

void RecordingCallback::availableTmgiListNotification(
    std::list<unsigned long long> tmgiList) {  // NOLINT
  HostCall call = Named("availableTmgiListNotification", ListText(tmgiList));
  call.tmgis.assign(tmgiList.begin(), tmgiList.end());
  Record(std::move(call));
}

void RecordingCallback::oosNotification(uint32_t reason,
                                        std::list<unsigned long long> tmgiList) {  // NOLINT
  // Reason 2 with TMGIs 10 and 11 gives the arguments "2,[10,11]", the value 2 and both TMGIs in
  // the list.
  HostCall call =
      Named("oosNotification", std::to_string(reason) + "," + ListText(tmgiList), reason);
  call.tmgis.assign(tmgiList.begin(), tmgiList.end());
  Record(std::move(call));
}

void RecordingCallback::broadcastCoverageNotification(uint32_t state) {
  Record(Named("broadcastCoverageNotification", std::to_string(state), state));
}

void RecordingCallback::serviceStatusNotification(tavo::embms_service_status_enum status) {
  Record(Named("serviceStatusNotification", std::to_string(status), status));
}

void RecordingCallback::cellGlobalIdNotification(std::string mcc, std::string mnc,
                                                 std::string cellId) {
  // The parts stay strings, so leading zeros survive: "001", "01" and "5" give "001,01,5".
  HostCall call = Named("cellGlobalIdNotification", mcc + "," + mnc + "," + cellId);
  call.texts = {mcc, mnc, cellId};
  Record(std::move(call));
}

void RecordingCallback::radioStateNotification(uint32_t state) {
  Record(Named("radioStateNotification", std::to_string(state), state));
}

void RecordingCallback::saiNotification(std::list<uint32_t> serving, std::list<uint32_t> counts,
                                        std::list<uint32_t> all) {
  HostCall call = Named("saiNotification",
                        ListText(serving) + "," + ListText(counts) + "," + ListText(all));
  // Just the serving list is kept as numbers; the counts and the full list can be checked through
  // the text alone.
  call.numbers = Numbers(serving);
  Record(std::move(call));
}

void RecordingCallback::enableResponse(tavo::embms_response_code_enum code,
                                       const std::string& interfaceName,
                                       uint32_t interfaceIndex) {
  HostCall call = Named("enableResponse",
                        std::to_string(code) + "," + interfaceName + "," +
                            std::to_string(interfaceIndex),
                        code);
  call.texts = {interfaceName};
  call.numbers = {interfaceIndex};
  Record(std::move(call));
}

void RecordingCallback::disableResponse(tavo::embms_response_code_enum code) {
  Record(Named("disableResponse", std::to_string(code), code));
}

void RecordingCallback::activateTmgiResponse(uint32_t status, unsigned long long tmgi) {  // NOLINT
  HostCall call = Named("activateTmgiResponse",
                        std::to_string(status) + "," + std::to_string(tmgi), status);
  call.tmgi = tmgi;
  Record(std::move(call));
}

void RecordingCallback::deactivateTmgiResponse(uint32_t status,
                                               unsigned long long tmgi) {  // NOLINT
  HostCall call = Named("deactivateTmgiResponse",
                        std::to_string(status) + "," + std::to_string(tmgi), status);
  call.tmgi = tmgi;
  Record(std::move(call));
}

void RecordingCallback::activeLogPacketIDsResponse(std::list<int> ids) {
  HostCall call = Named("activeLogPacketIDsResponse", ListText(ids));
  call.numbers = Numbers(ids);
  Record(std::move(call));
}

void RecordingCallback::signalStrengthResponse(tavo::embms_response_code_enum code,
                                               std::list<int> entryIds, std::list<float> first,
                                               std::list<float> second,
                                               std::list<int> tmgiCounts,
                                               std::list<unsigned long long> tmgis) {  // NOLINT
  HostCall call = Named("signalStrengthResponse",
                        std::to_string(code) + "," + ListText(entryIds) + "," + ListText(first) +
                            "," + ListText(second) + "," + ListText(tmgiCounts) + "," +
                            ListText(tmgis),
                        code);
  // Entry ids and TMGIs are kept apart; the two float lists and the TMGI counts appear in the text
  // alone.
  call.numbers = Numbers(entryIds);
  call.tmgis.assign(tmgis.begin(), tmgis.end());
  Record(std::move(call));
}

void RecordingCallback::timeResponse(const tavo::embms_response_code_enum& code,
                                     const long long& timeMseconds,  // NOLINT
                                     const bool& timeInfoValid, const bool& dayLightSaving,
                                     const int& leapSeconds,
                                     const long& localTimeOffset) {  // NOLINT
  std::ostringstream out;
  // Flags print as 1 or 0: code 0, time 1000, true, false, 18 and -3600 give
  // "0,1000,1,0,18,-3600".
  out << code << "," << timeMseconds << "," << timeInfoValid << "," << dayLightSaving << ","
      << leapSeconds << "," << localTimeOffset;
  HostCall call = Named("timeResponse", out.str(), code);
  call.numbers = {timeMseconds};
  Record(std::move(call));
}

void RecordingCallback::contentDescriptionControlNotification(unsigned long long tmgi,  // NOLINT
                                                              int32_t contentControl,
                                                              int32_t statusControl) {
  // The text starts with the TMGI, but the value is the content control: TMGI 7 with controls 1
  // and 2 gives "7,1,2", value 1 and numbers {1, 2}.
  HostCall call = Named("contentDescriptionControlNotification",
                        std::to_string(tmgi) + "," + std::to_string(contentControl) + "," +
                            std::to_string(statusControl),
                        contentControl);
  call.tmgi = tmgi;
  call.numbers = {contentControl, statusControl};
  Record(std::move(call));
}

void RecordingCallback::sibNotification(std::list<std::string> mccs,
                                        std::list<std::string> mncs) {
  HostCall call = Named("sibNotification", ListText(mccs) + "," + ListText(mncs));
  // Two separate lists keep the lengths as received, even if they differ.
  call.texts.assign(mccs.begin(), mccs.end());
  call.texts2.assign(mncs.begin(), mncs.end());
  Record(std::move(call));
}

void RecordingCallback::interestedTmgiListRequest() {
  // Empty arguments still leave the parentheses, so the text to wait for is
  // "interestedTmgiListRequest()".
  Record(Named("interestedTmgiListRequest", ""));
}

void RecordingCallback::e911StateNotification(bool emergencyMode) {
  Record(Named("e911StateNotification", emergencyMode ? "1" : "0", emergencyMode ? 1 : 0));
}

void RecordingCallback::currentRatNotification(uint32_t rat) {
  Record(Named("currentRatNotification", std::to_string(rat), rat));
}

void RecordingCallback::tuneawayInfoResponse(uint32_t txId,
                                             std::list<tavo::embms_tuneaway_data_info> entries) {
  std::ostringstream out;
  out << txId << ",[";
  // Made with empty arguments because the text is complete only after the loop; it must be set
  // before Record(), which builds the hook's text from it.
  HostCall call = Named("tuneawayInfoResponse", "", txId);
  bool first = true;
  for (const tavo::embms_tuneaway_data_info& entry : entries) {
    out << (first ? "" : ",") << entry.value << ":" << entry.tmgi;
    first = false;
    // Both lists grow together, so the same index in numbers and tmgis belongs to one entry. No
    // entries leave both empty and the text ends in "[]".
    call.numbers.push_back(entry.value);
    call.tmgis.push_back(entry.tmgi);
  }
  out << "]";
  call.args = out.str();
  Record(std::move(call));
}

}  // namespace embms_test
