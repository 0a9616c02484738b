// varneld: the service-manager daemon. It listens at the address given as
// its one argument, or else at the platform's configured address, prints
// "ready" once it accepts connections, and serves until SIGINT or SIGTERM.
#include <cstdio>
#include <cstring>

#include "varnel/ManagerProtocol.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"
#include "varnel/TextOutput.h"
#include "ServiceRegistry.h"

using namespace varnel;

namespace {

constexpr const char* kUsage =
    "Usage: varneld [ADDRESS]\n"
    "Runs the service manager at ADDRESS (\"@name\" for an abstract socket,\n"
    "anything else a filesystem path); without it, at $VARNEL_SERVICE_MANAGER,\n"
    "or at @varnel-service-manager when that is unset.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 ||
                                 std::strcmp(argv[1], "--help") == 0))) {
    (argc == 2 ? aout : aerr) << kUsage;
    return argc == 2 ? 0 : 2;
  }
  const char* address = argc == 2 ? argv[1] : serviceManagerAddress();

  ServingLoop loop;
  sp<ServiceRegistry> registry = sp<ServiceRegistry>::make(&loop);
  loop.setRootObject(registry);
  loop.setDisconnectListener([&registry](uint64_t id) { registry->connectionClosed(id); });

  ServingLoop::Options options;
  options.listenAddress = address;
  options.stopWhenManagerLost = false;
  options.maxRequestSize = kMaxManagerRequest;
  const status_t status = loop.listen(options);
  if (status == ALREADY_EXISTS) {
    aerr << "varneld: a service manager already answers at " << address << "\n";
    return 1;
  }
  if (status != OK) {
    aerr << "varneld: cannot listen at " << address << ": " << statusToString(status) << "\n";
    return 1;
  }
  aout << "ready\n";
  aout.flush();
  const status_t result = loop.run();
  if (result != OK) {
    aerr << "varneld: stopped: " << statusToString(result) << "\n";
    return 1;
  }
  return 0;
}
