/*
 * Turns request records into framed modem messages and framed messages back into records. Encoding
 * looks up the IDL service object, sizes a work area, encodes the payload behind a gap left for
 * the frame header, then writes the header and copies the frame into a new message. Receiving
 * takes two steps: parseZelHeaders produces a header, and DecodeZelMessage uses the one attached
 * to the message to choose the service, kind and payload length. The remaining functions convert
 * TMGIs and look up network interfaces. Nothing is kept between calls.
 */
#include "embms/messages/message_utils.h"

#include <net/if.h>

#include <cstring>
#include <memory>

#include "dsd_service_v01.h"
#include "nas_service_v01.h"
#include "runtime/logging/logger.h"
#include "wds_service_v01.h"

namespace {

using brin::logging::LEVEL_DEBUG;
using brin::logging::LEVEL_ERROR;

// Odd, so it cannot equal a result of getContorlFlag, which is a message kind doubled and
// therefore even.
constexpr uint32_t kCtrlFlagsError = 0xFF;
// Encoder work space kept on the stack: a payload of up to 4 kB and its frame
// header; a larger maximum goes to the heap.
constexpr size_t kStackWorkSize = 4096 + tavo::kZelFrameHeaderSize;

// Service object of |serviceType|; 0 is accepted and leaves |object| as the
// caller set it. Fetched anew at every call.
bool getServiceObject(uint32_t serviceType, zel_idl_service_object*& object) {
  switch (serviceType) {
    case tavo::kZelServiceOdu:
      return true;
    case tavo::kZelServiceWds:
      object = wds_get_service_object_internal_v01(1, 222, 6);
      return true;
    case tavo::kZelServiceNas:
      object = nas_get_service_object_internal_v01(1, 321, 6);
      return true;
    case tavo::kZelServiceDsd:
      object = dsd_get_service_object_internal_v01(1, 77, 6);
      return true;
    default:
      BRIN_LOG(brin::logging::service_logger(), LEVEL_ERROR,
               "Decode failed: service type not supported");
      // Both directions end here for an unknown service: the encoder then returns an empty
      // message, the decoder false.
      return false;
  }
}

uint32_t getContorlFlag(zel_idl_type_of_message_type kind) {
  switch (kind) {
    case ZEL_IDL_REQUEST:
    case ZEL_IDL_RESPONSE:
    case ZEL_IDL_INDICATION:
      // Moves the kind up one bit and leaves bit 0 clear, so a kind of 1 becomes the flag value 2.
      return static_cast<uint32_t>(kind) * 2;
    default:
      BRIN_LOG(brin::logging::service_logger(), LEVEL_ERROR,
               "getContorlFlag failed: ContorlFlag type not supported");
      return kCtrlFlagsError;
  }
}

zel_idl_type_of_message_type getZelIdlMessageType(uint32_t controlFlags) {
  switch (controlFlags) {
    case tavo::kZelCtrlFlagRequest:
      return ZEL_IDL_REQUEST;
    case tavo::kZelCtrlFlagResponse:
      return ZEL_IDL_RESPONSE;
    case tavo::kZelCtrlFlagIndication:
      return ZEL_IDL_INDICATION;
    default:
      BRIN_LOG(brin::logging::service_logger(), LEVEL_ERROR,
               "getZelIdlType failed: IDL type not supported");
      // Serves as the "no such kind" value, which DecodeZelMessage tests for before it calls the
      // IDL library.
      return ZEL_IDL_NUM_MSG_TYPES;
  }
}

brin::base::shared_ptr<tavo::ZelMessage> EmptyMessage() {
  return brin::base::shared_ptr<tavo::ZelMessage>(new tavo::ZelMessage(0));
}

}  // namespace

