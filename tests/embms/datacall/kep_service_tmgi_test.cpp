// TMGI activation and deactivation: the library calls and their arguments,
// transaction matching (out of order, unknown identifiers, mismatches), the
// identifier range with its wrap-around, and the status translations.
#include <gtest/gtest.h>

#include <list>
#include <set>
#include <vector>

#include "tests/embms/datacall/kep_service_fixture.h"
#include "tests/support/log_capture.h"

namespace kep_service_test {
namespace {

constexpr char kTag[] = "EMBMS_KEP: ";
const ks::TmgiAnswer kSilent = {false, 0, 0, 1};  // the call succeeds, no event

shared_ptr<tavo::ActivateTmgi> Activation(uint64_t tmgi, std::list<uint32_t> sais = {},
                                          std::list<uint32_t> earfcns = {}, int priority = 1) {
  return shared_ptr<tavo::ActivateTmgi>(new tavo::ActivateTmgi(
      tmgi, priority, std::move(sais), std::move(earfcns), std::list<tavo::EmbmsServiceIpPort>()));
}
shared_ptr<tavo::DeactivateTmgi> Deactivation(uint64_t tmgi) {
  return shared_ptr<tavo::DeactivateTmgi>(new tavo::DeactivateTmgi(tmgi));
}

class KepTmgiTest : public KepServiceTest {
 protected:
  // Identifier the last activation or deactivation went out with.
  static int32_t LastId(ks::Call call) { return ks::Calls(call).back().tranx_id; }

  void Inject(uint32_t evt, uint32_t status, uint64_t tmgi, uint8_t valid, int32_t id) {
    ASSERT_TRUE(ks::InjectEvent(ks::NewestHandle(), evt,
                                ks::MakeTmgiStatusInfo(status, tmgi, valid,
                                                       static_cast<int16_t>(id))));
  }
};

TEST_F(KepTmgiTest, ActivationSendsItsListsInLibraryOrderAndIsAnsweredByItsEvent) {
  shared_ptr<KepService> k = Enabled();
  ks::SetActivateAnswer(ks::kAnyTmgi, {true, 0, 0x10108, 1});
  k->kepEmbmsTmgiActivate(Activation(0x0102030405, {7, 8}, {5230}, 3));
  ASSERT_TRUE(sink_.WaitFor<tavo::ActivateTmgiResponse>(1));
  tavo::ActivateTmgiResponse r = sink_.Get<tavo::ActivateTmgiResponse>()[0];
  EXPECT_EQ(9u, r.status);
  EXPECT_EQ(0x0102030405u, r.tmgi);
  ks::JournalEntry call = ks::Calls(ks::Call::kActivate)[0];
  EXPECT_EQ((std::vector<uint32_t>{5230}), call.earfcns);
  EXPECT_EQ((std::vector<uint32_t>{7, 8}), call.sais);
  EXPECT_EQ(3, call.priority);
  EXPECT_GE(call.tranx_id, 1);
  EXPECT_LE(call.tranx_id, 32767);

  // Empty lists go as no array with a count of 0; the next request takes the
  // next identifier.
  k->kepEmbmsTmgiDeactivate(Deactivation(0x0102030405));
  ASSERT_TRUE(sink_.WaitFor<tavo::DeactivateTmgiResponse>(1));
  EXPECT_EQ(0u, sink_.Get<tavo::DeactivateTmgiResponse>()[0].status);
  EXPECT_EQ(call.tranx_id % 32767 + 1, LastId(ks::Call::kDeactivate));
  k->kepEmbmsTmgiActivate(Activation(0x55));
  ks::JournalEntry bare = ks::Calls(ks::Call::kActivate)[1];
  EXPECT_TRUE(bare.earfcn_null);
  EXPECT_TRUE(bare.sai_null);
  EXPECT_NE(std::string::npos, bare.text.find(", null, 0, 1, null, 0, "));
}

TEST_F(KepTmgiTest, AnswersMatchTheirTransactionsOutOfOrder) {
  shared_ptr<KepService> k = Enabled();
  ks::SetActivateAnswer(ks::kAnyTmgi, kSilent);
  ks::SetDeactivateAnswer(ks::kAnyTmgi, kSilent);
  k->kepEmbmsTmgiActivate(Activation(0xA1));
  const int a = LastId(ks::Call::kActivate);
  k->kepEmbmsTmgiActivate(Activation(0xA2));
  const int b = LastId(ks::Call::kActivate);
  k->kepEmbmsTmgiDeactivate(Deactivation(0xD1));
  const int d = LastId(ks::Call::kDeactivate);
  Inject(KEP_NET_TMGI_DEACTIVATED, 5, 0xD1, 1, d);
  Inject(KEP_NET_TMGI_ACTIVATED, 1, 0xA2, 1, b);
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0xA1, 1, a);
  // Answered once: a repeat finds nothing.
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0xA1, 1, a);
  Barrier();
  std::vector<tavo::ActivateTmgiResponse> act = sink_.Get<tavo::ActivateTmgiResponse>();
  ASSERT_EQ(2u, act.size());
  EXPECT_EQ(0xA2u, act[0].tmgi);
  EXPECT_EQ(2u, act[0].status);
  EXPECT_EQ(0xA1u, act[1].tmgi);
  EXPECT_EQ(0u, act[1].status);
  ASSERT_EQ(1u, sink_.Count<tavo::DeactivateTmgiResponse>());
  EXPECT_EQ(0xD1u, sink_.Get<tavo::DeactivateTmgiResponse>()[0].tmgi);
  EXPECT_EQ(0u, sink_.Get<tavo::DeactivateTmgiResponse>()[0].status);
}

