// The seed corpus of the receiver's fuzz target: one valid frame per message
// the receiver handles, built with the codec from answer records like the
// modem simulator's. The test checks that every seed reaches its decoder and
// posts to the generator. With EMBMS_WRITE_RECEIVER_CORPUS=<dir> set it also
// writes the seeds there (fuzz/corpus/zel_receiver/ holds the committed ones).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dsd_responses_v01.h"
#include "embms/messages/message_utils.h"
#include "embms/modem/zel_message_receiver.h"
#include "embms/service/embms_callback_generator.h"
#include "embms/service/embms_service.h"
#include "nas_responses_v01.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/embms/service/embms_callback_generator_test_support.h"
#include "tests/support/log_capture.h"
#include "zel_client_sim.h"
#include "zel_idl_sim.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;

// One corpus entry. The name labels test failures and is also the file name when the corpus is
// written, so it must be unique.
struct Seed {
  std::string name;
  std::string handler;  // the generator's entry line the seed must produce
  shared_ptr<ZelMessage> frame;
};

// Hands the record to the codec as an address and a byte count, so T has to be the record type
// belonging to this service, kind and id. A caller passes a shorter length when only the front of
// a record is in use.
template <typename T>
shared_ptr<ZelMessage> Encode(uint32_t service, zel_idl_type_of_message_type kind, uint32_t id,
                              const T& record, size_t length = sizeof(T)) {
  return message_utils::EncodeToZelMessageBytes(service, kind, id, &record,
                                                static_cast<uint32_t>(length));
}

// Shared by the 0x4D response and the 0x4E indication, which carry the same body but must end in
// different generator handlers. Fields not set here stay zero, with their valid flags off.
nas_sys_info_body_v01 ServingCell() {
  nas_sys_info_body_v01 info{};
  info.cell_global_id_valid = 1;
  info.network_id_valid = 1;
  std::memcpy(info.mcc, "310", 3);
  // A two-digit network code: 0xFF stands in place of the third digit. Three bytes are copied, so
  // no terminator is stored.
  std::memcpy(info.mnc, "26\xFF", 3);
  info.cell_id_valid = 1;
  info.cell_id = 26881;
  info.embms_coverage_valid = 1;
  info.embms_coverage = 1;
  info.trace_id_valid = 1;
  info.trace_id = 1;
  // The status is zero, so only this flag distinguishes a reported zero from an absent field.
  info.nr5gSrvStatusInfoValid = 1;
  info.nr5gSrvStatus = 0;
  return info;
}

