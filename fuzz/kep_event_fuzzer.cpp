// libFuzzer target: arbitrary data-call library events through the event path
// into answer records. The first four bytes are the event number, the rest
// the event information (zero-padded or cut to its 9640 bytes and copied into
// a heap block of exactly that size, so any read past it is reported); the
// same bytes also go through the TMGI list query path as a 1052-byte result.
// Each record is checked against the counts in the buffer: every list holds
// what its count says, clamped to the size of the array that carries it.
//
// The service holds a data service handle, and every input starts with two
// pending TMGI transactions, an activation and a deactivation, so that
// transaction matching is fuzzed too. For events 10 and 11 the byte at
// information offset 37 (unused by both) steers the event at them: bits 0-1
// put the activation's (0) or the deactivation's (1) identifier into the
// event, bits 2-3 their TMGI (0 or 1); other values keep the input's bytes.
// The answers must be exactly what the pending transactions call for, and a
// closing probe per transaction, a matching answer event, shows which of them
// the service still holds: a matched or refused transaction is gone, the
// others are answered by the probe. So every input ends with none pending.
//
// One instance of the data-call service runs against the library simulator,
// which is told to raise no events of its own; its records go to a sink
// through a loop that runs each post at once, on the fuzzing thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/activate_tmgi.h"
#include "embms/messages/deactivate_tmgi.h"
#include "embms/service/embms_callback_records.h"
#include "kep.h"
#include "kep_sim.h"
#include "os/ruvos_lib.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"

namespace {

using brin::base::shared_ptr;

constexpr uint64_t kActivationTmgi = 0x0000A1A2A3A4A5A6ull;
constexpr uint64_t kDeactivationTmgi = 0x0000D1D2D3D4D5D6ull;
constexpr size_t kStatusOffset = 24;
constexpr size_t kTmgiOffset = 28;
constexpr size_t kValidOffset = 36;
constexpr size_t kSteerOffset = 37;
constexpr size_t kIdOffset = 38;
constexpr char kDeviceName[] = "embms0";  // the simulator's default

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Runs every posted runnable at once on the posting thread.
class InlineLoop : public brin::base::io_service {
 public:
  void post(shared_ptr<brin::base::runnable>& r) override {
    if (r) r->execute();
  }
  void start() override {}
  void stop() override {}
  bool stop_completed() override { return true; }
};

uint32_t U32(const uint8_t* b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b + off, sizeof(v));
  return v;
}

int16_t I16(const uint8_t* b, size_t off) {
  int16_t v;
  std::memcpy(&v, b + off, sizeof(v));
  return v;
}

uint64_t Tmgi(const uint8_t* b, size_t off) {
  uint64_t tmgi = 0;
  for (size_t i = 0; i < KEP_TMGI_SIZE; ++i) tmgi = (tmgi << 8) | b[off + i];
  return tmgi;
}

void PutTmgi(uint8_t* b, size_t off, uint64_t tmgi) {
  for (size_t i = 0; i < KEP_TMGI_SIZE; ++i) {
    b[off + i] = static_cast<uint8_t>(tmgi >> (8 * (KEP_TMGI_SIZE - 1 - i)));
  }
}

uint32_t Clamp(uint32_t count, uint32_t max) { return count > max ? max : count; }

// The host's activation status for the library's.
uint32_t ActivationStatus(uint32_t status) {
  switch (status) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 100;
    case 3: return 101;
    case 0x10002: return 3;
    case 0x10003: return 6;
    case 0x10004: return 1;
    case 0x10005: return 3;
    case 0x10006: return 4;
    case 0x10007: return 5;
    case 0x10008: return 6;
    case 0x10009: return 7;
    case 0x1000A: return 8;
    case 0x10108: return 9;
    default: return 1;
  }
}

