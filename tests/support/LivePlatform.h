// A live platform for tests: a service-manager daemon (varneld) on an
// address of its own, optionally with the demo services published through
// it. Each instance takes a fresh address, so tests and concurrent test runs
// never meet each other's services.
//
//   varnel::test::LivePlatform platform;
//   ASSERT_TRUE(platform.start({.fixtures = true})) << platform.error();
//   ProcessOptions options;
//   options.env = platform.environment();   // VARNEL_SERVICE_MANAGER=<address>
//
// The destructor stops the services and then the daemon (SIGTERM, SIGKILL
// after a grace period).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ProcessRunner.h"

namespace varnel::test {

// The path of the built program `name` in the build's binary directory.
std::string binaryPath(const std::string& name);

// An abstract-namespace address no other test or run uses:
// "@quarn-test-<pid>-<counter>".
std::string uniqueAddress();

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
    // How long each program may take to print "ready".
    std::chrono::milliseconds readyDeadline{10000};
  };

  LivePlatform();
  ~LivePlatform();
  LivePlatform(const LivePlatform&) = delete;
  LivePlatform& operator=(const LivePlatform&) = delete;

  // Starts the daemon and waits for its "ready", then (if asked) the demo
  // services and their "ready". False, with error() set, when either fails;
  // whatever was started is stopped again.
  bool start(const Options& options);
  bool start() { return start(Options()); }
  // Stops the demo services (their names leave the manager), keeping the
  // daemon. Gives how they ended.
  ProcessResult stopServices();
  // Stops everything; also done by the destructor.
  void stop();

  // The address the daemon listens at.
  const std::string& address() const { return address_; }
  // The environment change that points a client at this platform.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const;
  const std::string& error() const { return error_; }

  // The two processes, for tests that signal or wait for them directly.
  BackgroundProcess& daemon() { return daemon_; }
  BackgroundProcess& services() { return services_; }

 private:
  std::string address_;
  BackgroundProcess daemon_;
  BackgroundProcess services_;
  std::string error_;
};

}  // namespace varnel::test
