// Request classes of the modem message model: record bytes through encode(),
// trace lines, parameter accessors and the hand-over between threads.
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvix_sim.h"
#include "embms/messages/act_deact_tmgi.h"
#include "embms/messages/activate_tmgi.h"
#include "embms/messages/content_description.h"
#include "embms/messages/deactivate_tmgi.h"
#include "embms/messages/disable.h"
#include "embms/messages/dsd_indication_register.h"
#include "embms/messages/enable.h"
#include "embms/messages/get_active_tmgi.h"
#include "embms/messages/get_available_tmgi.h"
#include "embms/messages/get_coverage_state.h"
#include "embms/messages/get_current_dds.h"
#include "embms/messages/get_e911.h"
#include "embms/messages/get_interested_tmgi_list_resp.h"
#include "embms/messages/get_plmn.h"
#include "embms/messages/get_sai_list_query.h"
#include "embms/messages/get_signal_strength.h"
#include "embms/messages/get_time.h"
#include "embms/messages/init_message_sender.h"
#include "embms/messages/nas_bind_sub_req.h"
#include "embms/messages/nas_get_sys_info.h"
#include "embms/messages/nas_indication_register.h"
#include "embms/messages/wds_bind_mux_data_port.h"
#include "embms/messages/wds_bind_sub_req.h"
#include "embms/messages/wds_indication_register.h"
#include "embms/messages/wds_start_nw_interface.h"
#include "embms/messages/wds_stop_nw_interface.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/support/log_capture.h"
#include "zel_idl.h"
#include "zel_idl_sim.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;
using Bytes = std::vector<uint8_t>;

// Service ids, compared with byte 4 of the frame and with the service_id that the codec simulator
// recorded.
constexpr uint32_t kWds = 1;
constexpr uint32_t kNas = 3;
constexpr uint32_t kDsd = 16;

// A record of |size| zero bytes with the given bytes set.
Bytes Record(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> set = {}) {
  // Offsets go through at(), so a wrong offset in a table throws and fails the test instead of
  // writing outside the record.
  Bytes bytes(size, 0);
  for (const auto& entry : set)
    bytes.at(entry.first) = entry.second;
  return bytes;
}

// Low byte first: 0x1F90 is stored as 90 1F.
void Put16(Bytes& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value & 0xFF);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

// Low byte first: 700, which is 0x2BC, is stored as BC 02 00 00. Negative values arrive here cast
// to unsigned, so -2 gives FE FF FF FF.
void Put32(Bytes& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Unlike the integer fields, a TMGI is written high byte first and only its low 48 bits fit. The
// shift runs from 40 down to 0, so 0x123456789ABC gives 12 34 56 78 9A BC, and for kOtherTmgi the
// leading FFFF is dropped.
void PutTmgi(Bytes& bytes, size_t offset, uint64_t tmgi) {
  for (size_t i = 0; i < 6; ++i)
    bytes.at(offset + i) = static_cast<uint8_t>(tmgi >> (40 - 8 * i));
}

// Strips the 13 header bytes. The message must be at least that long, so an empty message from a
// failed encode must not be passed in.
Bytes Payload(const shared_ptr<ZelMessage>& message) {
  const uint8_t* buffer = message->getBuffer();
  return Bytes(buffer + 13, buffer + message->getBufferLength());
}

// Clearing the whole struct also clears its padding, which matters because entries are later
// compared with memcmp. The address bytes count up from 0xA0, so a shifted or overlong copy shows.
// The length is stored as given, even when it exceeds the array.
EmbmsServiceIpPort IpPort(uint32_t ipType, uint16_t port, uint64_t addressLength) {
  EmbmsServiceIpPort entry;
  std::memset(&entry, 0, sizeof(entry));
  entry.ipType = ipType;
  entry.port = port;
  for (size_t i = 0; i < sizeof(entry.address); ++i) {
    entry.address[i] = static_cast<uint8_t>(0xA0 + i);
  }
  entry.addressLength = addressLength;
  return entry;
}

constexpr unsigned long long kTmgi = 0x123456789ABCull;
constexpr unsigned long long kOtherTmgi = 0xFFFF0A0B0C0D0E0Full;  // bits above 47 set

class RequestsTest : public ::testing::Test {
 protected:
  // Logger level and simulators are process-wide state shared by all tests. The level must be
  // DEBUG because the trace lines that tests compare are written at that level.
  void SetUp() override {
    SetLevel(brin::logging::LEVEL_DEBUG);
    sim::zel_idl::Reset();
    sim::corvix::Reset();
  }
  // The level is put back because a test may have left it at WARN, which would silence the traces
  // for whatever runs next.
  void TearDown() override {
    SetLevel(brin::logging::LEVEL_DEBUG);
    sim::corvix::Reset();
  }
  static void SetLevel(int level) {
    brin::logging::log_interface_adapter::get_logger_from_repository(
        brin::logging::kServiceLoggerName, level);
  }

  // Lines of the request units, without the codec's own.
  static std::vector<embms_test::ServiceLine> RequestLines(
      const embms_test::ScopedLogCapture& capture) {
    std::vector<embms_test::ServiceLine> lines;
    for (const auto& line : embms_test::ServiceLines(capture)) {
      // The codec helper logs through the same logger, and its lines would break the exact
      // comparison of a class's own traces.
      if (line.file != "message_utils.cpp")
        lines.push_back(line);
    }
    return lines;
  }
};

// One request class: builds an object, encodes it twice, drops it and returns
// the first message after checking that both encodings are equal.
struct RequestCase {
  // The record holds the payload without the 13-byte header. The function starts from a fresh
  // object on each call, so a case can be run at several log levels.
  const char* name;
  uint32_t service;
  uint16_t messageId;
  Bytes record;
  std::function<shared_ptr<ZelMessage>()> buildEncodeDrop;
  // Trace lines of build, one encode and drop, as (file, text).
  std::vector<std::pair<std::string, std::string>> lines;
};

template <typename T, typename... Args>
std::function<shared_ptr<ZelMessage>()> EncodeOf(Args... args) {
  // Arguments are captured by value, because the lambda runs long after the table is built. The
  // request dies when the lambda returns, so its destructor trace falls inside the call, while the
  // returned message must remain usable without it. Encoding twice shows that encode() leaves the
  // object unchanged and gives a new message each time.
  return [=]() {
    shared_ptr<T> request(new T(args...));
    shared_ptr<ZelMessage> first = request->encode();
    shared_ptr<ZelMessage> second = request->encode();
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->getBufferLength(), second->getBufferLength());
    EXPECT_EQ(0, std::memcmp(first->getBuffer(), second->getBuffer(), first->getBufferLength()));
    return first;
  };
}

