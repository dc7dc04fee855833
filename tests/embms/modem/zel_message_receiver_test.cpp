// The response receiver on a real "MESSAGE_RECEIVER" loop, posting to a real
// callback generator on a real "CALLBACK" loop (over an EmbmsService that was
// never registered) and a recording host. Frames are built with the codec
// (every NAS and DSD answer record the modem simulator encodes) or byte by
// byte for malformed input. What reaches the generator shows in the host's
// calls, in the generator's state and in the two units' log lines.
#include "embms/modem/zel_message_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dsd_responses_v01.h"
#include "embms/messages/message_utils.h"
#include "embms/messages/zel_message_header.h"
#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_callback_records.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "nas_responses_v01.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/embms/service/embms_callback_generator_test_support.h"
#include "tests/support/log_capture.h"
#include "zel_idl_sim.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;
using embms_test::RecordingCallback;
using embms_test::ScopedLogCapture;
using embms_test::ServiceLine;
using embms_test::ServiceLines;
using Peer = EmbmsCallbackGeneratorTestPeer;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// Log lines are sorted by the source file that wrote them. LinesOf compares this name exactly, so
// the receiver's lines and the generator's lines can be checked apart.
constexpr char kReceiverFile[] = "zel_message_receiver.cpp";
constexpr char kGeneratorFile[] = "embms_callback_generator.cpp";

// Encodes the bytes of |record| as they lie in memory, sizeof(T) of them, so T has to be the
// record type that belongs to |service|, |kind| and |id|. Nothing here checks that match.
template <typename T>
shared_ptr<ZelMessage> Frame(uint32_t service, zel_idl_type_of_message_type kind, uint32_t id,
                             const T& record) {
  return message_utils::EncodeToZelMessageBytes(service, kind, id, &record,
                                                static_cast<uint32_t>(sizeof(T)));
}
// The kind passed to the codec becomes the frame's control flag. The raw frames below write the
// same choice by hand: 2 takes the response path and 4 the indication path.
template <typename T>
shared_ptr<ZelMessage> Response(uint32_t service, uint32_t id, const T& record) {
  return Frame(service, ZEL_IDL_RESPONSE, id, record);
}
template <typename T>
shared_ptr<ZelMessage> Indication(uint32_t service, uint32_t id, const T& record) {
  return Frame(service, ZEL_IDL_INDICATION, id, record);
}

// A frame written byte by byte; |claimedLength| is the header's payload length.
shared_ptr<ZelMessage> RawFrame(uint8_t service, uint8_t ctrlFlags, uint16_t id,
                                const Bytes& payload, int claimedLength = -1) {
  // A negative |claimedLength| means that the header tells the truth about the payload. Any other
  // value goes into the header as it is, while the buffer keeps the real size.
  const uint16_t length = static_cast<uint16_t>(
      claimedLength < 0 ? payload.size() : static_cast<size_t>(claimedLength));
  // The buffer is sized from the bytes really present, not from the claimed length. That
  // difference is what makes a malformed frame: 4 payload bytes give a buffer of 13 + 4 = 17 bytes
  // even when the header announces 64.
  shared_ptr<ZelMessage> message(
      new ZelMessage(static_cast<uint32_t>(kZelFrameHeaderSize + payload.size())));
  // The first length field counts the payload plus 12, one less than the 13-byte header, and the
  // last field counts the payload alone. An empty payload gives 12 and 0; a claimed length of 64
  // gives 76 and 64.
  const ZelFrameHeader header{
      1, static_cast<uint16_t>(length + 12), 0x80, service, 1, ctrlFlags, 1, id, length};
  writeZelFrameHeader(header, message->getBuffer());
  if (!payload.empty()) {
    std::memcpy(message->getBuffer() + kZelFrameHeaderSize, payload.data(), payload.size());
  }
  return message;
}

// An answer whose header claims more payload than the frame holds: the
// codec's decode refuses it.
shared_ptr<ZelMessage> Truncated(uint8_t service, uint8_t ctrlFlags, uint16_t id) {
  // Four bytes are present and 64 are claimed. The header itself is complete, so the frame passes
  // the receiver's length check and is dispatched; it fails only in the decoder that its service,
  // flag and id select.
  return RawFrame(service, ctrlFlags, id, Bytes(4, 0), 64);
}

// The interface name is the same one the fixture hands to the generator. Fields not set here stay
// zero or empty.
EmbmsServiceConfigInfo Config() {
  EmbmsServiceConfigInfo config{};
  config.reconnectDelaySeconds = 5;
  config.interfaceName = "rmnet_data0";
  return config;
}

// Each test gets its own receiver, generator, host and pair of loops. A frame goes from the test
// thread to the receiver loop, is decoded there and is posted as a record to the callback loop,
// where the generator handles it and calls the host. Tests therefore look at results only after
// both loops have been flushed.
class ReceiverTest : public ::testing::Test {
 protected:
  // The members are initialised in the order of their declaration, and the later ones depend on
  // the earlier: |hostHandle_| takes over |host_|, the generator needs the handle and the service,
  // and the receiver needs the generator and the callback loop.
  ReceiverTest()
      : service_(new EmbmsService(Config(), ZelIpConfigInfo{})),
        host_(new RecordingCallback()),
        hostHandle_(host_),
        generator_(new EmbmsCallbackGenerator(hostHandle_, service_.get(), "rmnet_data0")),
        callbackLoop_("CALLBACK"),
        receiverLoop_("MESSAGE_RECEIVER"),
        receiver_(new ZelMessageReceiver(generator_, callbackLoop_.loop())) {}

  void SetUp() override {
    sim::zel_idl::Reset();
    // Room for the largest answer record (the 4104-byte SIB segment).
    sim::zel_idl::SetMaxMessageLength(8192);
    // Several tests read DEBUG lines, such as the decoders' "Entered" lines, so the logger is
    // requested at that level before a test body runs.
    brin::logging::log_interface_adapter::get_logger_from_repository("Embms_Service",
                                                                     brin::logging::LEVEL_DEBUG);
  }
  void TearDown() override {
    sim::zel_idl::Reset();
    // The data-call library's start, asked for when the service was made,
    // completes on the simulator's thread before the binary may exit.
    EXPECT_TRUE(sim::kep::Drain(embms_test::kLongWait));
  }

  // Hands |message| to the receiver as the transport does and waits until
  // both loops have handled everything it caused.
  void Receive(const shared_ptr<ZelMessage>& message) {
    // The message is posted instead of being handled by a direct call, so decoding runs on the
    // receiver loop's thread. A null |message| can be posted too and reaches handleZelMessage as
    // null.
    tavo::post(&ZelMessageReceiver::handleZelMessage, message, receiver_.get(),
               receiverLoop_.loop());
    Flush();
  }
  // The order matters: the receiver loop posts to the callback loop. Flushing the callback loop
  // first could find it empty while a frame is still being decoded, and the test would look too
  // early. A failed ASSERT leaves only this helper; the calling test goes on.
  void Flush() {
    ASSERT_TRUE(receiverLoop_.Flush());
    ASSERT_TRUE(callbackLoop_.Flush());
  }
  // Flushes before it writes the state, so that no task left from an earlier step can change the
  // state after it has been set or run while it is being written.
  void SetState(embms_service_status_enum state) {
    Flush();
    Peer::SetState(*generator_, state);
  }

