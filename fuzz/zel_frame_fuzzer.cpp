// libFuzzer target: arbitrary bytes as a received modem message. The frame
// header is parsed and attached as the receiver does, then the payload is
// decoded into records of several sizes. The message buffer is a heap block of
// exactly the input's size, so any read past it is reported.
//
// Besides memory safety, every result is checked against the input bytes: the
// parsed header holds the fields at their frame offsets (or the values that
// mark a message too short to parse), the header layout reads and writes back
// byte for byte, a decode reaches the interface-description library exactly
// when the frame names a known service and message kind and holds the payload
// its header announces, with that payload and nothing else, and a successful
// decode fills the record with that payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "embms/messages/message_utils.h"
#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "zel_idl.h"
#include "zel_idl_sim.h"

namespace {

namespace mu = tavo::message_utils;

// Record sizes of the decoders: one byte, a small response, a large indication.
constexpr uint32_t kLargestRecord = 4083;
constexpr uint32_t kRecordSizes[] = {0, 1, 7, 64, kLargestRecord};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool KnownService(uint64_t service) {
  return service == tavo::kZelServiceOdu || service == tavo::kZelServiceWds ||
         service == tavo::kZelServiceNas || service == tavo::kZelServiceDsd;
}

bool KnownKind(uint64_t ctrl) {
  return ctrl == tavo::kZelCtrlFlagRequest || ctrl == tavo::kZelCtrlFlagResponse ||
         ctrl == tavo::kZelCtrlFlagIndication;
}

// The header's four values against the frame bytes.
void CheckHeader(const tavo::ZelMessageHeader& header, const uint8_t* data, size_t size) {
  if (size < tavo::kZelFrameHeaderSize) {
    Check(header.getServiceType() == mu::kZelUnparsedServiceType);
    Check(header.getMsgType() == 0);
    Check(header.getMsgLen() == mu::kZelUnparsedMsgLen);
    Check(header.getCtrlFlag() == mu::kZelUnparsedCtrlFlag);
    return;
  }
  Check(header.getServiceType() == data[4]);
  Check(header.getMsgType() == Le16(data + 9));
  Check(header.getMsgLen() == Le16(data + 11));
  Check(header.getCtrlFlag() == (data[6] & 6u));
}

// The raw header layout: every field at its offset, and written back to the
// same 13 bytes.
void CheckFrameLayout(const uint8_t* data, size_t size) {
  tavo::ZelFrameHeader frame{};
  const bool read = tavo::readZelFrameHeader(data, size, &frame);
  Check(read == (size >= tavo::kZelFrameHeaderSize));
  if (!read) return;
  Check(frame.interfaceType == data[0]);
  Check(frame.frameLength == Le16(data + 1));
  Check(frame.frameControl == data[3]);
  Check(frame.serviceType == data[4]);
  Check(frame.clientId == data[5]);
  Check(frame.ctrlFlags == data[6]);
  Check(frame.transactionId == Le16(data + 7));
  Check(frame.messageId == Le16(data + 9));
  Check(frame.payloadLength == Le16(data + 11));
  uint8_t back[tavo::kZelFrameHeaderSize];
  tavo::writeZelFrameHeader(frame, back);
  Check(std::memcmp(back, data, sizeof(back)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static brin::logging::logger_iface* logger =
      brin::logging::log_interface_adapter::get_logger_from_repository(
          brin::logging::kServiceLoggerName, brin::logging::LEVEL_DEBUG);
  (void)logger;
  if (size > 0x20000) return 0;  // beyond any frame the transport builds
  sim::zel_idl::Reset();  // the stand-in records every call; keep one input's worth

  CheckFrameLayout(data, size);

  brin::base::shared_ptr<tavo::ZelMessage> message(
      new tavo::ZelMessage(static_cast<uint32_t>(size)));
  if (size != 0) std::memcpy(message->getBuffer(), data, size);
  message->setHeader(mu::parseZelHeaders(message));
  const tavo::ZelMessageHeader* header = message->getHeader();
  Check(header != nullptr);
  CheckHeader(*header, data, size);

  // What a decode may do with this frame.
  const bool whole = size >= tavo::kZelFrameHeaderSize &&
                     header->getMsgLen() <= size - tavo::kZelFrameHeaderSize;
  const bool reaches_library =
      whole && KnownService(header->getServiceType()) && KnownKind(header->getCtrlFlag());
  const bool decodes = reaches_library && header->getServiceType() != tavo::kZelServiceOdu;
  const size_t payload_length = whole ? static_cast<size_t>(header->getMsgLen()) : 0;
  const uint8_t* payload = data + tavo::kZelFrameHeaderSize;

  static uint8_t record[kLargestRecord + 1];
  for (uint32_t record_size : kRecordSizes) {
    std::memset(record, 0x5A, record_size);
    record[record_size] = 0xA5;  // guard byte just past the record
    sim::zel_idl::ClearCalls();
    const bool decoded = mu::DecodeZelMessage(message, record, record_size);
    Check(record[record_size] == 0xA5);  // wrote past the record
    Check(decoded == decodes);

    const std::vector<sim::zel_idl::Call> calls = sim::zel_idl::Calls();
    if (!reaches_library) {
      Check(calls.empty());
      continue;
    }
    Check(calls.size() == 1);
    const sim::zel_idl::Call& call = calls[0];
    Check(call.op == sim::zel_idl::Op::kDecode);
    Check(call.message_id == header->getMsgType());
    Check(call.kind == static_cast<int32_t>(header->getCtrlFlag() / 2));
    Check(call.buffer_length == payload_length);
    Check(call.record_length == record_size);
    if (!decodes) continue;
    Check(call.data.size() == payload_length &&
          std::equal(call.data.begin(), call.data.end(), payload));
    // The record holds the payload, then zeros.
    const size_t copied = std::min<size_t>(payload_length, record_size);
    Check(std::memcmp(record, payload, copied) == 0);
    for (size_t i = copied; i < record_size; ++i) Check(record[i] == 0);
  }

  // A copy must carry equal bytes and an equal header.
  tavo::ZelMessage copy(*message);
  Check(copy.getBufferLength() == message->getBufferLength());
  Check(size == 0 || std::memcmp(copy.getBuffer(), data, size) == 0);
  Check(copy.getHeader() != nullptr);
  CheckHeader(*copy.getHeader(), data, size);
  return 0;
}
