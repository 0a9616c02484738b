// A live service-manager daemon and demo services for tests, on an address
// of their own.
#include "LivePlatform.h"

#include <atomic>
#include <unistd.h>

#ifndef VARNEL_TEST_BIN_DIR
#error "VARNEL_TEST_BIN_DIR must name the directory of the built programs"
#endif

namespace varnel::test {

std::string binaryPath(const std::string& name) {
  return std::string(VARNEL_TEST_BIN_DIR) + "/" + name;
}

std::string uniqueAddress() {
  static std::atomic<unsigned> counter{0};
  return "@quarn-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

LivePlatform::LivePlatform() : address_(uniqueAddress()) {}

LivePlatform::~LivePlatform() { stop(); }

std::vector<std::pair<std::string, std::optional<std::string>>> LivePlatform::environment() const {
  return {{"VARNEL_SERVICE_MANAGER", address_}};
}

bool LivePlatform::start(const Options& options) {
  ProcessOptions daemonOptions;
  daemonOptions.env = environment();
  daemonOptions.args = options.daemonArgs;
  daemonOptions.args.push_back(address_);
  if (!daemon_.start(binaryPath("varneld"), daemonOptions) ||
      !daemon_.waitForLine("ready", options.readyDeadline)) {
    error_ = "varneld at " + address_ + ": " + daemon_.error();
    stop();
    return false;
  }
  if (!options.services) return true;

  ProcessOptions serviceOptions;
  serviceOptions.env = environment();
  if (options.fixtures) serviceOptions.args.push_back("--fixtures");
  if (options.count > 0) {
    serviceOptions.args.push_back("--count");
    serviceOptions.args.push_back(std::to_string(options.count));
  }
  if (!services_.start(binaryPath("demo-services"), serviceOptions) ||
      !services_.waitForLine("ready", options.readyDeadline)) {
    error_ = "demo-services at " + address_ + ": " + services_.error();
    stop();
    return false;
  }
  return true;
}

ProcessResult LivePlatform::stopServices() { return services_.stop(); }

void LivePlatform::stop() {
  services_.stop();
  daemon_.stop();
}

}  // namespace varnel::test
