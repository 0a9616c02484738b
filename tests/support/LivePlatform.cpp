// A live service-manager daemon and demo services for tests, on an address
// of their own.
#include "LivePlatform.h"

#include <algorithm>
#include <memory>

namespace varnel::test {

// Guards with the caller's watchdog, which may be null, and then no process is guarded.
LivePlatform::LivePlatform(Watchdog* watchdog) : watchdog_(watchdog), address_(uniqueAddress()) {}

// ownWatchdog_ holds the platform's own watchdog for the platform's lifetime, and watchdog_ points
// into it.
LivePlatform::LivePlatform(std::chrono::milliseconds limit)
    : ownWatchdog_(std::make_unique<Watchdog>(limit)), watchdog_(ownWatchdog_.get()),
      address_(uniqueAddress()) {}

// stop() ends the services before the daemon, and it is also called on every failed start.
LivePlatform::~LivePlatform() { stop(); }

// Both children find the manager at address_ through this variable.
Environment LivePlatform::environment() const { return {{"VARNEL_SERVICE_MANAGER", address_}}; }

bool LivePlatform::start(const Options& options) {
  options_ = options;
  // A non-empty options.address replaces the unique address for this and all later calls.
  if (!options.address.empty()) address_ = options.address;
  ProcessOptions daemonOptions{
      .args = options.daemonArgs, .env = environment(), .wrapper = options.daemonWrapper};
  daemonOptions.args.push_back(address_);
  const bool started = daemon_.start(binaryPath("varneld"), daemonOptions);
  // The pid is guarded right after it starts, before the wait for "ready", so a daemon that hangs
  // on the way up is covered too.
  if (started && watchdog_ != nullptr) watchdog_->guard(daemon_.pid());
  if (!started || !daemon_.waitForLine("ready", options.readyDeadline)) {
    error_ = "varneld at " + address_ + ": " + daemon_.error();
    stop();
    return false;
  }
  // Services start only after the daemon is ready, so they have a manager to publish to.
  if (options.services && !startServices(options)) {
    stop();
    return false;
  }
  return true;
}

bool LivePlatform::startServices(const Options& options) {
  // options_ is replaced, so a later startServices can run with options different from start's.
  options_ = options;
  ProcessOptions serviceOptions{.env = environment(),
                                .mergeOutput = options_.mergeServiceOutput,
                                .closedDescriptors = options_.serviceClosedDescriptors};
  if (options_.fixtures) serviceOptions.args.push_back("--fixtures");
  // A count of 0 leaves the flag out; a count of 300 adds "--count" "300".
  if (options_.count > 0) {
    serviceOptions.args.insert(serviceOptions.args.end(),
                               {"--count", std::to_string(options_.count)});
  }
  serviceOptions.args.insert(serviceOptions.args.end(), options_.serviceArgs.begin(),
                             options_.serviceArgs.end());
  // With descriptor 1 closed the services cannot print "ready", so the wait is skipped; for
  // example, closedDescriptors {1} starts them without waiting.
  const bool silent = std::ranges::count(options_.serviceClosedDescriptors, 1) > 0;
  const bool started = services_.start(binaryPath("demo-services"), serviceOptions);
  if (started && watchdog_ != nullptr) watchdog_->guard(services_.pid());
  if (!started || (!silent && !services_.waitForLine("ready", options_.readyDeadline))) {
    error_ = "demo-services at " + address_ + ": " + services_.error();
    // Only the services are stopped here; a daemon started by start stays up.
    services_.stop();
    return false;
  }
  return true;
}

ProcessResult LivePlatform::runServices(ProcessOptions options) const {
  const Environment own = environment();
  // The platform's variable is placed ahead of the caller's own entries.
  options.env.insert(options.env.begin(), own.begin(), own.end());
  return runProcess(binaryPath("demo-services"), options);
}

bool LivePlatform::startProgram(BackgroundProcess& process, const std::string& name,
                                ProcessOptions options, std::chrono::milliseconds readyDeadline) {
  const Environment own = environment();
  options.env.insert(options.env.begin(), own.begin(), own.end());
  if (!process.start(binaryPath(name), options)) return false;
  if (watchdog_ != nullptr) watchdog_->guard(process.pid());
  // A zero deadline means no wait for "ready", and the program counts as started.
  return readyDeadline.count() == 0 || process.waitForLine("ready", readyDeadline);
}

ProcessResult LivePlatform::stopServices() { return services_.stop(); }

void LivePlatform::stop() {
  services_.stop();
  daemon_.stop();
}

const std::vector<std::string>& fixtureNames() {
  // Built once; kept in alphabetical order, as tests compare it against enumerations of the
  // fixture services.
  static const std::vector<std::string> names = {"anonymous", "calculator", "echo", "failing",
                                                 "mute"};
  return names;
}

}  // namespace varnel::test
