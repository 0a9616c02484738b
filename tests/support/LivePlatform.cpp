// A live service-manager daemon and demo services for tests, on an address
// of their own.
#include "LivePlatform.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "LocalEndpoint.h"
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

std::string uniqueAddress() {
  static std::atomic<unsigned> counter{0};
  return "@quarn-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

LivePlatform::LivePlatform(Watchdog* watchdog) : watchdog_(watchdog), address_(uniqueAddress()) {}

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
  return connectServiceManager(platform_.address().c_str());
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
  // An object reference is: type, object number, address length, address.
  Parcel written;
  Parcel parcel;
  if (written.writeStrongVarnel(object) != OK ||
      written.flattenObjects(LocalEndpoint::instance(), &parcel) != OK || parcel.dataSize() < 12) {
    return "";
  }
  uint32_t length = 0;
  std::memcpy(&length, parcel.data() + 8, 4);
  if (12 + size_t{length} > parcel.dataSize()) return "";
  if (number != nullptr) std::memcpy(number, parcel.data() + 4, 4);
  return std::string(reinterpret_cast<const char*>(parcel.data() + 12), length);
}

}  // namespace varnel::test
