/*
 * Converts frame headers between a struct and their byte layout, and manages the buffers that
 * carry messages. The write and read functions use the same offset constants, so a layout change
 * reaches both directions. ZelMessage owns its byte buffer and an optional ZelMessageHeader, and
 * frees both in its destructor.
 */
#include "embms/messages/zel_message_header.h"

#include <cstring>

namespace tavo {

// Does no bounds check: |out| must have room for the complete header, kZelFrameHeaderSize bytes.
void writeZelFrameHeader(const ZelFrameHeader& header, uint8_t* out) {
  out[kZelFrameInterfaceTypeOffset] = header.interfaceType;
  putZelLe16(out + kZelFrameLengthOffset, header.frameLength);
  out[kZelFrameControlOffset] = header.frameControl;
  out[kZelFrameServiceTypeOffset] = header.serviceType;
  out[kZelFrameClientIdOffset] = header.clientId;
  out[kZelFrameCtrlFlagsOffset] = header.ctrlFlags;
  putZelLe16(out + kZelFrameTransactionIdOffset, header.transactionId);
  putZelLe16(out + kZelFrameMessageIdOffset, header.messageId);
  putZelLe16(out + kZelFramePayloadLengthOffset, header.payloadLength);
}

bool readZelFrameHeader(const uint8_t* frame, size_t length, ZelFrameHeader* header) {
  // Rejects short input before any byte is read, and leaves |header| unchanged on failure. The
  // lengths found in the frame are not compared with |length|; that is left to the caller.
  if (frame == nullptr || header == nullptr || length < kZelFrameHeaderSize) return false;
  header->interfaceType = frame[kZelFrameInterfaceTypeOffset];
  header->frameLength = getZelLe16(frame + kZelFrameLengthOffset);
  header->frameControl = frame[kZelFrameControlOffset];
  header->serviceType = frame[kZelFrameServiceTypeOffset];
  header->clientId = frame[kZelFrameClientIdOffset];
  header->ctrlFlags = frame[kZelFrameCtrlFlagsOffset];
  header->transactionId = getZelLe16(frame + kZelFrameTransactionIdOffset);
  header->messageId = getZelLe16(frame + kZelFrameMessageIdOffset);
  header->payloadLength = getZelLe16(frame + kZelFramePayloadLengthOffset);
  return true;
}

ZelMessageHeader::ZelMessageHeader(uint64_t serviceType, uint64_t msgType, uint64_t msgLen,
                                   uint64_t ctrlFlag)
    : logger(brin::logging::service_logger()),
      serviceType(serviceType),
      msgType(msgType),
      msgLen(msgLen),
      ctrlFlag(ctrlFlag) {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ZelMessageHeader Constructor");
}

ZelMessageHeader::~ZelMessageHeader() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "ZelMessageHeader Destructor");
}

ZelMessage::ZelMessage(uint32_t size)
    : buffer(new uint8_t[size]()), length(size), header(nullptr) {}

// A null |bytes| gives a zeroed buffer of |size| bytes. Otherwise the buffer starts uninitialised,
// since the copy below overwrites all of it.
ZelMessage::ZelMessage(const uint8_t* bytes, uint32_t size)
    : buffer(bytes != nullptr ? new uint8_t[size] : new uint8_t[size]()),
      length(size),
      header(nullptr) {
  if (bytes != nullptr && size != 0) std::memcpy(buffer, bytes, size);
}

// Deep copy: both objects delete their buffer and header, so sharing either pointer would free it
// twice.
ZelMessage::ZelMessage(const ZelMessage& other)
    : buffer(new uint8_t[other.length]), length(other.length), header(nullptr) {
  if (length != 0) std::memcpy(buffer, other.buffer, length);
  if (other.header != nullptr) {
    header = new ZelMessageHeader(other.header->getServiceType(), other.header->getMsgType(),
                                  other.header->getMsgLen(), other.header->getCtrlFlag());
  }
}

ZelMessage::~ZelMessage() {
  delete[] buffer;
  buffer = nullptr;
  length = 0;
  delete header;
  header = nullptr;
}

void ZelMessage::setHeader(ZelMessageHeader newHeader) {
  ZelMessageHeader* previous = header;
  // The new header is allocated before the old one is deleted, so the message keeps its previous
  // header if the allocation throws.
  header = new ZelMessageHeader(newHeader);
  delete previous;
}

}  // namespace tavo
