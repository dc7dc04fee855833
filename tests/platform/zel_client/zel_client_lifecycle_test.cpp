// One client pair driven by hand through the eMBMS library's life cycle with
// the simulator's default responders: indication registration, data
// subscription, binding, network time, enable (configuration, then the status
// indication), queries, disable and a data-subscription change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dsd_responses_v01.h"
#include "dsd_service_v01.h"
#include "nas_responses_v01.h"
#include "nas_service_v01.h"
#include "tests/platform/zel_client/zel_client_test_recorder.h"
#include "tests/support/log_capture.h"
#include "zel_client.h"
#include "zel_client_sim.h"
#include "zel_idl.h"

namespace {

namespace zs = sim::zel_client;
using zel_client_test::Event;
using zel_client_test::Recorder;

// Its address goes into the init calls, so it lives at namespace scope and outlasts the handles
// made with it.
zel_client_os_params g_os_params;
constexpr unsigned int kCapacity = 4083;  // what the library's transport offers

// Send makes a full round trip on the calling thread: encode, synchronous send, decode.
// DecodeIndication does only the last step, on a payload the Recorder has copied. Both use EXPECT,
// since gtest's ASSERT macros cannot be used in a function that returns a value; after a failure
// they still return a T, zeroed where nothing was decoded.
class ZelClientLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zs::Reset()); }
  void TearDown() override { EXPECT_TRUE(zs::Reset()); }

  // Encodes |record| as a request, sends it and decodes the answer into T.
  template <typename T>
  T Send(zel_client_struct* client, zel_idl_service_object* obj, uint16_t msg_id,
         const std::vector<uint8_t>& record) {
    // The spare byte keeps the buffer non-empty even for an empty record. Only the encoded count
    // is sent, not the buffer's size.
    std::vector<uint8_t> request(record.size() + 1);
    uint32_t encoded = 0;
    EXPECT_EQ(0, zel_idl_message_encode(obj, ZEL_IDL_REQUEST, msg_id, record.data(),
                                        static_cast<uint32_t>(record.size()), request.data(),
                                        static_cast<uint32_t>(request.size()), &encoded));
    std::vector<uint8_t> response(kCapacity);
    unsigned int length = 0;
    EXPECT_EQ(ZEL_CLIENT_NO_ERR,
              zel_client_send_raw_msg_sync(client, msg_id, request.data(), encoded,
                                           response.data(), kCapacity, &length, 2000));
    // The raw answer must be exactly as long as the struct it is decoded into, so a T that does
    // not belong to the message id shows up here.
    EXPECT_EQ(sizeof(T), length) << "message 0x" << std::hex << msg_id;
    T out{};
    EXPECT_EQ(0, zel_idl_message_decode(obj, ZEL_IDL_RESPONSE, msg_id, response.data(), length,
                                        &out, sizeof(T)));
    return out;
  }

  template <typename T>
  static T DecodeIndication(zel_idl_service_object* obj, const Event& e) {
    // For an indication the event's value is the message id, which selects the decoder below; the
    // length must match T just as in Send.
    EXPECT_EQ(sizeof(T), e.length);
    T out{};
    EXPECT_EQ(0, zel_idl_message_decode(obj, ZEL_IDL_INDICATION, static_cast<uint16_t>(e.value),
                                        e.payload.data(), e.length, &out, sizeof(T)));
    return out;
  }
};

