// LivePeers: starting and stopping the processes the benchmarks talk to.
#include "LivePeers.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace varnel::bench {
namespace {

std::string binaryDirectory() {
  char path[PATH_MAX];
  // The buffer keeps one byte back because readlink does not terminate the path, e.g.
  // "/x/bench/run" becomes "/x/bench".
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string text(path);
  return text.substr(0, text.rfind('/'));
}

// Skips unstarted slots (-1), since kill with -1 or 0 would signal other processes; waitpid then
// reaps the child.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

pid_t LivePeers::startAndWait(const std::string& program, const char* const* args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, and it closes its own copy of the read end.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (error != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(error));
    ::close(pipeFds[0]);
    return -1;
  }
  // Wait for "ready"; the pipe then stays open unread, which is harmless as
  // the programs print nothing more.
  std::string seen;
  char chunk[256];
  // "ready" can arrive split across reads, so the text is gathered until the whole line appears.
  while (seen.find("ready\n") == std::string::npos) {
    const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
    if (got <= 0) {
      std::fprintf(stderr, "%s did not start\n", program.c_str());
      ::close(pipeFds[0]);
      stop(pid);
      return -1;
    }
    seen.append(chunk, static_cast<size_t>(got));
  }
  return pid;
}

LivePeers::LivePeers(long extraServices) {
  // The pid makes the address unique per run; setenv lets both this process and the children,
  // spawned with environ, find the manager.
  address_ = "@quarn-bench-" + std::to_string(::getpid());
  ::setenv("VARNEL_SERVICE_MANAGER", address_.c_str(), 1);
  const std::string directory = binaryDirectory();
  const std::string manager = directory + "/varneld";
  const char* managerArgs[] = {manager.c_str(), nullptr};
  manager_ = startAndWait(manager, managerArgs);
  // Without a manager the services are never started and ok_ stays false.
  if (manager_ < 0) return;
  const std::string services = directory + "/demo-services";
  const std::string count = std::to_string(extraServices);
  const char* serviceArgs[] = {services.c_str(), "--count", count.c_str(), nullptr};
  services_ = startAndWait(services, serviceArgs);
  ok_ = services_ >= 0;
}

LivePeers::~LivePeers() {
  // Services stop before the manager they published to.
  stop(services_);
  stop(manager_);
}

}  // namespace varnel::bench
