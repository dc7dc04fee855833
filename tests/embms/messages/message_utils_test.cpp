/*
 * Checks the codec that wraps records in a 13-byte frame header and takes them out again, with a
 * simulated IDL library standing behind it. The encoding tests pass a record in and compare the
 * finished frame, the IDL calls the simulation recorded and the log lines. The decoding tests
 * build a frame by hand, attach the parsed header to the message with setHeader and only then
 * decode, because decoding takes service, message id, length and control flag from that header.
 * The simulation and the logger level are shared by the whole process, so the fixture puts both
 * back around each of its tests.
 */
#include "embms/messages/message_utils.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/base/shared_ptr.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/support/log_capture.h"
#include "zel_idl_sim.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;
using Bytes = std::vector<uint8_t>;

// Copies the message's buffer, so the result stays valid after the message is released and can be
// compared as a whole with a literal byte list.
Bytes BytesOf(const shared_ptr<ZelMessage>& message) {
  const uint8_t* data = message->getBuffer();
  return Bytes(data, data + message->getBufferLength());
}

// The message gets exactly as many bytes as given and no header. The copy is skipped for an empty
// vector because its data() may be null, and memcpy must not be given a null pointer even for a
// length of 0.
shared_ptr<ZelMessage> MessageOf(const Bytes& bytes) {
  shared_ptr<ZelMessage> message(new ZelMessage(static_cast<uint32_t>(bytes.size())));
  if (!bytes.empty()) std::memcpy(message->getBuffer(), bytes.data(), bytes.size());
  return message;
}

// A frame as the transport builds it for a received message.
Bytes ReceivedFrame(uint8_t service, uint8_t ctrl_flags, uint16_t message_id,
                    const Bytes& payload) {
  Bytes frame(kZelFrameHeaderSize);
  // The length field counts the whole frame except its first byte: 13 header bytes minus 1 plus
  // the payload, so a 4-byte payload gives 16 in a frame of 17 bytes. The casts keep only 16 bits,
  // so the payload must not exceed 65523 bytes; the largest one passed in here has 258.
  const ZelFrameHeader header{1,
                              static_cast<uint16_t>(payload.size() + 12),
                              0x80,
                              service,
                              1,
                              ctrl_flags,
                              1,
                              message_id,
                              static_cast<uint16_t>(payload.size())};
  writeZelFrameHeader(header, frame.data());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Lets the failure table hold kinds as plain numbers, including 3 and 4, which encoding is
// expected to refuse.
zel_idl_type_of_message_type Kind(int value) {
  return static_cast<zel_idl_type_of_message_type>(value);
}

// Sets the simulation and the log level to a known state for each test. Tests may force results or
// lower the level without undoing it themselves.
class MessageUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::zel_idl::Reset();
    // Many tests compare DEBUG lines word for word, so the level has to be DEBUG before the body
    // runs. The logger comes from a repository and is not deleted here.
    logger_ = brin::logging::log_interface_adapter::get_logger_from_repository(
        "Embms_Service", brin::logging::LEVEL_DEBUG);
  }
  void TearDown() override {
    sim::zel_idl::Reset();
    // Some tests lower the level to ERROR or INFO; left that way, a later test expecting DEBUG
    // lines would see none.
    logger_->set_level(brin::logging::LEVEL_DEBUG);
  }

  brin::logging::logger_iface* logger_ = nullptr;
};

