// Load: many quarn processes at once against one manager and the demo
// services, the manager's memory across many lookups and after a host of
// many names has gone, and the per-connection cap on names. These take
// seconds each; ctest runs them alone, under the label "load".
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "LiveTest.h"
#include "ManagerRequests.h"
#include "ProcFiles.h"
#include "QuarnCases.h"
#include "RawClient.h"
#include "RawSockets.h"

namespace varnel::faulttest {
namespace {

using namespace test;
using namespace std::chrono_literals;

// A daemon, with or without the demo services, and a watchdog over it all.
using Load = LiveTest;

void report(const std::string& key, long value) {
  ::testing::Test::RecordProperty(key, std::to_string(value));
  std::cout << "load: " << key << " = " << value << "\n";
}

TEST_F(Load, EightProcessesMakeTenThousandCallsWithoutAFailure) {
  constexpr int kWorkers = 8;
  constexpr int kCallsEach = 1250;
  ASSERT_NO_FATAL_FAILURE(startPlatform({.fixtures = false}));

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
          runQuarn(args, platform_.environment(), false);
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
  ASSERT_NO_FATAL_FAILURE(openManager({.fixtures = false}));
  const sp<IVarnel>& manager = handle_->managerObject();
  const std::u16string names[3] = {u"echo", u"calculator", u"nosuch"};

  // Each lookup a transaction (never the shared registry), every hundredth
  // over a connection of its own, which is then closed.
  long wrong = 0;
  auto lookups = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const Parcel request = managerRequest(RawParcel().string16(names[i % 3]));
      const Parcel::ItemType expected =
          i % 3 == 2 ? Parcel::ItemType::NullObject : Parcel::ItemType::Object;
      if (i % 100 == 99) {
        RawClient once(platform_.address());
        once.send(requestFrame(0, manager::LOOKUP, request));
        const std::optional<RawFrame> answer = once.readFrame();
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

TEST_F(Load, ManagerMemoryReturnsAfterAHostOf100000NamesExits) {
  // The start: the manager once it has served a small host and this client.
  ASSERT_NO_FATAL_FAILURE(openManager({.fixtures = false, .count = 10}));
  const pid_t daemon = platform_.daemon().pid();
  ASSERT_EQ(platform_.stopServices().exitStatus, 0);
  const auto namesGone = [this] { return handle_->enumerateServices().isEmpty(); };
  ASSERT_TRUE(eventually(namesGone, 10s));
  const long start = residentKiB(daemon);

  ASSERT_TRUE(platform_.startServices({.fixtures = false, .count = 100000, .readyDeadline = 120s}))
      << platform_.error();
  ASSERT_EQ(handle_->enumerateServices().size(), 100002u);
  const long peak = residentKiB(daemon);
  ASSERT_EQ(platform_.stopServices().exitStatus, 0);
  ASSERT_TRUE(eventually(namesGone, 30s));
  const long end = residentKiB(daemon);

  report("manager KiB at the start", start);
  report("manager KiB with 100002 names", peak);
  report("manager KiB after their host exits", end);
  EXPECT_GT(start, 0);
  EXPECT_LE(end, start + 1024);
}

// The resident memory of `pid` once it is at most `bound` KiB, or as it is
// at the deadline.
long residentKiBOnceAtMost(pid_t pid, long bound, std::chrono::milliseconds deadline) {
  long resident = 0;
  eventually([&] { return (resident = residentKiB(pid)) <= bound; }, deadline, 20ms);
  return resident;
}

// Calls echo through a fresh handle; true when the answer is exact.
bool echoServed(const std::string& managerAddress) {
  sp<ServiceManager> handle = connectServiceManager(managerAddress.c_str());
  sp<IVarnel> echo = handle == nullptr ? nullptr : handle->lookupService(String16("echo"));
  if (echo == nullptr) return false;
  Parcel reply;
  return echo->invoke(1, RawParcel().token(u"varnel.demo.IEcho").int32(5).parcel(), &reply) == OK &&
         reply.dataSize() > 0;
}

// 500 peers ask the manager for a page of names and never read it: the
// manager's memory stays within its buffer budget, a normal client is served
// meanwhile, and the memory goes back once they close.
TEST_F(Load, ManagerMemoryStaysInItsBudgetWhile500PeersDoNotRead) {
  ASSERT_NO_FATAL_FAILURE(openManager());
  const sp<IVarnel> placeholder(new Unserved());
  for (int i = 0; i < 1100; ++i) {
    std::u16string name(480, u'n');
    const std::string number = std::to_string(i);
    for (size_t k = 0; k < number.size(); ++k) name[k] = static_cast<char16_t>(number[k]);
    ASSERT_EQ(handle_->publishService(String16(name.data(), name.size()), placeholder), OK);
  }
  const pid_t daemon = platform_.daemon().pid();
  const long start = residentKiB(daemon);

  const std::vector<uint8_t> ask = managerFrame(manager::ENUMERATE, RawParcel().int32(0));
  std::vector<int> silent;
  for (int i = 0; i < 500; ++i) {
    const int fd = connectTo(platform_.address());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, ask));
    silent.push_back(fd);
  }
  // Until every one of them has its answer (or part of it) waiting unread,
  // the manager's memory at its highest.
  long during = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (size_t answered = 0; answered < silent.size();) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << answered << " answered";
    during = std::max(during, residentKiB(daemon));
    pollfd probe{silent[answered], POLLIN, 0};
    if (::poll(&probe, 1, 20) == 1) ++answered;
  }
  during = std::max(during, residentKiB(daemon));
  EXPECT_TRUE(echoServed(platform_.address()));
  for (const int fd : silent) ::close(fd);
  const long after = residentKiBOnceAtMost(daemon, start + 8 * 1024, 10s);
  EXPECT_TRUE(echoServed(platform_.address()));

