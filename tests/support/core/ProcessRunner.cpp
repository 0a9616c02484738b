// Running programs from tests with posix_spawn, pipes and poll, so that a
// misbehaving child can never hang a test past its deadline.
#include "ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#ifndef VARNEL_TEST_BIN_DIR
#error "VARNEL_TEST_BIN_DIR must name the directory of the built programs"
#endif

extern char** environ;

namespace varnel::test {

namespace {

using Clock = std::chrono::steady_clock;

// The environment for the child: ours, with `changes` applied.
std::vector<std::string> buildEnvironment(const Environment& changes) {
  std::vector<std::string> env;
  // The full inherited environment is copied first, so the child gets everything not named in
  // `changes`.
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    // The prefix ends in '=', so changing "A" leaves "AB=..." alone; every copy of the name is
    // removed before the value is added. Changes apply in order, so {("A","1"), ("A", nullopt)}
    // leaves no A at all.
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (value.has_value()) env.push_back(prefix + *value);
  }
  return env;
}

// The pointers point into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged; the trailing null ends the array as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

int remainingMillis(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  // A passed deadline gives 0, which callers take as "no time left"; poll with 0 returns at once.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void recordWaitStatus(int status, const rusage& usage, ProcessResult* result) {
  // When neither macro holds, exitStatus stays -1 and termSignal 0, which describe() reports as
  // "end unknown".
  if (WIFEXITED(status)) result->exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result->termSignal = WTERMSIG(status);
  result->maxResidentKiB = usage.ru_maxrss;
}

// Waits for `pid` until `end`; false when it is still running then.
bool waitUntil(pid_t pid, Clock::time_point end, ProcessResult* result) {
  for (;;) {
    int status = 0;
    rusage usage{};
    // WNOHANG lets the loop check the deadline between tries, 2 ms apart; with an end of
    // time_point::max (as runInChild passes) it waits until the child is reaped.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      recordWaitStatus(status, usage, result);
      return true;
    }
    // An error other than EINTR (such as the child already being reaped elsewhere) ends the wait
    // with `result` left unchanged.
    if (done < 0 && errno != EINTR) return true;  // not our child any more
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void killAndReap(pid_t pid, ProcessResult* result) {
  // SIGKILL cannot be caught or ignored, so the blocking wait4 after it returns once the child is
  // gone.
  kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  recordWaitStatus(status, usage, result);
}

// The emulator that runs the built programs in a cross build, as its
// command line (empty natively): this machine cannot run them itself.
std::vector<std::string> emulatorCommand() {
  std::vector<std::string> words;
#ifdef VARNEL_TEST_EMULATOR
  std::string_view list = VARNEL_TEST_EMULATOR;  // words between single spaces
  while (!list.empty()) {
    // Runs of spaces give no empty words: "a  -b" yields "a" (cut at 1), an empty word skipped,
    // then "-b", which runs to the end of the view.
    const size_t end = std::min(list.find(' '), list.size());
    if (end > 0) words.emplace_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
#endif
  return words;
}

}  // namespace

// The emulator command is rebuilt on every call.
bool builtProgramsRunUnderEmulator() { return !emulatorCommand().empty(); }

namespace {

bool isBuiltProgram(const std::string& path) {
  // binaryPath("") ends in '/', so a sibling directory whose name merely starts with the bin
  // directory's name does not match.
  const std::string dir = binaryPath("");
  return path.compare(0, dir.size(), dir) == 0;
}

// Starts `path` with stdin from /dev/null, stdout to `outFd`, and stderr to
// `errFd` (or left as ours when -1). Gives the pid, or -1 with `error` set.
// A built program of a cross build runs under the emulator, which gives it
// the same argv[0] (`-0`), arguments and environment.
pid_t spawn(const std::string& requestedPath, const ProcessOptions& options, int outFd, int errFd,
            std::string* error) {
  std::vector<std::string> argvStrings;
  std::string path = requestedPath;
  const std::string argv0 = options.argv0.empty() ? path : options.argv0;
  std::vector<std::string> emulator = emulatorCommand();
  // A wrapper takes precedence over the emulator: the wrapper's first word becomes the executable
  // and `path` its last argument before `args`, so argv0 is dropped.
  if (!options.wrapper.empty()) {
    argvStrings = options.wrapper;
    argvStrings.push_back(path);
    path = options.wrapper.front();
  } else if (!emulator.empty() && isBuiltProgram(path)) {
    // The emulator runs `path` with "-0 argv0" so the program still sees the requested argv[0].
    argvStrings = emulator;
    argvStrings.insert(argvStrings.end(), {"-0", argv0, path});
    path = emulator.front();
  } else {
    argvStrings.push_back(argv0);
  }
  argvStrings.insert(argvStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = buildEnvironment(options.env);
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<char*> envp = pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order: stdin is opened, then the pipe dup2s, then `outputFile` reopens
  // descriptor 1 over the pipe, and the closes come last so they win over anything set before
  // them.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  if (!options.outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(), O_WRONLY,
                                     0);
  }
  for (const int fd : options.closedDescriptors) posix_spawn_file_actions_addclose(&actions, fd);
  // The child starts with no signal blocked or ignored, whatever earlier
  // tests in this process did to their own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  // The attribute keeps its own copy of the empty mask, so adding the signals to `signals`
  // afterwards changes only the set of signals reset to default, not the mask.
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn gives its error number as the return value rather than in errno, hence
  // strerror(rc) below.
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "cannot start " + requestedPath + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

}  // namespace

std::string ProcessResult::describe() const {
  if (startFailed) return "not started: " + error;
  std::string text;
  // Example: a killed child after a timeout reads "timed out and killed; killed by signal " plus
  // strsignal's name for SIGKILL.
  if (timedOut) text = "timed out and killed; ";
  if (exitStatus >= 0) {
    text += "exited with status " + std::to_string(exitStatus);
  } else if (termSignal != 0) {
    text += std::string("killed by signal ") + strsignal(termSignal);
  } else {
    text += "end unknown";
  }
  return text;
}

ProcessResult runProcess(const std::string& path, const ProcessOptions& options) {
  BackgroundProcess process;
  // keepErrorOutput is true, so standard error (unless merged) comes back in `err`; after wait the
  // destructor's stop finds no pid and only closes already-closed pipes.
  if (process.start(path, options, true)) return process.wait(options.deadline);
  ProcessResult result;
  result.startFailed = true;
  result.error = process.error();
  return result;
}

std::string binaryPath(const std::string& name) {
  return std::string(VARNEL_TEST_BIN_DIR) + "/" + name;
}

ProcessResult runProgram(const std::string& name, const std::vector<std::string>& args,
                         const Environment& env) {
  return runProcess(binaryPath(name), {.args = args, .env = env});
}

ProcessResult runInChild(const std::function<int()>& body) {
  ProcessResult result;
  const pid_t child = fork();
  // _exit leaves at once with body's value and without running the parent's copied exit handlers;
  // the parent waits with no deadline and captures no output.
  if (child == 0) _exit(body());
  if (child > 0) {
    waitUntil(child, Clock::time_point::max(), &result);
  } else {
    result.startFailed = true;
    result.error = std::string("fork: ") + std::strerror(errno);
  }
  return result;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::start(const std::string& path, const ProcessOptions& options,
                              bool keepErrorOutput) {
  if (running()) {
    error_ = "already running";
    return false;
  }
  int outPipe[2];
  int errPipe[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the child except through the dup2 actions, whose targets
  // lose the flag. A second pipe exists only for separate standard error; otherwise errPipe stays
  // -1 and stderr is inherited or merged.
  if (pipe2(outPipe, O_CLOEXEC) != 0 ||
      (keepErrorOutput && !options.mergeOutput && pipe2(errPipe, O_CLOEXEC) != 0)) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  pid_ = spawn(path, options, outPipe[1], options.mergeOutput ? outPipe[1] : errPipe[1], &error_);
  // The parent closes its write ends so that reads see end of output once the child (and anything
  // holding its copies) is gone.
  close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  if (pid_ < 0) {
    close(outPipe[0]);
    if (errPipe[0] >= 0) close(errPipe[0]);
    return false;
  }
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  pending_.clear();
  pendingErr_.clear();
  error_.clear();
  return true;
}

bool BackgroundProcess::waitForLine(const std::string& line, std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    size_t newline;
    // Lines already buffered are checked before any read; each line before the match is discarded,
    // and what follows the match stays in pending_ for later calls.
    while ((newline = pending_.find('\n')) != std::string::npos) {
      const std::string got = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (got == line) return true;
    }
    // A read end set to -1 means readPending saw end of output or a read error on it.
    if (outFd_ < 0) {
      error_ = "output ended before \"" + line + "\"; unmatched: \"" + pending_ + "\"";
      return false;
    }
    const int millis = remainingMillis(end);
    if (millis == 0) {
      error_ = "no \"" + line + "\" within the deadline; unmatched: \"" + pending_ + "\"";
      return false;
    }
    if (!readPending(millis)) {
      error_ = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

bool BackgroundProcess::readPending(int millis) {
  // poll passes over a descriptor of -1.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  const int ready = poll(fds, 2, millis);
  if (ready < 0 && errno != EINTR) return false;
  // Each ready descriptor gets one read of at most 4096 bytes per call; callers loop for more.
  for (int i = 0; ready > 0 && i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    int& fd = i == 0 ? outFd_ : errFd_;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? pending_ : pendingErr_).append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }
  return true;
}

void BackgroundProcess::finish(std::chrono::steady_clock::time_point end, ProcessResult* result) {
  if (pid_ > 0) {
    // When waitUntil returns false the deadline has passed, so the child is killed and reaped and
    // the result marked timedOut.
    if (!waitUntil(pid_, end, result)) {
      result->timedOut = true;
      killAndReap(pid_, result);
    }
    pid_ = -1;
  }
  for (int* fd : {&outFd_, &errFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

ProcessResult BackgroundProcess::wait(std::chrono::milliseconds deadline) {
  ProcessResult result;
  if (pid_ <= 0) return result;
  const Clock::time_point end = Clock::now() + deadline;
  // Reading continues until both pipes have ended or the deadline passes; finish then gets the
  // same `end`, so whatever time is left goes to waiting for the exit.
  while (outFd_ >= 0 || errFd_ >= 0) {
    const int millis = remainingMillis(end);
    if (millis == 0 || !readPending(millis)) break;
  }
  result.out = std::exchange(pending_, {});
  result.err = std::exchange(pendingErr_, {});
  finish(end, &result);
  return result;
}

ProcessResult BackgroundProcess::stop(std::chrono::milliseconds grace) {
  ProcessResult result;
  // Output read but not yet taken is not put into the result; stop gives only how the process
  // ended.
  if (pid_ > 0) kill(pid_, SIGTERM);
  finish(Clock::now() + grace, &result);
  return result;
}

}  // namespace varnel::test
