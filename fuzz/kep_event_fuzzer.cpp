// libFuzzer target: arbitrary data-call library events through the event path
// into answer records. The first four bytes are the event number, the rest
// the event information (zero-padded or cut to its 9640 bytes and copied into
// a heap block of exactly that size, so any read past it is reported); the
// same bytes also go through the TMGI list query path as a 1052-byte result.
// Each record is checked against the counts in the buffer: every list holds
// what its count says, clamped to the size of the array that carries it.
//
// One instance of the data-call service runs against the library simulator;
// its records go to a sink through a loop that runs each post at once, on the
// fuzzing thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "embms/datacall/embms_kep_service.h"
#include "embms/service/embms_callback_records.h"
#include "kep.h"
#include "os/ruvos_lib.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"

namespace {

using brin::base::shared_ptr;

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

uint32_t Clamp(uint32_t count, uint32_t max) { return count > max ? max : count; }

// Checks each record against the bytes it came from (|bytes_|: the event
// information or the query result; |list_block_|: where its TMGI list block
// starts).
class CheckingSink : public tavo::KepRecordSink {
 public:
  void Arm(const uint8_t* bytes, size_t list_block) {
    bytes_ = bytes;
    list_block_ = list_block;
  }

  void take(const shared_ptr<tavo::EnableResponse>& r) override {
    if (r->code == tavo::EMBMS_RESPONSE_SUCCESS) __builtin_trap();  // no handle is ever held
  }
  void take(const shared_ptr<tavo::ActivateTmgiResponse>&) override {
    __builtin_trap();  // no transaction is ever pending
  }
  void take(const shared_ptr<tavo::DeactivateTmgiResponse>&) override { __builtin_trap(); }
  void take(const shared_ptr<tavo::ActDeactTmgiResponse>& r) override {
    if (r->deactStatus != 0) __builtin_trap();
  }
  void take(const shared_ptr<tavo::ActiveTmgiListNotification>& r) override {
    CheckList(r->tmgiList.size());
  }
  void take(const shared_ptr<tavo::AvailableTmgiListNotification>& r) override {
    CheckList(r->tmgiList.size());
  }
  void take(const shared_ptr<tavo::OosNotification>& r) override {
    if (r->reason > 2) __builtin_trap();
    CheckList(r->tmgiList.size());
  }
  void take(const shared_ptr<tavo::SaiNotification>& r) override {
    const bool plain = bytes_[24] == 1 && bytes_[4788] == 0;
    const uint32_t freqs = Clamp((plain ? U32(bytes_, 28) : U32(bytes_, 4792)) & 0xFFFFu, 18);
    if (r->saiCountList.size() != freqs) __builtin_trap();
    uint64_t total = 0;
    for (uint32_t count : r->saiCountList) {
      if (count > 64) __builtin_trap();
      total += count;
    }
    if (r->saiList.size() != total || r->servingSaiList.size() > total) __builtin_trap();
  }
  void take(const shared_ptr<tavo::WdsContentDescControlInd>&) override {}
  void take(const shared_ptr<tavo::WdsEmbmsSvcInterestInd>&) override {}
  void take(const shared_ptr<tavo::TuneawayInfoResp>& r) override {
    if (r->tuneawayInfoList.size() != Clamp(U32(bytes_, 32), 15)) __builtin_trap();
    if (r->txId != U32(bytes_, 24)) __builtin_trap();
  }

 private:
  void CheckList(size_t size) {
    if (size != Clamp(U32(bytes_, list_block_ + 8), 128)) __builtin_trap();
  }

  const uint8_t* bytes_ = nullptr;
  size_t list_block_ = 0;
};

struct Harness {
  Harness() : loop(new InlineLoop()) {
    ruvos_lib_init();
    service = tavo::KepService::getKepInstance(false);
    service->bindRecordSinkForTesting(&sink, loop);
  }
  CheckingSink sink;
  shared_ptr<brin::base::io_service> loop;
  shared_ptr<tavo::KepService> service;
};

Harness& GetHarness() {
  static Harness* const harness = new Harness();
  return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = GetHarness();
  uint32_t event = 0;
  if (size >= sizeof(event)) {
    std::memcpy(&event, data, sizeof(event));
    data += sizeof(event);
    size -= sizeof(event);
  }
  // Small event numbers are the interesting ones; keep some of the rest.
  if ((event & 0x80000000u) == 0) event %= 24;

  shared_ptr<tavo::KepEventCbData> record(new tavo::KepEventCbData());
  record->event = event;
  if (size > 0) {
    record->info.reset(new evt_info_s());
    std::memcpy(record->info->bytes, data, size < KEP_EVT_INFO_SIZE ? size : KEP_EVT_INFO_SIZE);
  }
  h.sink.Arm(record->infoBytes(), 24);
  h.service->processKepNetEvent(record);
  if (record->info) __builtin_trap();  // the copy is freed by the processing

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
  return 0;
}
