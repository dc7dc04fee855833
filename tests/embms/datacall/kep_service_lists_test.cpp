// TMGI lists (events and queries), out-of-service warnings, SAI lists,
// content-description control, service interest and tune-away, with counts
// above their arrays clamped; and the host's content-description update and
// interest list as they reach the library.
#include <gtest/gtest.h>

#include <list>
#include <numeric>
#include <vector>

#include "tests/embms/datacall/kep_service_fixture.h"
#include "tests/support/log_capture.h"

namespace kep_service_test {
namespace {

// Drives list, control and tune-away traffic through the service in both directions: simulator
// events and query answers coming up, host requests going down. An injected event enters at the
// newest handle, becomes a record posted to the "CALLBACK" loop, and is stored there by the sink
// while the test thread waits. A record that must arrive is awaited with WaitFor; one that must
// not arrive can be ruled out only after Barrier, whose marker follows it on the same path. Host
// requests are checked in the simulator's journal of calls instead.
constexpr char kTag[] = "EMBMS_KEP: ";

class KepListsTest : public KepServiceTest {
 protected:
  void SetUp() override {
    KepServiceTest::SetUp();
    // Enabled() waits for the enable answer and then clears the sink, so counts and Answers()
    // start from zero in each test.
    k_ = Enabled();
  }
  void TearDown() override {
    // Drops the test's own reference before the base class releases the instance and then stops
    // the callback loop.
    k_.reset();
    KepServiceTest::TearDown();
  }

  // A failing ASSERT_TRUE in this helper returns from the helper alone; the calling test runs on.
  void InjectList(const ks::TmgiList& list) {
    ASSERT_TRUE(ks::InjectEvent(ks::NewestHandle(), KEP_NET_TMGI_LIST_CHANGED,
                                ks::MakeTmgiListInfo(list)));
  }
  void InjectSai(const ks::SaiList& list) {
    ASSERT_TRUE(ks::InjectEvent(ks::NewestHandle(), KEP_NET_SAI_LIST_CHANGED,
                                ks::MakeSaiListInfo(list)));
  }

