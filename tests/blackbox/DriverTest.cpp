// quarn's start-up, options, dispatch, `check` and `list`, run as a program
// against a live service manager with the demo services and fixtures.
#include <string>

#include "QuarnCases.h"

namespace quarn::blackbox {
namespace {

using namespace varnel::test;

const std::string kInvalidX = std::string(kInvocationName) + ": invalid option -- 'x'\n";

using DriverTest = LiveQuarnTest;
TEST_P(DriverTest, Run) { runCase(); }

INSTANTIATE_TEST_SUITE_P(
    Options, DriverTest,
    ::testing::Values(
        QuarnCase{"NoArguments", {}, kUsage, "", 0},
        QuarnCase{"DashH", {"-h"}, kUsage, "", 0},
        QuarnCase{"DashQuestion", {"-?"}, kUsage, "", 0},
        QuarnCase{"HelpBeforeCommandSkipsIt", {"-h", "list"}, kUsage, "", 0},
        QuarnCase{"HelpTwice", {"-h", "-h"}, kUsage, "", 0},
        QuarnCase{"UnknownLetter", {"-x"}, kUsage, kInvalidX, 0},
        QuarnCase{"UnknownLetterMerged", {"-x", "call"}, kInvalidX + kUsage, "", 0, true},
        QuarnCase{"UnknownLetterInGroup", {"-hx"}, kUsage, kInvalidX, 0},
        QuarnCase{"OptionAfterCommandIsIgnored", {"list", "-h"}, kFixtureListing, "", 0},
        QuarnCase{"DoubleDashEndsOptions", {"--", "list"}, kFixtureListing, "", 0},
        QuarnCase{"DoubleDashAlone", {"--"}, kUsage, "", 0},
        QuarnCase{"NoReorderingUnderPosixlyCorrect", {"list", "-h"}, kFixtureListing, "", 0, false,
                  {{"POSIXLY_CORRECT", "1"}}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Commands, DriverTest,
    ::testing::Values(
        QuarnCase{"CommandIsCaseSensitive", {"LIST"}, kUsage, "quarn: Unknown command LIST\n", 10},
        QuarnCase{"EmptyCommand", {""}, kUsage, "quarn: Unknown command \n", 10},
        QuarnCase{"UnknownCommandMerged", {"lists", "x"},
                  "quarn: Unknown command lists\n" + kUsage, "", 10, true},
        QuarnCase{"CommandWithRawBytes", {"\xff\x01"}, kUsage, "quarn: Unknown command \xff\x01\n", 10}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Check, DriverTest,
    ::testing::Values(
        QuarnCase{"Found", {"check", "echo"}, "Service echo: found\n", "", 0},
        QuarnCase{"NotFoundIsStillSuccess", {"check", "nosuch"}, "Service nosuch: not found\n", "", 0},
        QuarnCase{"NameIsCaseSensitive", {"check", "Echo"}, "Service Echo: not found\n", "", 0},
        QuarnCase{"ServiceThatFailsItsQuery", {"check", "mute"}, "Service mute: found\n", "", 0},
        QuarnCase{"OnlyFirstNameChecked", {"check", "nosuch", "echo"}, "Service nosuch: not found\n",
                  "", 0},
        QuarnCase{"NameWrittenAsTyped", {"check", "\xff\xc3\xa9"}, "Service \xff\xc3\xa9: not found\n",
                  "", 0},
        QuarnCase{"EmptyName", {"check", ""}, "Service : not found\n", "", 0},
        QuarnCase{"MissingName", {"check"}, kUsage, "quarn: No service specified for check\n", 10},
        QuarnCase{"MissingNameMerged", {"check"},
                  "quarn: No service specified for check\n" + kUsage, "", 10, true}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    List, DriverTest,
    ::testing::Values(QuarnCase{"Fixtures", {"list"}, kFixtureListing, "", 0},
                      QuarnCase{"ExtraArgumentsIgnored", {"list", "echo", "call", "-x"},
                                kFixtureListing, "", 0},
                      QuarnCase{"Merged", {"list"}, kFixtureListing, "", 0, true}),
    caseName);

// With nothing at the service-manager address, every command line gives the
// one error line and status 20: no options are parsed, no usage is written.
class NoServiceManagerTest : public ::testing::TestWithParam<QuarnCase> {};
TEST_P(NoServiceManagerTest, Run) {
  expectCase(GetParam(), {{"VARNEL_SERVICE_MANAGER", uniqueAddress()}});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NoServiceManagerTest,
    ::testing::Values(QuarnCase{"NoArguments", {}, "", kNoManager, 20},
                      QuarnCase{"Help", {"-h"}, "", kNoManager, 20},
                      QuarnCase{"UnknownLetter", {"-x"}, "", kNoManager, 20},
                      QuarnCase{"UnknownCommand", {"LIST"}, "", kNoManager, 20},
                      QuarnCase{"List", {"list"}, "", kNoManager, 20},
                      QuarnCase{"Check", {"check", "echo"}, "", kNoManager, 20},
                      QuarnCase{"CheckWithoutName", {"check"}, "", kNoManager, 20},
                      QuarnCase{"Call", {"call", "echo", "1", "i32", "5"}, "", kNoManager, 20},
                      QuarnCase{"CallWithoutService", {"call"}, "", kNoManager, 20},
                      QuarnCase{"Merged", {"call", "echo", "1", "i32"}, kNoManager, "", 20, true},
                      QuarnCase{"FilesystemAddress", {"list"}, "", kNoManager, 20, false,
                                {{"VARNEL_SERVICE_MANAGER", "/nonexistent/quarn-test.sock"}}}),
    caseName);

// A service manager with nothing published.
TEST(EmptyManagerTest, ListsNoServices) {
  LivePlatform platform;
  ASSERT_TRUE(platform.start({.services = false})) << platform.error();
  expectCase({"EmptyList", {"list"}, "Found 0 services:\n"}, platform);
  expectCase({"CheckAnything", {"check", "echo"}, "Service echo: not found\n"}, platform);
}

}  // namespace
}  // namespace quarn::blackbox
