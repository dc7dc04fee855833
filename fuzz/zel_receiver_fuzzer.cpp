// libFuzzer target: arbitrary bytes as a frame handed to the response
// receiver, as the transport posts it. The receiver parses and dispatches it
// and its decoders post their typed records to a capturing "CALLBACK" loop;
// every posted record is then checked for its invariants (list lengths equal
// to their counts, strings within their bounds, enumerations in range) and
// dropped without running the generator, so one input never depends on the
// state an earlier input left. The frame is a heap block of exactly the
// input's size, so any read past it is reported.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "embms/messages/zel_message_header.h"
#include "embms/modem/zel_message_receiver.h"
#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_callback_records.h"
#include "embms/service/embms_service.h"
#include "runtime/base/io_service.h"
#include "runtime/base/service_event.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "zel_idl_sim.h"

namespace {

using brin::base::shared_ptr;

#define FUZZ_CHECK(condition)           \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

// The runnable tavo::post makes for a record of type R.
template <typename R>
using EventHandle =
    shared_ptr<tavo::service_event<tavo::EmbmsCallbackGenerator, shared_ptr<R> const>>;
template <typename R>
using Wrapper = brin::base::handler_wrapper<EventHandle<R>>;

// The wrapper keeps its event private. An explicit instantiation may name a
// private member, so this one stores a pointer to that member for reading.
template <typename R>
struct EventMember {
  static EventHandle<R> Wrapper<R>::*pointer;
};
template <typename R>
EventHandle<R> Wrapper<R>::*EventMember<R>::pointer = nullptr;
template <typename R, EventHandle<R> Wrapper<R>::*Member>
struct ExposeEvent {
  ExposeEvent() { EventMember<R>::pointer = Member; }
  static ExposeEvent instance;
};
template <typename R, EventHandle<R> Wrapper<R>::*Member>
ExposeEvent<R, Member> ExposeEvent<R, Member>::instance;

#define EXPOSE_EVENT(R) template struct ExposeEvent<tavo::R, &Wrapper<tavo::R>::_event>

EXPOSE_EVENT(IndicationRegisterResponse);
EXPOSE_EVENT(NasBindSubResp);
EXPOSE_EVENT(CurrentDdsInd);
EXPOSE_EVENT(NasConfigEmbmsResponse);
EXPOSE_EVENT(NasEmbmsStatusIndication);
EXPOSE_EVENT(CurrentRAT);
EXPOSE_EVENT(BroadcastCoverageNotification);
EXPOSE_EVENT(CellGlobalIdNotification);
EXPOSE_EVENT(E911StateResp);
EXPOSE_EVENT(SignalStrengthResponse);
EXPOSE_EVENT(TimeResponse);
EXPOSE_EVENT(NasServCellSibResp);
EXPOSE_EVENT(NasServCellSibInd);

// The "CALLBACK" loop of the harness: keeps what is posted, runs nothing.
class CapturingLoop : public brin::base::io_service {
 public:
  void post(shared_ptr<brin::base::runnable>& r) override { posted.push_back(r); }
  void start() override {}
  void stop() override {}
  bool stop_completed() override { return true; }