  report("manager KiB with 1100 long names", start);
  report("manager KiB while 500 peers leave a page unread", during);
  report("manager KiB after they close", after);
  EXPECT_GT(start, 0);
  EXPECT_LE(during, start + 80 * 1024);  // the 64 MiB budget and the C library's slack
  EXPECT_LE(after, start + 8 * 1024);
}

// 20 peers each send most of a 16 MiB request and stall: demo-services
// stops reading at its budget, serves a normal client meanwhile, and gives
// the memory back once they close.
TEST_F(Load, ServiceMemoryStaysInItsBudgetWithTwentyStalledLargeFrames) {
  ASSERT_NO_FATAL_FAILURE(startPlatform());
  const std::string endpoint = endpointOf(service("echo"));
  const pid_t services = platform_.services().pid();
  ASSERT_TRUE(echoServed(platform_.address()));
  const long start = residentKiB(services);

  constexpr uint32_t kDeclared = 16 * 1024 * 1024 - 4096;
  const std::vector<uint8_t> header = frameBytes(kFrameMagic, kRequestKind, kDeclared, 0, 1, {});
  const std::vector<uint8_t> chunk(1024 * 1024, 0);
  std::vector<int> stalled;
  std::vector<size_t> sent;
  for (int i = 0; i < 20; ++i) {
    const int fd = connectTo(endpoint);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, header));
    stalled.push_back(fd);
    sent.push_back(0);
  }
  // Everything the service takes, short of the last bytes of each frame.
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    bool moved = false;
    for (size_t i = 0; i < stalled.size(); ++i) {
      const size_t room = std::min(chunk.size(), kDeclared - 64 - sent[i]);
      if (room == 0) continue;
      const ssize_t n = ::send(stalled[i], chunk.data(), room, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent[i] += static_cast<size_t>(n);
        moved = true;
      }
    }
    if (!moved) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(echoServed(platform_.address()));
  const long during = residentKiB(services);
  for (const int fd : stalled) ::close(fd);
  const long after = residentKiBOnceAtMost(services, start + 8 * 1024, 10s);
  EXPECT_TRUE(echoServed(platform_.address()));

  report("demo-services KiB at the start", start);
  report("demo-services KiB with 20 stalled large frames", during);
  report("demo-services KiB after they close", after);
  EXPECT_LE(during, start + 80 * 1024);
  EXPECT_LE(after, start + 8 * 1024);
}

}  // namespace
}  // namespace varnel::faulttest