// Events that match no recorded request, in each way one can miss.
TEST_F(KepTmgiTest, EventsWithoutAMatchingTransaction) {
  embms_test::ScopedLogCapture logs;
  shared_ptr<KepService> k = Enabled();
  ks::SetActivateAnswer(ks::kAnyTmgi, kSilent);
  ks::SetDeactivateAnswer(ks::kAnyTmgi, kSilent);

  // Unknown identifier, and a missing one (valid 0) for both events.
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0x1, 1, 30000);
  Inject(KEP_NET_TMGI_DEACTIVATED, 0, 0x1, 1, 30001);
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0x1, 0, 1);
  Inject(KEP_NET_TMGI_DEACTIVATED, 0, 0x1, 0, 1);
  // Event 10 with valid flag 2 is dropped and leaves the entry.
  k->kepEmbmsTmgiActivate(Activation(0xB1));
  const int b1 = LastId(ks::Call::kActivate);
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0xB1, 2, b1);
  Barrier();
  EXPECT_EQ(0u, Answers());
  // Event 11 with valid flag 2 is processed: the activation ended in a
  // deactivation, answered as an activation with the translated status.
  Inject(KEP_NET_TMGI_DEACTIVATED, 0x10003, 0xB1, 2, b1);
  ASSERT_TRUE(sink_.WaitFor<tavo::ActivateTmgiResponse>(1));
  EXPECT_EQ(6u, sink_.Get<tavo::ActivateTmgiResponse>()[0].status);

  // Event 10 for a deactivation removes it unanswered.
  k->kepEmbmsTmgiDeactivate(Deactivation(0xC1));
  const int c1 = LastId(ks::Call::kDeactivate);
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0xC1, 1, c1);
  Inject(KEP_NET_TMGI_DEACTIVATED, 0, 0xC1, 1, c1);
  // Event 10 with another TMGI removes the activation unanswered.
  k->kepEmbmsTmgiActivate(Activation(0xE1));
  const int e1 = LastId(ks::Call::kActivate);
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0xE2, 1, e1);
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0xE1, 1, e1);
  // Event 11 with another TMGI leaves the entry: the right one still matches.
  k->kepEmbmsTmgiDeactivate(Deactivation(0xF1));
  const int f1 = LastId(ks::Call::kDeactivate);
  Inject(KEP_NET_TMGI_DEACTIVATED, 0, 0xF2, 1, f1);
  Inject(KEP_NET_TMGI_DEACTIVATED, 0, 0xF1, 1, f1);
  Barrier(4343);
  EXPECT_EQ(1u, sink_.Count<tavo::ActivateTmgiResponse>());
  ASSERT_EQ(1u, sink_.Count<tavo::DeactivateTmgiResponse>());
  EXPECT_EQ(0xF1u, sink_.Get<tavo::DeactivateTmgiResponse>()[0].tmgi);
  EXPECT_EQ(1u, logs.Count(kTag, "NO TMGI MATCH"));
  EXPECT_TRUE(logs.Contains(kTag, "No activate tmgi req ongoing."));
  EXPECT_TRUE(logs.Contains(kTag, "No tmgi req ongoing."));
  EXPECT_TRUE(logs.Contains(kTag, "Didn't find activate predning request against trans id : "));
}

TEST_F(KepTmgiTest, ARefusedRequestIsForgottenAndNotAnswered) {
  shared_ptr<KepService> k = Enabled();
  ks::FailCall(ks::Call::kActivate, KEP_ERROR, 1);
  ks::FailCall(ks::Call::kDeactivate, KEP_ERROR, 1);
  k->kepEmbmsTmgiActivate(Activation(0x31));
  const int a = LastId(ks::Call::kActivate);
  k->kepEmbmsTmgiDeactivate(Deactivation(0x32));
  const int d = LastId(ks::Call::kDeactivate);
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0x31, 1, a);
  Inject(KEP_NET_TMGI_DEACTIVATED, 0, 0x32, 1, d);
  Barrier();
  EXPECT_EQ(0u, Answers());
}

