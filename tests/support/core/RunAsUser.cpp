// Running programs as another user through setpriv.
#include "RunAsUser.h"

#include <unistd.h>

#include "ProcessRunner.h"

namespace varnel::test {
namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The cheap checks come first; the probe below runs only when root, setpriv and a native build are
// all present.
std::string findWhyNoOtherUsers() {
  if (::geteuid() != 0) return "running a program as another user needs root";
  if (::access(kSetpriv, X_OK) != 0) return std::string(kSetpriv) + " is missing";
  if (builtProgramsRunUnderEmulator()) {
    return "setpriv cannot start a program built for another machine";
  }
  // The probe starts a built program as the other user with -h; a nonzero exit reports its
  // standard error.
  const ProcessResult probe = runAsUser(kOtherUser, binaryPath("varneld"), {"-h"}, {});
  if (probe.exitStatus != 0) return "the other user cannot run the built programs: " + probe.err;
  return "";
}

}  // namespace

// The group id is given the same number as the user id.
std::vector<std::string> asUser(uid_t uid, const std::string& groups) {
  return {kSetpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
          groups.empty() ? "--clear-groups" : "--groups=" + groups};
}

ProcessResult runAsUser(uid_t uid, const std::string& program,
                        const std::vector<std::string>& args, const Environment& env) {
  return runProcess(program, {.args = args, .env = env, .wrapper = asUser(uid)});
}

const std::string& whyNoOtherUsers() {
  // A function-local static is set up once, even when several threads call at the same time. An
  // empty string means other users can be used.
  static const std::string why = findWhyNoOtherUsers();
  return why;
}

}  // namespace varnel::test
