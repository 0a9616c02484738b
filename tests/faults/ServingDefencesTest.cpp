// A serving process's defences, with real processes: why varneld cannot
// listen, in words; running out of descriptors without spinning; the caps on
// connections in all and per user; and the registry descriptor handed to one
// peer at a time.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CaseNames.h"
#include "Eventually.h"
#include "ExpectExit.h"
#include "LivePlatform.h"
#include "ManagerRequests.h"
#include "ProcFiles.h"
#include "RawClient.h"
#include "RunAsUser.h"
#include "TempDir.h"

namespace varnel::faulttest {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr const char* kPrlimit = "/usr/bin/prlimit";

// A manager request for the name "echo": answered with status 0.
std::vector<uint8_t> lookupFrame() {
  return managerFrame(manager::LOOKUP, RawParcel().string16(u"echo"));
}

// Starts `platform`'s varneld (through `wrapper` and its arguments when
// given) alone with `options`; a fatal failure when it does not come up.
void startDaemon(LivePlatform& platform, const std::vector<std::string>& options,
                 const std::vector<std::string>& wrapper = {}) {
  ASSERT_TRUE(platform.start({.services = false, .daemonArgs = options, .daemonWrapper = wrapper}))
      << platform.error();
}

// The status of the answer to one lookup on `client`; nothing when none came.
std::optional<status_t> lookupStatus(RawClient& client) {
  return client.send(lookupFrame()) ? client.readStatus() : std::nullopt;
}

// ---- Why listening failed --------------------------------------------------

struct ListenCase {
  const char* name;
  // Prepares `directory` and gives the address to listen at.
  std::string (*prepare)(const std::string& directory);
  bool asAnotherUser;  // run varneld as nobody (root only; else skipped)
  const char* reason;
};

const ListenCase kListenCases[] = {
    {"MissingDirectory", [](const std::string& d) { return d + "/missing/manager"; }, false,
     "No such file or directory"},
    {"OrdinaryFileInTheWay",
     [](const std::string& d) {
       std::ofstream(d + "/manager") << "keep me\n";
       return d + "/manager";
     },
     false, "a file that is not a socket is in the way"},
    {"PathTooLong", [](const std::string& d) { return d + "/" + std::string(120, 'n'); }, false,
     "File name too long"},
    {"DirectoryNotWritable",
     [](const std::string& d) {
       ::chmod(d.c_str(), 0555);
       return d + "/manager";
     },
     false, "Permission denied"},
    {"AnotherUsersDirectory", [](const std::string& d) { return d + "/manager"; }, true,
     "Permission denied"},
};

class ListenFailures : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenFailures, SayWhyInWords) {
  const ListenCase& c = GetParam();
  if (c.asAnotherUser && !whyNoOtherUsers().empty()) GTEST_SKIP() << whyNoOtherUsers();
  // Root writes anywhere; a read-only directory stops only other users.
  if (!c.asAnotherUser && std::string(c.reason) == "Permission denied" && ::geteuid() == 0) {
    GTEST_SKIP() << "root may write to a read-only directory";
  }
  const TempDir directory(0755);
  const std::string address = c.prepare(directory.path());
  const ProcessResult result =
      runProcess(binaryPath("varneld"),
                 {.args = {address},
                  .wrapper = c.asAnotherUser ? asUser(kOtherUser) : std::vector<std::string>{}});
  expectExit(result, "", "varneld: cannot listen at " + address + ": " + c.reason + "\n", 1);
  if (std::string(c.name) == "OrdinaryFileInTheWay") {
    EXPECT_EQ(readFile(directory.path() + "/manager"), "keep me\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Daemon, ListenFailures, ::testing::ValuesIn(kListenCases), caseName);

// ---- Out of descriptors ----------------------------------------------------

// With 16 descriptors and far more connections than fit, varneld neither
// spins nor ignores SIGTERM: it serves the peer it has, and newcomers once
// the crowd has gone.
TEST(DescriptorLimit, ManagerWaitsInsteadOfSpinningAndStillStops) {
  if (::access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is missing";
  if (builtProgramsRunUnderEmulator()) {
    GTEST_SKIP() << "prlimit cannot start a program built for another machine";
  }
  LivePlatform platform(30s);
  ASSERT_NO_FATAL_FAILURE(
      startDaemon(platform, {"--max-connections", "1000", "--max-user-connections", "1000"},
                  {kPrlimit, "--nofile=16:16"}));
  RawClient existing(platform.address());
  ASSERT_EQ(lookupStatus(existing), OK);

  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 24; ++i) crowd.push_back(std::make_unique<RawClient>(platform.address()));
  const double before = cpuSeconds(platform.daemon().pid());
  std::this_thread::sleep_for(1s);
  const double during = cpuSeconds(platform.daemon().pid()) - before;
  EXPECT_LT(during, 0.2) << "seconds of processor time in one second at the descriptor limit";
  EXPECT_EQ(lookupStatus(existing), OK);

  crowd.clear();
  RawClient newcomer(platform.address());
  EXPECT_EQ(lookupStatus(newcomer), OK);
  const ProcessResult stopped = platform.daemon().stop(3s);
  EXPECT_EQ(stopped.exitStatus, 0) << stopped.describe();
}

// ---- Connection caps ---------------------------------------------------------

struct CapCase {
  const char* name;
  std::vector<std::string> options;
  int admitted;      // connections that are served
  status_t refusal;  // what the next one is told
};

const CapCase kCapCases[] = {
    {"Total", {"--max-connections", "3", "--max-user-connections", "3"}, 3, TOO_MANY_CONNECTIONS},
    {"PerUser", {"--max-user-connections", "2"}, 2, USER_CONNECTION_LIMIT},
    {"PerUserBelowTotal", {"--max-connections", "5", "--max-user-connections", "4"}, 4,
     USER_CONNECTION_LIMIT},
};

class ConnectionCaps : public ::testing::TestWithParam<CapCase> {};

TEST_P(ConnectionCaps, RefuseWithTheirStatusAndServeOthers) {
  const CapCase& c = GetParam();
  LivePlatform platform(30s);
  ASSERT_NO_FATAL_FAILURE(startDaemon(platform, c.options));
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < c.admitted; ++i) {
    held.push_back(std::make_unique<RawClient>(platform.address()));
    ASSERT_EQ(lookupStatus(*held.back()), OK) << "connection " << i;
  }
  RawClient refused(platform.address());
  ASSERT_TRUE(refused.send(lookupFrame()));
  const std::optional<RawFrame> answer = refused.readFrame(5s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status(), c.refusal);
  EXPECT_EQ(answer->size, 0u);
  EXPECT_TRUE(refused.waitForClose(5s));

  if (c.refusal == USER_CONNECTION_LIMIT && whyNoOtherUsers().empty()) {
    // Another user is still served while this one is at its cap.
    expectExit(runAsUser(kOtherUser, binaryPath("quarn"), {"list"}, platform.environment()),
               "Found 0 services:\n", "", 0);
  }
  // A place given back is a place for the next one.
  held.front()->close();
  const auto served = [&] {
    RawClient next(platform.address());
    return lookupStatus(next) == OK;
  };
  EXPECT_TRUE(eventually(served, 5s, 20ms)) << "no connection served after one closed";
}

INSTANTIATE_TEST_SUITE_P(Daemon, ConnectionCaps, ::testing::ValuesIn(kCapCases), caseName);

// ---- Stalled peers -----------------------------------------------------------

struct StallCase {
  const char* name;
  size_t bytesSent;  // of a lookup request
  bool dropped;
};

const StallCase kStallCases[] = {
    {"SaysNothing", 0, false},
    {"HalfAHeader", 10, true},
    {"AllButTheLastByte", lookupFrame().size() - 1, true},
    {"WholeRequest", lookupFrame().size(), false},
};

class StalledPeers : public ::testing::TestWithParam<StallCase> {};

// A peer that leaves a request half sent past the stall timeout is dropped;
// one that is idle between requests is not.
TEST_P(StalledPeers, AreDroppedOnlyMidRequest) {
  const StallCase& c = GetParam();
  LivePlatform platform(30s);
  ASSERT_NO_FATAL_FAILURE(startDaemon(platform, {"--stall-timeout", "300"}));
  RawClient peer(platform.address());
  const std::vector<uint8_t> frame = lookupFrame();
  if (c.bytesSent > 0) {
    ASSERT_TRUE(peer.send(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(c.bytesSent))));
  }
  if (c.bytesSent == frame.size()) {
    EXPECT_EQ(peer.readStatus(), OK);
  }
  if (c.dropped) {
    EXPECT_TRUE(peer.waitForClose(3s));
  } else {
    EXPECT_TRUE(peer.staysSilent(1s));
    EXPECT_EQ(lookupStatus(peer), OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Daemon, StalledPeers, ::testing::ValuesIn(kStallCases), caseName);

// ---- The registry descriptor -----------------------------------------------

// The status of the next reply on `client` (1 when none comes) and the
// number of descriptors the client has received in all.
std::pair<status_t, size_t> readReply(RawClient& client) {
  return {client.readStatus().value_or(1), client.descriptorsReceived()};
}

// A peer that asks for the registry 100 times without reading gets it once
// and an error status for the rest, in order, on a connection that stays;
// everyone else still gets the descriptor meanwhile. (100 replies fit in the
// socket, so all are made before the peer reads any: reading that caught up
// with the manager would rightly let another descriptor go.)
TEST(RegistryHandOver, OneDescriptorInFlightPerPeer) {
  LivePlatform platform(30s);
  ASSERT_NO_FATAL_FAILURE(startDaemon(platform, {}));
  constexpr int kAsks = 100;
  RawClient greedy(platform.address());
  std::vector<uint8_t> asks;
  const std::vector<uint8_t> ask = managerFrame(manager::SHARE_REGISTRY);
  for (int i = 0; i < kAsks; ++i) asks.insert(asks.end(), ask.begin(), ask.end());
  ASSERT_TRUE(greedy.send(asks));
  std::this_thread::sleep_for(200ms);

  RawClient other(platform.address());
  ASSERT_TRUE(other.send(ask));
  EXPECT_EQ(readReply(other), std::make_pair(status_t{OK}, size_t{1}));

  std::vector<status_t> statuses;
  for (int i = 0; i < kAsks; ++i) statuses.push_back(readReply(greedy).first);
  std::vector<status_t> expected(kAsks, LIMIT_EXCEEDED);
  expected[0] = OK;
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(greedy.descriptorsReceived(), 1u);
  ASSERT_TRUE(greedy.send(lookupFrame()));
  EXPECT_EQ(readReply(greedy), std::make_pair(status_t{OK}, size_t{1}));
}

}  // namespace
}  // namespace varnel::faulttest
