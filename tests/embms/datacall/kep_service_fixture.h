// Fixture of the data-call service tests: the data-call library simulator
// reset around each test, a real "CALLBACK" loop, and a record sink bound in
// place of the callback generator that keeps a copy of every answer record.
// Records arrive on the "CALLBACK" loop while the test thread reads: one
// mutex guards the sink.
#ifndef TESTS_EMBMS_DATACALL_KEP_SERVICE_FIXTURE_H_
#define TESTS_EMBMS_DATACALL_KEP_SERVICE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <tuple>
#include <vector>

#include "embms/datacall/embms_kep_service.h"
#include "embms/messages/act_deact_tmgi.h"
#include "embms/messages/activate_tmgi.h"
#include "embms/messages/content_description.h"
#include "embms/messages/deactivate_tmgi.h"
#include "embms/messages/get_interested_tmgi_list_resp.h"
#include "embms/service/embms_callback_records.h"
#include "kep.h"
#include "kep_sim.h"
#include "os/ruvos_lib.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "tests/support/wait_until.h"

namespace kep_service_test {

namespace ks = sim::kep;
using brin::base::shared_ptr;
using tavo::KepService;

class RecordSink : public tavo::KepRecordSink {
 public:
  void take(const shared_ptr<tavo::EnableResponse>& r) override { Store(r); }
  void take(const shared_ptr<tavo::ActivateTmgiResponse>& r) override { Store(r); }
  void take(const shared_ptr<tavo::DeactivateTmgiResponse>& r) override { Store(r); }
  void take(const shared_ptr<tavo::ActDeactTmgiResponse>& r) override { Store(r); }
  void take(const shared_ptr<tavo::ActiveTmgiListNotification>& r) override { Store(r); }
  void take(const shared_ptr<tavo::AvailableTmgiListNotification>& r) override { Store(r); }
  void take(const shared_ptr<tavo::OosNotification>& r) override { Store(r); }
  void take(const shared_ptr<tavo::SaiNotification>& r) override { Store(r); }
  void take(const shared_ptr<tavo::WdsContentDescControlInd>& r) override { Store(r); }
  void take(const shared_ptr<tavo::WdsEmbmsSvcInterestInd>& r) override { Store(r); }
  void take(const shared_ptr<tavo::TuneawayInfoResp>& r) override { Store(r); }

  template <typename R>
  std::vector<R> Get() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::get<std::vector<R>>(lists_);
  }
  template <typename R>
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::get<std::vector<R>>(lists_).size();
  }
  // Records of every kind received so far.
  size_t Total() {
    std::lock_guard<std::mutex> lock(mu_);
    return total_;
  }
  template <typename R>
  bool WaitFor(size_t count) {
    return embms_test::WaitUntil([&] { return Count<R>() >= count; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lists_ = Lists();
    total_ = 0;
  }

 private:
  using Lists = std::tuple<
      std::vector<tavo::EnableResponse>, std::vector<tavo::ActivateTmgiResponse>,
      std::vector<tavo::DeactivateTmgiResponse>, std::vector<tavo::ActDeactTmgiResponse>,
      std::vector<tavo::ActiveTmgiListNotification>,
      std::vector<tavo::AvailableTmgiListNotification>, std::vector<tavo::OosNotification>,
      std::vector<tavo::SaiNotification>, std::vector<tavo::WdsContentDescControlInd>,
      std::vector<tavo::WdsEmbmsSvcInterestInd>, std::vector<tavo::TuneawayInfoResp>>;

  template <typename R>
  void Store(const shared_ptr<R>& r) {
    std::lock_guard<std::mutex> lock(mu_);
    std::get<std::vector<R>>(lists_).push_back(*r);
    ++total_;
  }

  std::mutex mu_;
  Lists lists_;
  size_t total_ = 0;
};

class KepServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the service core does before the first instance: the OS layer's
    // thread registry is guarded from here on.
    ASSERT_EQ(1, ruvos_lib_init());
    KepService::releaseKepInstance();
    ASSERT_TRUE(ks::Reset());
    callback_loop_ = shared_ptr<brin::base::io_service>(new brin::base::io_service_single_threaded(1));
    callback_loop_->set_name("CALLBACK");
    callback_loop_->set_cycle_times(980, 10);
    callback_loop_->start();
  }

  void TearDown() override {
    // The instance goes first: its loops post to "CALLBACK" and to the sink.
    KepService::releaseKepInstance();
    callback_loop_->stop();
    EXPECT_TRUE(ks::Reset());
  }

  // The instance bound to the sink; waits for the library start when asked.
  shared_ptr<KepService> Instance(bool restart_mode = false, bool wait_started = true) {
    shared_ptr<KepService> k = KepService::getKepInstance(restart_mode);
    k->bindRecordSinkForTesting(&sink_, callback_loop_);
    if (wait_started) {
      EXPECT_TRUE(embms_test::WaitUntil(
          [] { return KepService::getKepLibState() == tavo::KEP_LIB_STATE_INITIALISED; }));
    }
    return k;
  }

  // A started instance with the eMBMS call up (its EnableResponse consumed).
  shared_ptr<KepService> Enabled() {
    shared_ptr<KepService> k = Instance();
    EXPECT_TRUE(k->kepEmbmsEnable());
    EXPECT_TRUE(sink_.WaitFor<tavo::EnableResponse>(1));
    sink_.Clear();
    return k;
  }

  // Every record posted before it has reached the sink: a service-interest
  // event with |marker| goes the whole way after them.
  void Barrier(int16_t marker = 4242) {
    auto markers = [&] {
      size_t n = 0;
      for (const tavo::WdsEmbmsSvcInterestInd& r : sink_.Get<tavo::WdsEmbmsSvcInterestInd>()) {
        if (r.txId == marker) ++n;
      }
      return n;
    };
    const size_t before = markers();
    ASSERT_TRUE(ks::InjectEvent(ks::NewestHandle(), KEP_NET_TMGI_SERVICE_INTERESTED,
                                ks::MakeSvcInterestInfo(1, marker)));
    ASSERT_TRUE(embms_test::WaitUntil([&] { return markers() > before; }));
  }

  // Records other than barrier markers.
  size_t Answers() { return sink_.Total() - sink_.Count<tavo::WdsEmbmsSvcInterestInd>(); }

  static size_t CallCount(ks::Call call) { return ks::Calls(call).size(); }

  RecordSink sink_;
  shared_ptr<brin::base::io_service> callback_loop_;
};

}  // namespace kep_service_test

#endif  // TESTS_EMBMS_DATACALL_KEP_SERVICE_FIXTURE_H_