namespace tavo {
namespace message_utils {

brin::base::shared_ptr<ZelMessage> EncodeToZelMessageBytes(uint32_t serviceType,
                                                           zel_idl_type_of_message_type kind,
                                                           uint32_t messageId,
                                                           const void* record,
                                                           uint32_t recordLength) {
  brin::logging::logger_iface* logger = brin::logging::service_logger();
  BRIN_LOG(logger, LEVEL_DEBUG, "EncodeToZelMessageBytes Called");
  zel_idl_service_object* object = nullptr;
  // The kind is tested first, so an invalid one is refused without fetching a service object.
  if (kind == ZEL_IDL_NUM_MSG_TYPES || !getServiceObject(serviceType, object)) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "EncodeToZelMessageBytes FAILED unsupported service_type or idle_msg_type");
    return EmptyMessage();
  }
  const uint32_t flags = getContorlFlag(kind);
  if (flags == kCtrlFlagsError) {
    BRIN_LOG(logger, LEVEL_ERROR, "getContorlFlag ZEL_CTRL_FLAGS_ERROR");
    return EmptyMessage();
  }
  // Frame and codec take 16-bit IDs; higher bits are dropped, so 0x1004F would go out as 0x004F.
  const auto idlMessageId = static_cast<uint16_t>(messageId);
  uint32_t max_len = 0;
  uint32_t out_len = 0;
  const int32_t maxResult = zel_idl_get_max_message_len(object, kind, idlMessageId, &max_len);
  if (maxResult != 0) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "EncodeToZelMessageBytes FAILED zel_idl_get_max_message_len  errorcode: "
                 << maxResult);
    return EmptyMessage();
  }
  // Left unfilled: only the header and the out_len bytes the encoder writes
  // are copied out. A frame of the usual maximum is built on the stack.
  const size_t workSize = static_cast<size_t>(max_len) + kZelFrameHeaderSize;
  uint8_t stackWork[kStackWorkSize];
  std::unique_ptr<uint8_t[]> heapWork;
  uint8_t* work = stackWork;
  // With the 13-byte header the stack area holds 4109 bytes: a max_len of 4096 still fits, 4097
  // goes to the heap.
  if (workSize > sizeof(stackWork)) {
    heapWork.reset(new uint8_t[workSize]);
    work = heapWork.get();
  }
  // Encodes straight to its final place after the header gap, so the payload need not be moved
  // once its length is known.
  const int32_t encodeResult = zel_idl_message_encode(object, kind, idlMessageId, record,
                                                      recordLength, work + kZelFrameHeaderSize,
                                                      max_len, &out_len);
  // Negative results alone count as failure here, whereas the length query above must return
  // exactly 0.
  if (encodeResult < 0) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "EncodeToZelMessageBytes FAILED zel_idl_message_encode  errorcode: "
                 << encodeResult);
    return EmptyMessage();
  }
  // Keeps the copy below inside the work area, which has room for max_len payload bytes.
  if (out_len > max_len) {
    BRIN_LOG(logger, LEVEL_ERROR, "Encode: out_len is greater than max_len");
    return EmptyMessage();
  }
  // The frame's 16-bit length fields bound the payload.
  if (out_len > kZelMaxPayloadLength) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "EncodeToZelMessageBytes FAILED payload of " << out_len
                 << " bytes does not fit the frame, maximum " << kZelMaxPayloadLength);
    return EmptyMessage();
  }
  ZelFrameHeader header{};
  header.interfaceType = 0;
  // The check against kZelMaxPayloadLength must come before these narrowing casts, or a long
  // payload would be announced with a wrapped length.
  header.frameLength = static_cast<uint16_t>(out_len + kZelFrameLengthOverhead);
  header.frameControl = 0;
  header.serviceType = static_cast<uint8_t>(serviceType);
  header.clientId = 0;
  header.ctrlFlags = static_cast<uint8_t>(flags);
  // The same ID goes into each frame built here, so it cannot be used to match a response to its
  // request.
  header.transactionId = 1;
  header.messageId = idlMessageId;
  header.payloadLength = static_cast<uint16_t>(out_len);
  writeZelFrameHeader(header, work);

  // An empty payload still gives a 13-byte frame, which keeps it distinct from the length 0 that
  // reports failure.
  const uint32_t frameLength = out_len + static_cast<uint32_t>(kZelFrameHeaderSize);
  brin::base::shared_ptr<ZelMessage> message(new ZelMessage(frameLength));
  std::memcpy(message->getBuffer(), work, frameLength);
  printZelMsg(message);
  return message;
}

bool DecodeZelMessage(const brin::base::shared_ptr<ZelMessage>& message, const void* record,
                      uint32_t recordLength) {
  brin::logging::logger_iface* logger = brin::logging::service_logger();
  BRIN_LOG(logger, LEVEL_DEBUG, "DecodeZelMessage Called");
  if (!message) return false;
  const ZelMessageHeader* header = message->getHeader();
  if (header == nullptr) return false;
  const uint64_t length = message->getBufferLength();
  // The first test protects the subtraction, which is unsigned and would wrap for a short message.
  // A 20-byte message may announce up to 7 payload bytes; bytes beyond the announced length are
  // tolerated and not decoded.
  if (length < kZelFrameHeaderSize || header->getMsgLen() > length - kZelFrameHeaderSize) {
    return false;
  }
  zel_idl_service_object* object = nullptr;
  if (!getServiceObject(static_cast<uint32_t>(header->getServiceType()), object)) return false;
  const zel_idl_type_of_message_type kind =
      getZelIdlMessageType(static_cast<uint32_t>(header->getCtrlFlag()));
  if (kind == ZEL_IDL_NUM_MSG_TYPES) return false;
  const int32_t result = zel_idl_message_decode(
      object, kind, static_cast<uint16_t>(header->getMsgType()),
      message->getBuffer() + kZelFrameHeaderSize, static_cast<uint32_t>(header->getMsgLen()),
      const_cast<void*>(record), recordLength);
  if (result == 0) {
    BRIN_LOG(logger, LEVEL_DEBUG, "Decode Success");
    return true;
  }
  BRIN_LOG(logger, LEVEL_ERROR, "Decode failed: " << result);
  return false;
}

