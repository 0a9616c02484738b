// Attacks by local users with many connections, several user ids and
// patience, at a small scale: while each goes on, root and an uninvolved
// user both get a whole listing and an answer from a service, at once.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "QuarnCases.h"
#include "RunAsUser.h"

namespace varnel::faulttest {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t kUninvolvedUser = 65534;

struct AttackCase {
  const char* name;
  std::vector<std::string> daemonArgs;
  // Each an attacker's arguments; "MANAGER" stands for the manager's address.
  std::vector<std::vector<std::string>> attackers;
};

const AttackCase kAttacks[] = {
    // Many frames kept nearly whole by a byte now and then: one user holds
    // at most its share of the buffers, and each frame goes at its age.
    {"TrickleAtTheManager", {"--buffer-budget", "4", "--stall-timeout", "3000"},
     {{"--as", "10001", "--interval", "500", "trickle", "MANAGER", "100"}}},
    {"LargeAndSmallFramesAtAService", {},
     {{"--as", "10001", "--declare", "16773120", "--send", "16769024", "trickle", "service:echo", "3"},
      {"--as", "10001", "trickle", "service:echo", "270"}}},
    // Four user ids at their cap fill every place but the reserve: their idle
    // connections make room for others.
    {"IdleConnectionsOfFourUsers", {"--max-connections", "40", "--max-user-connections", "10"},
     {{"--as", "10001,10002,10003,10004", "idle", "MANAGER", "10"}}},
    // A user id for every place, each holding one idle connection, and each
    // connecting again at once when closed: a user holding none gets the
    // longest idle one, and keeps it while those closed rest.
    {"OneIdleConnectionOfEachOfFortyUsers", {"--max-connections", "40"},
     {{"--as",
       "10001,10002,10003,10004,10005,10006,10007,10008,10009,10010,10011,10012,"
       "10013,10014,10015,10016,10017,10018,10019,10020,10021,10022,10023,10024,"
       "10025,10026,10027,10028,10029,10030,10031,10032,10033,10034,10035,10036,"
       "10037,10038,10039,10040",
       "idle", "MANAGER", "1"}}},
};

class Attacks : public ::testing::TestWithParam<AttackCase> {};

TEST_P(Attacks, LeaveEveryoneElseServed) {
  const AttackCase& c = GetParam();
  if (const std::string why = whyNoOtherUsers(); !why.empty()) GTEST_SKIP() << why;
  LivePlatform platform(60s);
  ASSERT_TRUE(platform.start({.fixtures = false, .daemonArgs = c.daemonArgs})) << platform.error();
  auto env = platform.environment();
  env.emplace_back("VARNEL_CALL_TIMEOUT_MS", "8000");

  std::vector<std::unique_ptr<test::BackgroundProcess>> attackers;
  for (std::vector<std::string> args : c.attackers) {
    std::replace(args.begin(), args.end(), std::string("MANAGER"), platform.address());
    attackers.push_back(std::make_unique<test::BackgroundProcess>());
    ASSERT_TRUE(platform.startProgram(*attackers.back(), "varnel-hostile-peer",
                                      {.args = args, .env = env}, 30s))
        << attackers.back()->error();
  }

  const std::string quarn = binaryPath("quarn");
  for (const uid_t user : {uid_t{0}, kUninvolvedUser}) {
    SCOPED_TRACE("uid " + std::to_string(user));
    const Clock::time_point start = Clock::now();
    const ProcessResult list = runAsUser(user, quarn, {"list"}, env);
    const ProcessResult call = runAsUser(user, quarn, {"call", "echo", "1", "i32", "5"}, env);
    EXPECT_LT(Clock::now() - start, 4s);
    expectExit(list, kDemoListing, "", 0);
    expectExit(call, echoResult("1", "int32 5"), "", 0);
  }
}

INSTANTIATE_TEST_SUITE_P(LocalUsers, Attacks, ::testing::ValuesIn(kAttacks), caseName);

}  // namespace
}  // namespace varnel::faulttest
