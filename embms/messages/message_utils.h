// tavo::message_utils: the codec between request records and framed modem
// messages, through the platform interface-description (IDL) library, plus the
// frame hex dump and the 6-byte form of a TMGI.
//
// Stateless free functions that take no lock of their own and run on the
// caller's thread (the sender's loop for encoding and for parsing requests,
// the receiver's loop for parsing and decoding). Lines go through the
// "Embms_Service" logger, fetched at each call with its level left unchanged.
#ifndef EMBMS_MESSAGES_MESSAGE_UTILS_H_
#define EMBMS_MESSAGES_MESSAGE_UTILS_H_

#include <cstdint>
#include <string>

#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "zel_idl.h"

namespace tavo {
namespace message_utils {

// Frames the IDL encoding of |record| as a request of |serviceType| (0, 1, 3 or
// 16) and |messageId|. Never an empty pointer: on any failure, a payload that
// does not fit the frame's 16-bit fields included, the message has length 0
// and no header.
brin::base::shared_ptr<ZelMessage> EncodeToZelMessageBytes(uint32_t serviceType,
                                                           zel_idl_type_of_message_type kind,
                                                           uint32_t messageId,
                                                           const void* record,
                                                           uint32_t recordLength);

// Decodes the payload of |message|, whose header must be attached, into the
// caller's record of |recordLength| bytes (written through despite the const:
// the IDL decoder fills it). True on success.
bool DecodeZelMessage(const brin::base::shared_ptr<ZelMessage>& message, const void* record,
                      uint32_t recordLength);

// Parses the frame header of |message| (after a DEBUG dump). A message shorter
// than the 13-byte header is not read: the result then carries an impossible
// service type (kZelUnparsedServiceType) and a payload length no such message
// can hold, so DecodeZelMessage and the receiver refuse it.
ZelMessageHeader parseZelHeaders(const brin::base::shared_ptr<ZelMessage>& message);

// Values of the header parseZelHeaders gives for a message shorter than a frame
// header; no frame byte can hold them.
constexpr uint64_t kZelUnparsedServiceType = 0x100;
constexpr uint64_t kZelUnparsedMsgLen = 0x10000;
constexpr uint64_t kZelUnparsedCtrlFlag = 0xFF;

// DEBUG dump of the whole frame: "msg_len = <n> Bytes", then "msg = " and
// "%02x " per byte.
void printZelMsg(brin::base::shared_ptr<ZelMessage> message);

// The low 48 bits of |tmgi|, most significant byte first.
void tmgiUint64ToUint8Array(uint64_t tmgi, uint8_t (&bytes)[6]);
uint64_t tmgiUint8ArrayToUint64(const uint8_t (&bytes)[6]);

// Unused helpers kept for the handshake of an IP transport: the request is an
// empty message and the response is always accepted untouched.
brin::base::shared_ptr<ZelMessage> generateZelIpHandshakeRequest(uint32_t, const void*,
                                                                 uint32_t);
bool parseZelIpHandshakeResponse(brin::base::shared_ptr<ZelMessage>, uint32_t&, uint32_t&);

// Network interface index of |name| (if_nametoindex; 0 when there is none).
uint32_t getIfIndexFromIfName(const std::string& name);
// Stores the interface index of |name| into |index|.
void getMCastInterfaceInfo(uint32_t& index, std::string& name);

}  // namespace message_utils
}  // namespace tavo

#endif  // EMBMS_MESSAGES_MESSAGE_UTILS_H_