TEST_F(KepTmgiTest, ActivateDeactivateIsSentWithoutATransactionAndAlwaysAnswered) {
  shared_ptr<KepService> k = Enabled();
  ks::SetActivateAnswer(ks::kAnyTmgi, {true, 0, 0x10007, 1});
  ks::SetDeactivateAnswer(ks::kAnyTmgi, {true, 0, 77, 1});
  k->kepEmbmsTmgiActivateDeactivate(shared_ptr<tavo::ActDeactTmgi>(new tavo::ActDeactTmgi(
      0xAA, 2, {9}, {5230, 5240}, 0xBB, std::list<tavo::EmbmsServiceIpPort>())));
  ASSERT_TRUE(sink_.WaitFor<tavo::ActDeactTmgiResponse>(1));
  tavo::ActDeactTmgiResponse r = sink_.Get<tavo::ActDeactTmgiResponse>()[0];
  EXPECT_EQ(5u, r.actStatus);
  EXPECT_EQ(0xAAu, r.actTmgi);
  EXPECT_EQ(0u, r.deactStatus);
  EXPECT_EQ(0xBBu, r.deactTmgi);
  ks::JournalEntry call = ks::Calls(ks::Call::kActDeact)[0];
  EXPECT_EQ(0, call.tranx_id);
  EXPECT_EQ((std::vector<uint32_t>{5230, 5240}), call.earfcns);
  EXPECT_EQ((std::vector<uint32_t>{9}), call.sais);
  // An event without any request is answered too.
  ASSERT_TRUE(ks::InjectEvent(ks::NewestHandle(), KEP_NET_TMGI_ACTIVATED_DEACTIVATED,
                              ks::MakeActDeactInfo(4, 0x1, 9, 0x2)));
  ASSERT_TRUE(sink_.WaitFor<tavo::ActDeactTmgiResponse>(2));
  EXPECT_EQ(1u, sink_.Get<tavo::ActDeactTmgiResponse>()[1].actStatus);
}

// Identifiers stay in 1..32767 (the event's field is a signed 16-bit value),
// wrap around, and skip identifiers still pending, so answers keep matching
// after any number of requests.
TEST_F(KepTmgiTest, TransactionIdentifiersWrapAndSkipPendingOnes) {
  int previous = KepService::getTransactionId();
  for (int i = 0; i < 70000; ++i) {
    const int id = KepService::getTransactionId();
    ASSERT_GE(id, 1);
    ASSERT_LE(id, 32767);
    ASSERT_EQ(previous == 32767 ? 1 : previous + 1, id);
    previous = id;
  }
  shared_ptr<KepService> k = Enabled();
  ks::SetActivateAnswer(0x99, kSilent);
  k->kepEmbmsTmgiActivate(Activation(0x99));
  const int pending = LastId(ks::Call::kActivate);
  // Count on until the pending identifier would come next.
  while (KepService::getTransactionId() != (pending == 1 ? 32767 : pending - 1)) {
  }
  k->kepEmbmsTmgiActivate(Activation(0x98));
  const int next = LastId(ks::Call::kActivate);
  EXPECT_EQ(pending == 32767 ? 1 : pending + 1, next);
  ASSERT_TRUE(sink_.WaitFor<tavo::ActivateTmgiResponse>(1));
  EXPECT_EQ(0x98u, sink_.Get<tavo::ActivateTmgiResponse>()[0].tmgi);
  // The old pending activation is still matched by its own identifier.
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0x99, 1, pending);
  ASSERT_TRUE(sink_.WaitFor<tavo::ActivateTmgiResponse>(2));
  EXPECT_EQ(0x99u, sink_.Get<tavo::ActivateTmgiResponse>()[1].tmgi);
}

// More requests than identifiers, each answered: every answer matches.
TEST_F(KepTmgiTest, MoreThan32767RequestsAllMatch) {
  shared_ptr<KepService> k = Enabled();
  const int kRequests = 33000;
  for (int i = 0; i < kRequests; ++i) k->kepEmbmsTmgiActivate(Activation(0x100 + (i % 7)));
  ASSERT_TRUE(sink_.WaitFor<tavo::ActivateTmgiResponse>(kRequests));
  std::vector<tavo::ActivateTmgiResponse> got = sink_.Get<tavo::ActivateTmgiResponse>();
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(0x100u + static_cast<unsigned>(i % 7), got[static_cast<size_t>(i)].tmgi) << i;
  }
}