// Gives the usual three-line life of a request: constructor, one encode, destructor. The encode
// line is listed once even though EncodeOf encodes twice; the trace test doubles it.
std::vector<std::pair<std::string, std::string>> Traces(const std::string& unit,
                                                        const std::string& cls,
                                                        const std::string& encodeText) {
  const std::string file = unit + ".cpp";
  return {{file, cls + " Constructor"}, {file, encodeText}, {file, cls + " Destructor"}};
}

// The shared table behind the encoding, tracing and codec-failure tests. A new request class added
// here is covered by all three.
std::vector<RequestCase> AllRequests() {
  std::vector<RequestCase> cases;
  auto add = [&cases](const char* name, uint32_t service, uint16_t id, Bytes record,
                      std::function<shared_ptr<ZelMessage>()> run,
                      std::vector<std::pair<std::string, std::string>> lines) {
    cases.push_back(
        RequestCase{name, service, id, std::move(record), std::move(run), std::move(lines)});
  };
  const std::string enc = "encode called";

  // Enable and Disable share message id 0x62, so byte 0 of the record is the only thing that tells
  // them apart.
  add("Enable", kNas, 0x62, Record(4, {{0, 1}}), EncodeOf<Enable>(),
      Traces("enable", "Enable", enc));
  add("Disable", kNas, 0x62, Record(4), EncodeOf<Disable>(), Traces("disable", "Disable", enc));
  add("GetCoverageState", kNas, 0x4D, Record(1), EncodeOf<GetCoverageState>(),
      Traces("get_coverage_state", "GetCoverageState", enc));
  add("GetSignalStrength", kNas, 0x81, Record(4), EncodeOf<GetSignalStrength>(),
      Traces("get_signal_strength", "GetSignalStrength", enc));
  add("GetTime", kNas, 0x7E, Record(1), EncodeOf<GetTime>(), Traces("get_time", "GetTime", enc));
  add("NasIndicationRegister", kNas, 0x03,
      Record(131, {{0, 1}, {1, 1}, {12, 1}, {13, 1}, {26, 1}, {27, 1}}),
      EncodeOf<NasIndicationRegister>(),
      Traces("nas_indication_register", "NasIndicationRegister", enc));
  add("WdsIndicationRegister", kWds, 0x03,
      Record(390, {{0, 1}, {1, 1}, {12, 1}, {13, 1}, {22, 1}, {23, 1}, {30, 1}, {31, 1}}),
      EncodeOf<WdsIndicationRegister>(),
      Traces("wds_indication_register", "WdsIndicationRegister", enc));
  // Two units trace here, nested as for a base and a derived class: GetTmgiList is constructed
  // first and destroyed last, and it also writes the encode line. GetAvailableTmgi uses the same
  // message id and differs in byte 0.
  add("GetActiveTmgi", kWds, 0x67, Record(8), EncodeOf<GetActiveTmgi>(),
      {{"get_tmgi_list.cpp", "GetTmgiList Constructor"},
       {"get_active_tmgi.cpp", "GetActiveTmgi Constructor"},
       {"get_tmgi_list.cpp", enc},
       {"get_active_tmgi.cpp", "GetActiveTmgi Destructor"},
       {"get_tmgi_list.cpp", "GetTmgiList Destructor"}});
  add("GetAvailableTmgi", kWds, 0x67, Record(8, {{0, 1}}), EncodeOf<GetAvailableTmgi>(),
      {{"get_tmgi_list.cpp", "GetTmgiList Constructor"},
       {"get_available_tmgi.cpp", "GetAvailableTmgi Constructor"},
       {"get_tmgi_list.cpp", enc},
       {"get_available_tmgi.cpp", "GetAvailableTmgi Destructor"},
       {"get_tmgi_list.cpp", "GetTmgiList Destructor"}});
  add("GetE911", kNas, 0x34, Record(1), EncodeOf<GetE911>(), Traces("get_e911", "GetE911", enc));
  add("GetPlmn", kNas, 0x8F, Record(1, {{0, 1}}), EncodeOf<GetPlmn>(),
      Traces("get_plmn", "GetPlmn", enc));
  // Any value, also one outside the enumeration, is carried unchanged.
  add("NasBindSubReq", kNas, 0x45, Record(4, {{0, 0x78}, {1, 0x56}, {2, 0x34}, {3, 0x12}}),
      EncodeOf<NasBindSubReq>(static_cast<nas_subs_type_enum_v01>(0x12345678)),
      Traces("nas_bind_sub_req", "NasBindSubReq", "NasBindSubReq encode called"));
  add("DsdIndicationRegister", kDsd, 0x38, Record(40, {{16, 1}, {17, 1}}),
      EncodeOf<DsdIndicationRegister>(),
      Traces("dsd_indication_register", "DsdIndicationRegister",
             "DsdIndicationRegister encode called"));
  add("GetCurrentDdsReq", kDsd, 0x4F, Record(1), EncodeOf<GetCurrentDdsReq>(),
      Traces("get_current_dds", "GetCurrentDdsReq", "GetCurrentDdsReq encode called"));
  // Same service, message id and record as GetCoverageState; only the trace lines differ.
  add("NasGetSysInfoReq", kNas, 0x4D, Record(1), EncodeOf<NasGetSysInfoReq>(),
      Traces("nas_get_sys_info", "NasGetSysInfoReq", "NasGetSysInfoReq encode called"));
  add("WdsStartNwInterface", kWds, 0x20,
      Record(720, {{0x1D4, 1}, {0x1D8, 0x82}, {0x1D9, 0x88}, {0x1DA, 0xFF}, {0x1DB, 0xFF}}),
      EncodeOf<WdsStartNwInterface>(),
      Traces("wds_start_nw_interface", "WdsStartNwInterface", enc));
  // The two different bytes of 0x0102 show the byte order: 02 comes first, then 01.
  add("WdsStopNwInterface", kWds, 0x21, Record(8, {{0, 0x02}, {1, 0x01}}),
      EncodeOf<WdsStopNwInterface>(0x0102u),
      Traces("wds_stop_nw_interface", "WdsStopNwInterface", enc));
  add("GetSaiListQuery", kWds, 0xA0, Record(1), EncodeOf<GetSaiListQuery>(),
      Traces("get_sai_list_query", "GetSaiListQuery", enc));
  add("WdsBindSubReq", kWds, 0xAF, Record(4, {{0, 2}}),
      EncodeOf<WdsBindSubReq>(WDS_SECONDARY_SUBS_V01),
      Traces("wds_bind_sub_req", "WdsBindSubReq", "WdsBindSubReq encode called"));
  add("DeactivateTmgi", kWds, 0x66,
      Record(12, {{0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}, {4, 0x9A}, {5, 0xBC}}),
      EncodeOf<DeactivateTmgi>(kTmgi), Traces("deactivate_tmgi", "DeactivateTmgi", enc));
  {
    Bytes record = Record(720);
    PutTmgi(record, 0, kTmgi);
    record[12] = 1;
    Put32(record, 16, 3);
    // The empty lists are spelled out with their types because EncodeOf deduces its arguments, and
    // a bare {} has no type to deduce.
    add("ActivateTmgi", kWds, 0x65, record,
        EncodeOf<ActivateTmgi>(kTmgi, 3, std::list<uint32_t>{}, std::list<uint32_t>{},
                               std::list<EmbmsServiceIpPort>{}),
        Traces("activate_tmgi", "ActivateTmgi", enc));
  }
  {
    // This record carries two TMGIs, the one to activate at 0 and the one to deactivate at 8.
    // Everything after them therefore sits 8 bytes later than in ActivateTmgi: the flag moves from
    // 12 to 20 and the priority from 16 to 24.
    Bytes record = Record(728);
    PutTmgi(record, 0, kTmgi);
    PutTmgi(record, 8, kOtherTmgi);
    record[20] = 1;
    Put32(record, 24, 5);
    // The TMGI to deactivate is passed after the two number lists, although it comes second in the
    // record.
    add("ActDeactTmgi", kWds, 0x88, record,
        EncodeOf<ActDeactTmgi>(kTmgi, 5, std::list<uint32_t>{}, std::list<uint32_t>{}, kOtherTmgi,
                               std::list<EmbmsServiceIpPort>{}),
        Traces("act_deact_tmgi", "ActDeactTmgi", enc));
  }
  {
    // Found endpoint of the stand-in (type 2, interface 4); link id 5.
    Bytes record = Record(24, {{0, 1}, {12, 1}, {13, 6}});
    Put32(record, 4, sim::corvix::kDefaultEpType);
    Put32(record, 8, sim::corvix::kDefaultIfaceId);
    // The constructor rewrites both variables through references, so each run needs its own: a
    // muxId kept from the first run would start the second at 5 and give link id 4. The inner
    // function is called at once, while the referenced locals still exist.
    auto run = []() {
      int muxId = -1;
      std::string name;
      return EncodeOf<WdsBindMuxDataPort>(std::ref(muxId), std::ref(name))();
    };
    const std::string file = "wds_bind_mux_data_port.cpp";
    add("WdsBindMuxDataPort", kWds, 0xA2, record, run,
        {{file, "WdsBindMuxDataPort Constructor"},
         {file, "WdsBindMuxDataPort embms_rmnet_link_id : 5"},
         {file, "WdsBindMuxDataPort ep_id.iface_id : 4"},
         {file, "WdsBindMuxDataPort ep_id.ep_type : 2"},
         {file, "WdsBindMuxDataPort interfaceName : rmnet_data5"},
         {file, enc},
         {file, "WdsBindMuxDataPort Destructor"}});
  }
  {
    // Code 0 has its flag at 10 and its value at 12, code 20 has them at 72 and 76. The value -2
    // is stored in two's complement as 0xFFFFFFFE.
    Bytes record = Record(144, {{10, 1}, {72, 1}});
    PutTmgi(record, 0, kTmgi);
    Put32(record, 12, 700);
    Put32(record, 76, 0xFFFFFFFEu);
    auto run = []() {
      const int types[] = {0, 20};
      const int values[] = {700, -2};
      return EncodeOf<ContentDescriptionUpdateReq>(kTmgi, 2, &types[0], &values[0])();
    };
    const std::string file = "content_description.cpp";
    add("ContentDescriptionUpdateReq", kWds, 0xB5, record, run,
        {{file, "ContentDescriptionUpdateReq Constructor"},
         {file, "ContentDescriptionUpdateReq numberOfParameter : 2"},
         {file, "obj_delivery_duration :700"},
         {file, "tsi :-2"},
         {file, enc},
         {file, "ContentDescriptionUpdateReq Destructor"}});
  }
  // The record is all zero although two TMGIs are given, as the list is kept in the object but not
  // written to the record.
  add("GetInterestedTmgiListResp", kWds, 0xBF, Record(1032),
      EncodeOf<GetInterestedTmgiListResp>(std::list<unsigned long long>{kTmgi, kOtherTmgi}),
      Traces("get_interested_tmgi_list_resp", "GetInterestedTmgiListResp", enc));
  return cases;
}

