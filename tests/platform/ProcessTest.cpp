// varneld and demo-services as processes: starting where another daemon
// answers, stopping on signals, their filesystem socket, and demo-services
// without a manager or losing it; and serving loops sharing one process.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "CaseNames.h"
#include "ExpectExit.h"
#include "LiveTest.h"
#include "RawClient.h"
#include "TempDir.h"

namespace varnel::platformtest {
namespace {

using namespace test;
using namespace std::chrono_literals;
using test::PrintTo;

bool isSocket(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0;
}

// A process test with its own watchdog, temporary directory and platform.
class ProcessTest : public ::testing::Test {
 protected:
  // Starts platform_'s varneld at `address` and, when `services`,
  // demo-services (without fixtures, its standard error in its output); a
  // fatal failure when they do not come up.
  void startPlatform(const std::string& address, bool services = false) {
    ASSERT_TRUE(platform_.start(
        {.services = services, .fixtures = false, .address = address, .mergeServiceOutput = true}))
        << platform_.error();
  }

  test::ProcessResult runDaemon(std::vector<std::string> args,
                                const std::string& environmentAddress) {
    return runProgram("varneld", args, {{"VARNEL_SERVICE_MANAGER", environmentAddress}});
  }

  // A path in the temporary directory, or a fresh abstract address.
  std::string addressFor(bool filesystem) const {
    return filesystem ? directory_.path() + "/manager" : test::uniqueAddress();
  }

  TempDir directory_;
  Watchdog watchdog_{60s};
  LivePlatform platform_{&watchdog_};
};

// Where a first daemon runs, and how the second one is told the address.
struct SecondDaemonCase {
  const char* name;
  bool filesystem;
  bool viaEnvironment;
};

class SecondDaemon : public ProcessTest, public ::testing::WithParamInterface<SecondDaemonCase> {};

TEST_P(SecondDaemon, IsRefusedWhileTheFirstAnswers) {
  const std::string address = addressFor(GetParam().filesystem);
  ASSERT_NO_FATAL_FAILURE(startPlatform(address));

  const test::ProcessResult second =
      GetParam().viaEnvironment ? runDaemon({}, address) : runDaemon({address}, "@unused");
  EXPECT_FALSE(second.timedOut);
  expectExit(second, "", "varneld: a service manager already answers at " + address + "\n", 1);

  // The first one is untouched, its socket file included.
  sp<ServiceManager> manager = connectServiceManager(address.c_str());
  ASSERT_NE(manager, nullptr);
  Vector<String16> names;
  EXPECT_EQ(manager->enumerateServices(&names), OK);
  if (GetParam().filesystem) {
    EXPECT_TRUE(isSocket(address));
  }
  const test::ProcessResult ended = platform_.daemon().stop();
  EXPECT_EQ(ended.exitStatus, 0) << ended.describe();
}

const SecondDaemonCase kSecondDaemons[] = {{"Abstract", false, false},
                                                   {"AbstractFromEnvironment", false, true},
                                                   {"Filesystem", true, false},
                                                   {"FilesystemFromEnvironment", true, true}};
INSTANTIATE_TEST_SUITE_P(Addresses, SecondDaemon, ::testing::ValuesIn(kSecondDaemons),
                         caseName);

struct StopCase {
  const char* name;
  bool filesystem;
  int signal;
};

class DaemonStop : public ProcessTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DaemonStop, ExitsCleanlyAndRemovesItsSocket) {
  const std::string address = addressFor(GetParam().filesystem);
  ASSERT_NO_FATAL_FAILURE(startPlatform(address));
  test::BackgroundProcess& daemon = platform_.daemon();
  if (GetParam().filesystem) {
    EXPECT_TRUE(isSocket(address));
  }
  // A client that is connected, and one stalled halfway through a header,
  // do not hold the daemon up.
  sp<ServiceManager> manager = connectServiceManager(address.c_str());
  ASSERT_NE(manager, nullptr);
  Vector<String16> names;
  ASSERT_EQ(manager->enumerateServices(&names), OK);
  RawClient stalled(address);
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.sendText("VNL"));

  ASSERT_EQ(::kill(daemon.pid(), GetParam().signal), 0);
  const test::ProcessResult ended = daemon.wait(5s);
  EXPECT_FALSE(ended.timedOut);
  expectExit(ended, "", "", 0);
  EXPECT_FALSE(exists(address)) << address;
  EXPECT_TRUE(stalled.waitForClose());
  // Nothing answers there any more.
  EXPECT_EQ(connectServiceManager(address.c_str()), nullptr);
}

const StopCase kStops[] = {{"AbstractTerm", false, SIGTERM},
                                       {"AbstractInterrupt", false, SIGINT},
                                       {"FilesystemTerm", true, SIGTERM},
                                       {"FilesystemInterrupt", true, SIGINT}};
INSTANTIATE_TEST_SUITE_P(Signals, DaemonStop, ::testing::ValuesIn(kStops), caseName);

TEST_F(ProcessTest, DaemonReplacesTheSocketLeftByADeadOne) {
  const std::string address = directory_.path() + "/manager";
  ASSERT_NO_FATAL_FAILURE(startPlatform(address));
  ASSERT_EQ(::kill(platform_.daemon().pid(), SIGKILL), 0);
  ASSERT_FALSE(platform_.daemon().wait(5s).timedOut);
  ASSERT_TRUE(isSocket(address));
  ASSERT_NO_FATAL_FAILURE(startPlatform(address));
  EXPECT_NE(connectServiceManager(address.c_str()), nullptr);
  EXPECT_EQ(platform_.daemon().stop().exitStatus, 0);
  EXPECT_FALSE(exists(address));
}