  std::vector<shared_ptr<brin::base::runnable>> posted;
};

bool IsCode(tavo::embms_response_code_enum code) {
  return code == tavo::EMBMS_RESPONSE_SUCCESS || code == tavo::EMBMS_RESPONSE_FAILURE;
}

bool Digits(const std::string& text, size_t most) {
  if (text.size() > most) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The record carried by |work| when it is a post of an R, else null.
template <typename R>
const R* RecordOf(brin::base::runnable* work) {
  auto* wrapper = dynamic_cast<Wrapper<R>*>(work);
  if (wrapper == nullptr) return nullptr;
  const EventHandle<R>& event = wrapper->*EventMember<R>::pointer;
  FUZZ_CHECK(event);
  FUZZ_CHECK(event->arg());  // a record is never null
  return event->arg().get();
}

// Checks one posted record; returns the kind of record for the order check.
int CheckRecord(brin::base::runnable* work) {
  if (const auto* r = RecordOf<tavo::IndicationRegisterResponse>(work)) {
    FUZZ_CHECK(IsCode(r->code));
    return 1;
  }
  if (const auto* r = RecordOf<tavo::NasBindSubResp>(work)) {
    FUZZ_CHECK(IsCode(r->code));
    return 1;
  }
  if (const auto* r = RecordOf<tavo::CurrentDdsInd>(work)) {
    FUZZ_CHECK(r->subscription <= tavo::EMBMS_SUBS_NONE);
    FUZZ_CHECK(r->ddsSwitchType <= tavo::EMBMS_DDS_SWITCH_UNKNOWN);
    FUZZ_CHECK(IsCode(r->code));
    if (r->code != tavo::EMBMS_RESPONSE_SUCCESS) {
      FUZZ_CHECK(r->subscription == tavo::EMBMS_SUBS_NOT_REPORTED);
    }
    return 1;
  }
  if (const auto* r = RecordOf<tavo::NasConfigEmbmsResponse>(work)) {
    FUZZ_CHECK(IsCode(r->code));
    return 1;
  }
  if (RecordOf<tavo::NasEmbmsStatusIndication>(work) != nullptr) return 1;
  if (const auto* r = RecordOf<tavo::CurrentRAT>(work)) {
    FUZZ_CHECK(r->currentRat <= tavo::CURRENT_RAT_NR5G);
    return 10;
  }
  if (const auto* r = RecordOf<tavo::BroadcastCoverageNotification>(work)) {
    FUZZ_CHECK(r->coverageState <= tavo::BROADCAST_COVERAGE_OUT);
    return 11;
  }
  if (const auto* r = RecordOf<tavo::CellGlobalIdNotification>(work)) {
    FUZZ_CHECK(r->mcc.size() <= 3 && r->mnc.size() <= 3);
    FUZZ_CHECK(r->mcc.find('\xFF') == std::string::npos);
    FUZZ_CHECK(r->mnc.find('\xFF') == std::string::npos);
    FUZZ_CHECK(Digits(r->cellId, 10));
    return 12;
  }
  if (RecordOf<tavo::E911StateResp>(work) != nullptr) return 1;
  if (const auto* r = RecordOf<tavo::SignalStrengthResponse>(work)) {
    FUZZ_CHECK(IsCode(r->code));
    const size_t entries = r->entryIdList.size();
    FUZZ_CHECK(entries <= 8);
    FUZZ_CHECK(r->firstSignalValueList.size() == entries);
    FUZZ_CHECK(r->secondSignalValueList.size() == entries);
    FUZZ_CHECK(r->tmgiCountList.size() == entries);
    int64_t total = 0;
    for (int32_t count : r->tmgiCountList) {
      FUZZ_CHECK(count >= 0 && count <= 32);
      total += count;
    }
    FUZZ_CHECK(static_cast<size_t>(total) == r->tmgiList.size());
    for (int32_t id : r->entryIdList) FUZZ_CHECK(id >= 0 && id <= 255);
    for (uint64_t tmgi : r->tmgiList) FUZZ_CHECK(tmgi < (1ull << 48));
    if (r->code != tavo::EMBMS_RESPONSE_SUCCESS) FUZZ_CHECK(entries == 0 && r->tmgiList.empty());
    return 1;
  }
  if (const auto* r = RecordOf<tavo::TimeResponse>(work)) {
    FUZZ_CHECK(IsCode(r->code));
    FUZZ_CHECK(r->leapSeconds >= -128 && r->leapSeconds <= 127);
    FUZZ_CHECK(r->localTimeOffset >= -128 && r->localTimeOffset <= 127);
    if (r->code != tavo::EMBMS_RESPONSE_SUCCESS) {
      FUZZ_CHECK(r->timeMseconds == 0 && !r->timeInfoValid && !r->dayLightSaving &&
                 r->leapSeconds == 0 && r->localTimeOffset == 0);
    }
    return 1;
  }
  if (const auto* r = RecordOf<tavo::NasServCellSibResp>(work)) {
    FUZZ_CHECK(r->code == tavo::EMBMS_RESPONSE_SUCCESS);
    return 1;
  }
  if (const auto* r = RecordOf<tavo::NasServCellSibInd>(work)) {
    FUZZ_CHECK(r->sibPktLen <= 4096);
    FUZZ_CHECK(r->sibPkt.size() == r->sibPktLen);
    return 1;
  }
  __builtin_trap();  // a post of a kind the receiver never makes
}

struct Harness {
  Harness()
      : service(tavo::EmbmsServiceConfigInfo{5, "rmnet_data0"}, tavo::ZelIpConfigInfo{}),
        capture(new CapturingLoop()),
        loop(static_cast<brin::base::io_service*>(capture)),
        generator(new tavo::EmbmsCallbackGenerator(
            shared_ptr<tavo::EmbmsServiceCallbackInterface>(), &service, "rmnet_data0")),
        receiver(new tavo::ZelMessageReceiver(generator, loop)) {}

  tavo::EmbmsService service;
  CapturingLoop* capture;  // owned by loop
  shared_ptr<brin::base::io_service> loop;
  shared_ptr<tavo::EmbmsCallbackGenerator> generator;
  shared_ptr<tavo::ZelMessageReceiver> receiver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brin::logging::logger_iface* logger =
      brin::logging::log_interface_adapter::get_logger_from_repository(
          brin::logging::kServiceLoggerName, brin::logging::LEVEL_DEBUG);
  (void)logger;
  static Harness* harness = new Harness();  // lives to the end of the process
  if (size > 0x20000) return 0;             // beyond any frame the transport builds
  sim::zel_idl::Reset();  // the stand-in records every call; keep one input's worth

  shared_ptr<tavo::ZelMessage> message(new tavo::ZelMessage(static_cast<uint32_t>(size)));
  if (size != 0) std::memcpy(message->getBuffer(), data, size);
  harness->receiver->handleZelMessage(message);

  std::vector<shared_ptr<brin::base::runnable>> posted;
  posted.swap(harness->capture->posted);
  FUZZ_CHECK(posted.size() <= 3);  // one record, or up to three for system information
  int previous = 0;
  for (shared_ptr<brin::base::runnable>& work : posted) {
    const int kind = CheckRecord(work.get());
    if (posted.size() > 1) {
      // System information: current RAT first, then coverage, then cell id.
      FUZZ_CHECK(kind >= 10 && kind > previous);
      FUZZ_CHECK(previous != 0 || kind == 10);
    }
    previous = kind;
  }
  return 0;
}
