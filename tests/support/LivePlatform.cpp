// A live service-manager daemon and demo services for tests, on an address
// of their own.
#include "LivePlatform.h"

#include <algorithm>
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

Environment LivePlatform::environment() const { return {{"VARNEL_SERVICE_MANAGER", address_}}; }

bool LivePlatform::start(const Options& options) {
  options_ = options;
  if (!options.address.empty()) address_ = options.address;
  ProcessOptions daemonOptions;
  daemonOptions.env = environment();
  daemonOptions.args = options.daemonArgs;
  daemonOptions.args.push_back(address_);
  daemonOptions.wrapper = options.daemonWrapper;
  if (!daemon_.start(binaryPath("varneld"), daemonOptions) ||
      !daemon_.waitForLine("ready", options.readyDeadline)) {
    error_ = "varneld at " + address_ + ": " + daemon_.error();
    stop();
    return false;
  }
  if (options.services && !startServices(options)) {
    stop();
    return false;
  }
  return true;
}

bool LivePlatform::startServices(const Options& options) {
  options_ = options;
  ProcessOptions serviceOptions;
  serviceOptions.env = environment();
  if (options_.fixtures) serviceOptions.args.push_back("--fixtures");
  if (options_.count > 0) {
    serviceOptions.args.push_back("--count");
    serviceOptions.args.push_back(std::to_string(options_.count));
  }
  serviceOptions.args.insert(serviceOptions.args.end(), options_.serviceArgs.begin(),
                             options_.serviceArgs.end());
  serviceOptions.mergeOutput = options_.mergeServiceOutput;
  serviceOptions.closedDescriptors = options_.serviceClosedDescriptors;
  const bool silent = std::ranges::count(options_.serviceClosedDescriptors, 1) > 0;
  if (!services_.start(binaryPath("demo-services"), serviceOptions) ||
      (!silent && !services_.waitForLine("ready", options_.readyDeadline))) {
    error_ = "demo-services at " + address_ + ": " + services_.error();
    services_.stop();
    return false;
  }
  return true;
}

ProcessResult LivePlatform::runServices(ProcessOptions options) const {
  const Environment own = environment();
  options.env.insert(options.env.begin(), own.begin(), own.end());
  return runProcess(binaryPath("demo-services"), options);
}

ProcessResult LivePlatform::stopServices() { return services_.stop(); }

void LivePlatform::stop() {
  services_.stop();
  daemon_.stop();
}

}  // namespace varnel::test