// Pins down the request frame byte by byte: first byte 0, length 16 (0x10 0x00), service 3 at
// offset 4, control flag 0 at offset 6, message id 0x62 at offset 9, payload length 4 at offset
// 11, then the record. Both 16-bit lengths have their low byte first.
TEST_F(MessageUtilsTest, EncodesNasRequestAsExactFrame) {
  embms_test::ScopedLogCapture capture;
  const uint8_t record[4] = {0x01, 0x00, 0x00, 0x00};
  shared_ptr<ZelMessage> message =
      message_utils::EncodeToZelMessageBytes(3, ZEL_IDL_REQUEST, 0x62, record, sizeof(record));
  ASSERT_TRUE(message);
  EXPECT_EQ(BytesOf(message), (Bytes{0x00, 0x10, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x62,
                                     0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
  // Encoding yields only bytes. A caller that wants to decode the same message must parse the
  // header and attach it first.
  EXPECT_EQ(message->getHeader(), nullptr);

  // Two IDL calls are expected, in this order: the first asks for the maximum encoded length, and
  // the second encodes into a buffer of that size, which is why buffer_length below equals the
  // simulation's default maximum.
  const std::vector<sim::zel_idl::Call> calls = sim::zel_idl::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, sim::zel_idl::Op::kGetMaxLen);
  EXPECT_EQ(calls[1].op, sim::zel_idl::Op::kEncode);
  for (const auto& call : calls) {
    EXPECT_EQ(call.service_id, 3u);
    EXPECT_EQ(call.kind, 0);
    EXPECT_EQ(call.message_id, 0x62);
  }
  EXPECT_EQ(calls[1].record_length, 4u);
  EXPECT_EQ(calls[1].buffer_length, sim::zel_idl::kDefaultMaxMessageLength);
  EXPECT_EQ(calls[1].data, (Bytes{1, 0, 0, 0}));

  // Compares all lines at all levels, in order, so an added, missing or reworded log line in the
  // encoder fails here. The hex dump ends with a space after its last byte.
  EXPECT_EQ(embms_test::ServiceTexts(capture),
            (std::vector<std::string>{
                "EncodeToZelMessageBytes Called", "msg_len = 17 Bytes",
                "msg = 00 10 00 00 03 00 00 01 00 62 00 04 00 01 00 00 00 "}));
  for (const auto& line : embms_test::ServiceLines(capture)) {
    EXPECT_EQ(line.level, "DEBUG");
    EXPECT_EQ(line.file, "message_utils.cpp");
  }
}

// Encodes twice per service and expects two fetches of the service object: one per encoding,
// although an encoding makes two IDL calls, and nothing kept from the first round for the second.
TEST_F(MessageUtilsTest, ServiceTypesUseTheirServiceObjectsFetchedEveryTime) {
  const uint8_t record[1] = {0};
  for (uint32_t service : {1u, 3u, 16u}) {
    SCOPED_TRACE(service);
    sim::zel_idl::Reset();
    for (int i = 0; i < 2; ++i) {
      shared_ptr<ZelMessage> message = message_utils::EncodeToZelMessageBytes(
          service, ZEL_IDL_REQUEST, 0x4D, record, sizeof(record));
      // 13 header bytes plus the 1-byte record.
      ASSERT_EQ(message->getBufferLength(), 14u);
      EXPECT_EQ(message->getBuffer()[4], service);
    }
    EXPECT_EQ(sim::zel_idl::ServiceObjectFetches(service), 2u);
    for (const auto& call : sim::zel_idl::Calls()) EXPECT_EQ(call.service_id, service);
  }
}

TEST_F(MessageUtilsTest, FrameBoundariesOfPayloadLength) {
  // Empty payload: 13 bytes, frame length 12.
  shared_ptr<ZelMessage> empty =
      message_utils::EncodeToZelMessageBytes(1, ZEL_IDL_REQUEST, 0x67, nullptr, 0);
  EXPECT_EQ(BytesOf(empty), (Bytes{0x00, 0x0C, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x67,
                                   0x00, 0x00, 0x00}));

  // The largest payload a frame can carry: frame length 0xFFFF.
  logger_->set_level(brin::logging::LEVEL_ERROR);
  // 70000 is more than a 16-bit length can express, so the limit met here is that of the frame and
  // not that of the simulated library.
  sim::zel_idl::SetMaxMessageLength(70000);
  const Bytes record(kZelMaxPayloadLength, 0x5A);
  // Drops the calls made for the empty payload above, so the two counted below belong to the large
  // record alone.
  sim::zel_idl::ClearCalls();
  shared_ptr<ZelMessage> largest = message_utils::EncodeToZelMessageBytes(
      3, ZEL_IDL_REQUEST, 0x1234, record.data(), static_cast<uint32_t>(record.size()));
  // The payload limit is 65523, since 65523 + 12 = 65535 = 0xFFFF, the highest value of the length
  // field. The whole frame is then 65536 bytes, which is also why the level was lowered: at DEBUG
  // it would be dumped in hex.
  ASSERT_EQ(largest->getBufferLength(), kZelFrameHeaderSize + kZelMaxPayloadLength);
  const std::vector<sim::zel_idl::Call> calls = sim::zel_idl::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].buffer_length, 70000u);  // the encoder may use the whole maximum
  const uint8_t* frame = largest->getBuffer();
  EXPECT_EQ(getZelLe16(frame + kZelFrameLengthOffset), 0xFFFF);
  EXPECT_EQ(getZelLe16(frame + kZelFrameMessageIdOffset), 0x1234);
  EXPECT_EQ(getZelLe16(frame + kZelFramePayloadLengthOffset), kZelMaxPayloadLength);
  EXPECT_EQ(frame[kZelFrameHeaderSize + kZelMaxPayloadLength - 1], 0x5A);
}

