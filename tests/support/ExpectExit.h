// The expectation on how a program ended that most tests of programs make.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ProcessRunner.h"

namespace varnel::test {

// Expects `result` to be an exit with `status` after writing exactly `out`
// and `err`.
inline void expectExit(const ProcessResult& result, const std::string& out,
                       const std::string& err, int status) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.exitStatus, status) << result.describe();
}

}  // namespace varnel::test