// Keeps the TMGI answers and enable answers of one input; checks the other
// records against the bytes they came from (|bytes_|: the event information
// or the query result; |list_block_|: where its TMGI list block starts).
class CheckingSink : public tavo::KepRecordSink {
 public:
  void Arm(const uint8_t* bytes, size_t list_block) {
    bytes_ = bytes;
    list_block_ = list_block;
  }
  void Clear() {
    enables.clear();
    activations.clear();
    deactivations.clear();
    act_deacts.clear();
  }

  void take(const shared_ptr<tavo::EnableResponse>& r) override { enables.push_back(*r); }
  void take(const shared_ptr<tavo::ActivateTmgiResponse>& r) override {
    activations.push_back(*r);
  }
  void take(const shared_ptr<tavo::DeactivateTmgiResponse>& r) override {
    deactivations.push_back(*r);
  }
  void take(const shared_ptr<tavo::ActDeactTmgiResponse>& r) override {
    act_deacts.push_back(*r);
  }
  void take(const shared_ptr<tavo::ActiveTmgiListNotification>& r) override {
    CheckList(r->tmgiList.size());
  }
  void take(const shared_ptr<tavo::AvailableTmgiListNotification>& r) override {
    CheckList(r->tmgiList.size());
  }
  void take(const shared_ptr<tavo::OosNotification>& r) override {
    Check(r->reason <= 2);
    CheckList(r->tmgiList.size());
  }
  void take(const shared_ptr<tavo::SaiNotification>& r) override {
    const bool plain = bytes_[24] == 1 && bytes_[4788] == 0;
    const uint32_t freqs = Clamp((plain ? U32(bytes_, 28) : U32(bytes_, 4792)) & 0xFFFFu, 18);
    Check(r->saiCountList.size() == freqs);
    uint64_t total = 0;
    for (uint32_t count : r->saiCountList) {
      Check(count <= 64);
      total += count;
    }
    Check(r->saiList.size() == total && r->servingSaiList.size() <= total);
  }
  void take(const shared_ptr<tavo::WdsContentDescControlInd>&) override {}
  void take(const shared_ptr<tavo::WdsEmbmsSvcInterestInd>&) override {}
  void take(const shared_ptr<tavo::TuneawayInfoResp>& r) override {
    Check(r->tuneawayInfoList.size() == Clamp(U32(bytes_, 32), 15));
    Check(r->txId == U32(bytes_, 24));
  }

  std::vector<tavo::EnableResponse> enables;
  std::vector<tavo::ActivateTmgiResponse> activations;
  std::vector<tavo::DeactivateTmgiResponse> deactivations;
  std::vector<tavo::ActDeactTmgiResponse> act_deacts;

 private:
  void CheckList(size_t size) { Check(size == Clamp(U32(bytes_, list_block_ + 8), 128)); }

  const uint8_t* bytes_ = nullptr;
  size_t list_block_ = 0;
};

struct Harness {
  Harness() : loop(new InlineLoop()) {
    ruvos_lib_init();
    // The start completes before the constructor returns, and TMGI requests
    // are taken without an answering event: nothing runs on the simulator's
    // thread while an input is processed.
    sim::kep::SetCompletion(sim::kep::Completion::kBeforeReturn);
    sim::kep::TmgiAnswer silent;
    silent.send_event = false;
    sim::kep::SetActivateAnswer(sim::kep::kAnyTmgi, silent);
    sim::kep::SetDeactivateAnswer(sim::kep::kAnyTmgi, silent);
    service = tavo::KepService::getKepInstance(false);
    service->bindRecordSinkForTesting(&sink, loop);
    Check(tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED);
    Check(service->kepNetGetSvcHandle());
  }

