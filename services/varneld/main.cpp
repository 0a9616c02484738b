// varneld: the service-manager daemon. It listens at the address given as
// its argument, or else at the platform's configured address, prints "ready"
// once it accepts connections, and serves until SIGINT or SIGTERM. Who may
// publish besides root and its own user comes from a policy file.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "PublishPolicy.h"
#include "ServiceRegistry.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"
#include "varnel/TextOutput.h"

using namespace varnel;

namespace {

constexpr const char* kUsage =
    "Usage: varneld [--policy FILE] [ADDRESS]\n"
    "       varneld --check-policy FILE\n"
    "Runs the service manager at ADDRESS (\"@name\" for an abstract socket,\n"
    "anything else a filesystem path); without it, at $VARNEL_SERVICE_MANAGER,\n"
    "or at @varnel-service-manager when that is unset. Root and the manager's\n"
    "own user may publish any name; FILE grants names to other users and groups.\n"
    "--check-policy prints the rules of FILE as understood and exits.\n";

struct Arguments {
  const char* address = nullptr;
  const char* policy = nullptr;
  bool checkOnly = false;
  bool help = false;
};

// Reads the command line; false when it is not one varneld takes.
bool parseArguments(int argc, char** argv, Arguments* out) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
      out->help = argc == 2;
      return argc == 2;
    }
    const bool isPolicy = std::strcmp(argument, "--policy") == 0;
    const bool isCheck = std::strcmp(argument, "--check-policy") == 0;
    if (isPolicy || isCheck) {
      if (out->policy != nullptr || i + 1 >= argc) return false;
      out->policy = argv[++i];
      out->checkOnly = out->checkOnly || isCheck;
    } else if (argument[0] == '-' || out->address != nullptr) {
      return false;
    } else {
      out->address = argument;
    }
  }
  return !(out->checkOnly && out->address != nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parseArguments(argc, argv, &arguments)) {
    aerr << kUsage;
    return 2;
  }
  if (arguments.help) {
    aout << kUsage;
    return 0;
  }
  PublishPolicy policy(::geteuid());
  if (arguments.policy != nullptr) {
    std::string error;
    if (policy.load(arguments.policy, &error) != OK) {
      aerr << "varneld: " << error.c_str() << "\n";
      return 2;
    }
  }
  if (arguments.checkOnly) {
    aout << policy.describe().c_str();
    return 0;
  }
  const char* address = arguments.address != nullptr ? arguments.address : serviceManagerAddress();

  ServingLoop loop;
  sp<ServiceRegistry> registry = sp<ServiceRegistry>::make(&loop, std::move(policy));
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