// A positive result from the encoder still counts as success, and the frame is 13 + 2 = 15 bytes.
// The maximum-length call is stricter: a result of 7 from it is a failure, as the
// PositiveMaximumLengthResult row shows.
TEST_F(MessageUtilsTest, NonNegativeEncoderResultIsSuccess) {
  sim::zel_idl::ForceEncodeResult(5);
  const uint8_t record[2] = {7, 8};
  shared_ptr<ZelMessage> message =
      message_utils::EncodeToZelMessageBytes(16, ZEL_IDL_REQUEST, 0x38, record, 2);
  EXPECT_EQ(message->getBufferLength(), 15u);
}

// One way for encoding to fail. The arrange step may be empty; errors lists the exact ERROR lines
// in the order they are written.
struct EncodeFailure {
  const char* name;
  std::function<void()> arrange;
  uint32_t service;
  int kind;
  uint32_t record_length;
  std::vector<std::string> errors;
};

// Builds on the common fixture so that SetUp resets the simulation before each row, and a result
// forced by one row cannot reach the next.
class EncodeFailureTest : public MessageUtilsTest,
                          public ::testing::WithParamInterface<EncodeFailure> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EncodeFailure. Without it, failure reports would print the parameter as raw bytes.
void PrintTo(const EncodeFailure& failure, std::ostream* os) { *os << failure.name; }

TEST_P(EncodeFailureTest, GivesEmptyMessageAndErrorLines) {
  const EncodeFailure& c = GetParam();
  // Has to run after SetUp, whose reset would undo it, and before the encoding it is meant to
  // influence.
  if (c.arrange) c.arrange();
  const Bytes record(c.record_length, 0x11);
  embms_test::ScopedLogCapture capture;
  shared_ptr<ZelMessage> message = message_utils::EncodeToZelMessageBytes(
      c.service, Kind(c.kind), 0x62, record.data(), c.record_length);
  // Failure is reported by a message of length 0, not by a null pointer, so callers have to test
  // the length. The buffer pointer is non-null even then.
  ASSERT_TRUE(message);
  EXPECT_EQ(message->getBufferLength(), 0u);
  EXPECT_NE(message->getBuffer(), nullptr);
  EXPECT_EQ(message->getHeader(), nullptr);
  EXPECT_EQ(embms_test::ServiceTexts(capture, "ERROR"), c.errors);
  // A failed encoding never gets as far as the dump.
  for (const std::string& text : embms_test::ServiceTexts(capture)) {
    EXPECT_EQ(text.find("msg_len"), std::string::npos);
  }
}