// The steps build on each other. Indexes into nas_rec count the indications caused so far, and the
// journal check at the end lists the requests in order, so a step added in the middle shifts both.
TEST_F(ZelClientLifecycleTest, DefaultRespondersRunTheWholeLifeCycle) {
  embms_test::ScopedLogCapture log;
  // Tracing must be on before the first call, because the checks near the end look for lines
  // logged along the way.
  zs::SetTrace(true);
  zel_idl_service_object* nas = nas_get_service_object_v01();
  zel_idl_service_object* dsd = dsd_get_service_object_v01();
  ASSERT_NE(nullptr, nas);
  ASSERT_NE(nullptr, dsd);

  // Bring-up: notifiers report both services up, then one client each.
  Recorder notifiers;
  for (zel_idl_service_object* obj : {nas, dsd}) {
    zel_client_struct* notifier = nullptr;
    ASSERT_EQ(ZEL_CLIENT_NO_ERR, zel_client_notifier_init(obj, &g_os_params, &notifier));
    ASSERT_EQ(ZEL_CLIENT_NO_ERR,
              zel_client_register_notify_cb(notifier, &Recorder::Notify, &notifiers));
  }
  // Both notifiers report to one recorder, so two events mean both services have been heard. Which
  // came first is left open.
  ASSERT_TRUE(notifiers.WaitForCount(2));
  for (const Event& e : notifiers.Events()) EXPECT_EQ(ZEL_CLIENT_SERVICE_UP, e.value);

  Recorder nas_rec;
  Recorder dsd_rec;
  zel_client_struct* nas_client = nullptr;
  zel_client_struct* dsd_client = nullptr;
  ASSERT_EQ(ZEL_CLIENT_NO_ERR, zel_client_init_instance(nas, 0xffff, &Recorder::Indicate, &nas_rec,
                                                        &g_os_params, 2000, &nas_client));
  ASSERT_EQ(ZEL_CLIENT_NO_ERR, zel_client_register_error_cb(nas_client, &Recorder::Error, &nas_rec));
  ASSERT_EQ(ZEL_CLIENT_NO_ERR, zel_client_init_instance(dsd, 0xffff, &Recorder::Indicate, &dsd_rec,
                                                        &g_os_params, 2000, &dsd_client));
  ASSERT_EQ(ZEL_CLIENT_NO_ERR, zel_client_register_error_cb(dsd_client, &Recorder::Error, &dsd_rec));

  // Link-up sequence.
  std::vector<uint8_t> nas_register(131, 0);
  // The first two bytes are set and the other 129 stay zero. The same vector is compared with the
  // journal at the end, so it must not change after the send.
  nas_register[0] = nas_register[1] = 1;
  EXPECT_EQ(0u, Send<nas_indication_register_resp_msg_v01>(nas_client, nas, 0x03, nas_register)
                    .resp.result);
  EXPECT_EQ(0u, Send<dsd_indication_register_resp_msg_v01>(dsd_client, dsd, 0x38, {1, 1})
                    .resp.result);
  const auto dds = Send<dsd_get_current_dds_resp_msg_v01>(dsd_client, dsd, 0x4F, {0});
  EXPECT_EQ(0u, dds.resp.result);
  EXPECT_EQ(1, dds.dds_valid);
  EXPECT_EQ(DSD_PRIMARY_SUBS_V01, dds.dds);
  EXPECT_EQ(1, dds.dds_switch_type_valid);
  EXPECT_EQ(DSD_DDS_SWITCH_PERMANENT_V01, dds.dds_switch_type);
  EXPECT_EQ(0u, Send<nas_bind_subscription_resp_msg_v01>(nas_client, nas, 0x45, {1, 0, 0, 0})
                    .resp.result);
  // The binding is checked in the simulator's own state as well, since a successful result alone
  // would not show that the request's content was taken over.
  EXPECT_EQ(1, zs::GetModemState().bound_subscription);
  const auto time = Send<nas_get_lte_sib16_network_time_resp_msg_v01>(nas_client, nas, 0x7E, {0});
  EXPECT_EQ(1, time.abs_time_valid);
  // Comparing with the default state instead of a literal keeps the test valid if the simulator's
  // default time changes.
  EXPECT_EQ(zs::DefaultModemState().abs_time_ms, time.abs_time);
  EXPECT_EQ(18, time.leap_sec);

  // Enable: the configuration answer, then the status indication.
  const auto enable = Send<nas_config_embms_resp_msg_v01>(nas_client, nas, 0x62, {1, 0, 0, 0});
  EXPECT_EQ(0u, enable.resp.result);
  // The answer returns on this thread but the indication arrives on a simulator thread, so the
  // recorder must be waited for before its first event is read.
  ASSERT_TRUE(nas_rec.WaitForCount(1));
  Event status_event = nas_rec.Events()[0];
  EXPECT_EQ(0x64, status_event.value);
  EXPECT_EQ(1, DecodeIndication<nas_embms_status_ind_msg_v01>(nas, status_event).enabled);
  EXPECT_TRUE(zs::GetModemState().embms_enabled);

  // Queries.
  const auto signal = Send<nas_get_embms_sig_ext_resp_msg_v01>(nas_client, nas, 0x81, {0, 0, 0, 0});
  // These two checks are fatal because the lines below index into the list.
  ASSERT_EQ(1, signal.sig_list_valid);
  ASSERT_EQ(1u, signal.sig_list_len);
  EXPECT_EQ(2u, signal.sig_list[0].tmgi_list_len);
  const uint8_t tmgi[6] = {0x00, 0x00, 0x01, 0xF2, 0xA3, 0xB4};  // most significant first
  EXPECT_EQ(0, std::memcmp(tmgi, signal.sig_list[0].tmgi_list[0].tmgi, 6));

  const auto sys = Send<nas_get_sys_info_resp_msg_v01>(nas_client, nas, 0x4D, {0});
  EXPECT_EQ(1, sys.info.embms_coverage_valid);
  EXPECT_EQ(1, sys.info.embms_coverage);
  // Exactly three bytes are compared, so the check does not depend on a terminator after the
  // country code.
  EXPECT_EQ(0, std::memcmp("310", sys.info.mcc, 3));
  EXPECT_EQ('2', sys.info.mnc[0]);
  // 0xFF is not a digit character: the third place of the network code is filler here.
  EXPECT_EQ(0xFF, sys.info.mnc[2]);

  const auto e911 = Send<nas_get_system_selection_preference_resp_msg_v01>(nas_client, nas, 0x34,
                                                                            {0});
  EXPECT_EQ(1, e911.emergency_mode_valid);
  EXPECT_EQ(0, e911.emergency_mode);

  const auto sib = Send<nas_get_serv_cell_sib_resp_msg_v01>(nas_client, nas, 0x8F, {0});
  ASSERT_EQ(1, sib.total_size_valid);
  const std::string& text = zs::DefaultModemState().sib_text;
  ASSERT_EQ(text.size(), sib.total_size);
  // Rounds up to whole segments of 64 bytes: a text of 128 bytes gives 2, one of 130 gives (130 +
  // 63) / 64 = 3.
  const size_t segments = (text.size() + 63) / 64;
  // With a single segment the loop below would prove nothing about order or reassembly.
  ASSERT_GT(segments, 1u);
  // The enable step's status indication is already at index 0, so the segments take indexes 1 to
  // segments.
  ASSERT_TRUE(nas_rec.WaitForCount(1 + segments));
  std::string assembled;
  const std::vector<Event> events = nas_rec.Events();
  for (size_t i = 0; i < segments; ++i) {
    const Event& e = events[1 + i];
    ASSERT_EQ(0x8F, e.value);
    const auto seg = DecodeIndication<nas_get_serv_cell_sib_ind_msg_v01>(nas, e);
    EXPECT_EQ(i, seg.sequence);
    // The length is passed explicitly because the last segment may be shorter: 130 bytes arrive as
    // 64, 64 and 2.
    assembled.append(reinterpret_cast<const char*>(seg.sib_pkt), seg.sib_pkt_len);
  }
  EXPECT_EQ(text, assembled);
  EXPECT_NE(std::string::npos, assembled.find("plmn_IdentityList[1]"));
  EXPECT_NE(std::string::npos, assembled.find("mnc[2] = 0"));

  // Disable: the status indication now reports eMBMS off.
  EXPECT_EQ(0u, Send<nas_config_embms_resp_msg_v01>(nas_client, nas, 0x62, {0, 0, 0, 0})
                    .resp.result);
  // One status, the segments and the new status make 2 + segments events. With 3 segments they sit
  // at 1 to 3 and the new status at 4.
  ASSERT_TRUE(nas_rec.WaitForCount(2 + segments));
  const Event off = nas_rec.Events()[1 + segments];
  EXPECT_EQ(0x64, off.value);
  EXPECT_EQ(0, DecodeIndication<nas_embms_status_ind_msg_v01>(nas, off).enabled);

  // The modem switches the data subscription on its own.
  ASSERT_EQ(1u, zs::InjectDdsChange(DSD_SECONDARY_SUBS_V01, true, DSD_DDS_SWITCH_TEMPORARY_V01));
  // Nothing has reached dsd_rec before this point, so its first event must be the injected change.
  ASSERT_TRUE(dsd_rec.WaitForCount(1));
  const auto change = DecodeIndication<dsd_current_dds_ind_msg_v01>(dsd, dsd_rec.Events()[0]);
  EXPECT_EQ(DSD_SECONDARY_SUBS_V01, change.dds);
  EXPECT_EQ(DSD_DDS_SWITCH_TEMPORARY_V01, change.dds_switch_type);

  // The journal holds every request in order.
  std::vector<uint32_t> ids;
  for (const zs::JournalEntry& e : zs::Requests()) ids.push_back(e.msg_id);
  // 0x62 appears twice, for enable and for disable. Indications are not requests and leave no
  // entry in this list.
  EXPECT_EQ((std::vector<uint32_t>{0x03, 0x38, 0x4F, 0x45, 0x7E, 0x62, 0x81, 0x4D, 0x34, 0x8F,
                                   0x62}),
            ids);
  // The journal keeps the bytes as sent. Equality with the record shows that encoding neither
  // added to nor dropped any of its 131 bytes.
  EXPECT_EQ(nas_register, zs::Requests(zs::kNas)[0].payload);

  // The trace shows calls and deliveries.
  EXPECT_TRUE(log.Contains("zel_client_sim", "zel_client_send_raw_msg_sync nas"));
  EXPECT_TRUE(log.Contains("zel_client_sim", "deliver dsd"));

  // The clients are released while their recorders still exist: those are locals of this test and
  // are gone by the time TearDown resets the simulator.
  EXPECT_EQ(ZEL_CLIENT_NO_ERR, zel_client_release(nas_client));
  EXPECT_EQ(ZEL_CLIENT_NO_ERR, zel_client_release(dsd_client));
  EXPECT_EQ(1u, zs::ClientsReleased(zs::kNas));
  EXPECT_EQ(1u, zs::ClientsReleased(zs::kDsd));
}

}  // namespace
