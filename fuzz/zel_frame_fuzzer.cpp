// libFuzzer target: arbitrary bytes as a received modem message. The frame
// header is parsed and attached as the receiver does, then the payload is
// decoded into records of several sizes. The message buffer is a heap block of
// exactly the input's size, so any read past it is reported.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "embms/messages/message_utils.h"
#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "zel_idl_sim.h"

namespace {

// Record sizes of the decoders: one byte, a small response, a large indication.
constexpr uint32_t kLargestRecord = 4083;
constexpr uint32_t kRecordSizes[] = {0, 1, 7, 64, kLargestRecord};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brin::logging::logger_iface* logger =
      brin::logging::log_interface_adapter::get_logger_from_repository(
          brin::logging::kServiceLoggerName, brin::logging::LEVEL_DEBUG);
  (void)logger;
  if (size > 0x20000) return 0;  // beyond any frame the transport builds
  sim::zel_idl::Reset();  // the stand-in records every call; keep one input's worth

  brin::base::shared_ptr<tavo::ZelMessage> message(
      new tavo::ZelMessage(static_cast<uint32_t>(size)));
  if (size != 0) std::memcpy(message->getBuffer(), data, size);
  message->setHeader(tavo::message_utils::parseZelHeaders(message));

  static uint8_t record[kLargestRecord + 1];
  for (uint32_t record_size : kRecordSizes) {
    record[record_size] = 0xA5;  // guard byte just past the record
    tavo::message_utils::DecodeZelMessage(message, record, record_size);
    if (record[record_size] != 0xA5) __builtin_trap();  // wrote past the record
  }

  // A copy must carry equal bytes and an equal header.
  tavo::ZelMessage copy(*message);
  if (copy.getBufferLength() != message->getBufferLength() ||
      (size != 0 && std::memcmp(copy.getBuffer(), message->getBuffer(), size) != 0) ||
      copy.getHeader()->getMsgLen() != message->getHeader()->getMsgLen()) {
    __builtin_trap();
  }
  return 0;
}