// The rows follow the checks through the encoder: kind and service, control flag, maximum length,
// encoder result, encoded length against the maximum, and payload against the frame. Service 0
// differs from service 2: it passes the service check and fails only with -2 from the IDL library,
// for lack of a service object.
const EncodeFailure kEncodeFailures[] = {
    {"KindThree", nullptr, 3, 3, 4,
     {"EncodeToZelMessageBytes FAILED unsupported service_type or idle_msg_type"}},
    {"UnsupportedService", nullptr, 2, 0, 4,
     {"Decode failed: service type not supported",
      "EncodeToZelMessageBytes FAILED unsupported service_type or idle_msg_type"}},
    {"KindFour", nullptr, 3, 4, 4,
     {"getContorlFlag failed: ContorlFlag type not supported",
      "getContorlFlag ZEL_CTRL_FLAGS_ERROR"}},
    {"NoMaximumLength", [] { sim::zel_idl::ForceMaxLenResult(-4); }, 3, 0, 4,
     {"EncodeToZelMessageBytes FAILED zel_idl_get_max_message_len  errorcode: -4"}},
    {"PositiveMaximumLengthResult", [] { sim::zel_idl::ForceMaxLenResult(7); }, 1, 0, 4,
     {"EncodeToZelMessageBytes FAILED zel_idl_get_max_message_len  errorcode: 7"}},
    {"ServiceZeroHasNoObject", nullptr, 0, 0, 4,
     {"EncodeToZelMessageBytes FAILED zel_idl_get_max_message_len  errorcode: -2"}},
    {"ServiceObjectUnavailable", [] { sim::zel_idl::SetServiceObjectAvailable(3, false); }, 3,
     0, 4, {"EncodeToZelMessageBytes FAILED zel_idl_get_max_message_len  errorcode: -2"}},
    {"EncoderFails", [] { sim::zel_idl::ForceEncodeResult(-1); }, 3, 0, 4,
     {"EncodeToZelMessageBytes FAILED zel_idl_message_encode  errorcode: -1"}},
    {"EncodedAboveMaximum",
     [] {
       // A reported length of 9 against a maximum of 8 stands for an encoder that claims more
       // bytes than its buffer holds; such a length must not be used to copy the payload.
       sim::zel_idl::SetMaxMessageLength(8);
       sim::zel_idl::ForceEncodedLength(9);
     },
     3, 0, 4, {"Encode: out_len is greater than max_len"}},
    {"EncodedLengthDoesNotFitFrame",
     [] {
       // The maximum is raised so that the reported 65524 passes the check against it and reaches
       // the frame check. One byte over the limit matters because 65524 + 12 = 65536 would wrap to
       // 0 in the 16-bit length field.
       sim::zel_idl::SetMaxMessageLength(70000);
       sim::zel_idl::ForceEncodedLength(kZelMaxPayloadLength + 1);
     },
     3, 0, 4,
     {"EncodeToZelMessageBytes FAILED payload of 65524 bytes does not fit the frame, maximum "
      "65523"}},
    {"RecordDoesNotFitFrame", [] { sim::zel_idl::SetMaxMessageLength(70000); }, 3, 0,
     kZelMaxPayloadLength + 1,
     {"EncodeToZelMessageBytes FAILED payload of 65524 bytes does not fit the frame, maximum "
      "65523"}},
};