  shared_ptr<KepService> k_;
};

// Yields n consecutive values, so Tmgis(128, 1000) is 1000 to 1127. As all differ, a lost,
// repeated or reordered entry shows up in a comparison.
std::vector<uint64_t> Tmgis(size_t n, uint64_t first) {
  std::vector<uint64_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Seven events go in and three records must come out, one for each known list type.
TEST_F(KepListsTest, ListEventsPostTheNotificationOfTheirType) {
  ks::TmgiList active;
  active.list_type = KEP_TMGI_LIST_ACTIVE;  // count 0: an empty list goes out
  InjectList(active);
  ks::TmgiList available;
  available.list_type = KEP_TMGI_LIST_AVAILABLE;
  // The first value fills 48 bits, so a cut to 32 bits on the way would be noticed.
  available.tmgis = {0xF1F2F3F4F5F6, 0x1};
  InjectList(available);
  ks::TmgiList oos;
  oos.list_type = KEP_TMGI_LIST_OOS_WARNING;
  oos.tmgis = {0x42};
  oos.warn_reason_valid = 1;
  oos.warn_reason = 2;
  InjectList(oos);
  // Dropped: not valid, OOS without a reason or with reason 3, unknown type.
  ks::TmgiList invalid = available;
  // The flag must be exactly 1: a nonzero 2 does not make the list valid.
  invalid.list_valid = 2;
  InjectList(invalid);
  ks::TmgiList no_reason = oos;
  no_reason.warn_reason_valid = 0;
  InjectList(no_reason);
  ks::TmgiList bad_reason = oos;
  bad_reason.warn_reason = 3;
  InjectList(bad_reason);
  ks::TmgiList bad_type = available;
  bad_type.list_type = 3;
  InjectList(bad_type);
  // Dropped events leave nothing to wait for. Once the marker has arrived, a record wrongly posted
  // for one of them would already be in the sink.
  Barrier();
  ASSERT_EQ(1u, sink_.Count<tavo::ActiveTmgiListNotification>());
  EXPECT_TRUE(sink_.Get<tavo::ActiveTmgiListNotification>()[0].tmgiList.empty());
  ASSERT_EQ(1u, sink_.Count<tavo::AvailableTmgiListNotification>());
  EXPECT_EQ((std::vector<uint64_t>{0xF1F2F3F4F5F6, 0x1}),
            sink_.Get<tavo::AvailableTmgiListNotification>()[0].tmgiList);
  ASSERT_EQ(1u, sink_.Count<tavo::OosNotification>());
  EXPECT_EQ(2u, sink_.Get<tavo::OosNotification>()[0].reason);
  EXPECT_EQ((std::vector<uint64_t>{0x42}), sink_.Get<tavo::OosNotification>()[0].tmgiList);
  // The sink holds four records by now; Answers() leaves out the barrier's marker, which gives 3.
  EXPECT_EQ(3u, Answers());
}

TEST_F(KepListsTest, OversizedCountsAreClampedToTheirArrays) {
  embms_test::ScopedLogCapture logs;
  ks::TmgiList list;
  list.tmgis = Tmgis(128, 1000);
  // Lets the announced length differ from the entries present: 128 are filled in, 4294967295 are
  // claimed, and exactly the 128 must come back.
  list.override_len = true;
  list.list_len = 0xFFFFFFFF;
  InjectList(list);
  ASSERT_TRUE(sink_.WaitFor<tavo::ActiveTmgiListNotification>(1));
  EXPECT_EQ(list.tmgis, sink_.Get<tavo::ActiveTmgiListNotification>()[0].tmgiList);
  EXPECT_TRUE(logs.Contains(kTag, "above 128"));

  ks::Tuneaway ta;
  // Fills all 15 places; the last entry, i = 14, carries value 14 and TMGI 0x50E, which the checks
  // below look for. The claimed 1000 must shrink to these 15.
  for (uint32_t i = 0; i < 15; ++i) ta.entries.push_back({i, 0x500 + i});
  ta.override_len = true;
  ta.list_len = 1000;
  ASSERT_TRUE(ks::InjectEvent(ks::NewestHandle(), KEP_NET_TUNEAWAY_INFO,
                              ks::MakeTuneawayInfo(77, ta)));
  ASSERT_TRUE(sink_.WaitFor<tavo::TuneawayInfoResp>(1));
  tavo::TuneawayInfoResp r = sink_.Get<tavo::TuneawayInfoResp>()[0];
  EXPECT_EQ(77u, r.txId);
  ASSERT_EQ(15u, r.tuneawayInfoList.size());
  EXPECT_EQ(14u, r.tuneawayInfoList[14].value);
  EXPECT_EQ(0x50Eu, r.tuneawayInfoList[14].tmgi);

  // 20 frequencies (the low 16 bits of a larger count), one of them with an
  // SAI count of 200: 18 frequencies, 64 SAIs.
  ks::SaiList sai;
  sai.plain_valid = 1;
  // Each frequency gets one SAI equal to its index, before entry 3 is given 64 of them.
  for (uint32_t f = 0; f < 18; ++f) sai.plain.push_back({f, 0, {f}, false, 0});
  sai.plain[3].sais = std::vector<uint32_t>(64, 9);
  sai.plain[3].override_count = true;
  sai.plain[3].sai_count = 200;
  sai.override_plain_len = true;
  sai.plain_len = 0x10014;
  InjectSai(sai);
  ASSERT_TRUE(sink_.WaitFor<tavo::SaiNotification>(1));
  tavo::SaiNotification n = sink_.Get<tavo::SaiNotification>()[0];
  ASSERT_EQ(18u, n.saiCountList.size());
  // The reported count must be the clamped 64 and not the claimed 200, because saiCountList tells
  // a reader how to split the flat saiList.
  EXPECT_EQ(64u, n.saiCountList[3]);
  // Seventeen frequencies with one SAI each plus the clamped 64 make 81.
  EXPECT_EQ(17u + 64u, n.saiList.size());
}

TEST_F(KepListsTest, SaiListChoiceAndFlaggedFrequencies) {
  ks::SaiFreq serving{1, 1, {11, 12}, false, 0};
  ks::SaiFreq other{2, 2, {21}, false, 0};  // flag 2: not serving
  ks::SaiFreq empty{3, 1, {}, false, 0};
  ks::SaiFreq ext_only{4, 1, {41}, false, 0};
  struct Case {
    const char* name;
    uint8_t plain_valid;
    uint8_t ext_valid;
    bool posted;
    bool uses_ext;
  };
  // In these rows a record goes out when at least one flag is exactly 1, and the extended list is
  // then used whenever its flag is nonzero. So an extended flag of 2 wins beside a plain 1, yet
  // two flags of 2 post nothing.
  const Case cases[] = {
      {"both valid", 1, 1, true, true},
      {"plain only", 1, 0, true, false},
      {"plain 1, extended 2", 1, 2, true, true},
      {"extended only", 0, 1, true, true},
      {"neither", 0, 0, false, false},
      {"plain 2, extended 2", 2, 2, false, false},
  };
  embms_test::ScopedLogCapture logs;
  // Running total over the cases: the sink is not cleared between them, so the newest record sits
  // at index posted - 1.
  size_t posted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ks::SaiList list;
    list.plain_valid = c.plain_valid;
    list.plain = {serving, other, empty};
    list.ext_valid = c.ext_valid;
    list.ext = {ext_only};
    InjectSai(list);
    // Settles each case before its count is read. Barrier compares with the markers already
    // present, so the same default marker can be reused in every round.
    Barrier();
    if (!c.posted) {
      EXPECT_EQ(posted, sink_.Count<tavo::SaiNotification>());
      continue;
    }
    ASSERT_EQ(++posted, sink_.Count<tavo::SaiNotification>());
    tavo::SaiNotification n = sink_.Get<tavo::SaiNotification>()[posted - 1];
    if (c.uses_ext) {
      EXPECT_EQ((std::vector<uint32_t>{41}), n.servingSaiList);
      EXPECT_EQ((std::vector<uint32_t>{1}), n.saiCountList);
      EXPECT_EQ((std::vector<uint32_t>{41}), n.saiList);
    } else {
      EXPECT_EQ((std::vector<uint32_t>{11, 12}), n.servingSaiList);
      // The frequency without SAIs keeps its place with a count of 0. Splitting saiList by 2, 1, 0
      // gives {11, 12}, {21} and {}.
      EXPECT_EQ((std::vector<uint32_t>{2, 1, 0}), n.saiCountList);
      EXPECT_EQ((std::vector<uint32_t>{11, 12, 21}), n.saiList);
    }
  }
  // One message for each of the two rows that post nothing.
  EXPECT_EQ(2u, logs.Count(kTag, "invalid sai_list, Drop SAI_LIST indication:3"));
}

TEST_F(KepListsTest, ContentControlServiceInterestAndTuneawayEvents) {
  ks::ContentDescControl cd;
  cd.tmgi = 0xABCDEF;
  cd.tranx_id_valid = 1;
  cd.tranx_id = 5;
  cd.content_control_valid = 0;
  cd.content_control = 99;  // not valid: reported as 0
  cd.status_control_valid = 1;
  cd.status_control = 7;
  kep_data_srvc_hndl h = ks::NewestHandle();
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_CONTENT_DESC_CONTROL, ks::MakeContentDescControlInfo(cd)));
  // The first argument marks the identifier as not valid, so the 9 must be reported as 0.
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_TMGI_SERVICE_INTERESTED, ks::MakeSvcInterestInfo(0, 9)));
  ks::Tuneaway none;
  // A list that is not valid drops the whole event, identifier 3 included, whereas the valid but
  // empty list with identifier 4 is still reported.
  none.list_valid = 0;
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_TUNEAWAY_INFO, ks::MakeTuneawayInfo(3, none)));
  ks::Tuneaway empty;
  ASSERT_TRUE(ks::InjectEvent(h, KEP_NET_TUNEAWAY_INFO, ks::MakeTuneawayInfo(4, empty)));
  Barrier(12);
  ASSERT_EQ(1u, sink_.Count<tavo::WdsContentDescControlInd>());
  tavo::WdsContentDescControlInd c = sink_.Get<tavo::WdsContentDescControlInd>()[0];
  EXPECT_EQ(0xABCDEFu, c.tmgi);
  EXPECT_EQ(0, c.contentControl);
  EXPECT_EQ(7, c.statusControl);
  std::vector<tavo::WdsEmbmsSvcInterestInd> si = sink_.Get<tavo::WdsEmbmsSvcInterestInd>();
  // The injected event and the barrier's own marker, in the order they were sent.
  ASSERT_EQ(2u, si.size());
  EXPECT_EQ(0, si[0].txId);  // not valid
  EXPECT_EQ(12, si[1].txId);
  ASSERT_EQ(1u, sink_.Count<tavo::TuneawayInfoResp>());
  EXPECT_EQ(4u, sink_.Get<tavo::TuneawayInfoResp>()[0].txId);
  EXPECT_TRUE(sink_.Get<tavo::TuneawayInfoResp>()[0].tuneawayInfoList.empty());
}

