// One data service handle driven by hand the way the eMBMS library uses the
// data-call library: start, handle, call parameter, enable (call up), device
// name, TMGI activation, list query, deactivation, handle release, library
// release.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kep.h"
#include "kep_sim.h"
#include "tests/platform/kep/kep_test_recorder.h"

namespace {

namespace ks = sim::kep;
using kep_test::Event;
using kep_test::Recorder;

// Reset has to succeed on both sides, so a test starts with an empty journal and no library state
// left by an earlier one.
class KepLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ks::Reset()); }
  void TearDown() override { EXPECT_TRUE(ks::Reset()); }
};

TEST_F(KepLifecycleTest, StartEnableActivateQueryDeactivateRelease) {
  Recorder r;
  ASSERT_EQ(KEP_SUCCESS, kep_init_ex(KEP_INIT_MODE_NORMAL, &Recorder::OnInit, &r));
  // A handle can be had only once the start has completed, so the test waits here before asking
  // for one.
  ASSERT_TRUE(r.WaitForCompletions(1));

  kep_data_srvc_hndl h = kep_get_data_srvc_hndl(&Recorder::OnEvent, &r);
  ASSERT_NE(nullptr, h);
  kep_call_param_value_t param{nullptr, 4};
  ASSERT_EQ(KEP_SUCCESS, kep_set_data_call_param(h, KEP_CALL_PARAM_EXT_TECH, &param));
  ASSERT_EQ(KEP_SUCCESS, kep_embms_enable(h));
  ASSERT_TRUE(r.WaitForEvents(1));
  EXPECT_EQ(KEP_EVT_NET_CONNECTED, r.Events()[0].evt);
  // The event names the handle it belongs to, which lets one callback serve several handles.
  EXPECT_EQ(h, r.Events()[0].handle);

  char name[KEP_DEVICE_NAME_BUF_LEN] = {};
  ASSERT_EQ(KEP_SUCCESS, kep_get_device_name(h, name, sizeof(name)));
  // A name that fills the buffer comes back without a terminator, so the last byte is forced to
  // zero before the string comparison.
  name[KEP_DEVICE_NAME_BUF_LEN - 1] = '\0';
  EXPECT_STREQ("embms0", name);
  uint32_t tech = 0;
  ASSERT_EQ(KEP_SUCCESS, kep_get_call_tech(h, &tech));
  EXPECT_EQ(KEP_EXT_TECH_EMBMS, tech);

  const uint64_t kTmgi = 0x00F1F2F3F4F5;
  uint8_t tmgi[KEP_TMGI_SIZE];
  ks::TmgiToBytes(kTmgi, tmgi);
  const uint32_t earfcns[] = {5230};
  ASSERT_EQ(KEP_SUCCESS, kep_embms_tmgi_activate(h, tmgi, earfcns, 1, 2, nullptr, 0, 1));
  ASSERT_TRUE(r.WaitForEvents(2));
  Event act = r.Events()[1];
  EXPECT_EQ(KEP_NET_TMGI_ACTIVATED, act.evt);
  // The numbers are byte offsets into the event information: status at 24, TMGI at 28, a one-byte
  // field at 36 and the 16-bit transaction identifier at 38.
  EXPECT_EQ(0u, act.U32(24));
  EXPECT_EQ(kTmgi, act.Tmgi(28));
  EXPECT_EQ(1u, act.U8(36));
  // Matches the identifier 1 passed as the last argument of the activation; the deactivation below
  // passes 2 and gets 2 back.
  EXPECT_EQ(1, act.I16(38));

  ks::ListQueryAnswer active;
  active.list.list_type = KEP_TMGI_LIST_ACTIVE;
  active.list.tmgis = {kTmgi};
  // The simulator answers a list query with what was set for that list type, so the active list is
  // supplied here by hand.
  ks::SetListQueryAnswer(KEP_TMGI_LIST_ACTIVE, active);
  std::unique_ptr<kep_embms_tmgi_list_query_result_t> result(
      new kep_embms_tmgi_list_query_result_t());
  // The answer is in the buffer when the call returns; no event is awaited for it.
  ASSERT_EQ(KEP_SUCCESS, kep_embms_tmgi_list_query(h, KEP_TMGI_LIST_ACTIVE, result.get(), 0));
  EXPECT_EQ(0u, result->result);
  EXPECT_EQ(1u, result->tmgi_list.list_valid);
  EXPECT_EQ(KEP_TMGI_LIST_ACTIVE, result->tmgi_list.list_type);
  ASSERT_EQ(1u, result->tmgi_list.list_len);
  EXPECT_EQ(kTmgi, ks::TmgiFromBytes(result->tmgi_list.list[0].tmgi));

  ASSERT_EQ(KEP_SUCCESS, kep_embms_tmgi_deactivate(h, tmgi, 2));
  ASSERT_TRUE(r.WaitForEvents(3));
  Event deact = r.Events()[2];
  EXPECT_EQ(KEP_NET_TMGI_DEACTIVATED, deact.evt);
  EXPECT_EQ(kTmgi, deact.Tmgi(28));
  EXPECT_EQ(2, deact.I16(38));

  // The handle goes before the library, and the empty misuse list below confirms that the
  // simulator accepts this order.
  ASSERT_EQ(KEP_SUCCESS, kep_rel_data_srvc_hndl(h));
  ASSERT_EQ(KEP_SUCCESS, kep_release(0));
  EXPECT_EQ(ks::LibState::kNotStarted, ks::GetLibState());
  EXPECT_TRUE(ks::Misuses().empty());

  std::vector<ks::Call> calls;
  for (const ks::JournalEntry& e : ks::Journal()) calls.push_back(e.call);
  // The journal must hold exactly these calls in this order, so a further library call added to
  // the test needs an entry here too.
  const std::vector<ks::Call> expected = {
      ks::Call::kInit,       ks::Call::kGetHandle,  ks::Call::kSetParam,
      ks::Call::kEnable,     ks::Call::kDeviceName, ks::Call::kCallTech,
      ks::Call::kActivate,   ks::Call::kListQuery,  ks::Call::kDeactivate,
      ks::Call::kRelHandle,  ks::Call::kRelease,
  };
  EXPECT_EQ(expected, calls);
  // One event each for the enable, the activation and the deactivation.
  EXPECT_EQ(3u, ks::DeliveredEvents());
}

}  // namespace
