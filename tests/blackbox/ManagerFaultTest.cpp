// quarn against a service manager that goes away or answers nonsense after
// quarn has obtained it: each such failure is reported as one, never as an
// empty list or a missing service, and a manager that pages for ever cannot
// keep quarn (or its memory) going.
#include <algorithm>

#include "QuarnCases.h"

namespace quarn::blackbox {
namespace {

using namespace varnel::test;

const std::string kNoAnswer = "quarn: No usable answer from the service manager!\n";

struct ManagerFaultCase {
  QuarnCase run;
  const char* mode;
};

void PrintTo(const ManagerFaultCase& c, std::ostream* os) { *os << c.run.name; }

std::string faultCaseName(const ::testing::TestParamInfo<ManagerFaultCase>& info) {
  return info.param.run.name;
}

class ManagerFaultTest : public ::testing::TestWithParam<ManagerFaultCase> {};

TEST_P(ManagerFaultTest, Run) {
  const ManagerFaultCase& c = GetParam();
  const std::string address = uniqueAddress();
  BackgroundProcess manager;
  ASSERT_TRUE(manager.start(binaryPath("quarn-scripted-manager"), {.args = {c.mode, address}}))
      << manager.error();
  ASSERT_TRUE(manager.waitForLine("ready", std::chrono::seconds(10))) << manager.error();
  ProcessResult quarn;
  expectCase(c.run, {{"VARNEL_SERVICE_MANAGER", address}}, &quarn);
  // Memory stays bounded (the endless pages used to take gigabytes): the
  // larger peak of quarn and the scripted manager.
  const ProcessResult stopped = manager.stop();
  EXPECT_GT(quarn.maxResidentKiB, 0);
  EXPECT_LT(std::max(quarn.maxResidentKiB, stopped.maxResidentKiB), 400L * 1024) << "kilobytes";
}

const ManagerFaultCase kManagerFaults[] = {
    // A manager that answers soundly: absent names are no failure.
    {{"SoundList", {"list"}, "Found 0 services:\n"}, "absent"},
    {{"SoundCheck", {"check", "x"}, "Service x: not found\n"}, "absent"},
    {{"SoundCall", {"call", "x", "1"}, "", "quarn: Service x does not exist\n", 10}, "absent"},
    // Gone after the handle was obtained.
    {{"DiedList", {"list"}, "", kNoAnswer, 20}, "die"},
    {{"DiedCheck", {"check", "x"}, "", kNoAnswer, 20}, "die"},
    {{"DiedCall", {"call", "x", "1", "i32", "5"}, "", kNoAnswer, 20}, "die"},
    {{"DiedCallMerged", {"call", "x", "1", "i32"}, kNoAnswer, "", 20, true}, "die"},
    // Pages that are no answer.
    {{"NegativeCount", {"list"}, "", kNoAnswer, 20}, "negative-count"},
    {{"TruncatedPage", {"list"}, "", kNoAnswer, 20}, "truncated-page"},
    {{"RepeatingPage", {"list"}, "", kNoAnswer, 20}, "repeating"},
    {{"PageGoesBackwards", {"list"}, "", kNoAnswer, 20}, "backwards"},
    {{"EmptyPageWithMore", {"list"}, "", kNoAnswer, 20}, "empty-more"},
    {{"CountOverCap", {"list"}, "", kNoAnswer, 20}, "over-cap"},
    // Always one more page of fresh names: stops at the cap on names
    // (a million names: seconds, more under the sanitizers).
    {{"EndlessPages", {"list"}, "", kNoAnswer, 20, false, {}, std::chrono::seconds(60)}, "endless"},
    // A lookup that fails mid-list: the lines so far stay, nothing more.
    {{"DiedAtSecondLookup", {"list"}, "Found 2 services:\n0\tfirst: []\n", kNoAnswer, 20},
     "die-at-second"},
    {{"DiedAtSecondLookupMerged", {"list"}, "Found 2 services:\n0\tfirst: []\n" + kNoAnswer, "", 20,
      true},
     "die-at-second"},
    {{"MalformedLookupList", {"list"}, "Found 1 services:\n", kNoAnswer, 20}, "bad-lookup"},
    {{"MalformedLookupCheck", {"check", "svc"}, "", kNoAnswer, 20}, "bad-lookup"},
    {{"MalformedLookupCall", {"call", "svc", "1"}, "", kNoAnswer, 20}, "bad-lookup"}};
INSTANTIATE_TEST_SUITE_P(Faults, ManagerFaultTest, ::testing::ValuesIn(kManagerFaults),
                         faultCaseName);

}  // namespace
}  // namespace quarn::blackbox