// The answers are crossed on purpose: the active query returns an available list and the reverse.
// The record kind must follow the list type in the result, so 0x7 arrives as available, and 0x8
// and 0x9 as active.
TEST_F(KepListsTest, ListQueriesAnswerWithTheListTypeOfTheirResult) {
  ks::ListQueryAnswer answer;
  answer.list.list_type = KEP_TMGI_LIST_AVAILABLE;  // the active query gets an available list
  answer.list.tmgis = {0x7};
  ks::SetListQueryAnswer(KEP_TMGI_LIST_ACTIVE, answer);
  k_->kepEmbmsGetActiveTmgi();
  ks::ListQueryAnswer active;
  active.list.list_type = KEP_TMGI_LIST_ACTIVE;
  active.list.tmgis = {0x8, 0x9};
  ks::SetListQueryAnswer(KEP_TMGI_LIST_AVAILABLE, active);
  k_->kepEmbmsGetAvailableTmgi();
  // Dropped: an error word in the result, a refused query.
  ks::ListQueryAnswer error = active;
  error.result = 1;
  ks::SetListQueryAnswer(KEP_TMGI_LIST_ACTIVE, error);
  k_->kepEmbmsGetActiveTmgi();
  ks::FailCall(ks::Call::kListQuery, KEP_ERROR, 1);
  k_->kepEmbmsGetAvailableTmgi();
  Barrier();
  ASSERT_EQ(1u, sink_.Count<tavo::AvailableTmgiListNotification>());
  EXPECT_EQ((std::vector<uint64_t>{0x7}),
            sink_.Get<tavo::AvailableTmgiListNotification>()[0].tmgiList);
  ASSERT_EQ(1u, sink_.Count<tavo::ActiveTmgiListNotification>());
  EXPECT_EQ((std::vector<uint64_t>{0x8, 0x9}),
            sink_.Get<tavo::ActiveTmgiListNotification>()[0].tmgiList);
  EXPECT_EQ(2u, Answers());
  std::vector<ks::JournalEntry> q = ks::Calls(ks::Call::kListQuery);
  // All four queries reach the library; the two failures are dropped on their result, not held
  // back beforehand.
  ASSERT_EQ(4u, q.size());
  EXPECT_EQ(KEP_TMGI_LIST_ACTIVE, q[0].list_type);
  EXPECT_EQ(KEP_TMGI_LIST_AVAILABLE, q[1].list_type);
}