// Every request class gives its service, message id and exact record bytes
// through encode(), framed as a request, and gives the same record whatever
// the logger's level.
TEST_F(RequestsTest, EveryRequestEncodesItsRecord) {
  for (const RequestCase& c : AllRequests()) {
    SCOPED_TRACE(c.name);
    // At WARN the traces must vanish while the bytes stay the same, which catches any record work
    // hidden inside a log statement.
    for (int level : {brin::logging::LEVEL_DEBUG, brin::logging::LEVEL_WARN}) {
      SetLevel(level);
      // Clears the recorded codec calls, so that the loop below sees only those of this run.
      sim::zel_idl::Reset();
      embms_test::ScopedLogCapture capture;
      shared_ptr<ZelMessage> message = c.buildEncodeDrop();

      ASSERT_NE(message.get(), nullptr);
      // Asserted, not just expected, because the fixed offsets read below need a complete header.
      ASSERT_EQ(message->getBufferLength(), 13 + c.record.size());
      const uint8_t* frame = message->getBuffer();
      EXPECT_EQ(frame[0], 0);
      EXPECT_EQ(frame[4], c.service);
      EXPECT_EQ(frame[6], 0);  // request
      EXPECT_EQ(frame[9] | (frame[10] << 8), c.messageId);
      // The header's length field is low byte first and excludes the header: a 1032-byte record
      // gives 08 04.
      EXPECT_EQ(static_cast<size_t>(frame[11] | (frame[12] << 8)), c.record.size());
      EXPECT_EQ(Payload(message), c.record);
      EXPECT_EQ(message->getHeader(), nullptr);

      // Without this flag the checks in the loop would pass unnoticed if the codec had not been
      // called at all.
      bool sawEncode = false;
      for (const sim::zel_idl::Call& call : sim::zel_idl::Calls()) {
        if (call.op != sim::zel_idl::Op::kEncode)
          continue;
        sawEncode = true;
        EXPECT_EQ(call.service_id, c.service);
        EXPECT_EQ(call.kind, ZEL_IDL_REQUEST);
        EXPECT_EQ(call.message_id, c.messageId);
        EXPECT_EQ(call.record_length, c.record.size());
        EXPECT_EQ(call.data, c.record);
      }
      EXPECT_TRUE(sawEncode);
      if (level < brin::logging::LEVEL_DEBUG) {
        EXPECT_TRUE(RequestLines(capture).empty());
      }
    }
  }
}

