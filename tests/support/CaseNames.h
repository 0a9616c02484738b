// Names for the rows of parameterised tests, taken from each row's `name`
// field: for the test names and for failure messages.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <string_view>

namespace varnel::test {

// The name of a row's test; the last argument of INSTANTIATE_TEST_SUITE_P.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// The name of a test whose parameter is a signal: "Kill", "Term" or
// "Interrupt".
inline std::string signalName(const ::testing::TestParamInfo<int>& info) {
  return info.param == SIGKILL ? "Kill" : info.param == SIGTERM ? "Term" : "Interrupt";
}

// Prints a row by its `name` in failure messages (for a row type declared
// elsewhere, bring it into the row's namespace with `using test::PrintTo;`).
template <typename Case>
  requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace varnel::test