TEST_F(KepListsTest, ContentDescriptionUpdateAndInterestListReachTheLibrary) {
  int codes[64];
  int values[64];
  // Codes and values differ for every pair, so the last one must read 63 and 1063.
  for (int i = 0; i < 64; ++i) {
    codes[i] = i;
    values[i] = 1000 + i;
  }
  k_->kepEmbmsContentDescUpdate(shared_ptr<tavo::ContentDescriptionUpdateReq>(
      new tavo::ContentDescriptionUpdateReq(0x0A0B0C, 64, codes, values)));
  k_->kepEmbmsContentDescUpdate(shared_ptr<tavo::ContentDescriptionUpdateReq>(
      new tavo::ContentDescriptionUpdateReq(0x0A0B0C, 0, codes, values)));
  // The journal is read without waiting, so the request must have reached the library by the time
  // the method returns.
  std::vector<ks::JournalEntry> cd = ks::Calls(ks::Call::kContentDesc);
  ASSERT_EQ(1u, cd.size());  // a count of 0 sends nothing
  EXPECT_EQ(0x0A0B0Cu, cd[0].tmgi);
  EXPECT_EQ(1u, cd[0].param_list_valid);
  ASSERT_EQ(64u, cd[0].pairs.size());
  EXPECT_EQ(63u, cd[0].pairs[63].param_code);
  EXPECT_EQ(1063u, cd[0].pairs[63].param_value);

  k_->kepEmbmsSvcInterestList(shared_ptr<tavo::GetInterestedTmgiListResp>(
      new tavo::GetInterestedTmgiListResp({0x112233445566, 0x2, 0x3})));
  k_->kepEmbmsSvcInterestList(shared_ptr<tavo::GetInterestedTmgiListResp>(
      new tavo::GetInterestedTmgiListResp({})));
  std::vector<ks::JournalEntry> il = ks::Calls(ks::Call::kInterestList);
  // The empty interest list sends nothing, as with the update above.
  ASSERT_EQ(1u, il.size());
  EXPECT_EQ((std::vector<uint64_t>{0x112233445566, 0x2, 0x3}), il[0].tmgi_list);

  k_->kepEmbmsGetTuneawayInfoReq(31);
  std::vector<ks::JournalEntry> ta = ks::Calls(ks::Call::kTuneaway);
  ASSERT_EQ(1u, ta.size());
  EXPECT_EQ(31, ta[0].tranx_id);
  // Unlike the journal entry, the answer travels through the callback loop and has to be awaited;
  // it carries the request's identifier 31.
  ASSERT_TRUE(sink_.WaitFor<tavo::TuneawayInfoResp>(1));
  EXPECT_EQ(31u, sink_.Get<tavo::TuneawayInfoResp>()[0].txId);
  EXPECT_TRUE(ks::Misuses().empty());
}