// Something that is not a socket, in the way at the daemon's path.
struct InTheWayCase {
  const char* name;
  std::function<void(const std::string& path)> make;
};

class NotASocket : public ProcessTest, public ::testing::WithParamInterface<InTheWayCase> {};

TEST_P(NotASocket, IsLeftAloneAndTheDaemonRefusesToStart) {
  const std::string path = directory_.path() + "/manager";
  GetParam().make(path);
  struct stat before{};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  const test::ProcessResult result = runDaemon({path}, "@unused");
  EXPECT_FALSE(result.timedOut);
  EXPECT_NE(result.exitStatus, 0) << result.describe();
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("varneld: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(path), std::string::npos) << result.err;

  struct stat after{};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0) << "the file was removed";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (S_ISREG(after.st_mode)) {
    EXPECT_EQ(readFile(path), "precious\n");
  }
}

void writePrecious(const std::string& path) { std::ofstream(path) << "precious\n"; }

const InTheWayCase kInTheWay[] = {
    {"RegularFile", writePrecious},
    {"Directory", [](const std::string& path) { ::mkdir(path.c_str(), 0700); }},
    {"SymlinkToFile",
     [](const std::string& path) {
       writePrecious(path + ".target");
       ::symlink((path + ".target").c_str(), path.c_str());
     }},
    {"DanglingSymlink",
     [](const std::string& path) { ::symlink((path + ".nowhere").c_str(), path.c_str()); }},
    {"Fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }}};
INSTANTIATE_TEST_SUITE_P(Files, NotASocket, ::testing::ValuesIn(kInTheWay), caseName);

TEST_F(ProcessTest, DemoServicesWithoutAManagerExitsAtOnceWithAClearMessage) {
  const std::string address = test::uniqueAddress();
  const auto start = std::chrono::steady_clock::now();
  const test::ProcessResult result =
      runProgram("demo-services", {}, {{"VARNEL_SERVICE_MANAGER", address}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  expectExit(result, "",
             "demo-services: no service manager answers at " + address + ": Connection refused\n", 1);
}

class ManagerLost : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(ManagerLost, DemoServicesExitsWithAnError) {
  ASSERT_NO_FATAL_FAILURE(startPlatform(uniqueAddress(), true));
  ASSERT_EQ(::kill(platform_.daemon().pid(), GetParam()), 0);
  ASSERT_FALSE(platform_.daemon().wait(5s).timedOut);
  const test::ProcessResult ended = platform_.services().wait(5s);
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.exitStatus, 1) << ended.describe();
  EXPECT_NE(ended.out.find("demo-services: "), std::string::npos) << ended.out;
  EXPECT_NE(ended.out.find("service manager"), std::string::npos) << ended.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, ManagerLost, ::testing::Values(SIGKILL, SIGTERM), signalName);

class ServicesStop : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServicesStop, DemoServicesExitsCleanlyOnSignals) {
  ASSERT_NO_FATAL_FAILURE(startPlatform(uniqueAddress(), true));
  ASSERT_EQ(::kill(platform_.services().pid(), GetParam()), 0);
  expectExit(platform_.services().wait(5s), "", "", 0);
  sp<ServiceManager> manager = connectServiceManager(platform_.address().c_str());
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->enumerateServices().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, ServicesStop, ::testing::Values(SIGTERM, SIGINT), signalName);

// Loops on two runtimes share what is the process's: the first to go leaves
// the stop signals and the raised limit to the other, a signal to any thread
// stops every loop and never the process, listening at a path leaves the
// umask alone, and the last to go puts back what the program had (SIGINT
// ignored, its own SIGTERM handler, a lower soft limit). In a child, which a
// signal left to its default would kill; it exits with the failed step.
int loopsOnTwoRuntimes(const std::string& path) {
  ::alarm(10);
  void (*const own)(int) = [](int) { ::_exit(90); };
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, own);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t found = limit.rlim_cur = limit.rlim_max / 2;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::umask(022);
  pthread_t helper;
  ::pthread_create(&helper, nullptr, [](void*) -> void* { for (;;) ::pause(); }, nullptr);
  auto first = std::make_unique<ServingLoop>(Runtime::make({}));
  auto second = std::make_unique<ServingLoop>(Runtime::make({}));
  if (first->listen({}) != OK || second->listen({.listenAddress = path.c_str()}) != OK) return 1;
  ::kill(::getpid(), SIGTERM);
  if (first->run() != OK || second->run() != OK) return 2;
  first.reset();
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur != limit.rlim_max) return 3;
  for (int round = 0; round < 20; ++round) {
    ::pthread_kill(helper, round % 2 == 0 ? SIGTERM : SIGINT);
    if (second->run() != OK) return 4;
  }
  struct stat info{};
  const bool open = ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0777) == 0666;
  if (::umask(022) != 022 || !open) return 5;
  second.reset();
  struct sigaction interrupt{}, terminate{};
  ::sigaction(SIGINT, nullptr, &interrupt);
  ::sigaction(SIGTERM, nullptr, &terminate);
  if (interrupt.sa_handler != SIG_IGN || terminate.sa_handler != own) return 6;
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == found ? 0 : 7;
}

TEST(ServingLoops, ShareTheProcessAndTheLastPutsItBack) {
  const TempDir directory;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(loopsOnTwoRuntimes(directory.path() + "/loop"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step";
}

}  // namespace
}  // namespace varnel::platformtest
