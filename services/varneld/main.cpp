// varneld: the service-manager daemon. It listens at the address given as
// its argument, or else at the platform's configured address, prints
// "ready" once it accepts connections, and serves until SIGINT or SIGTERM.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "varnel/ManagerProtocol.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"
#include "varnel/TextOutput.h"
#include "ServiceRegistry.h"

using namespace varnel;

namespace {

constexpr const char* kUsage =
    "Usage: varneld [OPTIONS] [ADDRESS]\n"
    "Runs the service manager at ADDRESS (\"@name\" for an abstract socket,\n"
    "anything else a filesystem path); without it, at $VARNEL_SERVICE_MANAGER,\n"
    "or at @varnel-service-manager when that is unset.\n"
    "\n"
    "  --max-connections N       serve at most N connections at once\n"
    "                            (default: 64 below the descriptor limit)\n"
    "  --max-user-connections N  at most N of them from one user\n"
    "                            (default: a quarter of the total)\n"
    "  --buffer-budget MIB       MiB that all connections' buffers may hold\n"
    "                            together (default 64)\n"
    "  --stall-timeout MS        drop a peer that leaves a message half sent or\n"
    "                            half read this long (default 10000)\n"
    "  -h, --help                print this text and exit\n";

// Reads the whole number `text` from 1 to `max` into `*out`.
bool parseCount(const char* text, unsigned long long max, unsigned long long* out) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > max) return false;
  *out = value;
  return true;
}

struct Arguments {
  const char* address = nullptr;
  ServingLoop::Options options;
  bool help = false;
};

// Reads the command line; prints the reason and returns false when it is bad.
bool parseArguments(int argc, char** argv, Arguments* out) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
      out->help = true;
      continue;
    }
    struct Numeric {
      const char* name;
      unsigned long long max;
    };
    static constexpr Numeric kNumeric[] = {{"--max-connections", 1ull << 24},
                                           {"--max-user-connections", 1ull << 24},
                                           {"--buffer-budget", 1ull << 20},
                                           {"--stall-timeout", 86400000}};
    const Numeric* option = nullptr;
    for (const Numeric& candidate : kNumeric) {
      if (std::strcmp(argument, candidate.name) == 0) option = &candidate;
    }
    if (option != nullptr) {
      unsigned long long value = 0;
      if (i + 1 >= argc || !parseCount(argv[i + 1], option->max, &value)) {
        aerr << "varneld: " << option->name << " takes a whole number from 1 to "
             << option->max << "\n";
        return false;
      }
      ++i;
      if (option == &kNumeric[0]) out->options.maxConnections = value;
      if (option == &kNumeric[1]) out->options.maxConnectionsPerUser = value;
      if (option == &kNumeric[2]) out->options.bufferBudget = value * 1024 * 1024;
      if (option == &kNumeric[3]) out->options.stallTimeoutMs = static_cast<unsigned>(value);
      continue;
    }
    if (argument[0] == '-' && argument[1] == '-') {
      aerr << "varneld: unknown option \"" << argument << "\"\n" << kUsage;
      return false;
    }
    if (out->address != nullptr) {
      aerr << kUsage;
      return false;
    }
    out->address = argument;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parseArguments(argc, argv, &arguments)) return 2;
  if (arguments.help) {
    aout << kUsage;
    return 0;
  }
  const char* address = arguments.address != nullptr ? arguments.address : serviceManagerAddress();

  ServingLoop loop;
  sp<ServiceRegistry> registry = sp<ServiceRegistry>::make(&loop);
  loop.setRootObject(registry);
  loop.setDisconnectListener([&registry](uint64_t id) { registry->connectionClosed(id); });

  ServingLoop::Options& options = arguments.options;
  options.listenAddress = address;
  options.maxRequestSize = kMaxManagerRequest;
  ListenError error;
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
  const status_t result = loop.run();
  if (result != OK) {
    aerr << "varneld: stopped: " << statusToString(result) << "\n";
    return 1;
  }
  return 0;
}