// Returns the header without attaching it; the caller must attach one before DecodeZelMessage,
// which refuses a message that has none.
ZelMessageHeader parseZelHeaders(const brin::base::shared_ptr<ZelMessage>& message) {
  brin::logging::logger_iface* logger = brin::logging::service_logger();
  BRIN_LOG(logger, LEVEL_DEBUG, "parseZelHeaders");
  printZelMsg(message);
  ZelFrameHeader frame{};
  // The null test comes first because the buffer is read through the pointer; a null message is
  // then logged as 0 bytes and treated like a short one.
  if (!message ||
      !readZelFrameHeader(message->getBuffer(), message->getBufferLength(), &frame)) {
    BRIN_LOG(logger, LEVEL_ERROR,
             "parseZelHeaders: message of " << (message ? message->getBufferLength() : 0)
                 << " bytes is shorter than the frame header of " << kZelFrameHeaderSize
                 << " bytes");
    return ZelMessageHeader(kZelUnparsedServiceType, 0, kZelUnparsedMsgLen,
                            kZelUnparsedCtrlFlag);
  }
  // Drops the bits outside the mask, since getZelIdlMessageType compares the whole value with the
  // known flags.
  const uint64_t ctrlFlag = frame.ctrlFlags & kZelCtrlFlagMask;
  const uint64_t msgLen = frame.payloadLength;
  BRIN_LOG(logger, LEVEL_DEBUG, "zel_rx_ctrl_flags: " << ctrlFlag);
  BRIN_LOG(logger, LEVEL_DEBUG, "msg Body Len: " << msgLen);
  return ZelMessageHeader(frame.serviceType, frame.messageId, msgLen, ctrlFlag);
}

void printZelMsg(brin::base::shared_ptr<ZelMessage> message) {
  brin::logging::logger_iface* logger = brin::logging::service_logger();
  // Larger levels are more verbose, so a logger set below DEBUG leaves here before the buffer is
  // touched.
  if (logger->get_level() < LEVEL_DEBUG || !message) return;
  const uint32_t n = message->getBufferLength();
  BRIN_LOG(logger, LEVEL_DEBUG, "msg_len = " << n << " Bytes");
  // "%02x " for each byte, written straight into the line.
  BRIN_LOG(logger, LEVEL_DEBUG,
           "msg = " << (brin::logging::hex_bytes{message->getBuffer(), static_cast<size_t>(n)}));
}

void tmgiUint64ToUint8Array(uint64_t tmgi, uint8_t (&bytes)[6]) {
  for (int i = 0; i < 6; ++i) {
    // The shift runs from 40 for bytes[0] down to 0 for bytes[5]; bits 48 to 63 are never reached
    // and are lost.
    bytes[i] = static_cast<uint8_t>((tmgi >> (8 * (5 - i))) & 0xFFu);
  }
}

// Reverses tmgiUint64ToUint8Array for values that fit in 48 bits; the top 16 bits of the result
// are 0.
uint64_t tmgiUint8ArrayToUint64(const uint8_t (&bytes)[6]) {
  uint64_t tmgi = 0;
  // Earlier bytes move up as later ones arrive: 01 02 gives 0x01, then 0x0102.
  for (int i = 0; i < 6; ++i) tmgi = (tmgi << 8) | bytes[i];
  return tmgi;
}

brin::base::shared_ptr<ZelMessage> generateZelIpHandshakeRequest(uint32_t, const void*,
                                                                 uint32_t) {
  return EmptyMessage();
}

bool parseZelIpHandshakeResponse(brin::base::shared_ptr<ZelMessage>, uint32_t&, uint32_t&) {
  // Neither reference argument is assigned, so the caller's values stand.
  return true;
}

uint32_t getIfIndexFromIfName(const std::string& name) { return if_nametoindex(name.c_str()); }

void getMCastInterfaceInfo(uint32_t& index, std::string& name) {
  // An unknown name overwrites index with 0, which is not a valid interface index; name itself is
  // just read.
  index = if_nametoindex(name.c_str());
}

}  // namespace message_utils
}  // namespace tavo