  // Returns the texts in the order they were logged, which lets tests compare whole sequences. An
  // empty |level| accepts lines of every level.
  static Texts LinesOf(const ScopedLogCapture& capture, const std::string& file,
                       const std::string& level = "") {
    Texts texts;
    for (const ServiceLine& line : ServiceLines(capture)) {
      if (line.file == file && (level.empty() || line.level == level)) texts.push_back(line.text);
    }
    return texts;
  }
  // Compares whole lines. A line that only contains |text| does not count, so expected texts have
  // to carry every space and number of the logged line.
  static bool Has(const Texts& texts, const std::string& text) {
    for (const std::string& t : texts) {
      if (t == text) return true;
    }
    return false;
  }

  // Members are destroyed from the bottom up: the receiver goes first, then the loops, then the
  // generator, host handle and service. The generator holds only a raw pointer to the service, so
  // |service_| has to stay declared above it.
  shared_ptr<EmbmsService> service_;
  // Not owned here: |hostHandle_| owns the object. This typed pointer gives access to the recorded
  // calls, which the interface does not offer.
  RecordingCallback* host_;
  shared_ptr<EmbmsServiceCallbackInterface> hostHandle_;
  shared_ptr<EmbmsCallbackGenerator> generator_;
  embms_test::TestLoop callbackLoop_;
  embms_test::TestLoop receiverLoop_;
  shared_ptr<ZelMessageReceiver> receiver_;
};

// ---- Dispatch ----------------------------------------------------------------

