// varneld: the service-manager daemon. It listens at the address given as
// its argument, or else at the platform's configured address, prints "ready"
// once it accepts connections, and serves until SIGINT or SIGTERM. Who may
// publish besides root and its own user comes from a policy file.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "EventLog.h"
#include "PublishPolicy.h"
#include "ServiceRegistry.h"
#include "System.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Runtime.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"
#include "varnel/TextOutput.h"
#include "varnel/WholeNumber.h"

using namespace varnel;

namespace {

constexpr const char* kUsage =
    "Usage: varneld [--policy FILE] [CAPS] [ADDRESS]\n"
    "       varneld --check-policy FILE\n"
    "Runs the service manager at ADDRESS (\"@name\" for an abstract socket,\n"
    "anything else a filesystem path); without it, at $VARNEL_SERVICE_MANAGER,\n"
    "or at @varnel-service-manager when that is unset. Root and the manager's\n"
    "own user may publish any name; FILE grants names to other users and groups.\n"
    "--check-policy prints the rules of FILE as understood and exits.\n"
    "CAPS, each a whole number from 1:\n"
    "  --max-connections N       serve at most N connections at once\n"
    "                            (default: 64 below the descriptor limit)\n"
    "  --max-user-connections N  at most N of them from one user\n"
    "                            (default: a quarter of the total)\n"
    "  --buffer-budget MIB       MiB that all connections' buffers may hold\n"
    "                            together (default 64)\n"
    "  --user-buffer-budget MIB  MiB that one user's connections may hold\n"
    "                            (default: a quarter of the buffer budget)\n"
    "  --stall-timeout MS        drop a peer whose message is not whole this long\n"
    "                            after its first byte (default 10000)\n"
    "  --max-user-names N        names that one user other than root and the\n"
    "                            manager's own may hold (default 16384)\n";

// Reads the whole number `text` from 1 to `max` into `*out`.
bool parseCount(const char* text, uint64_t max, uint64_t* out) {
  return readWholeNumber(text, max, out) == WholeNumber::Read && *out != 0;
}

// Reads the cap option `argv[*i]` and its value into `*options` (or, for the
// names of one user, `*maxUserNames`). False when it is not a cap option; a
// bad value is reported and counts as one taken, with `*bad` set.
bool parseCap(int argc, char** argv, int* i, ServingLoop::Options* options,
              size_t* maxUserNames, bool* bad) {
  struct Cap {
    const char* name;
    uint64_t max;
  };
  // In MiB, and within size_t on a 32-bit device.
  constexpr uint64_t kMostMiB = std::min<uint64_t>(uint64_t{1} << 20, SIZE_MAX >> 20);
  static constexpr Cap kCaps[] = {{"--max-connections", uint64_t{1} << 24},
                                  {"--max-user-connections", uint64_t{1} << 24},
                                  {"--buffer-budget", kMostMiB},
                                  {"--user-buffer-budget", kMostMiB},
                                  {"--stall-timeout", 86400000},
                                  {"--max-user-names", manager::kMaxNames}};
  size_t which = 0;
  while (which < std::size(kCaps) && std::strcmp(argv[*i], kCaps[which].name) != 0) ++which;
  if (which == std::size(kCaps)) return false;
  uint64_t value = 0;
  if (*i + 1 >= argc || !parseCount(argv[*i + 1], kCaps[which].max, &value)) {
    aerr << "varneld: " << kCaps[which].name << " takes a whole number from 1 to "
         << kCaps[which].max << "\n";
    *bad = true;
    return true;
  }
  ++*i;
  switch (which) {
    // Each value was checked against its cap above, so it fits in size_t.
    case 0: options->maxConnections = static_cast<size_t>(value); break;
    case 1: options->maxConnectionsPerUser = static_cast<size_t>(value); break;
    case 2: options->bufferBudget = static_cast<size_t>(value) * 1024 * 1024; break;
    case 3: options->userBufferBudget = static_cast<size_t>(value) * 1024 * 1024; break;
    case 4: options->stallTimeoutMs = static_cast<unsigned>(value); break;
    default: *maxUserNames = static_cast<size_t>(value); break;
  }
  return true;
}

struct Arguments {
  const char* address = nullptr;
  const char* policy = nullptr;
  bool checkOnly = false;
  bool help = false;
  ServingLoop::Options options;
  size_t maxUserNames = kDefaultMaxUserNames;
};

// Reads the command line; when it is not one varneld takes, says in one line
// what is wrong and gives false.
bool parseArguments(int argc, char** argv, Arguments* out) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
      out->help = argc == 2;
      if (argc != 2) aerr << "varneld: " << argument << " takes no other arguments\n";
      return argc == 2;
    }
    bool bad = false;
    if (parseCap(argc, argv, &i, &out->options, &out->maxUserNames, &bad)) {
      if (bad) return false;
      continue;
    }
    const bool isPolicy = std::strcmp(argument, "--policy") == 0;
    const bool isCheck = std::strcmp(argument, "--check-policy") == 0;
    if (isPolicy || isCheck) {
      if (i + 1 >= argc) {
        aerr << "varneld: " << argument << " needs a FILE\n";
        return false;
      }
      if (out->policy != nullptr) {
        aerr << "varneld: one policy FILE only, not also \"" << argv[i + 1] << "\"\n";
        return false;
      }
      out->policy = argv[++i];
      out->checkOnly = out->checkOnly || isCheck;
    } else if (argument[0] == '-') {
      aerr << "varneld: unknown option \"" << argument << "\"\n";
      return false;
    } else if (out->address != nullptr) {
      aerr << "varneld: one ADDRESS only, not also \"" << argument << "\"\n";
      return false;
    } else {
      out->address = argument;
    }
  }
  if (out->checkOnly && out->address != nullptr) {
    aerr << "varneld: --check-policy listens nowhere, so it takes no ADDRESS\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parseArguments(argc, argv, &arguments)) {
    aerr << "Try 'varneld --help' for more information.\n";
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
  // A peer or a reader of its output that goes away costs only what it was
  // being sent, never the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  Runtime::Options runtimeOptions = Runtime::Options::fromEnvironment();
  if (arguments.address != nullptr) runtimeOptions.managerAddress = arguments.address;
  // The real clock and waits, as Runtime::make gives the loop.
  System& system = realSystem();
  const sp<Runtime> runtime = Runtime::make(runtimeOptions);
  const char* address = runtimeOptions.managerAddress.c_str();

  ServingLoop loop(runtime);
  sp<ServiceRegistry> registry = sp<ServiceRegistry>::make(
      &loop, system, std::move(policy), NameQuotas{.namesPerUser = arguments.maxUserNames});
  loop.setRootObject(registry);
  loop.setDisconnectListener([&registry](uint64_t id) { registry->connectionClosed(id); });

  ServingLoop::Options& options = arguments.options;
  EventLog eventLog(aerr, options.stallTimeoutMs);
  loop.setEventListener(
      [&](const ServingEvent& event) { eventLog.note(event, system.now()); });
  options.listenAddress = address;
  options.maxRequestSize = kMaxManagerRequest;
  Failure error;
  const status_t status = loop.listen(options, &error);
  if (status == ALREADY_EXISTS) {
    aerr << "varneld: a service manager already answers at " << address << "\n";
    return 1;
  }
  if (status != OK) {
    aerr << "varneld: cannot listen at " << address << ": " << error.reason.c_str() << "\n";
    return 1;
  }
  aout << "ready\n";
  aout.flush();
  Failure stopped;
  const status_t result = loop.run(&stopped);
  if (result != OK) {
    aerr << "varneld: stopped: "
         << (stopped.reason.empty() ? statusToString(result) : stopped.message().c_str()) << "\n";
    return 1;
  }
  return 0;
}