// Before any enable the requests reach the library with a null handle, which
// refuses them; the tune-away query does not even check the library state.
TEST(KepNoHandle, RequestsBeforeEnableAreRefusedByTheLibrary) {
  // A plain TEST without the fixture: the set-up steps are repeated by hand, with no sink or
  // callback loop.
  ASSERT_EQ(1, ruvos_lib_init());
  KepService::releaseKepInstance();
  ASSERT_TRUE(ks::Reset());
  {
    // The inner scope ends this reference before the instance is released below.
    shared_ptr<KepService> k = KepService::getKepInstance(false);
    // The list query checks the library state and would be refused before reaching the library if
    // sent too early; the wait makes the missing handle the reason for refusal.
    ASSERT_TRUE(embms_test::WaitUntil(
        [] { return KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED; }));
    k->kepEmbmsGetTuneawayInfoReq(1);
    k->kepEmbmsGetActiveTmgi();
    ASSERT_EQ(1u, ks::Calls(ks::Call::kTuneaway).size());
    EXPECT_EQ(KEP_ERROR_BAD_HANDLE, ks::Calls(ks::Call::kTuneaway)[0].result);
    EXPECT_EQ(KEP_ERROR_BAD_HANDLE, ks::Calls(ks::Call::kListQuery)[0].result);
  }
  KepService::releaseKepInstance();
  EXPECT_TRUE(ks::Reset());
}

}  // namespace
}  // namespace kep_service_test
