// The modem message model: tavo::ZelMessage (one framed modem message),
// tavo::ZelMessageHeader (its parsed frame header), tavo::TransportStatus (the
// modem link's up/down report) and the 13-byte frame layout shared by the
// encoder, the transport and the response decoder.
//
// None of these classes has a lock. A message is built on one thread (the
// sender's loop for requests, a client-library thread or the transport loop
// for responses and indications), handed over in a posted
// brin::base::shared_ptr and from then on touched only by the thread handling
// it; the one change after building is a single setHeader by that thread.
// Header construction takes the logger through the repository's own lock.
#ifndef EMBMS_MESSAGES_ZEL_MESSAGE_HEADER_H_
#define EMBMS_MESSAGES_ZEL_MESSAGE_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "runtime/logging/logger.h"

namespace tavo {

// Service types of the frame (byte 4).
constexpr uint32_t kZelServiceOdu = 0;
constexpr uint32_t kZelServiceWds = 1;
constexpr uint32_t kZelServiceNas = 3;
constexpr uint32_t kZelServiceDsd = 16;

// Control flags of the frame (byte 6); readers keep only the bits of the mask.
constexpr uint32_t kZelCtrlFlagRequest = 0;
constexpr uint32_t kZelCtrlFlagResponse = 2;
constexpr uint32_t kZelCtrlFlagIndication = 4;
constexpr uint32_t kZelCtrlFlagMask = 6;

// Frame: a 13-byte header, then the payload. Multi-byte fields are unsigned
// 16-bit little-endian integers at the byte offsets below; the frame is laid
// out byte by byte, never as a host struct.
constexpr size_t kZelFrameInterfaceTypeOffset = 0;  // u8
constexpr size_t kZelFrameLengthOffset = 1;         // u16: payload length + 12
constexpr size_t kZelFrameControlOffset = 3;        // u8
constexpr size_t kZelFrameServiceTypeOffset = 4;    // u8
constexpr size_t kZelFrameClientIdOffset = 5;       // u8
constexpr size_t kZelFrameCtrlFlagsOffset = 6;      // u8
constexpr size_t kZelFrameTransactionIdOffset = 7;  // u16
constexpr size_t kZelFrameMessageIdOffset = 9;      // u16
constexpr size_t kZelFramePayloadLengthOffset = 11; // u16
constexpr size_t kZelFrameHeaderSize = 13;
static_assert(kZelFramePayloadLengthOffset + 2 == kZelFrameHeaderSize,
              "the payload length is the last header field");
static_assert(kZelFrameMessageIdOffset + 2 == kZelFramePayloadLengthOffset &&
                  kZelFrameTransactionIdOffset + 2 == kZelFrameMessageIdOffset &&
                  kZelFrameCtrlFlagsOffset + 1 == kZelFrameTransactionIdOffset &&
                  kZelFrameLengthOffset + 2 == kZelFrameControlOffset,
              "frame header fields are packed");

// Bytes counted by the frame length field besides the payload.
constexpr uint32_t kZelFrameLengthOverhead = kZelFrameHeaderSize - 1;
// Largest payload whose frame length (payload + 12) still fits 16 bits.
constexpr uint32_t kZelMaxPayloadLength = 0xFFFFu - kZelFrameLengthOverhead;
static_assert(kZelMaxPayloadLength == 65523u, "16-bit frame length bounds the payload");

// The values of one frame header. Writers give every field; a field that is
// wider than its frame field is never needed (the builders check lengths).
struct ZelFrameHeader {
  uint8_t interfaceType;
  uint16_t frameLength;
  uint8_t frameControl;
  uint8_t serviceType;
  uint8_t clientId;
  uint8_t ctrlFlags;
  uint16_t transactionId;
  uint16_t messageId;
  uint16_t payloadLength;
};

// Little-endian 16-bit field access at |p|.
inline void putZelLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFFu);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline uint16_t getZelLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}

// Writes the 13 header bytes of |header| to |out| (at least 13 bytes).
void writeZelFrameHeader(const ZelFrameHeader& header, uint8_t* out);
// Reads the header of the |length| bytes at |frame|; false, reading nothing,
// when fewer than 13 bytes are given.
bool readZelFrameHeader(const uint8_t* frame, size_t length, ZelFrameHeader* header);

// The parsed header of one frame, with the "Embms_Service" logger.
class ZelMessageHeader {
 public:
  // Fetches the logger (level left unchanged) and writes the DEBUG line
  // "ZelMessageHeader Constructor".
  ZelMessageHeader(uint64_t serviceType, uint64_t msgType, uint64_t msgLen, uint64_t ctrlFlag);
  // Member by member, without a line; the copy shares the logger.
  ZelMessageHeader(const ZelMessageHeader& other) = default;
  ZelMessageHeader& operator=(const ZelMessageHeader& other) = default;
  // Writes the DEBUG line "ZelMessageHeader Destructor".
  ~ZelMessageHeader();

  uint64_t getServiceType() const { return serviceType; }
  uint64_t getMsgType() const { return msgType; }
  uint64_t getMsgLen() const { return msgLen; }
  uint64_t getCtrlFlag() const { return ctrlFlag; }

 private:
  brin::logging::logger_iface* logger;  // not owned: the repository's
  uint64_t serviceType;  // frame byte 4
  uint64_t msgType;      // message id, frame bytes 9-10
  uint64_t msgLen;       // payload length, frame bytes 11-12
  uint64_t ctrlFlag;     // frame byte 6 masked with 6
};

// One modem message: an owned buffer holding one whole frame and, once a
// reader has parsed it, an owned header. Always held in a
// brin::base::shared_ptr<ZelMessage>.
class ZelMessage {
 public:
  // A buffer of |size| bytes (zero-filled; the builder writes the frame
  // through getBuffer) and no header. A size of 0 gives a valid empty buffer.
  explicit ZelMessage(uint32_t size);
  // A buffer holding a copy of the |size| bytes at |bytes| (not zero-filled
  // first), and no header. Null |bytes| gives a zero-filled buffer.
  ZelMessage(const uint8_t* bytes, uint32_t size);
  // Deep copy: new buffer with the same bytes; a header of the source is
  // rebuilt through the four-value constructor (one constructor line).
  ZelMessage(const ZelMessage& other);
  // Messages are never assigned: they are shared through shared pointers.
  ZelMessage& operator=(const ZelMessage& other) = delete;
  // Releases the buffer and the header.
  ~ZelMessage();

  uint32_t getBufferLength() const { return length; }
  uint8_t* getBuffer() { return buffer; }
  const uint8_t* getBuffer() const { return buffer; }
  // The attached header, or null.
  ZelMessageHeader* getHeader() const { return header; }
  // Stores an owned copy of |newHeader|; a header attached before is destroyed.
  void setHeader(ZelMessageHeader newHeader);

 private:
  uint8_t* buffer;           // owned array of exactly `length` bytes
  uint32_t length;
  ZelMessageHeader* header;  // owned; null until a reader attaches one
};

// The state of the modem link: true when it is up.
class TransportStatus {
 public:
  explicit TransportStatus(bool state) : state(state) {}
  bool getState() const { return state; }

 private:
  bool state;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_ZEL_MESSAGE_HEADER_H_
