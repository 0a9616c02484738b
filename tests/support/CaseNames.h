// Names for the rows of parameterised tests, taken from each row's `name`
// field: for the test names and for failure messages.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace varnel::test {

// Names a parameterised case after its row's `name`; the last argument of
// INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};
inline constexpr CaseName caseName{};

// Prints a row by its `name` in failure messages (for a row type declared
// elsewhere, bring it into the row's namespace with `using test::PrintTo;`).
template <typename Case>
  requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace varnel::test