  // Records one transaction through the service and returns its identifier.
  int Activate() {
    service->kepEmbmsTmgiActivate(shared_ptr<tavo::ActivateTmgi>(new tavo::ActivateTmgi(
        kActivationTmgi, 0, std::list<uint32_t>(), std::list<uint32_t>(),
        std::list<tavo::EmbmsServiceIpPort>())));
    const std::vector<sim::kep::JournalEntry> calls = sim::kep::Calls(sim::kep::Call::kActivate);
    Check(calls.size() == 1 && calls[0].result == KEP_SUCCESS);
    return calls[0].tranx_id;
  }
  int Deactivate() {
    service->kepEmbmsTmgiDeactivate(
        shared_ptr<tavo::DeactivateTmgi>(new tavo::DeactivateTmgi(kDeactivationTmgi)));
    const std::vector<sim::kep::JournalEntry> calls =
        sim::kep::Calls(sim::kep::Call::kDeactivate);
    Check(calls.size() == 1 && calls[0].result == KEP_SUCCESS);
    return calls[0].tranx_id;
  }

  // Processes event |event| with |info| (null: no information).
  void Process(uint32_t event, const uint8_t* info) {
    shared_ptr<tavo::KepEventCbData> record(new tavo::KepEventCbData());
    record->event = event;
    if (info != nullptr) {
      record->info.reset(new evt_info_s());
      std::memcpy(record->info->bytes, info, KEP_EVT_INFO_SIZE);
    }
    sink.Arm(record->infoBytes(), 24);
    service->processKepNetEvent(record);
    Check(!record->info);  // the copy is freed by the processing
  }

  CheckingSink sink;
  shared_ptr<brin::base::io_service> loop;
  shared_ptr<tavo::KepService> service;
};

Harness& GetHarness() {
  static Harness* const harness = new Harness();
  return *harness;
}

// One pending transaction as the input's expectations see it.
struct Pending {
  int id;
  uint64_t tmgi;
  bool activation;
  bool held;
};

