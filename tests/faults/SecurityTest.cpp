// The daemon's defences: who may reach a filesystem socket, names that one
// user cannot take from another, and frames over the manager's cap refused
// before their payload is read. Cases with a second user run a program as
// "nobody" through setpriv, which needs root; elsewhere they are skipped.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PlatformTestSupport.h"
#include "QuarnCases.h"
#include "UnitTestSupport.h"
#include "varnel/ManagerProtocol.h"

namespace varnel::faulttest {
namespace {

using namespace std::chrono_literals;
using platformtest::RawClient;
using platformtest::RawFrame;
using platformtest::Watchdog;
using quarn::blackbox::echoResult;
using quarn::blackbox::expectCase;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kOtherUser = 65534;  // nobody

// Runs `program` with `args` as the other user, with `env`.
test::ProcessResult runAsOtherUser(const std::string& program, const std::vector<std::string>& args,
                                   const quarn::blackbox::Environment& env) {
  test::ProcessOptions options;
  options.args = {"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
                  "--clear-groups", program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = env;
  return test::runProcess(kSetpriv, options);
}

// Why a second user cannot be had here, or empty when it can.
std::string whyNoOtherUser() {
  if (::geteuid() != 0) return "running a program as another user needs root";
  if (::access(kSetpriv, X_OK) != 0) return std::string(kSetpriv) + " is missing";
  const test::ProcessResult probe = runAsOtherUser(test::binaryPath("varneld"), {"-h"}, {});
  if (probe.exitStatus != 0) return "the other user cannot run the built programs: " + probe.err;
  return "";
}

// A filesystem socket is open to every local user (0666): anyone may list
// and call; what a caller may do is the manager's decision.
TEST(DaemonSocket, AFilesystemSocketLetsEveryLocalUserListAndCall) {
  char directory[] = "/tmp/varnel-socket-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  ::chmod(directory, 0755);
  const std::string path = std::string(directory) + "/manager";
  const quarn::blackbox::Environment env = {{"VARNEL_SERVICE_MANAGER", path}};
  {
    Watchdog watchdog(30s);
    test::BackgroundProcess daemon;
    test::ProcessOptions options;
    options.args = {path};
    ASSERT_TRUE(daemon.start(test::binaryPath("varneld"), options)) << daemon.error();
    watchdog.guard(daemon.pid());
    ASSERT_TRUE(daemon.waitForLine("ready", 10s)) << daemon.error();
    test::BackgroundProcess services;
    options.args = {};
    options.env = env;
    ASSERT_TRUE(services.start(test::binaryPath("demo-services"), options)) << services.error();
    watchdog.guard(services.pid());
    ASSERT_TRUE(services.waitForLine("ready", 10s)) << services.error();

    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    const std::string why = whyNoOtherUser();
    if (why.empty()) {
      const test::ProcessResult list = runAsOtherUser(test::binaryPath("quarn"), {"list"}, env);
      EXPECT_EQ(list.out,
                "Found 2 services:\n0\tcalculator: [varnel.demo.ICalculator]\n"
                "1\techo: [varnel.demo.IEcho]\n");
      EXPECT_EQ(list.err, "");
      EXPECT_EQ(list.exitStatus, 0) << list.describe();
      const test::ProcessResult call =
          runAsOtherUser(test::binaryPath("quarn"), {"call", "echo", "1", "i32", "5"}, env);
      EXPECT_EQ(call.out, echoResult("1", "int32 5"));
      EXPECT_EQ(call.exitStatus, 0) << call.describe();
    }
    services.stop();
    daemon.stop();
    if (!why.empty()) GTEST_SKIP() << "the other user's calls: " << why;
  }
  ::rmdir(directory);
}

// A name belongs to the connection that published it, whoever asks to take
// it over: a live registration is never replaced, and there is no removal
// but the publisher's own hang-up.
TEST(DaemonNames, OneUsersNameCannotBeTakenByAnother) {
  const std::string why = whyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  Watchdog watchdog(30s);
  test::LivePlatform platform;  // demo-services as this (root) user
  ASSERT_TRUE(platform.start()) << platform.error();
  watchdog.guard(platform.daemon().pid());
  watchdog.guard(platform.services().pid());
  const std::string faulty = test::binaryPath("varnel-faulty-service");

  // The other user cannot take root's name...
  const test::ProcessResult taken = runAsOtherUser(faulty, {"well", "echo"}, platform.environment());
  EXPECT_EQ(taken.err, "varnel-faulty-service: cannot publish echo: already exists\n");
  EXPECT_EQ(taken.exitStatus, 1) << taken.describe();

  // ...and root cannot take the other user's.
  test::BackgroundProcess other;
  test::ProcessOptions options;
  options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", faulty, "well", "theirs"};
  options.env = platform.environment();
  ASSERT_TRUE(other.start(kSetpriv, options)) << other.error();
  watchdog.guard(other.pid());
  ASSERT_TRUE(other.waitForLine("ready", 10s)) << other.error();
  test::ProcessOptions rootOptions;
  rootOptions.args = {"well", "theirs"};
  rootOptions.env = platform.environment();
  const test::ProcessResult takenBack = test::runProcess(faulty, rootOptions);
  EXPECT_EQ(takenBack.err, "varnel-faulty-service: cannot publish theirs: already exists\n");
  EXPECT_EQ(takenBack.exitStatus, 1) << takenBack.describe();

  // Both names still lead to their own publishers.
  expectCase({"Echo", {"call", "echo", "1", "i32", "5"}, echoResult("1", "int32 5"), "", 0},
             platform.environment());
  expectCase({"Theirs",
              {"call", "theirs", "2", "i32", "5"},
              "Result: Parcel(int32 2, token \"varnel.test.IFaulty\", int32 5)\n",
              "",
              0},
             platform.environment());
  other.stop();
  expectCase({"Gone", {"check", "theirs"}, "Service theirs: not found\n", "", 0},
             platform.environment());
}

// The manager takes requests of at most 64 KiB. A frame declaring more is
// refused from its header alone, before any payload is sent; one at the cap
// is read and answered.
TEST(DaemonFrames, OverTheManagersCapIsRefusedFromTheHeaderAlone) {
  Watchdog watchdog(30s);
  test::LivePlatform platform;
  ASSERT_TRUE(platform.start()) << platform.error();
  watchdog.guard(platform.daemon().pid());
  constexpr size_t kCap = 64 * 1024;

  RawClient over(platform.address());
  ASSERT_TRUE(over.connected());
  ASSERT_TRUE(over.send(platformtest::frameBytes(platformtest::kFrameMagic, platformtest::kRequestKind,
                                                  kCap + 4, 0, manager::LOOKUP, {})));
  const std::optional<RawFrame> refusal = over.readFrame();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->status(), FRAME_TOO_LARGE);
  EXPECT_EQ(refusal->size, 0u);
  EXPECT_TRUE(over.waitForClose());

  // A lookup whose name fills the request to exactly the cap.
  Parcel request;
  request.writeInterfaceToken(String16(manager::kManagerInterface));
  const size_t units = (kCap - request.dataSize() - 8) / 2;
  request.writeString16(String16(std::u16string(units, u'n')));
  ASSERT_EQ(request.dataSize(), kCap);
  RawClient atCap(platform.address());
  ASSERT_TRUE(atCap.send(platformtest::requestFrame(0, manager::LOOKUP, request)));
  const std::optional<RawFrame> answer = atCap.readFrame();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status(), OK);
  EXPECT_EQ(unit::rendering(answer->parcel()), "Parcel(null)");
}

}  // namespace
}  // namespace varnel::faulttest
