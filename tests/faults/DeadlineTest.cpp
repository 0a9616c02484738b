// The call deadline with real processes: a serving process stopped with
// SIGSTOP, and one that trickles its reply a byte at a time, both under
// VARNEL_CALL_TIMEOUT_MS=300. quarn must finish in bounded time with the
// outputs of failed transactions; without a deadline it would wait for ever.
#include <signal.h>

#include <chrono>
#include <string>

#include "LiveTest.h"
#include "QuarnCases.h"

namespace varnel::faulttest {
namespace {

using namespace test;
using namespace std::chrono_literals;

struct DeadlineCase {
  const char* name;
  const char* faultyMode;  // nullptr: the demo services, stopped
  QuarnCase run;
  // The longest the run may take: each stalled transaction costs one
  // deadline, plus the start-up of the processes, with room for slow
  // machines; well below the default deadline, and below the trickle's
  // ten seconds.
  std::chrono::milliseconds within = 6000ms;
};

using test::PrintTo;

const DeadlineCase kCases[] = {
    // Each service's interface query times out: empty brackets, and on.
    {"StoppedList", nullptr,
     {"List", {"list"}, "Found 2 services:\n0\tcalculator: []\n1\techo: []\n", "", 0}},
    // The interface query times out, so the service does not answer.
    {"StoppedCall", nullptr,
     {"Call", {"call", "echo", "1"}, "", "quarn: Service echo does not exist\n", 10}},
    // The interface query is answered; the call's reply trickles in for
    // ten seconds, each byte well within the deadline, and is cut at 300 ms.
    {"TrickledReply", "trickle-reply",
     {"Call", {"call", "faulty", "1"}, "Result: Parcel()\n", "", 0}},
};

class Deadline : public LiveTest,
                 public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(Deadline, QuarnFinishesWithTheFailedTransactionsOutput) {
  const DeadlineCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startPlatform({.services = c.faultyMode == nullptr, .fixtures = false}));
  BackgroundProcess faulty;
  if (c.faultyMode != nullptr) {
    ASSERT_TRUE(platform_.startProgram(faulty, "varnel-faulty-service",
                                       {.args = {c.faultyMode}, .mergeOutput = true}))
        << faulty.error();
  } else {
    ASSERT_EQ(::kill(platform_.services().pid(), SIGSTOP), 0);
  }
  Environment env = platform_.environment();
  env.emplace_back("VARNEL_CALL_TIMEOUT_MS", "300");
  const auto start = std::chrono::steady_clock::now();
  expectCase(c.run, env);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, c.within) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  if (c.faultyMode == nullptr) ::kill(platform_.services().pid(), SIGCONT);
}

INSTANTIATE_TEST_SUITE_P(Cases, Deadline, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace varnel::faulttest