// The answer a TMGI event must get from the pending transactions, which it
// updates: the records of |sink| are compared with it.
void CheckTmgiAnswer(uint32_t event, const uint8_t* info, Pending (&pending)[2],
                     const CheckingSink& sink) {
  const uint32_t status = U32(info, kStatusOffset);
  const uint64_t tmgi = Tmgi(info, kTmgiOffset);
  const uint8_t valid = info[kValidOffset];
  const int id = I16(info, kIdOffset);
  Pending* target = nullptr;
  for (Pending& p : pending) {
    if (p.held && p.id == id) target = &p;
  }
  size_t activations = 0;
  size_t deactivations = 0;
  if (event == KEP_NET_TMGI_ACTIVATED && valid == 1 && target != nullptr) {
    // Answered when it is the activation of that TMGI; dropped either way.
    if (target->activation && target->tmgi == tmgi) activations = 1;
    target->held = false;
  } else if (event == KEP_NET_TMGI_DEACTIVATED && valid != 0 && target != nullptr &&
             target->tmgi == tmgi) {
    // A deactivation answers either kind; another TMGI leaves it pending.
    (target->activation ? activations : deactivations) = 1;
    target->held = false;
  }
  Check(sink.activations.size() == activations && sink.deactivations.size() == deactivations);
  if (activations == 1) {
    Check(sink.activations[0].tmgi == tmgi);
    Check(sink.activations[0].status == ActivationStatus(status));
  }
  if (deactivations == 1) {
    Check(sink.deactivations[0].tmgi == tmgi && sink.deactivations[0].status == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = GetHarness();
  sim::kep::ClearJournal();
  Pending pending[2] = {{h.Activate(), kActivationTmgi, true, true},
                        {h.Deactivate(), kDeactivationTmgi, false, true}};

  uint32_t event = 0;
  if (size >= sizeof(event)) {
    std::memcpy(&event, data, sizeof(event));
    data += sizeof(event);
    size -= sizeof(event);
  }
  // Small event numbers are the interesting ones; keep some of the rest.
  if ((event & 0x80000000u) == 0) event %= 24;

  std::unique_ptr<uint8_t[]> info(new uint8_t[KEP_EVT_INFO_SIZE]());
  std::memcpy(info.get(), data, size < KEP_EVT_INFO_SIZE ? size : KEP_EVT_INFO_SIZE);
  const bool tmgi_event = event == KEP_NET_TMGI_ACTIVATED || event == KEP_NET_TMGI_DEACTIVATED;
  if (tmgi_event) {
    const uint8_t steer = info[kSteerOffset];
    if ((steer & 3u) < 2) {
      const int16_t id = static_cast<int16_t>(pending[steer & 1u].id);
      std::memcpy(info.get() + kIdOffset, &id, sizeof(id));
    }
    if (((steer >> 2) & 3u) < 2) PutTmgi(info.get(), kTmgiOffset, pending[(steer >> 2) & 1u].tmgi);
  }

  const bool with_info = size > 0;
  h.sink.Clear();
  h.Process(event, with_info ? info.get() : nullptr);

  // Enable answers come from the call events only, with the held handle's
  // interface name on success.
  if (event == KEP_EVT_NET_CONNECTED) {
    Check(h.sink.enables.size() == 1);
    Check(h.sink.enables[0].code == tavo::EMBMS_RESPONSE_SUCCESS &&
          h.sink.enables[0].interfaceName == kDeviceName);
  } else if (event == KEP_EVT_NET_NO_NET) {
    Check(h.sink.enables.size() == 1 && h.sink.enables[0].code == tavo::EMBMS_RESPONSE_FAILURE &&
          h.sink.enables[0].interfaceName.empty());
  } else {
    Check(h.sink.enables.empty());
  }
  if (tmgi_event && with_info) {
    CheckTmgiAnswer(event, info.get(), pending, h.sink);
  } else {
    Check(h.sink.activations.empty() && h.sink.deactivations.empty());
  }
  if (event == KEP_NET_TMGI_ACTIVATED_DEACTIVATED && with_info) {
    Check(h.sink.act_deacts.size() == 1);
    const tavo::ActDeactTmgiResponse& r = h.sink.act_deacts[0];
    Check(r.actStatus == ActivationStatus(U32(info.get(), 24)) && r.deactStatus == 0);
    Check(r.actTmgi == Tmgi(info.get(), 28) && r.deactTmgi == Tmgi(info.get(), 40));
  } else {
    Check(h.sink.act_deacts.empty());
  }

  // The closing probes: each transaction still pending is answered once;
  // one that is gone is not answered again.
  for (const Pending& p : pending) {
    std::unique_ptr<uint8_t[]> probe(new uint8_t[KEP_EVT_INFO_SIZE]());
    PutTmgi(probe.get(), kTmgiOffset, p.tmgi);
    probe[kValidOffset] = 1;
    const int16_t id = static_cast<int16_t>(p.id);
    std::memcpy(probe.get() + kIdOffset, &id, sizeof(id));
    h.sink.Clear();
    h.Process(p.activation ? KEP_NET_TMGI_ACTIVATED : KEP_NET_TMGI_DEACTIVATED, probe.get());
    const size_t answers = h.sink.activations.size() + h.sink.deactivations.size();
    Check(answers == (p.held ? 1u : 0u));
    if (p.held) {
      Check(p.activation ? h.sink.activations.size() == 1 && h.sink.activations[0].tmgi == p.tmgi
                         : h.sink.deactivations.size() == 1 &&
                               h.sink.deactivations[0].tmgi == p.tmgi);
    }
  }

  // The same bytes as a list query result, in a block of exactly its size.
  std::unique_ptr<uint8_t[]> result(new uint8_t[sizeof(kep_embms_tmgi_list_query_result_t)]());
  std::memcpy(result.get(), data,
              size < sizeof(kep_embms_tmgi_list_query_result_t)
                  ? size
                  : sizeof(kep_embms_tmgi_list_query_result_t));
  h.sink.Arm(result.get(), 8);
  h.service->kepHandleTmgiListChanged(result.get(), sizeof(kep_embms_tmgi_list_query_result_t),
                                      true);
  // A short block is refused, never read past.
  h.service->kepHandleTmgiListChanged(result.get(), 100, false);
  Check(sim::kep::Misuses().empty());
  return 0;
}
