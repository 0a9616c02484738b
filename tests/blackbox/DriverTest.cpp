// quarn's start-up, options, dispatch, `check` and `list`, run as a program
// against a live service manager with the demo services and fixtures.
#include <string>

#include "QuarnCases.h"

namespace quarn::blackbox {
namespace {

using namespace varnel::test;

// Unknown letters are reported in getopt's form, under the invocation name rather than "quarn: ".
const std::string kInvalidX = std::string(kInvocationName) + ": invalid option -- 'x'\n";

using DriverTest = LiveQuarnTest;
TEST_P(DriverTest, Run) { runCase(); }

// No arguments, -h and -? print usage with status 0; an unknown letter still prints usage, with
// its error on stderr and status 0. Options are read only before the first command word or "--",
// so "list -h" lists; under POSIXLY_CORRECT the outcome is the same.
const QuarnCase kOptions[] = {
    {"NoArguments", {}, kUsage},
    {"DashH", {"-h"}, kUsage},
    {"DashQuestion", {"-?"}, kUsage},
    {"HelpBeforeCommandSkipsIt", {"-h", "list"}, kUsage},
    {"HelpTwice", {"-h", "-h"}, kUsage},
    {"UnknownLetter", {"-x"}, kUsage, kInvalidX},
    {"UnknownLetterMerged", {"-x", "call"}, kInvalidX + kUsage, "", 0, true},
    {"UnknownLetterInGroup", {"-hx"}, kUsage, kInvalidX},
    {"OptionAfterCommandIsIgnored", {"list", "-h"}, kFixtureListing},
    {"DoubleDashEndsOptions", {"--", "list"}, kFixtureListing},
    {"DoubleDashAlone", {"--"}, kUsage},
    {"NoReorderingUnderPosixlyCorrect", {"list", "-h"}, kFixtureListing, "", 0, false,
     {{"POSIXLY_CORRECT", "1"}}}};
INSTANTIATE_TEST_SUITE_P(Options, DriverTest, ::testing::ValuesIn(kOptions), caseName);

// Command words must match exactly, raw bytes and empty words included; an unknown one gives
// usage, the error naming it as typed, and status 10.
const QuarnCase kCommands[] = {
    {"CommandIsCaseSensitive", {"LIST"}, kUsage, "quarn: Unknown command LIST\n", 10},
    {"EmptyCommand", {""}, kUsage, "quarn: Unknown command \n", 10},
    {"UnknownCommandMerged", {"lists", "x"},
     "quarn: Unknown command lists\n" + kUsage, "", 10, true},
    {"CommandWithRawBytes", {"\xff\x01"}, kUsage, "quarn: Unknown command \xff\x01\n", 10}};
INSTANTIATE_TEST_SUITE_P(Commands, DriverTest, ::testing::ValuesIn(kCommands), caseName);

// check exits 0 whether the name is found or not. "mute" counts as found here though call treats
// it as absent, and only the first name is looked up.
const QuarnCase kCheck[] = {
    {"Found", {"check", "echo"}, "Service echo: found\n"},
    {"NotFoundIsStillSuccess", {"check", "nosuch"}, "Service nosuch: not found\n"},
    {"NameIsCaseSensitive", {"check", "Echo"}, "Service Echo: not found\n"},
    {"ServiceThatFailsItsQuery", {"check", "mute"}, "Service mute: found\n"},
    {"OnlyFirstNameChecked", {"check", "nosuch", "echo"}, "Service nosuch: not found\n"},
    {"NameWrittenAsTyped", {"check", "\xff\xc3\xa9"}, "Service \xff\xc3\xa9: not found\n"},
    {"EmptyName", {"check", ""}, "Service : not found\n"},
    {"MissingName", {"check"}, kUsage, "quarn: No service specified for check\n", 10},
    {"MissingNameMerged", {"check"},
     "quarn: No service specified for check\n" + kUsage, "", 10, true}};
INSTANTIATE_TEST_SUITE_P(Check, DriverTest, ::testing::ValuesIn(kCheck), caseName);

// list ignores every argument after it, even words that look like commands or options.
const QuarnCase kList[] = {
    {"Fixtures", {"list"}, kFixtureListing},
    {"ExtraArgumentsIgnored", {"list", "echo", "call", "-x"}, kFixtureListing},
    {"Merged", {"list"}, kFixtureListing, "", 0, true}};
INSTANTIATE_TEST_SUITE_P(List, DriverTest, ::testing::ValuesIn(kList), caseName);

// With nothing at the service-manager address, every command line gives the
// one error line and status 20: no options are parsed, no usage is written.
class NoServiceManagerTest : public ::testing::TestWithParam<QuarnCase> {};
TEST_P(NoServiceManagerTest, Run) {
  // Each case gets its own fresh address, so no case can reach a manager that another case or the
  // live platform started.
  expectCase(GetParam(), {{"VARNEL_SERVICE_MANAGER", uniqueAddress()}});
}

// Even help and usage errors need the manager first, so each case gives the same error and status
// 20; only Merged expects that error in the output.
const QuarnCase kWithoutManager[] = {
    {"NoArguments", {}, "", kNoManager, 20},
    {"Help", {"-h"}, "", kNoManager, 20},
    {"UnknownLetter", {"-x"}, "", kNoManager, 20},
    {"UnknownCommand", {"LIST"}, "", kNoManager, 20},
    {"List", {"list"}, "", kNoManager, 20},
    {"Check", {"check", "echo"}, "", kNoManager, 20},
    {"CheckWithoutName", {"check"}, "", kNoManager, 20},
    {"Call", {"call", "echo", "1", "i32", "5"}, "", kNoManager, 20},
    {"CallWithoutService", {"call"}, "", kNoManager, 20},
    {"Merged", {"call", "echo", "1", "i32"}, kNoManager, "", 20, true},
    {"FilesystemAddress", {"list"}, "", kNoManager, 20, false,
     {{"VARNEL_SERVICE_MANAGER", "/nonexistent/quarn-test.sock"}}}};
INSTANTIATE_TEST_SUITE_P(Commands, NoServiceManagerTest, ::testing::ValuesIn(kWithoutManager),
                         caseName);

// A service manager with nothing published.
TEST(EmptyManagerTest, ListsNoServices) {
  LivePlatform platform;
  // With services off the platform publishes nothing; if it fails to start, the test stops here
  // and reports the platform's error.
  ASSERT_TRUE(platform.start({.services = false})) << platform.error();
  expectCase({"EmptyList", {"list"}, "Found 0 services:\n"}, platform);
  // An empty manager makes check report not found with status 0, as for any absent name.
  expectCase({"CheckAnything", {"check", "echo"}, "Service echo: not found\n"}, platform);
}

}  // namespace
}  // namespace quarn::blackbox
