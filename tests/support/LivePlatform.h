// A live platform for tests: a service-manager daemon (varneld) on an
// address of its own, optionally with the demo services published through
// it. Each instance takes a fresh address unless told one, so tests and
// concurrent test runs never meet each other's services.
//
//   varnel::test::LivePlatform platform;
//   ASSERT_TRUE(platform.start({.fixtures = true})) << platform.error();
//   ProcessOptions options;
//   options.env = platform.environment();   // VARNEL_SERVICE_MANAGER=<address>
//
// The destructor stops the services and then the daemon (SIGTERM, SIGKILL
// after a grace period). A watchdog given at construction guards every
// process the platform starts. Not for use from several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "RawSockets.h"
#include "Watchdog.h"

namespace varnel::test {

class LivePlatform {
 public:
  struct Options {
    // Start demo-services after the daemon.
    bool services = true;
    // Pass --fixtures to demo-services (mute, anonymous, failing).
    bool fixtures = true;
    // When non-zero, pass --count N to demo-services.
    int count = 0;
    // Arguments for the daemon before its address.
    std::vector<std::string> daemonArgs = {};
    // Arguments for demo-services after those above.
    std::vector<std::string> serviceArgs = {};
    // Where the daemon listens ("@name" or a path); a fresh abstract
    // address when empty.
    std::string address = {};
    // A program and its arguments that start the daemon (prlimit, setpriv).
    std::vector<std::string> daemonWrapper = {};
    // demo-services' standard error joins the output that its wait() and
    // stop() give; otherwise it goes to the test's own, as the daemon's does.
    bool mergeServiceOutput = false;
    // Descriptors demo-services starts without. Without standard output (1)
    // it cannot say "ready", and starting it does not wait for that.
    std::vector<int> serviceClosedDescriptors = {};
    // How long each program may take to print "ready".
    std::chrono::milliseconds readyDeadline{10000};
  };

  explicit LivePlatform(Watchdog* watchdog = nullptr);
  // The same under a watchdog of its own with `limit`.
  explicit LivePlatform(std::chrono::milliseconds limit);
  ~LivePlatform();
  LivePlatform(const LivePlatform&) = delete;
  LivePlatform& operator=(const LivePlatform&) = delete;

  // Starts the daemon and waits for its "ready", then (if asked) the demo
  // services and their "ready". False, with error() set, when either fails;
  // whatever was started is stopped again. A platform that was stopped, or
  // whose processes ended, may be started again.
  bool start(const Options& options);
  bool start() { return start(Options()); }
  // Starts demo-services as `options` say (those about the services), or
  // those of the last start, once the earlier one has ended; the daemon
  // stays. False, with error() set, when it does not come up; it is stopped
  // again then.
  bool startServices(const Options& options);
  bool startServices() { return startServices(options_); }
  // Runs another demo-services with `options` (its arguments, deadline,
  // wrapper) against this platform to its end.
  ProcessResult runServices(ProcessOptions options) const;
  // Starts the built program `name` (a service or peer of the tests' own)
  // as `process`, with `options` and this platform's environment, and
  // waits for its "ready" unless `readyDeadline` is zero. False, with
  // process.error() set, when it does not come up.
  bool startProgram(BackgroundProcess& process, const std::string& name, ProcessOptions options,
                    std::chrono::milliseconds readyDeadline = std::chrono::seconds(10));
  // Stops the demo services (their names leave the manager), keeping the
  // daemon. Gives how they ended.
  ProcessResult stopServices();
  // Stops everything; also done by the destructor.
  void stop();

  // The address the daemon listens at.
  const std::string& address() const { return address_; }
  // The environment change that points a client at this platform.
  Environment environment() const;
  const std::string& error() const { return error_; }

  // The two processes, for tests that signal or wait for them directly.
  BackgroundProcess& daemon() { return daemon_; }
  BackgroundProcess& services() { return services_; }

 private:
  std::unique_ptr<Watchdog> ownWatchdog_;
  Watchdog* watchdog_;
  Options options_;
  std::string address_;
  BackgroundProcess daemon_;
  BackgroundProcess services_;
  std::string error_;
};

// The fixtures' names and the demo services' names, in byte order.
const std::vector<std::string>& fixtureNames();

}  // namespace varnel::test
