// quarn under valgrind's memcheck, over a representative set of command
// lines: every command, each argument kind, the intent record, argument
// errors, missing and failing services, and no service manager. Each run
// must give its exact output and status, with no invalid access and no leak.
// The program checked is quarn-dynamic, quarn linked dynamically: valgrind
// sees the heap only of a dynamically linked program.
#include <unistd.h>

#include <string>
#include <vector>

#include "QuarnCases.h"
#include "TempDir.h"

namespace quarn::blackbox {
namespace {

using namespace varnel::test;

constexpr const char* kValgrind = "/usr/bin/valgrind";
// What valgrind exits with when it found an error; quarn never does.
constexpr int kErrorStatus = 99;

class MemcheckTest : public LiveQuarnTest {};

TEST_P(MemcheckTest, Run) {
  if (::access(kValgrind, X_OK) != 0) GTEST_SKIP() << kValgrind << " is not installed";
  const QuarnCase& c = GetParam();
  const TempDir scratch;
  const std::string log = scratch.path() + "/memcheck.log";
  ProcessOptions options{.args = {"-q", "--error-exitcode=" + std::to_string(kErrorStatus),
                                  "--leak-check=full",
                                  "--show-leak-kinds=definite,indirect,possible",
                                  "--errors-for-leak-kinds=definite,indirect,possible",
                                  "--log-file=" + log, binaryPath("quarn-dynamic")},
                         .env = platform_->environment(),
                         .deadline = std::chrono::seconds(60)};
  options.args.insert(options.args.end(), c.args.begin(), c.args.end());
  options.env.insert(options.env.end(), c.env.begin(), c.env.end());
  const ProcessResult result = runProcess(kValgrind, options);
  const std::string report = readFile(log);
  ASSERT_FALSE(result.timedOut) << result.describe();
  EXPECT_EQ(report, "") << "valgrind reported:\n" << report;
  expectExit(result, c.out, c.err, c.status);
}


const QuarnCase kRuns[] = {
    {"List", {"list"}, kFixtureListing},
    {"CheckFound", {"check", "echo"}, "Service echo: found\n"},
    {"CheckNotFound", {"check", "nosuch"}, "Service nosuch: not found\n"},
    {"CallEveryKind", {"call", "echo", "1", "i32", "-5", "s16", "h\xc3\xa9\xff", "null", "s16", ""},
     echoResult("1", "int32 -5, string16 \"h\\u00e9\\ufffd\", null, string16 \"\"")},
    {"CallIntent",
     {"call", "echo", "2", "intent", "action=a", "data=d", "type=t", "launchFlags=3",
      "component=c", "categories=x,,y"},
     echoResult("2", intentItems("a", "d", "t", 3, "c"))},
    {"CallCalculator", {"call", "calculator", "1", "i32", "40", "i32", "2"},
     "Result: Parcel(int32 42)\n"},
    {"FailedTransaction", {"call", "failing", "1"}, "Result: Parcel(string16 \"failed\")\n"},
    {"MissingInteger", {"call", "echo", "1", "i32"}, echoResult("1") + kUsage,
     "quarn: no integer supplied for 'i32'\n", 10},
    {"UnknownWord", {"call", "echo", "1", "intent", "action=a", "="},
     echoResult("1", intentItems("a")) + kUsage, "quarn: unknown option =\n", 10},
    {"NoSuchService", {"call", "nosuch", "1"}, "", "quarn: Service nosuch does not exist\n", 10},
    {"FailedQuery", {"call", "mute", "1"}, "", "quarn: Service mute does not exist\n", 10},
    {"NoCode", {"call", "echo"}, kUsage, "quarn: No code specified for call\n", 10},
    {"Help", {"-h"}, kUsage},
    {"UnknownCommand", {"LIST"}, kUsage, "quarn: Unknown command LIST\n", 10},
    {"NoManager", {"call", "echo", "1"}, "", kNoManager, 20, false,
     {{"VARNEL_SERVICE_MANAGER", uniqueAddress()}}}};
INSTANTIATE_TEST_SUITE_P(Runs, MemcheckTest, ::testing::ValuesIn(kRuns), caseName);

}  // namespace
}  // namespace quarn::blackbox
