// The programs with standard streams that fail or are closed, a listing that
// meets a stopped process, and a command line varneld refuses.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "Eventually.h"
#include "QuarnCases.h"
#include "RawSockets.h"

namespace quarn::blackbox {
namespace {

using namespace varnel::test;
using namespace std::chrono_literals;

// Before the run: nothing; varneld with demo-services --fixtures, or
// --count 8 stopped (and a 2 s call deadline), or demo-services without
// standard output under a varneld that drops a peer stalled for 200 ms; or
// at the manager's address a socket that takes connections and never
// answers, into which nothing may be written.
enum class Setup { None, Fixtures, StoppedHost, HostWithoutOutput, SilentManager };

struct StreamCase {
  const char* name;
  Setup setup;
  std::vector<std::string> command;  // program, then its arguments
  std::string outputFile;            // standard output goes there
  std::vector<int> closed;           // descriptors the program starts without
  std::string out;
  std::string err;  // varneld's usage text follows
  int status;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
using Case = StreamCase;
using enum Setup;

const std::string kFull = "quarn: cannot write the output: No space left on device\n";

class StreamFailure : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFailure, Run) {
  const StreamCase& c = GetParam();
  // The emulator's own descriptors would take the closed numbers.
  if ((!c.closed.empty() || c.setup == HostWithoutOutput) && builtProgramsRunUnderEmulator()) {
    GTEST_SKIP();
  }
  LivePlatform platform;
  LivePlatform::Options options{.fixtures = c.setup == Fixtures,
                                .count = c.setup == StoppedHost ? 8 : 0};
  if (c.setup == HostWithoutOutput) {
    options.daemonArgs = {"--stall-timeout", "200"};
    options.serviceClosedDescriptors = {1};
  }
  const int silentManager = c.setup == SilentManager ? listenAt(platform.address()) : -1;
  ASSERT_TRUE(c.setup == SilentManager ? silentManager >= 0
                                       : c.setup == None || platform.start(options))
      << platform.error();
  ProcessOptions run{.args = {c.command.begin() + 1, c.command.end()},
                     .env = platform.environment(),
                     .outputFile = c.outputFile,
                     .closedDescriptors = c.closed};
  if (c.setup == HostWithoutOutput) {
    // It cannot say ready: wait for its last name, then five stall timeouts.
    const auto found = [&] {
      return runQuarn({"check", "calculator"}, run.env, false).out == "Service calculator: found\n";
    };
    eventually(found, 10s, 50ms);
    std::this_thread::sleep_for(1s);
  } else if (c.setup == StoppedHost) {
    ASSERT_EQ(::kill(platform.services().pid(), SIGSTOP), 0);
    run.env.emplace_back("VARNEL_CALL_TIMEOUT_MS", "2000");
  }
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = runProcess(binaryPath(c.command[0]), run);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  if (c.setup == StoppedHost) ::kill(platform.services().pid(), SIGCONT);
  const char* tryHelp = "Try 'varneld --help' for more information.\n";
  expectExit(result, c.out, c.err + (c.command[0] == "varneld" ? tryHelp : ""), c.status);
  if (silentManager >= 0) {
    // quarn connected, and wrote nothing into the connection.
    EXPECT_EQ(drainListener(silentManager), std::make_pair(1, size_t{0}));
    ::close(silentManager);
  }
}

const Case kCases[] = {
    {"ListToAFullDevice", Fixtures, {"quarn", "list"}, "/dev/full", {}, "", kFull, 1},
    {"CheckToAFullDevice", Fixtures, {"quarn", "check", "echo"}, "/dev/full", {}, "", kFull, 1},
    {"CallToAFullDevice", Fixtures, {"quarn", "call", "echo", "1", "i32", "5"}, "/dev/full",
     {}, "", kFull, 1},
    {"ListWithoutOutput", Fixtures, {"quarn", "list"}, "", {1}, "",
     "quarn: cannot write the output: Bad file descriptor\n", 1},
    {"ListWithoutErrorStream", Fixtures, {"quarn", "list"}, "", {2}, kFixtureListing, "", 0},
    // Status 1 whatever else happened; a diagnostic with standard error
    // closed fails, and goes nowhere else.
    {"UnknownCommandToAFullDevice", SilentManager, {"quarn", "bogus"}, "/dev/full", {}, "",
     "quarn: Unknown command bogus\n" + kFull, 1},
    {"UnknownCommandWithoutErrorStream", SilentManager, {"quarn", "bogus"}, "", {2}, kUsage, "",
     10},
    {"HostWithoutOutputKeepsItsNames", HostWithoutOutput, {"quarn", "list"}, "", {}, kDemoListing,
     "", 0},
    {"ListingWaitsForAStoppedHostOnce", StoppedHost, {"quarn", "list"}, "", {},
     "Found 10 services:\n0\tcalculator: []\n1\techo: []\n2\techo.0: []\n"
     "3\techo.1: []\n4\techo.2: []\n5\techo.3: []\n6\techo.4: []\n7\techo.5: []\n"
     "8\techo.6: []\n9\techo.7: []\n", "", 0},
    {"VarneldUnknownOption", None, {"varneld", "--bogus"}, "", {}, "",
     "varneld: unknown option \"--bogus\"\n", 2},
    {"VarneldSecondAddress", None, {"varneld", "@a", "@b"}, "", {}, "",
     "varneld: one ADDRESS only, not also \"@b\"\n", 2}};
INSTANTIATE_TEST_SUITE_P(Cases, StreamFailure, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace quarn::blackbox
