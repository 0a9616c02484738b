// Load: many quarn processes at once against one manager and the demo
// services, the manager's memory across many lookups and after a host of
// many names has gone, and the per-connection cap on names. These take
// seconds each; ctest runs them alone, under the label "load".
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlatformTestSupport.h"
#include "QuarnCases.h"
#include "UnitTestSupport.h"
#include "varnel/ManagerProtocol.h"

namespace varnel::faulttest {
namespace {

using namespace std::chrono_literals;
using platformtest::RawClient;
using quarn::blackbox::echoResult;

// A daemon, with or without the demo services, and a watchdog over it all.
using Load = platformtest::LiveTest;

// The resident memory of process `pid`, in KiB; 0 when it cannot be read.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void report(const std::string& key, long value) {
  ::testing::Test::RecordProperty(key, std::to_string(value));
  std::cout << "load: " << key << " = " << value << "\n";
}

TEST_F(Load, EightProcessesMakeTenThousandCallsWithoutAFailure) {
  constexpr int kWorkers = 8;
  constexpr int kCallsEach = 1250;
  test::LivePlatform::Options options;
  options.fixtures = false;
  ASSERT_NO_FATAL_FAILURE(startPlatform(options));

  std::mutex mutex;
  long made = 0;
  long failed = 0;
  std::string firstFailure;
  auto work = [&](int worker) {
    long myFailures = 0;
    std::string myFirst;
    for (int i = 0; i < kCallsEach; ++i) {
      const std::string n = std::to_string(worker * kCallsEach + i);
      std::vector<std::string> args;
      std::string expected;
      if (i % 2 == 0) {
        args = {"call", "echo", std::to_string(worker), "i32", n, "s16", "w" + n};
        expected = echoResult(std::to_string(worker), "int32 " + n + ", string16 \"w" + n + "\"");
      } else {
        args = {"call", "calculator", "1", "i32", n, "i32", "-40"};
        expected = "Result: Parcel(int32 " + std::to_string(std::stol(n) - 40) + ")\n";
      }
      const test::ProcessResult result =
          quarn::blackbox::runQuarn(args, platform_.environment(), false);
      if (result.out != expected || !result.err.empty() || result.exitStatus != 0) {
        if (myFailures++ == 0) {
          myFirst = args[1] + " " + n + ": " + result.describe() + "; out \"" + result.out +
                    "\", err \"" + result.err + "\"";
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    made += kCallsEach;
    failed += myFailures;
    if (firstFailure.empty()) firstFailure = myFirst;
  };
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kWorkers; ++worker) workers.emplace_back(work, worker);
  for (std::thread& worker : workers) worker.join();

  report("calls made", made);
  report("calls failed", failed);
  EXPECT_EQ(made, kWorkers * kCallsEach);
  EXPECT_EQ(failed, 0) << "first failure: " << firstFailure;
}

TEST_F(Load, ManagerMemoryStaysFlatAcross100000Lookups) {
  test::LivePlatform::Options options;
  options.fixtures = false;
  ASSERT_NO_FATAL_FAILURE(startPlatform(options));
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  const sp<IVarnel>& manager = handle->managerObject();
  const String16 token(manager::kManagerInterface);
  const String16 names[3] = {String16("echo"), String16("calculator"), String16("nosuch")};

  // Each lookup a transaction (never the shared registry), every hundredth
  // over a connection of its own, which is then closed.
  long wrong = 0;
  auto lookups = [&](int count) {
    for (int i = 0; i < count; ++i) {
      Parcel request;
      request.writeInterfaceToken(token);
      request.writeString16(names[i % 3]);
      const Parcel::ItemType expected =
          i % 3 == 2 ? Parcel::ItemType::NullObject : Parcel::ItemType::Object;
      if (i % 100 == 99) {
        RawClient once(platform_.address());
        once.send(platformtest::requestFrame(0, manager::LOOKUP, request));
        const std::optional<platformtest::RawFrame> answer = once.readFrame();
        if (!answer || answer->status() != OK || answer->parcel().nextItemType() != expected) ++wrong;
        continue;
      }
      Parcel reply;
      if (manager->invoke(manager::LOOKUP, request, &reply) != OK ||
          reply.nextItemType() != expected) {
        ++wrong;
      }
    }
  };
  lookups(2000);
  const long before = residentKiB(platform_.daemon().pid());
  lookups(100000);
  const long after = residentKiB(platform_.daemon().pid());
  report("manager KiB before 100000 lookups", before);
  report("manager KiB after 100000 lookups", after);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(before, 0);
  EXPECT_LE(after, before + 1024);
}

// Waits until the manager lists no name; false at the deadline.
bool waitUntilEmpty(ServiceManager& handle, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!handle.enumerateServices().isEmpty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(Load, ManagerMemoryReturnsAfterAHostOf100000NamesExits) {
  test::LivePlatform::Options options;
  options.services = false;
  ASSERT_NO_FATAL_FAILURE(startPlatform(options));
  const pid_t daemon = platform_.daemon().pid();
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);

  // The start: the manager once it has served a small host and this client.
  auto host = [&](int count, test::BackgroundProcess& process) {
    test::ProcessOptions hostOptions;
    hostOptions.env = platform_.environment();
    hostOptions.args = {"--count", std::to_string(count)};
    ASSERT_TRUE(process.start(test::binaryPath("demo-services"), hostOptions)) << process.error();
    watchdog_.guard(process.pid());
    ASSERT_TRUE(process.waitForLine("ready", 120s)) << process.error();
  };
  {
    test::BackgroundProcess small;
    host(10, small);
    ASSERT_EQ(small.stop().exitStatus, 0);
    ASSERT_TRUE(waitUntilEmpty(*handle, 10s));
  }
  const long start = residentKiB(daemon);

  test::BackgroundProcess large;
  host(100000, large);
  ASSERT_EQ(handle->enumerateServices().size(), 100002u);
  const long peak = residentKiB(daemon);
  ASSERT_EQ(large.stop().exitStatus, 0);
  ASSERT_TRUE(waitUntilEmpty(*handle, 30s));
  const long end = residentKiB(daemon);

  report("manager KiB at the start", start);
  report("manager KiB with 100002 names", peak);
  report("manager KiB after their host exits", end);
  EXPECT_GT(start, 0);
  EXPECT_LE(end, start + 1024);
}

// One connection may publish kMaxNamesPerConnection names; the next is
// refused with LIMIT_EXCEEDED, and the manager serves on.
TEST_F(Load, OneConnectionCannotPublishPastItsCap) {
  static_assert(manager::kMaxNamesPerConnection == 262144);
  test::LivePlatform::Options options;
  options.services = false;
  ASSERT_NO_FATAL_FAILURE(startPlatform(options));

  // echo and calculator, then echo.0 to echo.262142: the last is one too many.
  test::ProcessOptions hostOptions;
  hostOptions.env = platform_.environment();
  hostOptions.args = {"--count", "262143"};
  hostOptions.deadline = 150s;
  const test::ProcessResult host = test::runProcess(test::binaryPath("demo-services"), hostOptions);
  EXPECT_EQ(host.err, "demo-services: cannot publish echo.262142: limit exceeded\n");
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.exitStatus, 1) << host.describe();

  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(waitUntilEmpty(*handle, 30s));
  quarn::blackbox::expectCase({"Empty", {"list"}, "Found 0 services:\n", "", 0},
                              platform_.environment());
}

}  // namespace
}  // namespace varnel::faulttest