// GoogleTest requires row names to be unique and made of letters, digits or underscores, since
// they become part of the test name.
INSTANTIATE_TEST_SUITE_P(Rows, EncodeFailureTest, ::testing::ValuesIn(kEncodeFailures),
                         [](const ::testing::TestParamInfo<EncodeFailure>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Feeds control bytes with extra bits set and expects just the bits of 0x06 to survive: 0x07 gives
// 6, 0xFA (1111 1010) gives 2.
TEST_F(MessageUtilsTest, ParsesFrameHeaderFields) {
  struct Case {
    uint8_t ctrl_byte;
    uint64_t ctrl_flag;
  };
  for (const Case& c : {Case{0x00, 0}, Case{0x07, 6}, Case{0xFA, 2}, Case{0x04, 4}}) {
    SCOPED_TRACE(static_cast<int>(c.ctrl_byte));
    Bytes frame = {0x00, 0x10, 0x00, 0x00, 0x03, 0x00, c.ctrl_byte, 0x01, 0x00,
                   0x62, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
    embms_test::ScopedLogCapture capture;
    const ZelMessageHeader header = message_utils::parseZelHeaders(MessageOf(frame));
    EXPECT_EQ(header.getServiceType(), 3u);
    EXPECT_EQ(header.getMsgType(), 0x62u);
    EXPECT_EQ(header.getMsgLen(), 4u);
    EXPECT_EQ(header.getCtrlFlag(), c.ctrl_flag);
    const std::vector<std::string> texts = embms_test::ServiceTexts(capture);
    // The line at index 2 is the hex dump, which differs with the control byte and is left
    // unchecked here.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "parseZelHeaders");
    EXPECT_EQ(texts[1], "msg_len = 17 Bytes");
    EXPECT_EQ(texts[3], "zel_rx_ctrl_flags: " + std::to_string(c.ctrl_flag));
    EXPECT_EQ(texts[4], "msg Body Len: 4");
    EXPECT_EQ(texts[5], "ZelMessageHeader Constructor");
  }
  // 16-bit fields are little-endian.
  const Bytes wide = ReceivedFrame(16, 4, 0x1250, Bytes(0x0102, 0));
  // Both values need their high byte: 0x1250 read in the wrong order would be 0x5012, and the
  // payload of 0x0102 is 258 bytes, too long for one byte.
  const ZelMessageHeader header = message_utils::parseZelHeaders(MessageOf(wide));
  EXPECT_EQ(header.getMsgType(), 0x1250u);
  EXPECT_EQ(header.getMsgLen(), 0x0102u);
  EXPECT_EQ(header.getServiceType(), 16u);
}

// Each message owns a heap block of exactly its length, so ASan reports any
// read past the end of a short message.
TEST_F(MessageUtilsTest, ShortMessageIsNotReadAndNotDecoded) {
  // A frame with an empty payload is exactly the 13 header bytes, so the loop cuts it at every
  // length from 0 to 12.
  const Bytes frame = ReceivedFrame(3, 2, 0x62, {});
  for (size_t n = 0; n < kZelFrameHeaderSize; ++n) {
    SCOPED_TRACE(n);
    shared_ptr<ZelMessage> message = MessageOf(Bytes(frame.begin(), frame.begin() + n));
    embms_test::ScopedLogCapture capture;
    // Parsing a short message still returns a header, marked by a special service type, and
    // attaching it must not make the message decodable: the call count below shows that the IDL
    // library is not reached.
    message->setHeader(message_utils::parseZelHeaders(message));
    EXPECT_EQ(message->getHeader()->getServiceType(), message_utils::kZelUnparsedServiceType);
    EXPECT_EQ(embms_test::ServiceTexts(capture, "ERROR"),
              (std::vector<std::string>{"parseZelHeaders: message of " + std::to_string(n) +
                                        " bytes is shorter than the frame header of 13 bytes"}));
    uint8_t record[8] = {};
    sim::zel_idl::ClearCalls();
    EXPECT_FALSE(message_utils::DecodeZelMessage(message, record, sizeof(record)));
    EXPECT_EQ(sim::zel_idl::CallCount(), 0u);
  }
}

// The control flag selects the IDL kind: 0 gives 0, 2 gives 1 and 4 gives 2. A flag of 6 has no
// kind and is covered among the refusals.
TEST_F(MessageUtilsTest, DecodesPayloadWithKindOfControlFlag) {
  struct Case {
    uint8_t ctrl_flags;
    int kind;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 1}, Case{4, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.ctrl_flags));
    sim::zel_idl::Reset();
    shared_ptr<ZelMessage> message = MessageOf(ReceivedFrame(3, c.ctrl_flags, 0x8F, {9, 8, 7}));
    message->setHeader(message_utils::parseZelHeaders(message));
    uint8_t record[6];
    // Filled with 0xCC so that the zeros expected in the last three bytes prove that decoding
    // cleared the part of the record the 3-byte payload does not fill.
    std::memset(record, 0xCC, sizeof(record));
    embms_test::ScopedLogCapture capture;
    EXPECT_TRUE(message_utils::DecodeZelMessage(message, record, sizeof(record)));
    EXPECT_EQ(Bytes(record, record + 6), (Bytes{9, 8, 7, 0, 0, 0}));
    const std::vector<sim::zel_idl::Call> calls = sim::zel_idl::Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, sim::zel_idl::Op::kDecode);
    EXPECT_EQ(calls[0].service_id, 3u);
    EXPECT_EQ(calls[0].kind, c.kind);
    EXPECT_EQ(calls[0].message_id, 0x8F);
    EXPECT_EQ(calls[0].buffer_length, 3u);
    EXPECT_EQ(calls[0].record_length, 6u);
    EXPECT_EQ(embms_test::ServiceTexts(capture),
              (std::vector<std::string>{"DecodeZelMessage Called", "Decode Success"}));
  }
}