// Construction, encode and destruction write the class's trace lines, in
// order, at DEBUG, in the logger line format, under the class's source unit.
TEST_F(RequestsTest, EveryRequestTracesItsLifeInTheLoggerLineFormat) {
  // Formats the thread id as an unsigned decimal, the form in which it stands after "ti=" in a log
  // line.
  std::ostringstream thread;
  thread << static_cast<unsigned long>(pthread_self());
  for (const RequestCase& c : AllRequests()) {
    SCOPED_TRACE(c.name);
    embms_test::ScopedLogCapture capture;
    c.buildEncodeDrop();

    std::vector<std::pair<std::string, std::string>> expected;
    // The case encodes twice: the encode line appears twice in a row.
    for (const auto& line : c.lines) {
      expected.push_back(line);
      if (line.second.find("encode called") != std::string::npos)
        expected.push_back(line);
    }
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& line : RequestLines(capture)) {
      EXPECT_EQ(line.level, "DEBUG") << line.text;
      seen.emplace_back(line.file, line.text);
    }
    // Comparing the whole sequence also catches extra lines and lines in the wrong order, not just
    // missing ones.
    EXPECT_EQ(seen, expected);

    // The raw form: "[DEBUG] <unit>.cpp:<line> ti=<thread>  <text>".
    const std::string raw = capture.Texts("ruvos").front();
    // The first captured line comes from the first trace of the case, so its file name is expected
    // here. The dot in the name is escaped to match only a dot, and two blanks separate the thread
    // id from the text.
    const std::regex format("\\[DEBUG\\] " +
                            std::regex_replace(c.lines.front().first, std::regex("\\."), "\\.") +
                            ":[0-9]+ ti=" + thread.str() + "  .*");
    EXPECT_TRUE(std::regex_match(raw, format)) << raw;
  }
}

// Expected ActivateTmgi record (|shift| 0) or the part of the ActDeactTmgi
// record from offset 20 on (|shift| 8), at the ActivateTmgi offsets.
void PutActivation(Bytes& r,
                   size_t shift,
                   int priority,
                   const std::vector<uint32_t>& sais,
                   const std::vector<uint32_t>& earfcns,
                   const EmbmsServiceIpPort* ip,
                   size_t addressBytes) {
  r.at(12 + shift) = 1;
  Put32(r, 16 + shift, static_cast<uint32_t>(priority));
  // An empty list leaves its flag, count and elements at zero. Otherwise the count is capped at 64
  // along with the elements: 65 EARFCNs give a count of 64, and their two-byte slots fill 28 to
  // 155, right up to the SAI flag at 156.
  if (!earfcns.empty()) {
    r.at(20 + shift) = 1;
    const size_t n = std::min<size_t>(earfcns.size(), 64);
    Put32(r, 24 + shift, static_cast<uint32_t>(n));
    // Only the low 16 bits fit a slot, so 0x1ABCD is stored as CD AB.
    for (size_t i = 0; i < n; ++i)
      Put16(r, 28 + shift + 2 * i, earfcns[i] & 0xFFFF);
  }
  if (!sais.empty()) {
    r.at(156 + shift) = 1;
    const size_t n = std::min<size_t>(sais.size(), 64);
    Put32(r, 160 + shift, static_cast<uint32_t>(n));
    // SAIs take four bytes each, so 64 of them fill 164 to 419, and they keep their full 32-bit
    // value.
    for (size_t i = 0; i < n; ++i)
      Put32(r, 164 + shift + 4 * i, sais[i]);
  }
  if (ip != nullptr) {
    // Another IP type leaves the type, both address flags and both addresses at zero, but the port
    // below is still written.
    if (ip->ipType == 4 || ip->ipType == 6) {
      r.at(684 + shift) = 1;
      Put32(r, 688 + shift, ip->ipType);
      // Each family has its own flag and address field, and only one is filled. The IPv6 address
      // is a plain byte array directly after its flag, from 701 to 716, so the port's flag follows
      // at 717.
      const size_t flag = ip->ipType == 4 ? 692 : 700;
      const size_t field = ip->ipType == 4 ? 696 : 701;
      r.at(flag + shift) = 1;
      for (size_t i = 0; i < addressBytes; ++i)
        r.at(field + shift + i) = ip->address[i];
    }
    r.at(717 + shift) = 1;
    Put16(r, 718 + shift, ip->port);
  }
}

// An arithmetic series of distinct values: Range(65, 100, 7) runs from 100 to 548. With 64 kept,
// the last one in the record is 541, so dropping the wrong end would show.
std::vector<uint32_t> Range(size_t n, uint32_t first, uint32_t step) {
  std::vector<uint32_t> values;
  for (size_t i = 0; i < n; ++i)
    values.push_back(first + static_cast<uint32_t>(i) * step);
  return values;
}