// Builds each record zeroed, sets just the fields of interest and encodes it. Names follow
// service, kind and hex id, and the id in the name has to match the one given to Encode.
std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  const auto nas = kZelServiceNas;
  const auto dsd = kZelServiceDsd;

  nas_indication_register_resp_msg_v01 nasRegistration{};
  seeds.push_back({"nas_response_03_indication_register", "handleNasIndicationRegisterResponse",
                   Encode(nas, ZEL_IDL_RESPONSE, 0x03, nasRegistration)});
  nas_get_system_selection_preference_resp_msg_v01 preference{};
  // The mode is present but zero here; the 0x34 indication below carries 1, so both values are
  // covered.
  preference.emergency_mode_valid = 1;
  seeds.push_back({"nas_response_34_system_selection_preference", "handleE911Response",
                   Encode(nas, ZEL_IDL_RESPONSE, 0x34, preference)});
  nas_bind_subscription_resp_msg_v01 bind{};
  seeds.push_back({"nas_response_45_bind_subscription", "handleNasBindSubResponse",
                   Encode(nas, ZEL_IDL_RESPONSE, 0x45, bind)});
  nas_get_sys_info_resp_msg_v01 sysInfo{};
  sysInfo.info = ServingCell();
  seeds.push_back({"nas_response_4d_sys_info", "handleCellGlobalIdNotification",
                   Encode(nas, ZEL_IDL_RESPONSE, 0x4D, sysInfo)});
  nas_config_embms_resp_msg_v01 config{};
  config.trace_id_valid = 1;
  config.trace_id = 1;
  seeds.push_back({"nas_response_62_config_embms", "handleNasConfigEmbmsResponse",
                   Encode(nas, ZEL_IDL_RESPONSE, 0x62, config)});
  nas_get_lte_sib16_network_time_resp_msg_v01 time{};
  time.abs_time_valid = 1;
  time.abs_time = 1700000000000ull;
  time.leap_sec_valid = 1;
  time.leap_sec = 18;
  time.time_zone_valid = 1;
  time.time_zone = 8;
  // Marks the adjustment as present while its value stays zero.
  time.daylt_sav_adj_valid = 1;
  seeds.push_back({"nas_response_7e_lte_sib16_network_time", "handleTimeResponse",
                   Encode(nas, ZEL_IDL_RESPONSE, 0x7E, time)});
  nas_get_embms_sig_ext_resp_msg_v01 signal{};
  signal.sig_list_valid = 1;
  // List lengths are set by hand and must match the entries filled in: one signal entry holding
  // two TMGIs.
  signal.sig_list_len = 1;
  signal.sig_list[0].id = 1;
  signal.sig_list[0].first_value = -95.5f;
  signal.sig_list[0].second_value = 12.25f;
  signal.sig_list[0].tmgi_list_len = 2;
  const uint8_t tmgi1[6] = {0x00, 0x00, 0x01, 0x31, 0x00, 0x26};
  // Differs from tmgi1 only in the third byte, which keeps the two list entries distinct.
  const uint8_t tmgi2[6] = {0x00, 0x00, 0x02, 0x31, 0x00, 0x26};
  std::memcpy(signal.sig_list[0].tmgi_list[0].tmgi, tmgi1, 6);
  std::memcpy(signal.sig_list[0].tmgi_list[1].tmgi, tmgi2, 6);
  seeds.push_back({"nas_response_81_embms_sig_ext", "handleSignalStrengthResponse",
                   Encode(nas, ZEL_IDL_RESPONSE, 0x81, signal)});
  nas_get_serv_cell_sib_resp_msg_v01 sibResponse{};
  // The same text feeds the size announced in this response and the segment in the 0x8F indication
  // further down, so the two seeds agree.
  const std::string sib = sim::zel_client::MakeSibText({{"310", "26"}});
  sibResponse.total_size_valid = 1;
  sibResponse.total_size = static_cast<uint16_t>(sib.size());
  seeds.push_back({"nas_response_8f_serv_cell_sib", "handleNasServCellSibResp",
                   Encode(nas, ZEL_IDL_RESPONSE, 0x8F, sibResponse)});

  nas_system_selection_preference_ind_msg_v01 preferenceInd{};
  preferenceInd.emergency_mode_valid = 1;
  preferenceInd.emergency_mode = 1;
  seeds.push_back({"nas_indication_34_system_selection_preference", "handleE911Ind",
                   Encode(nas, ZEL_IDL_INDICATION, 0x34, preferenceInd)});
  nas_sys_info_ind_msg_v01 sysInfoInd{};
  sysInfoInd.info = ServingCell();
  seeds.push_back({"nas_indication_4e_sys_info", "handleBroadcastCoverageNotification",
                   Encode(nas, ZEL_IDL_INDICATION, 0x4E, sysInfoInd)});
  nas_embms_status_ind_msg_v01 status{};
  status.enabled = 1;
  seeds.push_back({"nas_indication_64_embms_status", "handleNasEmbmsStatusIndication",
                   Encode(nas, ZEL_IDL_INDICATION, 0x64, status)});
  // A single segment, sequence 0, carries the whole text. The encoded length is 8 bytes for the
  // fields ahead of sib_pkt plus the text, so a 100-byte text would give 108.
  nas_get_serv_cell_sib_ind_msg_v01 segment{};
  segment.sequence = 0;
  segment.sib_pkt_len = static_cast<uint32_t>(sib.size());
  std::memcpy(segment.sib_pkt, sib.data(), sib.size());
  // Only the bytes in use: the decoder zero-fills the rest of the record.
  seeds.push_back({"nas_indication_8f_serv_cell_sib", "handleNasServCellSibInd",
                   Encode(nas, ZEL_IDL_INDICATION, 0x8F, segment, 8 + sib.size())});

  dsd_indication_register_resp_msg_v01 dsdRegistration{};
  seeds.push_back({"dsd_response_38_indication_register", "handleDsdIndicationRegisterResponse",
                   Encode(dsd, ZEL_IDL_RESPONSE, 0x38, dsdRegistration)});
  dsd_get_current_dds_resp_msg_v01 dds{};
  dds.dds_valid = 1;
  dds.dds = 1;
  dds.dds_switch_type_valid = 1;
  dds.dds_switch_type = 0;
  seeds.push_back({"dsd_response_4f_get_current_dds", "handleCurrentSubsInd",
                   Encode(dsd, ZEL_IDL_RESPONSE, 0x4F, dds)});
  dsd_current_dds_ind_msg_v01 ddsInd{};
  // Uses 2 where the response above uses 1, since both seeds are expected in the same handler.
  ddsInd.dds = 2;
  ddsInd.dds_switch_type_valid = 1;
  seeds.push_back({"dsd_indication_50_current_dds", "handleCurrentSubsInd",
                   Encode(dsd, ZEL_IDL_INDICATION, 0x50, ddsInd)});
  return seeds;
}