// In each refusal the caller's record must keep its old contents. The first four rows stop before
// the IDL library is called; in the last two the library itself returns the error, which is logged
// with its code.
TEST_F(MessageUtilsTest, DecodeRefusals) {
  struct Case {
    const char* name;
    Bytes frame;
    bool attach_header;
    std::function<void()> arrange;
    bool reaches_idl;
    std::vector<std::string> errors;
  };
  // The header still announces 4 payload bytes while only 3 follow it. This refusal, like that for
  // an absent header, writes no ERROR line.
  Bytes truncated = ReceivedFrame(3, 2, 0x62, {1, 2, 3, 4});
  truncated.pop_back();  // one byte short of what the header says
  const Case cases[] = {
      {"NoHeader", ReceivedFrame(3, 2, 0x62, {1}), false, nullptr, false, {}},
      {"ShorterThanHeaderSays", truncated, true, nullptr, false, {}},
      {"UnsupportedService", ReceivedFrame(2, 2, 0x62, {1}), true, nullptr, false,
       {"Decode failed: service type not supported"}},
      {"ControlFlagsSix", ReceivedFrame(3, 7, 0x62, {1}), true, nullptr, false,
       {"getZelIdlType failed: IDL type not supported"}},
      {"DecoderFails", ReceivedFrame(16, 4, 0x50, {1}), true,
       [] { sim::zel_idl::ForceDecodeResult(-6); }, true, {"Decode failed: -6"}},
      {"ServiceObjectUnavailable", ReceivedFrame(1, 2, 0x67, {1}), true,
       [] { sim::zel_idl::SetServiceObjectAvailable(1, false); }, true, {"Decode failed: -2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows run inside one test, so SetUp does not come between them; without this reset a
    // forced decode result would carry over to the next row.
    sim::zel_idl::Reset();
    if (c.arrange) c.arrange();
    shared_ptr<ZelMessage> message = MessageOf(c.frame);
    if (c.attach_header) message->setHeader(message_utils::parseZelHeaders(message));
    uint8_t record[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    embms_test::ScopedLogCapture capture;
    EXPECT_FALSE(message_utils::DecodeZelMessage(message, record, sizeof(record)));
    EXPECT_EQ(sim::zel_idl::CallCount(), c.reaches_idl ? 1u : 0u);
    EXPECT_EQ(embms_test::ServiceTexts(capture, "ERROR"), c.errors);
    EXPECT_EQ(Bytes(record, record + 4), (Bytes{0xCC, 0xCC, 0xCC, 0xCC}));
  }
}

// Attaches headers by hand, because a length above 16 bits cannot come from a parsed frame.
TEST_F(MessageUtilsTest, DecodeRefusesHeaderLengthBeyondBuffer) {
  shared_ptr<ZelMessage> message = MessageOf(ReceivedFrame(3, 2, 0x62, {1, 2}));
  // The buffer has 15 bytes, 2 of them payload. A length of 3 is just one too many. The others
  // catch a check that adds 13 to the length and overflows: 0xFFFFFFFF + 13 wraps to 12 in 32
  // bits, and 2^64 - 6 + 13 wraps to 7 in 64 bits, both of which would seem to fit.
  for (uint64_t length : {uint64_t{3}, uint64_t{0xFFFFFFFF}, ~uint64_t{0} - 5}) {
    message->setHeader(ZelMessageHeader(3, 0x62, length, 2));
    uint8_t record[4] = {};
    EXPECT_FALSE(message_utils::DecodeZelMessage(message, record, sizeof(record)));
  }
  EXPECT_EQ(sim::zel_idl::CallCount(), 0u);
  // A null message is refused as well, before the null record could matter.
  EXPECT_FALSE(message_utils::DecodeZelMessage(shared_ptr<ZelMessage>(), nullptr, 0));
}

TEST_F(MessageUtilsTest, DumpsWholeFrameInHex) {
  {
    embms_test::ScopedLogCapture capture;
    message_utils::printZelMsg(MessageOf({0x00, 0xAB, 0x10}));
    EXPECT_EQ(embms_test::ServiceTexts(capture),
              (std::vector<std::string>{"msg_len = 3 Bytes", "msg = 00 ab 10 "}));
  }
  {
    embms_test::ScopedLogCapture capture;
    message_utils::printZelMsg(MessageOf({}));
    EXPECT_EQ(embms_test::ServiceTexts(capture),
              (std::vector<std::string>{"msg_len = 0 Bytes", "msg = "}));
  }
  {
    // A received signal-strength frame's size: far past a line's inline
    // buffer, every byte value.
    Bytes frame(2465);
    std::string hex;
    for (size_t i = 0; i < frame.size(); ++i) {
      // 37 is odd and so shares no factor with 256, which makes any 256 successive bytes take all
      // 256 values.
      frame[i] = static_cast<uint8_t>(i * 37 + 11);
      // Two hex digits, a space and the terminating zero.
      char triple[4];
      snprintf(triple, sizeof(triple), "%02x ", frame[i]);
      hex += triple;
    }
    embms_test::ScopedLogCapture capture;
    message_utils::printZelMsg(MessageOf(frame));
    EXPECT_EQ(embms_test::ServiceTexts(capture),
              (std::vector<std::string>{"msg_len = 2465 Bytes", "msg = " + hex}));
  }
}

// Encodes once at DEBUG as the reference, then runs encode, parse, decode and dump at INFO.
// Logging must not carry any of the work: the frame has to be identical and the service's log
// empty.
TEST_F(MessageUtilsTest, BelowDebugNothingIsWrittenAndResultsAreTheSame) {
  const uint8_t record[4] = {1, 0, 0, 0};
  const Bytes at_debug =
      BytesOf(message_utils::EncodeToZelMessageBytes(3, ZEL_IDL_REQUEST, 0x62, record, 4));
  logger_->set_level(brin::logging::LEVEL_INFO);
  // Opened after the level change, so the DEBUG lines of the reference encoding are not in it.
  embms_test::ScopedLogCapture capture;
  shared_ptr<ZelMessage> message =
      message_utils::EncodeToZelMessageBytes(3, ZEL_IDL_REQUEST, 0x62, record, 4);
  EXPECT_EQ(BytesOf(message), at_debug);
  message->setHeader(message_utils::parseZelHeaders(message));
  uint8_t decoded[4] = {};
  EXPECT_TRUE(message_utils::DecodeZelMessage(message, decoded, sizeof(decoded)));
  message_utils::printZelMsg(message);
  EXPECT_TRUE(embms_test::ServiceLines(capture).empty());
}

// The six bytes hold the low 48 bits, highest byte first. The top 16 bits are lost, as 0x1234 is
// here, so a value survives the round trip only if it fits 48 bits.
TEST(TmgiTest, SixByteFormRoundTrips) {
  uint8_t bytes[6];
  message_utils::tmgiUint64ToUint8Array(0x123456789ABCDEF0ull, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 6), (Bytes{0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}));
  EXPECT_EQ(message_utils::tmgiUint8ArrayToUint64(bytes), 0x000056789ABCDEF0ull);

  const uint8_t max_bytes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(message_utils::tmgiUint8ArrayToUint64(max_bytes), 0xFFFFFFFFFFFFull);

  // 0x800000000000 sets the top bit of the first byte, which exposes sign extension or a shift
  // done in 32 bits; 0x0102030405 needs a leading zero byte.
  for (uint64_t tmgi : {0ull, 1ull, 0x800000000000ull, 0xFFFFFFFFFFFFull, 0x0102030405ull}) {
    SCOPED_TRACE(tmgi);
    message_utils::tmgiUint64ToUint8Array(tmgi, bytes);
    EXPECT_EQ(message_utils::tmgiUint8ArrayToUint64(bytes), tmgi);
    EXPECT_EQ(bytes[0], static_cast<uint8_t>(tmgi >> 40));
    EXPECT_EQ(bytes[5], static_cast<uint8_t>(tmgi));
  }
}

TEST_F(MessageUtilsTest, UnusedHelpers) {
  EXPECT_EQ(message_utils::generateZelIpHandshakeRequest(7, "x", 1)->getBufferLength(), 0u);
  uint32_t a = 11;
  uint32_t b = 22;
  shared_ptr<ZelMessage> message = MessageOf({1, 2, 3});
  EXPECT_TRUE(message_utils::parseZelIpHandshakeResponse(message, a, b));
  EXPECT_EQ(a, 11u);
  EXPECT_EQ(b, 22u);
  EXPECT_EQ(BytesOf(message), (Bytes{1, 2, 3}));

  EXPECT_EQ(message_utils::getIfIndexFromIfName("no-such-if9"), 0u);
  // Starts at 99 so that the 0 expected below can only come from the call writing it for an
  // interface name that does not exist.
  uint32_t index = 99;
  std::string name = "no-such-if9";
  message_utils::getMCastInterfaceInfo(index, name);
  EXPECT_EQ(index, 0u);
}

// The codec keeps no state: the sender's and the receiver's threads use it at
// the same time.
TEST_F(MessageUtilsTest, EncodeAndDecodeConcurrently) {
  // Keeps the encoder and decoder from writing debug lines for the 800 rounds.
  logger_->set_level(brin::logging::LEVEL_ERROR);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // One counter per thread: the vector is never resized while they run and each thread touches
  // only its own element, so no lock is needed. The checks on the counters wait until after the
  // join.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs;
    // failures is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        const uint8_t record[3] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), 0x5A};
        // Even threads use service 3 and odd ones service 16, and the record holds thread and
        // round, so data mixed up between threads shows in the comparison below.
        shared_ptr<ZelMessage> message = message_utils::EncodeToZelMessageBytes(
            t % 2 == 0 ? 3 : 16, ZEL_IDL_REQUEST, static_cast<uint32_t>(i), record, 3);
        message->setHeader(message_utils::parseZelHeaders(message));
        uint8_t decoded[3] = {};
        // The frame must be 13 + 3 = 16 bytes. The mask reflects the 16-bit message id field; with
        // 200 rounds it changes nothing.
        if (message->getBufferLength() != 16 || message->getHeader()->getMsgType() !=
                                                    static_cast<uint64_t>(i & 0xFFFF) ||
            !message_utils::DecodeZelMessage(message, decoded, sizeof(decoded)) ||
            std::memcmp(decoded, record, 3) != 0) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tavo