TEST_F(ReceiverTest, MessagesThatAreOnlyLogged) {
  // |line| is the exact receiver line that tells which branch the frame ended in.
  struct Case {
    shared_ptr<ZelMessage> message;
    std::string line;
  };
  // The rows walk through the dispatch steps: null message, service, control flag, then message
  // id. An id counts only together with its direction: 0x4E is known as a NAS indication but
  // logged as unhandled 78 when it comes as a response, and 0x62 is a response that is unhandled
  // (98) as an indication. The log prints ids in decimal, so WDS 0x20 appears as 32 and 0xB5 as
  // 181.
  const std::vector<Case> cases = {
      {shared_ptr<ZelMessage>(), "Message is NULL"},
      {RawFrame(kZelServiceOdu, 2, 5, {}), "ZEL_ODU_SERVICE_TYPE message type: 5"},
      {RawFrame(2, 2, 0x03, {}), "Incorrect service type: 2"},
      {RawFrame(4, 2, 0x03, {}), "Incorrect service type: 4"},
      {RawFrame(15, 2, 0x03, {}), "Incorrect service type: 15"},
      {RawFrame(17, 4, 0x03, {}), "Incorrect service type: 17"},
      {RawFrame(255, 2, 0x03, {}), "Incorrect service type: 255"},
      {RawFrame(kZelServiceNas, 0, 0x03, {}), "Unhandled Control Flag type: 0"},
      {RawFrame(kZelServiceNas, 6, 0x03, {}), "Unhandled Control Flag type: 6"},
      {RawFrame(kZelServiceDsd, 0, 0x38, {}), "Unhandled Control Flag type: 0"},
      {RawFrame(kZelServiceWds, 6, 0x20, {}), "Unhandled Control Flag type: 6"},
      {RawFrame(kZelServiceNas, 2, 0x4E, {}), "Unhandled message type: 78"},
      {RawFrame(kZelServiceNas, 4, 0x03, {}), "Unhandled message type: 3"},
      {RawFrame(kZelServiceNas, 4, 0x62, {}), "Unhandled message type: 98"},
      {RawFrame(kZelServiceDsd, 4, 0x38, {}), "Unhandled message type: 56"},
      {RawFrame(kZelServiceDsd, 2, 0x50, {}), "Unhandled message type: 80"},
      {RawFrame(kZelServiceWds, 2, 0x20, {}), "handleWdsResponseMessage32"},
      {RawFrame(kZelServiceWds, 4, 0xB5, {}), "handleWdsIndicationMessage : 181"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScopedLogCapture capture;
    Receive(c.message);
    const Texts lines = LinesOf(capture, kReceiverFile);
    // Looks for the line among all receiver lines, as the dispatcher may log others around it.
    EXPECT_TRUE(Has(lines, c.line));
    EXPECT_TRUE(LinesOf(capture, kGeneratorFile).empty()) << "nothing reaches the generator";
  }
  // The host is not cleared between the cases, so this one check covers all of them.
  EXPECT_TRUE(host_->Texts().empty());
}

TEST_F(ReceiverTest, FramesShorterThanTheHeaderAreDroppedBeforeParsing) {
  // 12 is the largest size that is still too short for the 13-byte header; 0 and 1 cover a frame
  // with no bytes and one with a single byte.
  for (uint32_t size : {0u, 1u, 12u}) {
    SCOPED_TRACE(size);
    ScopedLogCapture capture;
    Receive(shared_ptr<ZelMessage>(new ZelMessage(size)));
    const Texts errors = LinesOf(capture, kReceiverFile, "ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "handleZelMessage: frame of " + std::to_string(size) +
                             " bytes is shorter than the 13-byte header; dropped");
    // The parser logs its name when it runs. Its absence shows that the size is checked before any
    // header field is read from the buffer.
    EXPECT_FALSE(capture.Contains("ruvos", "parseZelHeaders"));
  }
}

// Ids 0x34 and 0x8F exist both as a response and as an indication. Each is sent with flag 2 and
// with flag 4, so a receiver that chose by id alone would enter the same decoder twice.
TEST_F(ReceiverTest, TheControlFlagAloneSelectsResponseOrIndicationDecoder) {
  ScopedLogCapture capture;
  Receive(RawFrame(kZelServiceNas, 2, 0x34, {}));
  Receive(RawFrame(kZelServiceNas, 4, 0x34, {}));
  Receive(RawFrame(kZelServiceNas, 2, 0x8F, {}));
  Receive(RawFrame(kZelServiceNas, 4, 0x8F, {}));
  const Texts lines = LinesOf(capture, kReceiverFile, "DEBUG");
  Texts entries;
  // Only the entry lines are kept. The payloads are empty, and what the decoders make of them does
  // not matter here; the test is about which decoder was entered, and in what order.
  for (const std::string& line : lines) {
    if (line.find(" Entered") != std::string::npos) entries.push_back(line);
  }
  EXPECT_EQ(entries,
            (Texts{"handleNasSystemPreferenceResp Entered", "handleNasSystemPreferenceInd Entered",
                   "handleNasGetServCellSibResp Entered", "handleNasGetServCellSibInd Entered"}));
}

// A transport status takes its own entry point, not handleZelMessage, but it travels the same way
// over both loops.
TEST_F(ReceiverTest, LinkDownReportReachesTheGenerator) {
  shared_ptr<TransportStatus> down(new TransportStatus(false));
  tavo::post(&ZelMessageReceiver::handleTransportStatus, down, receiver_.get(),
             receiverLoop_.loop());
  Flush();
  EXPECT_EQ(generator_->getState(), TRANSPORT_DISCONNECTED);
  EXPECT_EQ(host_->Texts(), Texts{"serviceStatusNotification(6)"});
  // The host was called on the callback loop's thread. This proves that the receiver posts the
  // report to the generator instead of calling it from its own loop.
  EXPECT_EQ(host_->Calls()[0].thread, callbackLoop_.thread());
}

// ---- Link-up answers ---------------------------------------------------------

nas_indication_register_resp_msg_v01 NasRegistration(uint32_t result, uint32_t error) {
  nas_indication_register_resp_msg_v01 r{};
  r.resp = {result, error};
  return r;
}

// Only the result decides. Result 0 with error 7 is still accepted, while results 1 and 2 are
// refused even with error 0; the error number appears in the log line only. NAS and DSD follow the
// same rule through different decoders and handlers.
TEST_F(ReceiverTest, RegistrationAnswersCarryTheResultAsCode) {
  struct Case {
    uint32_t service;
    uint32_t result;
    uint32_t error;
    bool truncated;
    bool accepted;  // code 0 reached the generator
  };
  const std::vector<Case> cases = {
      {kZelServiceNas, 0, 0, false, true},
      {kZelServiceNas, 0, 7, false, true},
      {kZelServiceNas, 1, 0, false, false},
      {kZelServiceNas, 2, 0, false, false},
      {kZelServiceDsd, 0, 0, false, true},
      {kZelServiceDsd, 1, 2, false, false},
      // Undecodable answers count as refusals (the link is reset) instead of
      // leaving the link-up waiting.
      {kZelServiceNas, 0, 0, true, false},
      {kZelServiceDsd, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    const bool nas = c.service == kZelServiceNas;
    // These names are parts of expected log lines and have to match the receiver's text letter for
    // letter.
    const std::string decoder =
        nas ? "handleNasIndicationRegisterResp" : "handleDsdIndResisterResp";
    const std::string handler =
        nas ? "handleNasIndicationRegisterResponse" : "handleDsdIndicationRegisterResponse";
    SCOPED_TRACE(decoder + " result " + std::to_string(c.result) +
                 (c.truncated ? " truncated" : ""));
    // The generator is shared by all cases, and an accepted answer moves it to
    // TRANSPORT_REGISTERING. Without setting the state again, the next case would start from there
    // and its final state would prove nothing.
    SetState(TRANSPORT_UP);
    ScopedLogCapture capture;
    shared_ptr<ZelMessage> message;
    if (c.truncated) {
      message = Truncated(static_cast<uint8_t>(c.service), 2, nas ? 0x03 : 0x38);
    } else if (nas) {
      message = Response(kZelServiceNas, 0x03, NasRegistration(c.result, c.error));
    } else {
      dsd_indication_register_resp_msg_v01 r{};
      r.resp = {c.result, c.error};
      message = Response(kZelServiceDsd, 0x38, r);
    }
    Receive(message);
    const Texts rx = LinesOf(capture, kReceiverFile);
    if (c.truncated) {
      EXPECT_TRUE(Has(LinesOf(capture, kReceiverFile, "ERROR"), decoder + ": Decode Failed"));
    } else {
      EXPECT_TRUE(Has(LinesOf(capture, kReceiverFile, "INFO"),
                      decoder + ": received response result:  " + std::to_string(c.result) +
                          " response error code: " + std::to_string(c.error)));
    }
    // Expected in every case, the truncated ones included: an answer that cannot be decoded still
    // reaches the generator's handler, carrying a failure code.
    EXPECT_TRUE(Has(LinesOf(capture, kGeneratorFile), handler + " called"));
    // An accepted answer moves the state on. A refused one leaves TRANSPORT_UP in place and shows
    // in the failure line checked next, so each outcome is seen in two independent ways.
    EXPECT_EQ(generator_->getState(), c.accepted ? TRANSPORT_REGISTERING : TRANSPORT_UP);
    EXPECT_EQ(capture.Contains("ruvos", "Indication Registration has failed."), !c.accepted);
  }
}

// The binding answer reaches the generator as 0 or 1, not as the raw result: result 5 arrives as
// 1, and so does a truncated answer. Result 0 with error 9 arrives as 0 and connects the link.
TEST_F(ReceiverTest, BindingAnswerCarriesTheResultAsCode) {
  struct Case {
    uint32_t result;
    uint32_t error;
    bool truncated;
    bool accepted;
  };
  for (const Case& c :
       std::vector<Case>{{0, 9, false, true}, {5, 0, false, false}, {0, 0, true, false}}) {
    SCOPED_TRACE(std::to_string(c.result) + (c.truncated ? " truncated" : ""));
    SetState(TRANSPORT_BINDING_SUBS);
    ScopedLogCapture capture;
    nas_bind_subscription_resp_msg_v01 r{};
    r.resp = {c.result, c.error};
    Receive(c.truncated ? Truncated(kZelServiceNas, 2, 0x45) : Response(kZelServiceNas, 0x45, r));
    const Texts rx = LinesOf(capture, kReceiverFile);
    ASSERT_FALSE(rx.empty());
    // The exit line has to come last on every path, also after a failed decode.
    EXPECT_EQ(rx.back(), "handleNasBindSubResp Exit");
    EXPECT_EQ(Has(rx, "handleNasBindSubResp: Decode Failed"), c.truncated);
    EXPECT_TRUE(Has(LinesOf(capture, kGeneratorFile), "handleNasBindSubResponse called resp : " +
                                                          std::to_string(c.accepted ? 0 : 1)));
    EXPECT_EQ(generator_->getState(), c.accepted ? TRANSPORT_CONNECTED : TRANSPORT_BINDING_SUBS);
  }
}

// ---- Data subscription -------------------------------------------------------

dsd_get_current_dds_resp_msg_v01 DdsResponse(uint32_t result, uint8_t ddsValid, uint32_t dds,
                                             uint8_t typeValid, uint32_t type) {
  // Each validity flag is set apart from its value, so a test can send a value whose flag is 0 and
  // check that the receiver passes over it.
  dsd_get_current_dds_resp_msg_v01 r{};
  r.resp = {result, 0};
  r.dds_valid = ddsValid;
  r.dds = dds;
  r.dds_switch_type_valid = typeValid;
  r.dds_switch_type = type;
  return r;
}

// The indication has no validity flag for the subscription. The receiver treats the value as
// present and logs " DDS is Valid" for it each time.
dsd_current_dds_ind_msg_v01 DdsIndication(uint32_t dds, uint8_t typeValid, uint32_t type) {
  dsd_current_dds_ind_msg_v01 r{};
  r.dds = dds;
  r.dds_switch_type_valid = typeValid;
  r.dds_switch_type = type;
  return r;
}

TEST_F(ReceiverTest, DataSubscriptionRules) {
  struct Case {
    std::string name;
    shared_ptr<ZelMessage> message;
    // An empty list is a real expectation: no line may appear between the two markers.
    Texts lines;  // receiver lines between the result line (or entry) and the exit line
    bool posted;
  };
  // Subscriptions 1 to 3 pass without remark, while 0, 4 and the maximum are logged as invalid.
  // Switch types 0 and 1 are known, and 2 and above are logged as unknown. None of this stops the
  // record: odd values are still posted, and only a failed result or a failed decode keeps it
  // back. Any nonzero flag counts as valid, as the row with flag 2 shows. The maximum is printed
  // as -1 because the log shows the value as signed.
  const std::vector<Case> cases = {
      {"response 2 temporary",
       Response(kZelServiceDsd, 0x4F, DdsResponse(0, 1, 2, 1, 1)),
       {" DDS is Valid: DDS : 2", " DDS switch type is Valid: dds_switch_type : 1"},
       true},
      {"response nothing valid",
       Response(kZelServiceDsd, 0x4F, DdsResponse(0, 0, 3, 0, 1)),
       {},
       true},
      {"response valid flag 2",
       Response(kZelServiceDsd, 0x4F, DdsResponse(0, 2, 1, 0, 0)),
       {" DDS is Valid: DDS : 1"},
       true},
      {"response DDS 0",
       Response(kZelServiceDsd, 0x4F, DdsResponse(0, 1, 0, 0, 0)),
       {" DDS is Valid: DDS : 0", "The Subs is Invalid"},
       true},
      {"response DDS 4",
       Response(kZelServiceDsd, 0x4F, DdsResponse(0, 1, 4, 0, 0)),
       {" DDS is Valid: DDS : 4", "The Subs is Invalid"},
       true},
      {"response DDS max",
       Response(kZelServiceDsd, 0x4F, DdsResponse(0, 1, 0xFFFFFFFFu, 0, 0)),
       {" DDS is Valid: DDS : -1", "The Subs is Invalid"},
       true},
      {"response switch 2",
       Response(kZelServiceDsd, 0x4F, DdsResponse(0, 1, 1, 1, 2)),
       {" DDS is Valid: DDS : 1", " DDS switch type is Valid: dds_switch_type : 2",
        "DDS switch is UNKNOWN"},
       true},
      {"response switch max",
       Response(kZelServiceDsd, 0x4F, DdsResponse(0, 1, 1, 1, 0xFFFFFFFFu)),
       {" DDS is Valid: DDS : 1", " DDS switch type is Valid: dds_switch_type : -1",
        "DDS switch is UNKNOWN"},
       true},
      {"response failed",
       Response(kZelServiceDsd, 0x4F, DdsResponse(1, 1, 2, 1, 0)),
       {"Current DDS response is FAILED !!!"},
       false},
      {"indication 3",
       Indication(kZelServiceDsd, 0x50, DdsIndication(3, 0, 1)),
       {" DDS is Valid: DDS : 3"},
       true},
      {"indication 0",
       Indication(kZelServiceDsd, 0x50, DdsIndication(0, 0, 0)),
       {" DDS is Valid: DDS : 0", "The Subs is Invalid"},
       true},
      {"indication 1 permanent",
       Indication(kZelServiceDsd, 0x50, DdsIndication(1, 1, 0)),
       {" DDS is Valid: DDS : 1", " DDS switch type is Valid: dds_switch_type : 0"},
       true},
      {"indication truncated",
       Truncated(kZelServiceDsd, 4, 0x50),
       {"handleDsdCurrentDDSInd: Decode Failed"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetState(TRANSPORT_CONNECTED);
    ScopedLogCapture capture;
    Receive(c.message);
    Texts rx = LinesOf(capture, kReceiverFile);
    // Keep what lies between the decoder's own entry/result line and its exit.
    Texts middle;
    // The order of the three checks keeps both markers out of |middle|: an exit line closes the
    // range before the line could be stored, and an opening line opens it only after the storing
    // step. For "response DDS 4" the result line opens, the two lines about value 4 are stored and
    // the exit line closes.
    bool inside = false;
    for (const std::string& line : rx) {
      if (line.find(" Exit") != std::string::npos) inside = false;
      if (inside) middle.push_back(line);
      // A response logs its entry line first and the result line after it, and the range opens at
      // the result line. An indication has no result line, so its own entry line opens the range.
      if (line.find("received response result") != std::string::npos ||
          line == "handleDsdCurrentDDSInd Entered") {
        inside = true;
      }
    }
    // For this case the failure line is looked up among all receiver lines, and the exit line has
    // to be the last one, which shows that the decoder leaves by its common end after a failed
    // decode.
    if (c.name == "indication truncated") {
      EXPECT_TRUE(Has(rx, "handleDsdCurrentDDSInd: Decode Failed"));
      EXPECT_EQ(rx.back(), "handleDsdCurrentDDSInd Exit");
    } else {
      EXPECT_EQ(middle, c.lines);
    }
    EXPECT_EQ(Has(LinesOf(capture, kGeneratorFile), "handleCurrentSubsInd called"), c.posted);
  }
}

// A truncated indication is simply dropped, but the truncated answer is passed on as a failure. In
// TRANSPORT_WAIT_FOR_DDS the link-up depends on this answer, and dropping it would leave the
// generator waiting.
TEST_F(ReceiverTest, UndecodableCurrentDdsAnswerResetsTheWaitingLinkUp) {
  SetState(TRANSPORT_WAIT_FOR_DDS);
  ScopedLogCapture capture;
  Receive(Truncated(kZelServiceDsd, 2, 0x4F));
  const Texts rx = LinesOf(capture, kReceiverFile);
  EXPECT_TRUE(Has(rx, "handleDsdGetCurrentDDSResp: Decode Failed"));
  EXPECT_EQ(rx.back(), "handleDsdGetCurrentDDSResp Exit");
  EXPECT_TRUE(Has(LinesOf(capture, kGeneratorFile, "ERROR"),
                  "handleCurrentSubsInd: Current DDS answer could not be decoded. Resetting the "
                  "connection."));
}

// ---- eMBMS configuration and status -------------------------------------------

TEST_F(ReceiverTest, ConfigurationAndStatusRecords) {
  // With nothing pending the generator logs each record's value in its
  // "ignoring" line.
  nas_config_embms_resp_msg_v01 accepted{};
  // The three answers tell result and error apart: success, refusal, and result 0 with an error
  // number. The trace id is logged with its flag even when the flag is 0, as -1 shows for the
  // refused answer.
  accepted.resp = {0, 0};
  accepted.trace_id_valid = 1;
  accepted.trace_id = 7;
  nas_config_embms_resp_msg_v01 refused{};
  refused.resp = {1, 3};
  refused.trace_id = -1;
  nas_config_embms_resp_msg_v01 errorOnly{};
  errorOnly.resp = {0, 9};
  // The first value is logged as enabled and the third as the trace id. The middle one does not
  // appear in the receiver's line.
  nas_embms_status_ind_msg_v01 on{1, 0, 3};
  nas_embms_status_ind_msg_v01 off{0, 0, 0};
  nas_embms_status_ind_msg_v01 two{2, 0, 0};

  ScopedLogCapture capture;
  Receive(Response(kZelServiceNas, 0x62, accepted));
  Receive(Response(kZelServiceNas, 0x62, refused));
  Receive(Response(kZelServiceNas, 0x62, errorOnly));
  Receive(Indication(kZelServiceNas, 0x64, on));
  Receive(Indication(kZelServiceNas, 0x64, off));
  Receive(Indication(kZelServiceNas, 0x64, two));
  Receive(Truncated(kZelServiceNas, 4, 0x64));

  // The receiver logs the raw values in order of arrival, so enabled 2 is printed as 2 here
  // although the generator is given 0 for it.
  EXPECT_EQ(LinesOf(capture, kReceiverFile, "INFO"),
            (Texts{"handleNasConfigEmbmsResp: received response result:  0 response error code: 0 "
                   "trace_id_valid: 1 trace id 7",
                   "handleNasConfigEmbmsResp: received response result:  1 response error code: 3 "
                   "trace_id_valid: 0 trace id -1",
                   "handleNasConfigEmbmsResp: received response result:  0 response error code: 9 "
                   "trace_id_valid: 0 trace id 0",
                   "handleEmbmsStatusInd: enabled: 1 trace id 3",
                   "handleEmbmsStatusInd: enabled: 0 trace id 0",
                   "handleEmbmsStatusInd: enabled: 2 trace id 0"}));
  EXPECT_TRUE(Has(LinesOf(capture, kReceiverFile, "ERROR"), "handleEmbmsStatusInd: Decode Failed"));
  // Collects what the generator was given, in order. The search texts are 16 and 15 characters
  // long, so the offsets point at the first character after them, and one character is enough for
  // the single-digit values. The result error 9 came with is 0, so its code is "0"; enabled 2
  // becomes "status 0", as only 1 means on. Seven frames give six entries because the truncated
  // one is not passed on.
  Texts codes;
  for (const std::string& line : LinesOf(capture, kGeneratorFile)) {
    const size_t at = line.find(" Response Code: ");
    if (at != std::string::npos) codes.push_back(line.substr(at + 16, 1));
    const size_t status = line.find(" Embms Status: ");
    if (status != std::string::npos) codes.push_back("status " + line.substr(status + 15, 1));
  }
  EXPECT_EQ(codes, (Texts{"0", "1", "0", "status 1", "status 0", "status 0"}));
}

// Both frames are queued before anything is flushed, unlike with Receive, which waits after each
// one. The order therefore has to hold across both loops without help from the test.
TEST_F(ReceiverTest, RecordsReachTheGeneratorInArrivalOrder) {
  nas_config_embms_resp_msg_v01 config{};
  nas_embms_status_ind_msg_v01 status{1, 0, 0};
  ScopedLogCapture capture;
  tavo::post(&ZelMessageReceiver::handleZelMessage, Indication(kZelServiceNas, 0x64, status),
             receiver_.get(), receiverLoop_.loop());
  tavo::post(&ZelMessageReceiver::handleZelMessage, Response(kZelServiceNas, 0x62, config),
             receiver_.get(), receiverLoop_.loop());
  Flush();
  Texts entries;
  for (const std::string& line : LinesOf(capture, kGeneratorFile)) {
    if (line.find(" called") != std::string::npos) entries.push_back(line);
  }
  EXPECT_EQ(entries, (Texts{"handleNasEmbmsStatusIndication called",
                            "handleNasConfigEmbmsResponse called"}));
}

// ---- System information --------------------------------------------------------

nas_sys_info_body_v01 SysInfo(uint8_t cgiValid, uint8_t networkValid, Bytes mcc, Bytes mnc,
                              uint8_t cellValid, uint32_t cell, uint8_t coverageValid,
                              uint8_t coverage, uint8_t nrValid, uint32_t nr) {
  // |mcc| and |mnc| need at least three bytes each, since exactly three are copied. Shorter codes
  // are filled up with 0xFF: {'2', '6', 0xFF} stands for "26".
  nas_sys_info_body_v01 info{};
  info.cell_global_id_valid = cgiValid;
  info.network_id_valid = networkValid;
  std::memcpy(info.mcc, mcc.data(), 3);
  std::memcpy(info.mnc, mnc.data(), 3);
  info.cell_id_valid = cellValid;
  info.cell_id = cell;
  info.embms_coverage_valid = coverageValid;
  info.embms_coverage = coverage;
  info.nr5gSrvStatusInfoValid = nrValid;
  info.nr5gSrvStatus = nr;
  return info;
}

// Indication 0x4E and response 0x4D carry the same body, but in the response the result and error
// come before it. The row "response moved by 8" checks that the body is read from its shifted
// place.
shared_ptr<ZelMessage> SysInfoInd(const nas_sys_info_body_v01& info) {
  nas_sys_info_ind_msg_v01 r{};
  r.info = info;
  return Indication(kZelServiceNas, 0x4E, r);
}
shared_ptr<ZelMessage> SysInfoResp(uint32_t result, const nas_sys_info_body_v01& info) {
  nas_get_sys_info_resp_msg_v01 r{};
  r.resp = {result, 0};
  r.info = info;
  return Response(kZelServiceNas, 0x4D, r);
}

TEST_F(ReceiverTest, SystemInformationRecords) {
  const Bytes ff = {0xFF, 0xFF, 0xFF};
  struct Case {
    std::string name;
    shared_ptr<ZelMessage> message;
    Texts host;
  };
  // The radio notification comes first and is sent for each accepted record: 1 when the 5G flag is
  // 1 with status 2 or 3, and 0 when the flag or the status is 0. Coverage is sent only with its
  // flag, as 0 for value 1 and as 1 for values 0 and 2. The cell id is sent only when its own flag
  // is set; parts that are not valid stay empty, and a code ends at its first 0xFF, so one that
  // starts with 0xFF is empty.
  const std::vector<Case> cases = {
      {"nothing valid",
       SysInfoInd(SysInfo(0, 1, {'3', '1', '0'}, ff, 1, 5, 0, 1, 0, 1)),
       {"currentRatNotification(0)"}},
      {"everything",
       SysInfoInd(SysInfo(1, 1, {'3', '1', '0'}, {'2', '6', 0xFF}, 1, 26881, 1, 1, 1, 2)),
       {"currentRatNotification(1)", "broadcastCoverageNotification(0)",
        "cellGlobalIdNotification(310,26,26881)"}},
      {"nr status 0",
       SysInfoInd(SysInfo(0, 0, ff, ff, 0, 0, 0, 0, 1, 0)),
       {"currentRatNotification(0)"}},
      {"nr valid 2",
       SysInfoInd(SysInfo(0, 0, ff, ff, 0, 0, 0, 0, 2, 1)),
       {"currentRatNotification(0)"}},
      {"coverage 0",
       SysInfoInd(SysInfo(0, 0, ff, ff, 0, 0, 1, 0, 0, 0)),
       {"currentRatNotification(0)", "broadcastCoverageNotification(1)"}},
      {"coverage 2",
       SysInfoInd(SysInfo(0, 0, ff, ff, 0, 0, 1, 2, 0, 0)),
       {"currentRatNotification(0)", "broadcastCoverageNotification(1)"}},
      {"cgi without parts",
       SysInfoInd(SysInfo(1, 0, {'3', '1', '0'}, ff, 0, 7, 0, 0, 0, 0)),
       {"currentRatNotification(0)", "cellGlobalIdNotification(,,)"}},
      {"mcc starts with 0xFF",
       SysInfoInd(SysInfo(1, 1, {0xFF, '1', '0'}, {'0', '1', '2'}, 1, 0, 0, 0, 0, 0)),
       {"currentRatNotification(0)", "cellGlobalIdNotification(,012,0)"}},
      {"cell id max",
       SysInfoInd(SysInfo(1, 0, ff, ff, 1, 0xFFFFFFFFu, 0, 0, 0, 0)),
       {"currentRatNotification(0)", "cellGlobalIdNotification(,,4294967295)"}},
      {"cgi flag 0 with network id",
       SysInfoInd(SysInfo(0, 1, {'3', '1', '0'}, ff, 1, 1, 0, 0, 0, 0)),
       {"currentRatNotification(0)"}},
      {"response moved by 8",
       SysInfoResp(0, SysInfo(0, 0, ff, ff, 0, 0, 1, 1, 1, 3)),
       {"currentRatNotification(1)", "broadcastCoverageNotification(0)"}},
      {"error response", SysInfoResp(1, SysInfo(1, 1, {'1', '2', '3'}, ff, 1, 1, 1, 1, 1, 1)), {}},
      {"truncated", Truncated(kZelServiceNas, 4, 0x4E), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host records every call, so the list is emptied to compare each case with its own calls
    // only.
    host_->Clear();
    ScopedLogCapture capture;
    Receive(c.message);
    EXPECT_EQ(host_->Texts(), c.host);
    // Coverage and cell id are missing from this record. Their absence has to be logged, not just
    // passed over in silence.
    if (c.name == "nothing valid") {
      const Texts info = LinesOf(capture, kReceiverFile, "INFO");
      EXPECT_TRUE(
          Has(info, "handleNasSysInfoMessage: No valid broadcast coverage information received"));
      EXPECT_TRUE(
          Has(info, "handleNasSysInfoMessage: No valid Cell Global Id information received"));
    }
    if (c.name == "error response") {
      EXPECT_TRUE(Has(LinesOf(capture, kReceiverFile, "ERROR"),
                      "handleNasSysInfoMessage: Dropping Sys Info response message due to an error "
                      "response."));
    }
  }
  // Called directly, because a null message sent through Receive already stops in handleZelMessage
  // and would not reach this function's own null check.
  EXPECT_FALSE(receiver_->handleNasSysInfoMessage(nullptr, false));
}

// ---- Emergency mode --------------------------------------------------------------

TEST_F(ReceiverTest, EmergencyModeIsPassedOnOnlyWhenReported) {
  struct Case {
    std::string name;
    shared_ptr<ZelMessage> message;
    std::string handler;  // generator entry line, empty when dropped
  };
  // Builds an answer with the result, the flag and the mode set freely, so that each can block or
  // pass the record on its own.
  auto resp = [](uint32_t result, uint8_t valid, uint8_t mode) {
    nas_get_system_selection_preference_resp_msg_v01 r{};
    r.resp = {result, 0};
    r.emergency_mode_valid = valid;
    r.emergency_mode = mode;
    return Response(kZelServiceNas, 0x34, r);
  };
  auto ind = [](uint8_t valid, uint8_t mode) {
    nas_system_selection_preference_ind_msg_v01 r{};
    r.emergency_mode_valid = valid;
    r.emergency_mode = mode;
    return Indication(kZelServiceNas, 0x34, r);
  };
  // Emergency mode off is passed on just like on, since the end of the mode has to be reported
  // too. A failed result, a flag of 0 or a failed decode stops the record, whatever mode it holds.
  // Responses and indications go to different generator handlers.
  const std::vector<Case> cases = {
      {"response on", resp(0, 1, 1), "handleE911Response called"},
      {"response mode 2", resp(0, 1, 2), "handleE911Response called"},
      {"response off", resp(0, 1, 0), "handleE911Response called"},
      {"response failed", resp(1, 1, 0), ""},
      {"response mode not valid", resp(0, 0, 1), ""},
      {"indication off", ind(1, 0), "handleE911Ind called"},
      {"indication not valid", ind(0, 1), ""},
      {"indication truncated", Truncated(kZelServiceNas, 4, 0x34), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture capture;
    Receive(c.message);
    const Texts generator = LinesOf(capture, kGeneratorFile);
    if (c.handler.empty()) {
      EXPECT_TRUE(generator.empty());
    } else {
      // Compares the whole list, so the generator must have been entered exactly once and must
      // have logged nothing else.
      EXPECT_EQ(generator, Texts{c.handler});
    }
    const Texts rx = LinesOf(capture, kReceiverFile);
    // The dropped records have to reach the exit line as well.
    EXPECT_NE(rx.back().find(" Exit"), std::string::npos);
  }
}

// ---- Signal strength -------------------------------------------------------------

void SetTmgi(nas_embms_tmgi_item_v01* item, std::initializer_list<uint8_t> bytes) {
  // Copies without a bounds check, so |bytes| must not be longer than the item's TMGI array. The
  // callers pass six bytes.
  std::copy(bytes.begin(), bytes.end(), item->tmgi);
}

TEST_F(ReceiverTest, SignalStrengthLists) {
  // The two entries differ on purpose: the first has two TMGIs, the second has none and leaves its
  // first value at 0. This shows that empty fields still take their place in the lists.
  auto base = [] {
    nas_get_embms_sig_ext_resp_msg_v01 r{};
    r.sig_list_valid = 1;
    r.sig_list_len = 2;
    r.sig_list[0].id = 5;
    r.sig_list[0].first_value = 1.5f;
    r.sig_list[0].second_value = -3.25f;
    r.sig_list[0].tmgi_list_len = 2;
    SetTmgi(&r.sig_list[0].tmgi_list[0], {1, 2, 3, 4, 5, 6});
    // A nonzero byte outside the TMGI would change the number or shift its bytes if the reader
    // took the wrong part of the item.
    r.sig_list[0].tmgi_list[1].reserved_0[0] = 0x77;  // not part of the TMGI
    SetTmgi(&r.sig_list[0].tmgi_list[1], {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
    r.sig_list[1].id = 0xFF;
    r.sig_list[1].second_value = 2.0f;
    return r;
  };
  // The lists run side by side: ids, first values, second values and TMGI counts have one element
  // per entry, while the TMGIs of all entries stand in one flat list. The counts [2,0] say that
  // both TMGIs belong to the first entry. The six bytes are read with the highest first, so 1 to 6
  // become 0x010203040506.
  const std::string example = "signalStrengthResponse(0,[5,255],[1.5,0],[-3.25,2],[2,0],[" +
                              std::to_string(0x010203040506ull) + "," +
                              std::to_string(0x0A0B0C0D0E0Full) + "])";
  auto failed = base();
  failed.resp.result = 1;
  auto notValid = base();
  // Here the list counts only when its flag is exactly 1; with 2 the host gets empty lists and
  // code 0.
  notValid.sig_list_valid = 2;
  auto noEntries = base();
  noEntries.sig_list_len = 0;
  ScopedLogCapture capture;
  Receive(Response(kZelServiceNas, 0x81, base()));
  Receive(Response(kZelServiceNas, 0x81, failed));
  Receive(Response(kZelServiceNas, 0x81, notValid));
  Receive(Response(kZelServiceNas, 0x81, noEntries));
  Receive(Truncated(kZelServiceNas, 2, 0x81));
  // Five frames give four host calls. A failed result is still reported, with code 1 and empty
  // lists although the record holds entries, but the truncated frame causes no call.
  EXPECT_EQ(host_->Texts(), (Texts{example, "signalStrengthResponse(1,[],[],[],[],[])",
                                   "signalStrengthResponse(0,[],[],[],[],[])",
                                   "signalStrengthResponse(0,[],[],[],[],[])"}));
  EXPECT_TRUE(
      Has(LinesOf(capture, kReceiverFile, "ERROR"), "handleNasGetEmbmsSigExtResp: Decode Failed"));
}

TEST_F(ReceiverTest, SignalStrengthCountsAreClampedToTheTable) {
  // Fills the table to its limits: 8 entries with 32 TMGIs each. The last two bytes hold the entry
  // and the item index, so no two TMGIs are equal.
  nas_get_embms_sig_ext_resp_msg_v01 full{};
  full.sig_list_valid = 1;
  full.sig_list_len = 8;
  for (int i = 0; i < 8; ++i) {
    full.sig_list[i].id = static_cast<uint8_t>(i);
    full.sig_list[i].tmgi_list_len = 32;
    for (int j = 0; j < 32; ++j) {
      SetTmgi(&full.sig_list[i].tmgi_list[j],
              {0, 0, 0, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(j)});
    }
  }
  // The same table with counts that are too high: 9 entries, and 40 and the 32-bit maximum as TMGI
  // counts. Read without a limit, these would run past the arrays.
  nas_get_embms_sig_ext_resp_msg_v01 over = full;
  over.sig_list_len = 9;
  over.sig_list[3].tmgi_list_len = 40;
  over.sig_list[7].tmgi_list_len = 0xFFFFFFFFu;

  // Both records have to give the same host call, because clamping 9 to 8 and 40 to 32 leaves just
  // what the full table holds. They differ only in the error lines.
  for (const auto* record : {&full, &over}) {
    host_->Clear();
    ScopedLogCapture capture;
    Receive(Response(kZelServiceNas, 0x81, *record));
    // Fatal on purpose, as the next line reads the first element.
    ASSERT_EQ(host_->Count(), 1u);
    const std::string text = host_->Texts()[0];
    // Eight entries, each with 32 TMGIs: the pushed counts are the ones read.
    std::string counts = "[";
    for (int i = 0; i < 8; ++i) counts += std::string(i ? "," : "") + "32";
    counts += "]";
    // The surrounding commas and brackets make sure that the whole list is matched, with eight
    // counts and no more.
    EXPECT_NE(text.find("," + counts + ",["), std::string::npos) << text;
    EXPECT_EQ(text.rfind("signalStrengthResponse(0,[0,1,2,3,4,5,6,7],", 0), 0u) << text;
    // The last '[' starts the TMGI list, the final argument. Its elements are counted by their
    // commas: 8 * 32 = 256 elements have 255 commas between them.
    const std::string tmgis = text.substr(text.rfind('['));
    EXPECT_EQ(std::count(tmgis.begin(), tmgis.end(), ',') + 1, 256);
    const Texts errors = LinesOf(capture, kReceiverFile, "ERROR");
    // Each clamped count logs its own error: one for the entry count and one for each entry with
    // too many TMGIs. The full table is exactly at the limits and logs none.
    if (record == &over) {
      EXPECT_EQ(errors, (Texts{"handleNasGetEmbmsSigExtResp: entry count 9 above 8; only the first "
                               "8 are read",
                               "handleNasGetEmbmsSigExtResp: entry 3 TMGI count 40 above 32; only "
                               "the first 32 are read",
                               "handleNasGetEmbmsSigExtResp: entry 7 TMGI count 4294967295 above "
                               "32; only the first 32 are read"}));
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

// ---- Network time ----------------------------------------------------------------

TEST_F(ReceiverTest, NetworkTimeLine) {
  // The leap seconds and time zone are signed bytes: 0xEE is 238 - 256 = -18 and 0xF8 is 248 - 256
  // = -8. The daylight value 2 has flag 0 and is logged all the same, next to its flag.
  nas_get_lte_sib16_network_time_resp_msg_v01 r{};
  r.abs_time_valid = 1;
  r.abs_time = 987;
  r.leap_sec_valid = 1;
  r.leap_sec = static_cast<int8_t>(0xEE);
  r.time_zone_valid = 1;
  r.time_zone = static_cast<int8_t>(0xF8);
  r.daylt_sav_adj_valid = 0;
  r.daylt_sav_adj = 2;
  ScopedLogCapture capture;
  Receive(Response(kZelServiceNas, 0x7E, r));
  Receive(Truncated(kZelServiceNas, 2, 0x7E));
  EXPECT_EQ(LinesOf(capture, kReceiverFile, "INFO"),
            Texts{"handleNasGetLteSib16NetworkTimeResp: received response result: 0 response error "
                  "code: 0 abs_time_valid: 1 abs_time (UTC in milliseconds - timeMseconds): 987 "
                  "leap_sec_valid: 1 leap_sec (leapSeconds): -18 time_zone_valid: 1 "
                  "time_zone(localTimeOffset): -8 daylt_sav_adj_valid: 0 daylt_sav_adj "
                  "(dayLightSaving): 2"});
  EXPECT_TRUE(Has(LinesOf(capture, kReceiverFile, "ERROR"),
                  "handleNasGetLteSib16NetworkTimeResp: Decode Failed"));
  // One handler line for two frames: the truncated answer is not passed to the generator.
  EXPECT_EQ(LinesOf(capture, kGeneratorFile), Texts{"handleTimeResponse called"});
}

// ---- Serving-cell SIB --------------------------------------------------------------

TEST_F(ReceiverTest, ServingCellSibResponseWaysOut) {
  // This test calls the decoder directly and so skips handleZelMessage. The parsed header
  // therefore has to be attached to the message here before the decoder gets it.
  auto resp = [](uint32_t result, uint8_t valid, uint16_t size) {
    nas_get_serv_cell_sib_resp_msg_v01 r{};
    r.resp = {result, 0};
    r.total_size_valid = valid;
    r.total_size = size;
    shared_ptr<ZelMessage> message = Response(kZelServiceNas, 0x8F, r);
    message->setHeader(message_utils::parseZelHeaders(message));
    return message;
  };
  struct Case {
    shared_ptr<ZelMessage> message;
    bool result;
    Texts lines;
  };
  // The return value does not tell whether the size was posted. Success with a size returns true
  // and posts; success without a size returns false and posts nothing; a failed result returns
  // true and also posts nothing. Only the first way logs the exit line.
  const std::vector<Case> cases = {
      {resp(0, 1, 1200),
       true,
       {"handleNasGetServCellSibResp Entered",
        "handleNasGetServCellSibResp: received response result:  0 response error code: 0",
        "handleNasGetServCellSibResp: total_size_valid :  1 total_size: 1200",
        "handleNasGetServCellSibResp Exit"}},
      {resp(0, 0, 1200),
       false,
       {"handleNasGetServCellSibResp Entered",
        "handleNasGetServCellSibResp: received response result:  0 response error code: 0",
        "handleNasGetServCellSibResp: total_size_valid :  0 total_size: 1200",
        "Error: NOT EXPECTED, resp with SUCCESS must send total_size"}},
      {resp(1, 1, 5),
       true,
       {"handleNasGetServCellSibResp Entered",
        "handleNasGetServCellSibResp: received response result:  1 response error code: 0",
        "handleNasGetServCellSibResp: Response is FAILED"}},
  };
  for (const Case& c : cases) {
    ScopedLogCapture capture;
    // Called on the test's thread, because a posted call would lose the return value. The posting
    // to the callback loop still happens, so the flush that follows is needed before the
    // generator's lines are read.
    EXPECT_EQ(receiver_->handleNasGetServCellSibResp(c.message), c.result);
    Flush();
    Texts rx;
    for (const std::string& line : LinesOf(capture, kReceiverFile)) {
      // Keeps only the decoder's own lines and the error line, by their beginnings, so that other
      // receiver lines do not disturb the exact comparison.
      if (line.rfind("handleNasGetServCellSibResp", 0) == 0 || line.rfind("Error", 0) == 0) {
        rx.push_back(line);
      }
    }
    EXPECT_EQ(rx, c.lines);
    // Ties the posting to the way out: the generator is reached only when the expected lines end
    // with the exit line.
    EXPECT_EQ(Has(LinesOf(capture, kGeneratorFile), "handleNasServCellSibResp called"),
              c.lines.back() == "handleNasGetServCellSibResp Exit");
  }
}

TEST_F(ReceiverTest, ServingCellSibSegments) {
  // |length| is what the segment claims and |bytes| is what it holds; the two are independent, so
  // a test can claim more than is there. The copy is limited to the size of the packet array.
  auto ind = [](uint8_t sequence, uint32_t length, const std::string& bytes) {
    nas_get_serv_cell_sib_ind_msg_v01 r{};
    r.sequence = sequence;
    r.sib_pkt_len = length;
    std::memcpy(r.sib_pkt, bytes.data(), std::min<size_t>(bytes.size(), sizeof(r.sib_pkt)));
    return Indication(kZelServiceNas, 0x8F, r);
  };
  struct Case {
    shared_ptr<ZelMessage> message;
    std::string line;
    bool posted;
  };
  // The explicit length 10 keeps the zero byte and what follows it; without it the string would
  // end after "abc".
  const std::string zero("abc\0efghij", 10);
  // The limit is the array size: 4096 is accepted and 4097 is dropped before it is posted. A full
  // segment of 4096 bytes has no terminating zero. The segment with a zero byte inside is logged
  // as "abc", since the text ends there, but its length stays 10 and it is still posted. Length 0
  // is posted as well.
  const std::vector<Case> cases = {
      {ind(2, 5, "abcde"),
       "handleNasGetServCellSibInd:  sequence: 2 sib_pkt_len : 5 sib_pkt : abcde", true},
      {ind(0, 10, zero), "handleNasGetServCellSibInd:  sequence: 0 sib_pkt_len : 10 sib_pkt : abc",
       true},
      {ind(1, 0, ""), "handleNasGetServCellSibInd:  sequence: 1 sib_pkt_len : 0 sib_pkt : ", true},
      {ind(3, 4096, std::string(4096, 'x')),
       "handleNasGetServCellSibInd:  sequence: 3 sib_pkt_len : 4096 sib_pkt : xxxxxxxx", true},
      {ind(4, 4097, std::string(4096, 'y')),
       "handleNasGetServCellSibInd: sib_pkt_len 4097 above 4096; segment dropped", false},
      {ind(4, 0xFFFFFFFFu, ""),
       "handleNasGetServCellSibInd: sib_pkt_len 4294967295 above 4096; segment dropped", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    ScopedLogCapture capture;
    Receive(c.message);
    const Texts rx = LinesOf(capture, kReceiverFile);
    bool found = false;
    // Compares only the beginning of the line, so the row with 4096 bytes does not have to spell
    // out the whole logged packet.
    for (const std::string& line : rx) found = found || line.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found);
    // A dropped segment leaves through the same exit line as a posted one; the generator's entry
    // line checked next tells them apart.
    EXPECT_EQ(rx.back(), "handleNasGetServCellSibInd Exit");
    EXPECT_EQ(Has(LinesOf(capture, kGeneratorFile), "handleNasServCellSibInd called"), c.posted);
  }
}

}  // namespace
}  // namespace tavo
