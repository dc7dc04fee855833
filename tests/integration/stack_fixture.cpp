#include "tests/integration/stack_fixture.h"

#include <cstdlib>

#include "android_log_sim.h"
#include "diag_sim.h"
#include "examples/embms_host/host_loop.h"
#include "kep_sim.h"
#include "runtime/base/timer_manager.h"
#include "time_pelt_sim.h"
#include "zel_client_sim.h"

namespace embms_integration {
namespace {

// NAS messages whose answers tests script (RestoreModem puts them back).
constexpr uint32_t kScriptedNasMessages[] = {0x03, 0x62, 0x81};

// The host's timer loop, made and handed to the timer manager once; it lives
// until the process ends, as a host's does.
void InitializeTimersOnce() {
  static brin::base::shared_ptr<brin::base::io_service>* loop = [] {
    auto* held = new brin::base::shared_ptr<brin::base::io_service>(new embms_host::HostLoop());
    (*held)->start();
    brin::base::timer_manager::initialize(*held);
    return held;
  }();
  (void)loop;
}

}  // namespace

std::vector<std::string> ReadySequence() {
  return {"radio:1", "status:4", "status:5", "radio:0", "status:5"};
}

// The modem as a device's is across host services: reset once per process
// (the modem link's notifiers stay registered with the client library for the
// life of the process), afterwards only put back to its defaults.
void RestoreModem() {
  static bool first = true;
  if (first) {
    ASSERT_TRUE(sim::zel_client::Reset());
    first = false;
    return;
  }
  ASSERT_TRUE(sim::zel_client::Drain(kWait));
  sim::zel_client::ClearFailures();
  for (uint32_t msg : kScriptedNasMessages) {
    sim::zel_client::UseDefaultResponder(sim::zel_client::kNas, msg);
  }
  for (uint32_t service : {sim::zel_client::kNas, sim::zel_client::kDsd, sim::zel_client::kWds}) {
    if (!sim::zel_client::IsServiceUp(service)) sim::zel_client::SetServiceUp(service, true);
  }
  sim::zel_client::SetModemState(sim::zel_client::DefaultModemState());
  ASSERT_TRUE(sim::zel_client::Drain(kWait));
  sim::zel_client::ClearJournal();
}

void StackTest::SetUp() {
  if (getenv("EMBMS_TEST_LOG") != nullptr) sim::android_log::SetEcho(true);
  RestoreModem();
  ASSERT_TRUE(sim::kep::Reset());
  sim::diag::Reset();
  sim::time_pelt::Reset();
  InitializeTimersOnce();
}

void StackTest::TearDown() {
  if (service_ && !reset_done_) ResetService();
  service_.reset();
  callbacks_.reset();
}

void StackTest::Start(bool wait_ready) {
  callbacks_ = brin::base::shared_ptr<HostCallbacks>(new HostCallbacks());
  callbacks_->NameThisThread("main");
  tavo::EmbmsServiceConfigInfo config;
  config.reconnectDelaySeconds = 1;
  config.interfaceName = "rmnet_embms";
  tavo::ZelIpConfigInfo ip{};
  service_ = tavo::createEmbmsService(config, ip);
  ASSERT_TRUE(service_);
  const size_t from = callbacks_->Size();
  brin::base::shared_ptr<tavo::EmbmsServiceCallbackInterface> callback(callbacks_);
  ASSERT_EQ(svc().registerCallback(callback), tavo::EMBMS_RESULT_SUCCESS);
  if (wait_ready) {
    ASSERT_TRUE(WaitReady(from));
  }
}

std::vector<std::string> StackTest::LinkNotifications(size_t from) const {
  std::vector<std::string> out;
  const std::vector<Call> all = callbacks_->CallsFrom(from);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "serviceStatusNotification") {
      out.push_back("status:" + std::to_string(all[i].value));
    } else if (all[i].name == "radioStateNotification") {
      out.push_back("radio:" + std::to_string(all[i].value));
    }
  }
  return out;
}

bool StackTest::WaitReady(size_t from) {
  // A link-up ends with the callback generator's TRANSPORT_CONNECTED (or
  // TRANSPORT_RECONNECTED); the notifications of the same link-up that
  // trail it arrive within moments.
  auto connected = [](const Call& c) {
    return c.value == tavo::TRANSPORT_CONNECTED || c.value == tavo::TRANSPORT_RECONNECTED;
  };
  auto link = [](const Call& c) {
    return c.name == "serviceStatusNotification" || c.name == "radioStateNotification";
  };
  bool ready = callbacks_->WaitFor("serviceStatusNotification", from, connected, kWait) &&
               callbacks_->WaitQuiet(kSettle, kWait, link);
  const std::vector<Call> statuses = callbacks_->Calls("serviceStatusNotification", from);
  ready = ready && !statuses.empty() && connected(statuses.back());
  if (!ready) {
    std::string seen;
    for (const std::string& n : LinkNotifications(from)) seen += n + " ";
    ADD_FAILURE() << "service not ready; link notifications since the start: " << seen;
  }
  return ready;
}

bool StackTest::Enable() {
  const size_t from = callbacks_->Size();
  EXPECT_EQ(svc().enable(), tavo::EMBMS_RESULT_SUCCESS);
  Call answer;
  if (!callbacks_->WaitFor("enableResponse", from, kWait, &answer)) {
    ADD_FAILURE() << "no enableResponse";
    return false;
  }
  EXPECT_EQ(answer.value, tavo::EMBMS_RESPONSE_SUCCESS) << answer.args;
  EXPECT_EQ(answer.texts.at(0), "embms0");
  // RADIO_AVAILABLE follows a successful enable.
  EXPECT_TRUE(callbacks_->WaitFor("radioStateNotification", from,
                                  [](const Call& c) { return c.value == tavo::RADIO_AVAILABLE; },
                                  kWait));
  return answer.value == tavo::EMBMS_RESPONSE_SUCCESS;
}

bool StackTest::Activate(uint64_t tmgi) {
  const size_t from = callbacks_->Size();
  EXPECT_EQ(svc().activateTmgi(tmgi, 1, {101}, {5230}, {}), tavo::EMBMS_RESULT_SUCCESS);
  Call answer;
  const bool got = callbacks_->WaitFor(
      "activateTmgiResponse", from, [tmgi](const Call& c) { return c.tmgi == tmgi; }, kWait,
      &answer);
  EXPECT_TRUE(got) << "no activateTmgiResponse for " << embms_host::TmgiText(tmgi);
  return got && answer.value == 0;
}

void StackTest::ResetService() {
  service().reset();
  reset_done_ = true;
}

}  // namespace embms_integration
