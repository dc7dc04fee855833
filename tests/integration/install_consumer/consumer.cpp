// Includes the installed public headers, links the installed library and
// walks the host's life cycle without a modem: timer loop, factory, a query,
// reset. Prints "consumer ok" on success.
#include <cstdio>
#include <string>

#include "embms/service/embms_service.h"
#include "embms/service/embms_service_interface.h"
#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/base/timer_manager.h"

namespace {

// A loop that runs each runnable at once on the posting thread: enough for a
// host that arms no timer.
class InlineLoop : public brin::base::io_service {
 public:
  void post(brin::base::shared_ptr<brin::base::runnable>& r) override { r->execute(); }
  void start() override {}
  void stop() override {}
  bool stop_completed() override { return true; }
};

}  // namespace

int main() {
  brin::base::shared_ptr<brin::base::io_service> loop(new InlineLoop());
  brin::base::timer_manager::initialize(loop);
  tavo::EmbmsServiceConfigInfo config{1, "rmnet_embms"};
  tavo::ZelIpConfigInfo ip{};
  brin::base::shared_ptr<tavo::EmbmsServiceInterface> service =
      tavo::createEmbmsService(config, ip);
  if (!service) return 1;
  const std::string version = service->getVersion();
  static_cast<tavo::EmbmsService*>(service.get())->reset();
  service.reset();
  if (version.empty()) {
    printf("consumer failed: no version\n");
    return 1;
  }
  printf("consumer ok: version %s\n", version.c_str());
  return 0;
}
