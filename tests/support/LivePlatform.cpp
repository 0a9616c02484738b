// A live service-manager daemon and demo services for tests, on an address
// of their own.
#include "LivePlatform.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "ObjectAddress.h"
#include "varnel/Parcel.h"
#include "varnel/String8.h"

#ifndef VARNEL_TEST_BIN_DIR
#error "VARNEL_TEST_BIN_DIR must name the directory of the built programs"
#endif

namespace varnel::test {

std::string binaryPath(const std::string& name) {
  return std::string(VARNEL_TEST_BIN_DIR) + "/" + name;
}

ProcessResult runProgram(const std::string& name, const std::vector<std::string>& args,
                         const Environment& env) {
  return runProcess(binaryPath(name), {.args = args, .env = env});
}

void expectExit(const ProcessResult& result, const std::string& out, const std::string& err,
                int status) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.exitStatus, status) << result.describe();
}

std::string uniqueAddress() {
  static std::atomic<unsigned> counter{0};
  return "@quarn-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

LivePlatform::LivePlatform(Watchdog* watchdog) : watchdog_(watchdog), address_(uniqueAddress()) {}

LivePlatform::LivePlatform(std::chrono::milliseconds limit)
    : ownWatchdog_(std::make_unique<Watchdog>(limit)), watchdog_(ownWatchdog_.get()),
      address_(uniqueAddress()) {}

LivePlatform::~LivePlatform() { stop(); }

Environment LivePlatform::environment() const { return {{"VARNEL_SERVICE_MANAGER", address_}}; }

bool LivePlatform::start(const Options& options) {
  options_ = options;
  if (!options.address.empty()) address_ = options.address;
  ProcessOptions daemonOptions{
      .args = options.daemonArgs, .env = environment(), .wrapper = options.daemonWrapper};
  daemonOptions.args.push_back(address_);
  const bool started = daemon_.start(binaryPath("varneld"), daemonOptions);
  if (started && watchdog_ != nullptr) watchdog_->guard(daemon_.pid());
  if (!started || !daemon_.waitForLine("ready", options.readyDeadline)) {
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
  ProcessOptions serviceOptions{.env = environment(),
                                .mergeOutput = options_.mergeServiceOutput,
                                .closedDescriptors = options_.serviceClosedDescriptors};
  if (options_.fixtures) serviceOptions.args.push_back("--fixtures");
  if (options_.count > 0) {
    serviceOptions.args.insert(serviceOptions.args.end(),
                               {"--count", std::to_string(options_.count)});
  }
  serviceOptions.args.insert(serviceOptions.args.end(), options_.serviceArgs.begin(),
                             options_.serviceArgs.end());
  const bool silent = std::ranges::count(options_.serviceClosedDescriptors, 1) > 0;
  const bool started = services_.start(binaryPath("demo-services"), serviceOptions);
  if (started && watchdog_ != nullptr) watchdog_->guard(services_.pid());
  if (!started || (!silent && !services_.waitForLine("ready", options_.readyDeadline))) {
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

bool LivePlatform::startProgram(BackgroundProcess& process, const std::string& name,
                                ProcessOptions options, std::chrono::milliseconds readyDeadline) {
  const Environment own = environment();
  options.env.insert(options.env.begin(), own.begin(), own.end());
  if (!process.start(binaryPath(name), options)) return false;
  if (watchdog_ != nullptr) watchdog_->guard(process.pid());
  return readyDeadline.count() == 0 || process.waitForLine("ready", readyDeadline);
}

ProcessResult LivePlatform::stopServices() { return services_.stop(); }

void LivePlatform::stop() {
  services_.stop();
  daemon_.stop();
}

sp<ServiceManager> LiveTest::manager() const {
  sp<ServiceManager> handle = connectServiceManager(platform_.address().c_str());
  if (handle == nullptr) return handle;
  // Objects of this process are reached at the endpoint that a serving loop
  // opens; the manager's ownership probe needs only its listener, so the
  // loop is never run.
  auto loop = std::make_unique<ServingLoop>(handle->runtime());
  EXPECT_EQ(loop->listen({.stopOnSignals = false}), OK);
  loops_.push_back(std::move(loop));
  return handle;
}

sp<IVarnel> LiveTest::service(const char* name) const {
  sp<ServiceManager> handle = manager();
  if (handle == nullptr) {
    ADD_FAILURE() << "no service manager at " << platform_.address();
    return nullptr;
  }
  sp<IVarnel> found = handle->lookupService(String16(name));
  if (found == nullptr) ADD_FAILURE() << "no service " << name;
  return found;
}

const std::vector<std::string>& fixtureNames() {
  static const std::vector<std::string> names = {"anonymous", "calculator", "echo", "failing",
                                                 "mute"};
  return names;
}

std::vector<std::string> namesOf(const Vector<String16>& names) {
  std::vector<std::string> result;
  for (const String16& name : names) result.emplace_back(String8(name).c_str());
  return result;
}

std::string endpointOf(const sp<IVarnel>& object, uint32_t* number) {
  ObjectAddress where;
  if (!addressOfRemote(object, &where)) return "";
  if (number != nullptr) *number = where.objectNumber;
  return where.address;
}

}  // namespace varnel::test
