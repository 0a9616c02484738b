// Running a program as another local user, through setpriv, for tests of
// what one user may do to another. That needs root, setpriv, a native build
// (setpriv cannot start a program built for another machine) and built
// programs the other user may run; whyNoOtherUsers() says which is missing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace varnel::test {

// The other user the tests run programs as: nobody.
inline constexpr uid_t kOtherUser = 65534;

// The wrapper (ProcessOptions::wrapper) that starts a program as `uid`, in
// the group of the same number and the supplementary `groups` ("G1,G2";
// none when empty).
std::vector<std::string> asUser(uid_t uid, const std::string& groups = "");

// Runs `program` with `args` and `env` as `uid`, with no supplementary
// groups.
ProcessResult runAsUser(uid_t uid, const std::string& program,
                        const std::vector<std::string>& args, const Environment& env);

// Why programs cannot be run as another user here, or empty when they can.
// Thread-safe; found out once per process.
const std::string& whyNoOtherUsers();

}  // namespace varnel::test
