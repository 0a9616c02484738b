// Black-box cases of quarn: the case row, the expected fixed texts, and
// running the real quarn binary against a live platform.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "ExpectExit.h"
#include "LivePlatform.h"
#include "ProcessRunner.h"

namespace varnel::test {

// One run of quarn and everything it must produce. With `merged`, standard
// error goes onto standard output and `out` holds both in write order.
struct QuarnCase {
  std::string name;
  std::vector<std::string> args;
  std::string out = {};
  std::string err = {};
  int status = 0;
  bool merged = false;
  Environment env = {};
  // How long the run may take before it is killed and the case fails.
  std::chrono::milliseconds deadline{10000};
};

// The name quarn is started under. It is not "quarn", so that a text that
// used the invocation name instead of the fixed one would show.
inline constexpr const char* kInvocationName = "/opt/renamed/other-tool";

inline const std::string kUsage =
    "Usage: quarn [-h|-?]\n"
    "       quarn list\n"
    "       quarn check SERVICE\n"
    "       quarn call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

// `quarn list` over the demo services with fixtures, as the daemon sorts
// them. mute fails the interface-name query and anonymous reports an empty
// name.
inline const std::string kFixtureListing =
    "Found 5 services:\n"
    "0\tanonymous: []\n"
    "1\tcalculator: [varnel.demo.ICalculator]\n"
    "2\techo: [varnel.demo.IEcho]\n"
    "3\tfailing: [varnel.demo.IFailing]\n"
    "4\tmute: []\n";

// `quarn list` over the demo services without fixtures.
inline const std::string kDemoListing =
    "Found 2 services:\n0\tcalculator: [varnel.demo.ICalculator]\n1\techo: [varnel.demo.IEcho]\n";

// The line quarn writes when no service manager answers.
inline const std::string kNoManager = "quarn: Unable to get default service manager!\n";

// The "Result: " line for a call to echo with `code`: echo replies the code
// and a copy of the request, whose token comes first and whose other items
// are `items` (rendered, joined by ", ").
inline std::string echoResult(const std::string& code, const std::string& items = "",
                              const std::string& token = "varnel.demo.IEcho") {
  return "Result: Parcel(int32 " + code + ", token \"" + token + "\"" +
         (items.empty() ? "" : ", " + items) + ")\n";
}
// The same from the tests' own faulty service, which answers like echo.
inline std::string faultyResult(const std::string& code, const std::string& items) {
  return echoResult(code, items, "varnel.test.IFaulty");
}

// The items of an intent record: the action, data and type (rendered text,
// or absent as int32 -1), the launch flags, the component, and the two words
// every record ends with.
inline std::string intentItems(const char* action = nullptr, const char* data = nullptr,
                               const char* type = nullptr, int flags = 0,
                               const char* component = nullptr) {
  const auto item = [](const char* text) {
    return text == nullptr ? std::string("int32 -1") : "string16 \"" + std::string(text) + "\"";
  };
  return item(action) + ", " + item(data) + ", " + item(type) + ", int32 " +
         std::to_string(flags) + ", " + item(component) + ", int32 0, int32 -1";
}

// The items of an intent record with every key left at its default.
inline const std::string kDefaultIntent = intentItems();

// Runs quarn with `args` under kInvocationName, with `env` applied.
inline ProcessResult runQuarn(const std::vector<std::string>& args, const Environment& env,
                              bool merged,
                              std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  return runProcess(binaryPath("quarn"), {.args = args,
                                          .argv0 = kInvocationName,
                                          .env = env,
                                          .mergeOutput = merged,
                                          .deadline = deadline});
}

// Runs `c` with `base` (the platform's address) then the case's own
// environment, and compares every byte and the status. The run's result is
// left in `*ran` when given.
inline void expectCase(const QuarnCase& c, const Environment& base,
                       ProcessResult* ran = nullptr) {
  Environment env = base;
  env.insert(env.end(), c.env.begin(), c.env.end());
  ProcessResult local;
  ProcessResult& result = ran != nullptr ? *ran : local;
  result = runQuarn(c.args, env, c.merged, c.deadline);
  ASSERT_FALSE(result.startFailed) << result.error;
  ASSERT_FALSE(result.timedOut) << result.describe();
  expectExit(result, c.out, c.err, c.status);
}

// The same against `platform`.
inline void expectCase(const QuarnCase& c, const LivePlatform& platform) {
  expectCase(c, platform.environment());
}

// A test suite whose cases all run against one live platform with the demo
// services and fixtures, started once for the suite.
class LiveQuarnTest : public ::testing::TestWithParam<QuarnCase> {
 protected:
  static void SetUpTestSuite() {
    platform_ = std::make_unique<LivePlatform>();
    if (!platform_->start()) {
      startError_ = platform_->error();
      platform_.reset();
    }
  }
  static void TearDownTestSuite() { platform_.reset(); }

  void SetUp() override { ASSERT_TRUE(platform_ != nullptr) << startError_; }
  void runCase() { expectCase(GetParam(), platform_->environment()); }

  static inline std::unique_ptr<LivePlatform> platform_;
  static inline std::string startError_;
};

}  // namespace varnel::test