// Golden offsets of both activation records, and getParams handing back
// everything the host gave, also what the record cannot hold.
TEST_F(RequestsTest, ActivationRecordsPackListsAndOneIpEntry) {
  struct Case {
    const char* name;
    int priority;
    std::vector<uint32_t> sais;
    std::vector<uint32_t> earfcns;
    std::vector<EmbmsServiceIpPort> ips;
    size_t addressBytes;  // address bytes expected in the record
  };
  // Rows sit on both sides of each limit: list size, 16-bit EARFCN, address length and number of
  // IP entries. The 2^40 length would also expose a length narrowed to 32 bits before the
  // comparison, since that would turn it into 0.
  const Case cases[] = {
      {"empty lists", 0, {}, {}, {}, 0},
      {"65 EARFCNs keep 64", 2, {}, Range(65, 100, 7), {}, 0},
      {"64 SAIs and 65 SAIs", 1, Range(65, 0x10000000, 0x01010101), {}, {}, 0},
      {"EARFCN above 16 bits keeps the low 16", 5, {9}, {0x1ABCD, 0x3FFFF}, {}, 0},
      {"IPv4 of length 4", 4, {}, {}, {IpPort(4, 0x1F90, 4)}, 4},
      {"IPv6 of length 16", 4, {}, {}, {IpPort(6, 443, 16)}, 16},
      {"IPv6 of length 3 leaves the rest 0", 4, {}, {}, {IpPort(6, 443, 3)}, 3},
      {"IP type 5 packs only the port", 4, {}, {}, {IpPort(5, 0xBEEF, 4)}, 0},
      {"two entries pack nothing", 4, {}, {}, {IpPort(4, 1, 4), IpPort(6, 2, 16)}, 0},
      // The host's address length is outside input: cut to the field.
      {"IPv4 length 32 is cut to 4", 4, {}, {}, {IpPort(4, 7, 32)}, 4},
      {"IPv6 length 2^40 is cut to 16", 4, {}, {}, {IpPort(6, 8, 1ull << 40)}, 16},
      {"negative priority is written as given", -1, {1}, {2}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::list<uint32_t> sais(c.sais.begin(), c.sais.end());
    const std::list<uint32_t> earfcns(c.earfcns.begin(), c.earfcns.end());
    const std::list<EmbmsServiceIpPort> ips(c.ips.begin(), c.ips.end());
    // An IP entry is packed only when there is exactly one. With two, neither is chosen and even
    // the port stays zero.
    const EmbmsServiceIpPort* packed = c.ips.size() == 1 ? &c.ips[0] : nullptr;

    Bytes activate = Record(720);
    PutTmgi(activate, 0, kOtherTmgi);
    PutActivation(activate, 0, c.priority, c.sais, c.earfcns, packed, c.addressBytes);
    ActivateTmgi act(kOtherTmgi, c.priority, sais, earfcns, ips);
    EXPECT_EQ(Payload(act.encode()), activate);

    Bytes actDeact = Record(728);
    // The two TMGIs are swapped compared with the other record's main one, so mixing up the
    // activate and deactivate fields would show in the bytes.
    PutTmgi(actDeact, 0, kOtherTmgi);
    PutTmgi(actDeact, 8, kTmgi);
    PutActivation(actDeact, 8, c.priority, c.sais, c.earfcns, packed, c.addressBytes);
    ActDeactTmgi both(kOtherTmgi, c.priority, sais, earfcns, kTmgi, ips);
    EXPECT_EQ(Payload(both.encode()), actDeact);

    // getParams into lists that already hold values.
    unsigned long long tmgi = 0;
    int priority = 99;
    // One list starts longer than most expected results and the others hold unrelated values, so
    // appending to them or leaving old elements at the end would fail.
    std::list<uint32_t> gotSais{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::list<uint32_t> gotEarfcns{42};
    std::list<EmbmsServiceIpPort> gotIps{IpPort(4, 1, 4), IpPort(4, 1, 4), IpPort(4, 1, 4)};
    act.getParams(tmgi, priority, gotSais, gotEarfcns, gotIps);
    EXPECT_EQ(tmgi, kOtherTmgi);
    EXPECT_EQ(priority, c.priority);
    EXPECT_EQ(gotSais, sais);
    EXPECT_EQ(gotEarfcns, earfcns);
    // The sizes are asserted first because std::equal with three iterators would run past the end
    // of a shorter second list.
    ASSERT_EQ(gotIps.size(), ips.size());
    EXPECT_TRUE(std::equal(gotIps.begin(), gotIps.end(), ips.begin(),
                           [](const EmbmsServiceIpPort& a, const EmbmsServiceIpPort& b) {
                             return std::memcmp(&a, &b, sizeof(a)) == 0;
                           }));

    unsigned long long deact = 0;
    // Different starting contents from the first call, including empty lists, so that both growing
    // and shrinking are covered.
    gotSais = {7};
    gotEarfcns.clear();
    gotIps.clear();
    both.getParams(tmgi, priority, gotSais, gotEarfcns, deact, gotIps);
    EXPECT_EQ(tmgi, kOtherTmgi);
    EXPECT_EQ(priority, c.priority);
    EXPECT_EQ(gotSais, sais);
    EXPECT_EQ(gotEarfcns, earfcns);
    EXPECT_EQ(deact, kTmgi);
    EXPECT_EQ(gotIps.size(), ips.size());
  }
}

// No encode() is called here, yet the error appears once, so it does not depend on encoding.
// Length 17 is one more than the IPv6 field holds.
TEST_F(RequestsTest, OverlongAddressLengthIsLoggedAndActivateGetParamsTraces) {
  embms_test::ScopedLogCapture capture;
  ActivateTmgi act(kTmgi, 0, {}, {}, {IpPort(6, 1, 17)});
  unsigned long long tmgi = 0;
  int priority = 0;
  std::list<uint32_t> sais;
  std::list<uint32_t> earfcns;
  std::list<EmbmsServiceIpPort> ips;
  act.getParams(tmgi, priority, sais, earfcns, ips);
  const auto errors = embms_test::ServiceTexts(capture, "ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "IP address length 17 exceeds the address field, 16 bytes packed");
  const auto debug = embms_test::ServiceTexts(capture, "DEBUG");
  // The object is still alive at this point, so the getParams trace is the last line and no
  // destructor trace follows it.
  EXPECT_EQ(debug.back(), "ActivateTmgi::getParams called");
  ASSERT_EQ(ips.size(), 1u);
  EXPECT_EQ(ips.front().addressLength, 17u);  // the host's entry is kept whole
}

// The object keeps all 64 bits and returns them unchanged, while the record holds only the low 48:
// 0A 0B 0C 0D 0E 0F.
TEST_F(RequestsTest, DeactivateTmgiHandsBackTheWholeValue) {
  DeactivateTmgi request(kOtherTmgi);
  unsigned long long tmgi = 0;
  request.getParams(tmgi);
  EXPECT_EQ(tmgi, kOtherTmgi);
  Bytes record = Record(12);
  PutTmgi(record, 0, kOtherTmgi);
  EXPECT_EQ(Payload(request.encode()), record);
}

TEST_F(RequestsTest, InterestedTmgiListIsHandedOutExactlyAndRecordStaysZero) {
  // The repeated TMGI shows that duplicates and order are kept, which a set or a sorted copy would
  // lose.
  const std::list<unsigned long long> host{kTmgi, kOtherTmgi, kTmgi};
  const std::list<std::list<unsigned long long>> callerLists = {{}, {1}, {1, 2, 3, 4, 5, 6}};
  GetInterestedTmgiListResp request(host);
  // Taken by value because getParams overwrites it. The starting lists are empty, shorter and
  // longer than the three host entries.
  for (std::list<unsigned long long> caller : callerLists) {
    request.getParams(caller);
    EXPECT_EQ(caller, host);
  }
  GetInterestedTmgiListResp empty({});
  std::list<unsigned long long> caller{9, 9};
  empty.getParams(caller);
  EXPECT_TRUE(caller.empty());
  EXPECT_EQ(Payload(request.encode()), Record(1032));
}

// Record offsets of the content-description fields, by type code.
struct ContentField {
  int code;
  size_t flag;
  size_t value;
};
// Codes 8 to 19 do not exist, so the row index equals the code only up to 7: index 8 is code 20
// and index 9 is code 21. The last value ends at byte 144, the size of the record.
const ContentField kContentFields[] = {
    {0, 10, 12},    {1, 16, 20},    {2, 24, 28},    {3, 32, 36},    {4, 40, 44},    {5, 48, 52},
    {6, 56, 60},    {7, 64, 68},    {20, 72, 76},   {21, 80, 84},   {22, 88, 92},   {23, 96, 100},
    {24, 104, 108}, {25, 112, 116}, {26, 120, 124}, {27, 128, 132}, {28, 136, 140},
};

TEST_F(RequestsTest, ContentDescriptionFillsKnownFieldsAndKeepsEveryPair) {
  struct Case {
    const char* name;
    std::vector<int> types;
    std::vector<int> values;
    std::vector<std::pair<size_t, int>> fields;  // (field index, value) in the record
    std::vector<int> unknownValues;              // values of the "Unknown value :" lines
  };
  std::vector<Case> cases;
  cases.push_back({"no parameters", {}, {}, {}, {}});
  {
    Case all{"all 17 codes", {}, {}, {}, {}};
    // Every code gets a different value, 1000 to 1016, so two swapped fields cannot go unnoticed.
    for (size_t i = 0; i < 17; ++i) {
      all.types.push_back(kContentFields[i].code);
      all.values.push_back(1000 + static_cast<int>(i));
      all.fields.emplace_back(i, 1000 + static_cast<int>(i));
    }
    cases.push_back(all);
  }
  // These codes lie just outside the two valid ranges. They are logged and left out of the record,
  // but getParams still returns them.
  cases.push_back({"unknown codes", {8, 29, -1, 19}, {81, 291, -11, 191}, {}, {81, 291, -11, 191}});
  // Both pairs are kept for getParams, while the single field in the record ends up with 31.
  cases.push_back({"same code twice keeps the last", {3, 3}, {30, 31}, {{3, 31}}, {}});
  {
    Case full{"exactly 64", {}, {}, {}, {}};
    for (int i = 0; i < 64; ++i) {
      full.types.push_back(21);
      full.values.push_back(i);
    }
    // All 64 pairs use code 21, which is index 9 in the field table, so the record holds only the
    // last value, 63.
    full.fields.emplace_back(9, 63);
    cases.push_back(full);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    embms_test::ScopedLogCapture capture;
    // With no parameters, data() may be null. That must pass without an error because the count is
    // 0.
    ContentDescriptionUpdateReq request(kOtherTmgi, static_cast<int>(c.types.size()),
                                        c.types.data(), c.values.data());
    Bytes record = Record(144);
    PutTmgi(record, 0, kOtherTmgi);
    for (const auto& field : c.fields) {
      record.at(kContentFields[field.first].flag) = 1;
      Put32(record, kContentFields[field.first].value, static_cast<uint32_t>(field.second));
    }
    EXPECT_EQ(Payload(request.encode()), record);

    std::vector<std::string> unknown;
    for (int value : c.unknownValues)
      unknown.push_back("Unknown value :" + std::to_string(value));
    EXPECT_EQ(embms_test::ServiceTexts(capture, "ERROR"), unknown);
    EXPECT_TRUE(capture.Contains("ruvos", "ContentDescriptionUpdateReq numberOfParameter : " +
                                              std::to_string(c.types.size())));

    unsigned long long tmgi = 0;
    int count = -7;
    // Room for exactly the 64 pairs that the class can hold; getParams is given no array size, so
    // the caller must provide this much.
    int types[64] = {};
    int values[64] = {};
    request.getParams(tmgi, count, types, values);
    EXPECT_EQ(tmgi, kOtherTmgi);
    // Asserted because count is used next to form pointer ranges into the arrays.
    ASSERT_EQ(count, static_cast<int>(c.types.size()));
    EXPECT_EQ(std::vector<int>(types, types + count), c.types);
    EXPECT_EQ(std::vector<int>(values, values + count), c.values);
  }
}

// The host's count is outside input: never more than 64 pairs are stored, a
// negative count is stored as 0, and null arrays are read as no pairs.
TEST_F(RequestsTest, ContentDescriptionBoundsTheHostCount) {
  // More real elements than the largest count tested, so reading beyond 64 would stay inside the
  // vector and show up as wrong stored data, not as a crash.
  std::vector<int> types(100, 2);
  std::vector<int> values(100);
  for (int i = 0; i < 100; ++i)
    values[i] = i;
  struct Case {
    const char* name;
    int count;
    const int* types;
    const int* values;
    int stored;
    const char* error;
  };
  // The sign is checked before the pointers: null arrays with -1 log only the negative count. Null
  // arrays with 0 log nothing, since nothing is lost.
  const Case cases[] = {
      {"65 keeps 64", 65, types.data(), values.data(), 64,
       "ContentDescriptionUpdateReq numberOfParameter 65 cut to 64"},
      {"100 keeps 64", 100, types.data(), values.data(), 64,
       "ContentDescriptionUpdateReq numberOfParameter 100 cut to 64"},
      {"negative", -3, types.data(), values.data(), 0,
       "ContentDescriptionUpdateReq negative numberOfParameter -3 stored as 0"},
      {"null types", 5, nullptr, values.data(), 0,
       "ContentDescriptionUpdateReq null parameter arrays, count 5 dropped"},
      {"null values", 5, types.data(), nullptr, 0,
       "ContentDescriptionUpdateReq null parameter arrays, count 5 dropped"},
      {"null arrays with 0", 0, nullptr, nullptr, 0, nullptr},
      {"null arrays with a negative count", -1, nullptr, nullptr, 0,
       "ContentDescriptionUpdateReq negative numberOfParameter -1 stored as 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    embms_test::ScopedLogCapture capture;
    ContentDescriptionUpdateReq request(kTmgi, c.count, c.types, c.values);
    std::vector<std::string> errors;
    if (c.error != nullptr)
      errors.push_back(c.error);
    EXPECT_EQ(embms_test::ServiceTexts(capture, "ERROR"), errors);

    unsigned long long tmgi = 0;
    int count = -7;
    // Room for one more than the class may hand out, to catch an overrun.
    int gotTypes[65];
    int gotValues[65];
    std::fill(std::begin(gotTypes), std::end(gotTypes), -100);
    std::fill(std::begin(gotValues), std::end(gotValues), -100);
    request.getParams(tmgi, count, gotTypes, gotValues);
    EXPECT_EQ(count, c.stored);
    // Slot 64 still holding its fill value proves that at most 64 types were written.
    EXPECT_EQ(gotTypes[64], -100);
    for (int i = 0; i < c.stored; ++i) {
      EXPECT_EQ(gotTypes[i], 2);
      EXPECT_EQ(gotValues[i], i);
    }
    Bytes record = Record(144);
    PutTmgi(record, 0, kTmgi);
    if (c.stored > 0) {
      record[24] = 1;  // service_type, last of the stored pairs wins
      // Values equal their index, so with 64 pairs stored the field holds 63. A value of 64 or 99
      // would mean that pairs beyond the limit had reached the record.
      Put32(record, 28, static_cast<uint32_t>(c.stored - 1));
    }
    EXPECT_EQ(Payload(request.encode()), record);
  }
}

TEST_F(RequestsTest, GenerateLinkIdMapsMuxIds) {
  // Mux ids 1 to 5 map to one less, -1 maps to 5, and anything else gives -1. The smallest int is
  // written as a subtraction because 2147483648 does not fit an int before the minus sign applies.
  const std::pair<int, int> cases[] = {{-1, 5},  {1, 0},           {2, 1},
                                       {5, 4},   {0, -1},          {6, -1},
                                       {-2, -1}, {2147483647, -1}, {-2147483647 - 1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(WdsBindMuxDataPort::generateLinkId(c.first), c.second) << c.first;
  }
}

// Both constructor arguments are inputs and outputs: the mux id is replaced by the link id, and
// the name changes only if that id is valid. For mux id 0 the caller gets -1 and keeps "old".
TEST_F(RequestsTest, BindMuxDataPortRewritesLinkIdAndInterfaceName) {
  struct Case {
    int muxIn;
    int linkOut;
    const char* nameOut;
  };
  const Case cases[] = {
      {-1, 5, "rmnet_data5"}, {1, 0, "rmnet_data0"}, {5, 4, "rmnet_data4"},
      {0, -1, "old"},         {6, -1, "old"},        {-2, -1, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.muxIn);
    sim::corvix::Reset();
    int muxId = c.muxIn;
    std::string name = "old";
    WdsBindMuxDataPort request(muxId, name);
    EXPECT_EQ(muxId, c.linkOut);
    EXPECT_EQ(name, c.nameOut);
    // The endpoint is looked up exactly once, even for a mux id that turns out to be invalid.
    EXPECT_EQ(sim::corvix::Calls(), std::vector<std::string>{"rmnet_mhi"});
    Bytes record = Record(24);
    // Without a valid link id the whole record stays zero, including the endpoint that was found.
    if (c.linkOut != -1) {
      record[0] = 1;
      Put32(record, 4, sim::corvix::kDefaultEpType);
      Put32(record, 8, sim::corvix::kDefaultIfaceId);
      record[12] = 1;
      // The record carries the link id plus one: mux ids 1 to 5 come out as they went in, and -1
      // becomes 6.
      record[13] = static_cast<uint8_t>(c.linkOut + 1);
    }
    EXPECT_EQ(Payload(request.encode()), record);
  }
}

TEST_F(RequestsTest, BindMuxDataPortWithoutEndpointStillBindsTheMuxId) {
  sim::corvix::SetNotFound();
  embms_test::ScopedLogCapture capture;
  int muxId = 3;
  std::string name;
  WdsBindMuxDataPort request(muxId, name);
  EXPECT_EQ(muxId, 2);
  EXPECT_EQ(name, "rmnet_data2");
  EXPECT_TRUE(capture.Contains("ruvos", "WdsBindMuxDataPort error in ds"));
  // The endpoint's flag at byte 0 stays clear and its two fields hold -1, but the mux part is
  // still filled: mux id 3 gives link id 2 and byte 13 holds 3.
  Bytes record = Record(24, {{12, 1}, {13, 3}});
  Put32(record, 4, 0xFFFFFFFFu);
  Put32(record, 8, 0xFFFFFFFFu);
  EXPECT_EQ(Payload(request.encode()), record);
}

// Each result is fed back as the next input: 5 gives 4, down to 0, then 0 is invalid and gives -1,
// which starts again at 5. The eighth step shows the restart. In the invalid step the name stays
// "rmnet_data0", so the name alone does not tell that binding failed.
TEST_F(RequestsTest, RepeatedBindingWalksTheLinkIds) {
  int muxId = -1;
  std::string name;
  std::vector<int> links;
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    WdsBindMuxDataPort request(muxId, name);
    links.push_back(muxId);
    names.push_back(name);
  }
  EXPECT_EQ(links, (std::vector<int>{5, 4, 3, 2, 1, 0, -1, 5}));
  EXPECT_EQ(names,
            (std::vector<std::string>{"rmnet_data5", "rmnet_data4", "rmnet_data3", "rmnet_data2",
                                      "rmnet_data1", "rmnet_data0", "rmnet_data0", "rmnet_data5"}));
}

TEST_F(RequestsTest, CodecFailureIsPassedThroughAsAnEmptyMessage) {
  // The forced result has to last through the loop, as each case encodes twice. Callers detect the
  // failure by the length of 0, not by a null pointer.
  sim::zel_idl::ForceEncodeResult(ZEL_IDL_LIB_PARAMETER_ERROR);
  for (const RequestCase& c : AllRequests()) {
    SCOPED_TRACE(c.name);
    shared_ptr<ZelMessage> message = c.buildEncodeDrop();
    ASSERT_NE(message.get(), nullptr);
    EXPECT_EQ(message->getBufferLength(), 0u);
  }
}

std::string ThreadId() {
  std::ostringstream out;
  out << static_cast<unsigned long>(pthread_self());
  return out.str();
}

// Requests are built on callers' threads and encoded and released on the
// sender's: each trace line carries the thread it ran on, and the release
// on the worker runs the destructor there.
TEST_F(RequestsTest, RequestsBuiltOnOneThreadAreEncodedAndReleasedOnAnother) {
  constexpr int kPerProducer = 50;
  embms_test::ScopedLogCapture capture;
  // Each producer fills only its own vectors, so the threads need no lock between them.
  std::vector<shared_ptr<ActivateTmgi>> activations[2];
  std::vector<shared_ptr<NasBindSubReq>> bindings[2];
  std::string producerIds[2];
  std::thread producers[2];
  for (int p = 0; p < 2; ++p) {
    // The index is captured by value because the loop changes it while the thread runs. The rest
    // is captured by reference and outlives the threads, which are joined in this function.
    producers[p] = std::thread([&, p]() {
      producerIds[p] = ThreadId();
      for (int i = 0; i < kPerProducer; ++i) {
        activations[p].emplace_back(new ActivateTmgi(kTmgi + i, p, {1, 2}, {3}, {}));
        bindings[p].emplace_back(new NasBindSubReq(static_cast<nas_subs_type_enum_v01>(i)));
      }
    });
  }
  // Joining before the worker starts makes the producers' writes to the vectors and ids visible to
  // it.
  for (std::thread& t : producers)
    t.join();

  std::string workerId;
  size_t encoded = 0;
  std::thread worker([&]() {
    workerId = ThreadId();
    for (int p = 0; p < 2; ++p) {
      for (int i = 0; i < kPerProducer; ++i) {
        unsigned long long tmgi = 0;
        int priority = -1;
        std::list<uint32_t> sais;
        std::list<uint32_t> earfcns;
        std::list<EmbmsServiceIpPort> ips;
        activations[p][i]->getParams(tmgi, priority, sais, earfcns, ips);
        EXPECT_EQ(tmgi, kTmgi + i);
        EXPECT_EQ(priority, p);
        // The length is the 13-byte header plus the 4-byte bind record, so a failed encode with
        // length 0 is not counted.
        if (bindings[p][i]->encode()->getBufferLength() == 13 + 4)
          ++encoded;
        // Overwriting the pointer drops the last reference, so the destructor runs here, on the
        // worker. Leaving it to the vectors would run it on the test's own thread.
        activations[p][i] = shared_ptr<ActivateTmgi>();
        bindings[p][i] = shared_ptr<NasBindSubReq>();
      }
    }
  });
  worker.join();
  EXPECT_EQ(encoded, 2u * kPerProducer);

  size_t built = 0;
  size_t released = 0;
  for (const std::string& raw : capture.Texts("ruvos")) {
    // The blanks on both sides are part of the match, so an id that is the beginning of a longer
    // one does not count. As the producers have ended before the worker starts, its id may repeat
    // one of theirs; both flags can then be true and the checks still hold.
    const bool onWorker = raw.find(" ti=" + workerId + "  ") != std::string::npos;
    const bool onProducer = raw.find(" ti=" + producerIds[0] + "  ") != std::string::npos ||
                            raw.find(" ti=" + producerIds[1] + "  ") != std::string::npos;
    if (raw.find("Constructor") != std::string::npos) {
      EXPECT_TRUE(onProducer) << raw;
      ++built;
    }
    if (raw.find("Destructor") != std::string::npos) {
      EXPECT_TRUE(onWorker) << raw;
      ++released;
    }
  }
  // Two producers with two classes of 50 objects each give 200 constructor and 200 destructor
  // lines, so none was leaked or destroyed twice.
  EXPECT_EQ(built, 4u * kPerProducer);
  EXPECT_EQ(released, 4u * kPerProducer);
}

TEST(InitMessageSenderTest, IsAnEmptyMarker) {
  static_assert(std::is_empty<InitMessageSender>::value, "a marker carries nothing");
  embms_test::ScopedLogCapture capture;
  shared_ptr<InitMessageSender> marker(new InitMessageSender());
  // Dropping the only reference destroys the marker before the log is checked, so the check covers
  // both construction and destruction.
  marker = shared_ptr<InitMessageSender>();
  EXPECT_TRUE(capture.Texts("ruvos").empty());
}

}  // namespace
}  // namespace tavo