// Feeds the seeds one after another through a single receiver and judges the outcome from the
// captured log alone, as the handlers run on the callback loop.
TEST(ReceiverSeedCorpus, EverySeedReachesItsGeneratorHandler) {
  sim::zel_idl::Reset();
  brin::logging::log_interface_adapter::get_logger_from_repository("Embms_Service",
                                                                   brin::logging::LEVEL_DEBUG);
  EmbmsServiceConfigInfo config{};
  config.interfaceName = "rmnet_data0";
  // Declared before the generator, which keeps a raw pointer to it, so the service is destroyed
  // later than the local generator reference.
  EmbmsService service(config, ZelIpConfigInfo{});
  shared_ptr<EmbmsServiceCallbackInterface> host(new embms_test::RecordingCallback());
  shared_ptr<EmbmsCallbackGenerator> generator(
      new EmbmsCallbackGenerator(host, &service, "rmnet_data0"));
  embms_test::TestLoop loop("CALLBACK");
  ZelMessageReceiver receiver(generator, loop.loop());

  const char* out = std::getenv("EMBMS_WRITE_RECEIVER_CORPUS");
  const std::vector<Seed> seeds = Seeds();
  // Update this count, and its breakdown, whenever a seed is added or removed.
  EXPECT_EQ(seeds.size(), 15u) << "NAS responses 8, NAS indications 4, DSD 3";
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    ASSERT_GT(seed.frame->getBufferLength(), kZelFrameHeaderSize);
    // A fresh capture for each seed. With a shared one, the line left by the first
    // handleCurrentSubsInd seed would also satisfy the second.
    embms_test::ScopedLogCapture capture;
    receiver.handleZelMessage(seed.frame);
    // Posted work has to finish before the log is read, or the handler's entry line might not be
    // there yet.
    ASSERT_TRUE(loop.Flush());
    bool reached = false;
    for (const std::string& text : embms_test::ServiceTexts(capture)) {
      // Searching backwards from position 0 makes this a starts-with test, and the " called"
      // suffix keeps a longer handler name from matching.
      reached = reached || text.rfind(seed.handler + " called", 0) == 0;
    }
    EXPECT_TRUE(reached);
    for (const embms_test::ServiceLine& line : embms_test::ServiceLines(capture)) {
      // Only errors logged by the receiver itself count; those from other sources do not fail the
      // seed.
      if (line.file == "zel_message_receiver.cpp") {
        EXPECT_NE(line.level, "ERROR") << line.text;
      }
    }
    // The two checks above are non-fatal, so a seed that fails them is still written. The
    // directory must already exist, because opening the stream does not create it.
    if (out != nullptr) {
      std::ofstream file(std::string(out) + "/" + seed.name, std::ios::binary);
      file.write(reinterpret_cast<const char*>(seed.frame->getBuffer()),
                 seed.frame->getBufferLength());
      ASSERT_TRUE(file.good());
    }
  }
}

}  // namespace
}  // namespace tavo
