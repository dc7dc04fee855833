// The service's use of the process-wide data-call service, through the
// data-call simulator: created when the service is made, released on a link
// loss and by reset, created again in restart mode by connectionUp or in
// normal mode by a tune-away query, and never again after reset.
#include <vector>

#include <gtest/gtest.h>

#include "embms/datacall/embms_kep_service.h"
#include "embms/service/embms_service.h"
#include "kep_sim.h"
#include "tests/support/service_test_support.h"

namespace {

using embms_test::ServiceHarness;

std::vector<int> InitModes() {
  std::vector<int> modes;
  for (const sim::kep::JournalEntry& e : sim::kep::Calls(sim::kep::Call::kInit)) {
    modes.push_back(e.mode);
  }
  return modes;
}

class EmbmsServiceDataCallTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::kep::Reset(); }
  void TearDown() override {
    tavo::KepService::releaseKepInstance();
    sim::kep::Reset();
  }
};

TEST_F(EmbmsServiceDataCallTest, LinkLossReleasesAndConnectionUpRestarts) {
  ServiceHarness h;
  EXPECT_EQ(InitModes(), (std::vector<int>{KEP_INIT_MODE_NORMAL}));
  ASSERT_TRUE(tavo::KepService::getExistingKepInstance());
  ASSERT_EQ(h.RegisterWithTransport(), 0);

  // With an instance, connectionUp only binds it again.
  h.service->connectionUp();
  EXPECT_EQ(InitModes().size(), 1u);

  h.service->connectionDown();
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  EXPECT_EQ(sim::kep::Calls(sim::kep::Call::kRelease).size(), 1u);
  h.service->connectionUp();
  ASSERT_TRUE(tavo::KepService::getExistingKepInstance());
  EXPECT_TRUE(embms_test::WaitUntil(
      [] { return tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED; }));
  EXPECT_EQ(InitModes(), (std::vector<int>{KEP_INIT_MODE_NORMAL, KEP_INIT_MODE_RESTART}));

  // A tune-away query after a loss starts the library in normal mode; the
  // next connectionUp finds that instance.
  h.service->connectionDown();
  EXPECT_EQ(h.service->getTuneawayInfoReq(9), 0);
  EXPECT_EQ(InitModes().back(), KEP_INIT_MODE_NORMAL);
  EXPECT_TRUE(embms_test::WaitUntil(
      [] { return tavo::KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED; }));
  const size_t starts = InitModes().size();
  h.service->connectionUp();
  EXPECT_EQ(InitModes().size(), starts);
  EXPECT_TRUE(sim::kep::WaitForJournal(
      [](const sim::kep::JournalEntry& e) {
        return e.call == sim::kep::Call::kTuneaway && e.tranx_id == 9;
      },
      embms_test::kLongWait));
}

TEST_F(EmbmsServiceDataCallTest, NothingCreatesTheDataCallServiceAfterReset) {
  ServiceHarness h;
  ASSERT_EQ(h.RegisterWithTransport(), 0);
  h.service->setState(tavo::SERVICE_STATE_READY);
  h.service->reset();
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  const size_t starts = InitModes().size();
  EXPECT_EQ(h.service->getTuneawayInfoReq(1), 0);
  h.service->connectionUp();
  EXPECT_EQ(h.service->getAvailableTMGIList(), 0);
  EXPECT_EQ(h.service->activateTmgi(1, 0, {}, {}, {}), 0);
  EXPECT_FALSE(tavo::KepService::getExistingKepInstance());
  EXPECT_EQ(InitModes().size(), starts);
  EXPECT_TRUE(sim::kep::Calls(sim::kep::Call::kTuneaway).empty());
}

}  // namespace