// The library leaves every identifier unanswered. The next request still
// reaches it at once, under the identifier of the oldest pending transaction;
// the late answer of that evicted request is dropped without touching the
// new one, which its own answer then completes.
TEST_F(KepTmgiTest, ExhaustedIdentifiersEvictTheOldestTransaction) {
  shared_ptr<KepService> k = Enabled();
  ks::SetActivateAnswer(ks::kAnyTmgi, kSilent);
  ks::SetDeactivateAnswer(ks::kAnyTmgi, kSilent);
  const size_t kIds = 32767;
  for (size_t i = 0; i < kIds; ++i) k->kepEmbmsTmgiActivate(Activation(0x10000 + i));
  const std::vector<ks::JournalEntry> filled = ks::Calls(ks::Call::kActivate);
  ASSERT_EQ(kIds, filled.size());
  std::set<int> ids;
  for (const ks::JournalEntry& call : filled) ids.insert(call.tranx_id);
  ASSERT_EQ(kIds, ids.size()) << "every identifier is pending";

  embms_test::ScopedLogCapture logs;
  k->kepEmbmsTmgiActivate(Activation(0xA0));
  ASSERT_EQ(kIds + 1, ks::Calls(ks::Call::kActivate).size());
  EXPECT_EQ(filled[0].tranx_id, LastId(ks::Call::kActivate));
  EXPECT_TRUE(logs.Contains(kTag, "No free transaction id: 32767 transactions pending. Evicting "
                                  "the oldest"));
  // A deactivation takes the next oldest.
  k->kepEmbmsTmgiDeactivate(Deactivation(0xD0));
  ASSERT_EQ(1u, ks::Calls(ks::Call::kDeactivate).size());
  EXPECT_EQ(filled[1].tranx_id, LastId(ks::Call::kDeactivate));

  // The evicted requests answer late: dropped, the new ones stay pending.
  Inject(KEP_NET_TMGI_ACTIVATED, 0, 0x10000, 1, filled[0].tranx_id);
  Inject(KEP_NET_TMGI_DEACTIVATED, 0, 0x10001, 1, filled[1].tranx_id);
  Barrier();
  EXPECT_EQ(0u, Answers());
  EXPECT_EQ(2u, logs.Count(kTag, "Dropping a late answer for the evicted transaction"));
  Inject(KEP_NET_TMGI_ACTIVATED, 1, 0xA0, 1, filled[0].tranx_id);
  Inject(KEP_NET_TMGI_DEACTIVATED, 0, 0xD0, 1, filled[1].tranx_id);
  ASSERT_TRUE(sink_.WaitFor<tavo::ActivateTmgiResponse>(1));
  ASSERT_TRUE(sink_.WaitFor<tavo::DeactivateTmgiResponse>(1));
  EXPECT_EQ(0xA0u, sink_.Get<tavo::ActivateTmgiResponse>()[0].tmgi);
  EXPECT_EQ(2u, sink_.Get<tavo::ActivateTmgiResponse>()[0].status);
  EXPECT_EQ(0xD0u, sink_.Get<tavo::DeactivateTmgiResponse>()[0].tmgi);
  // The deactivation's identifier is let go right after its answer is
  // posted: once the marker is through, both handlers have ended.
  Barrier();
  // Those two identifiers are free again and are taken before any eviction.
  k->kepEmbmsTmgiActivate(Activation(0xA1));
  k->kepEmbmsTmgiActivate(Activation(0xA2));
  const std::vector<ks::JournalEntry> again = ks::Calls(ks::Call::kActivate);
  ASSERT_EQ(kIds + 3, again.size());
  EXPECT_EQ(std::set<int>({filled[0].tranx_id, filled[1].tranx_id}),
            std::set<int>({again[kIds + 1].tranx_id, again[kIds + 2].tranx_id}));
  EXPECT_EQ(2u, logs.Count(kTag, "No free transaction id"));
}

TEST(KepStatusTranslation, ActivateDeactivateAndExtendedCodes) {
  const uint32_t activate[][2] = {
      {0, 0},       {1, 2},       {2, 100},     {3, 101},     {4, 1},       {0x10002, 3},
      {0x10003, 6}, {0x10004, 1}, {0x10005, 3}, {0x10006, 4}, {0x10007, 5}, {0x10008, 6},
      {0x10009, 7}, {0x1000A, 8}, {0x10107, 1}, {0x10108, 9}, {0x10001, 1}, {0xFFFFFFFF, 1},
  };
  for (const auto& row : activate) {
    EXPECT_EQ(row[1], KepService::translateActivateStatusCode(row[0])) << std::hex << row[0];
  }
  for (uint32_t status : {0u, 1u, 0x10002u, 0xFFFFFFFFu}) {
    EXPECT_EQ(0u, KepService::translateDeactivateStatusCode(status));
  }
  const uint32_t extended[][2] = {{203, 2}, {111, 2}, {0, 1}, {110, 1}, {204, 1}};
  for (const auto& row : extended) {
    EXPECT_EQ(row[1], KepService::translateActDeactExtendedErrorCode(row[0])) << row[0];
  }
}

}  // namespace
}  // namespace kep_service_test
