// demo-services: publishes the demo services with the service manager, prints
// "ready" once all are published, and serves them until SIGINT or SIGTERM.
//
//   demo-services [--fixtures] [--count N]
//
// --fixtures adds the misbehaving test services (mute, anonymous, failing);
// --count N adds N further echo services named echo.0 to echo.N-1. -h
// prints what all of this means; docs/demo-services.1 is its manual page.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CalculatorService.h"
#include "EchoService.h"
#include "FixtureServices.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"
#include "varnel/TextOutput.h"
#include "varnel/WholeNumber.h"

using namespace varnel;

namespace {

constexpr const char* kUsage = "Usage: demo-services [--fixtures] [--count N]\n";
constexpr const char* kHelp =
    "Publishes demo services with the service manager, prints \"ready\" and serves\n"
    "them until SIGINT or SIGTERM:\n"
    "  echo        varnel.demo.IEcho: replies the code and a copy of the request\n"
    "  calculator  varnel.demo.ICalculator: code 1 adds two i32, code 2 joins\n"
    "              two s16\n"
    "Options:\n"
    "  --fixtures  also publish three services that misbehave, for tests: mute\n"
    "              (its interface-name query fails), anonymous (it reports an\n"
    "              empty interface name) and failing (every call fails, with the\n"
    "              reply string16 \"failed\")\n"
    "  --count N   also publish N echo services, echo.0 to echo.N-1; N is at\n"
    "              most 1000000, and the manager takes 262144 names from one\n"
    "              process, so past 262142 (262139 with --fixtures) a publish fails\n"
    "  -h, --help  print this text and exit\n"
    "Environment:\n"
    "  VARNEL_SERVICE_MANAGER  the manager's address (default\n"
    "                          @varnel-service-manager)\n"
    "  VARNEL_CALL_TIMEOUT_MS  how long to wait for the manager, in milliseconds\n"
    "                          (default 25000; 0 waits for ever)\n"
    "Exit status: 0 after this text or when stopped by SIGINT or SIGTERM; 1 when\n"
    "no manager answers, a name cannot be published or the manager goes away\n"
    "(the names go with it); 2 for a command line it does not take.\n";
constexpr uint64_t kMaxCount = 1000000;

struct Arguments {
  bool fixtures = false;
  uint64_t count = 0;
};

// Reads the command line; prints the reason and returns false when it is bad.
bool parseArguments(int argc, char** argv, Arguments* out) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fixtures") == 0) {
      out->fixtures = true;
    } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      if (readWholeNumber(text, kMaxCount, &out->count) != WholeNumber::Read) {
        aerr << "demo-services: --count takes a number from 0 to " << kMaxCount << ", not \""
             << text << "\"\n";
        return false;
      }
    } else {
      aerr << "demo-services: unknown argument \"" << argv[i] << "\"\n" << kUsage;
      return false;
    }
  }
  return true;
}

// Publishes `service` as `name`; on a refusal, says why, as the manager put it.
bool publish(ServiceManager& manager, const char* name, const sp<IVarnel>& service) {
  Failure failure;
  const status_t status = manager.publishService(String16(name), service, &failure);
  if (status == PERMISSION_DENIED) {
    aerr << "demo-services: not allowed to publish \"" << name << "\": " << failure.reason.c_str()
         << "\ndemo-services: ask the administrator to grant it in varneld's policy file; see "
            "varneld(8), PUBLISH POLICY\n";
    return false;
  }
  if (status != OK) {
    aerr << "demo-services: cannot publish " << name << ": " << failure.reason.c_str() << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    aout << kUsage << kHelp;
    return 0;
  }
  Arguments arguments;
  if (!parseArguments(argc, argv, &arguments)) return 2;

  // A reader of its output that goes away costs it nothing.
  ::signal(SIGPIPE, SIG_IGN);
  const sp<Runtime> runtime = Runtime::make(Runtime::Options::fromEnvironment());
  Failure failure;
  sp<ServiceManager> manager = connectServiceManager(runtime, &failure);
  if (manager == nullptr) {
    aerr << "demo-services: no service manager answers at "
         << runtime->options().managerAddress.c_str() << ": " << failure.reason.c_str() << "\n";
    return 1;
  }
  // The endpoint opens first: the manager checks, as each name is
  // published, that this process serves it.
  ServingLoop loop(runtime);
  ServingLoop::Options options;
  // The names live as long as this connection; when it goes, so do they.
  options.watchedDescriptor = manager->connectionDescriptor();
  if (loop.listen(options, &failure) != OK) {
    aerr << "demo-services: cannot serve: " << failure.message().c_str() << "\n";
    return 1;
  }
  bool published = publish(*manager, "echo", sp<IVarnel>(new demo::EchoService())) &&
                   publish(*manager, "calculator", sp<IVarnel>(new demo::CalculatorService()));
  if (published && arguments.fixtures) {
    published = publish(*manager, "mute", sp<IVarnel>(new demo::MuteService())) &&
                publish(*manager, "anonymous", sp<IVarnel>(new demo::AnonymousService())) &&
                publish(*manager, "failing", sp<IVarnel>(new demo::FailingService()));
  }
  for (uint64_t i = 0; published && i < arguments.count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "echo.%llu", static_cast<unsigned long long>(i));
    published = publish(*manager, name, sp<IVarnel>(new demo::EchoService()));
  }
  if (!published) return 1;

  aout << "ready\n";
  aout.flush();
  const status_t result = loop.run(&failure);
  if (result == DEAD_OBJECT) {
    aerr << "demo-services: lost the service manager; its names are gone, so stopping\n";
    return 1;
  }
  if (result != OK) {
    aerr << "demo-services: stopped: " << failure.message().c_str() << "\n";
    return 1;
  }
  return 0;
}
