// Running programs from tests: start a binary (one of the build's by name)
// with arguments and extra environment (directly, or through a program such
// as setpriv or prlimit), capture its standard output and standard error
// (apart, or merged onto one pipe so that the order of writes can be
// checked), and never wait past a deadline; or run a function in a child
// process. Nothing here throws; failures are reported in the result. In a
// cross build, the built programs (those in the build's bin directory) are
// started under the build's emulator with the same argv[0], arguments and
// environment, so that tests run them as they would natively.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace varnel::test {

// Changes to an inherited environment, applied in order: a value sets the
// variable, std::nullopt removes it.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How to start a process.
struct ProcessOptions {
  // Arguments after argv[0].
  std::vector<std::string> args = {};
  // argv[0]; the binary's path when empty.
  std::string argv0 = {};
  // Changes to the inherited environment.
  Environment env = {};
  // A program and its first arguments that start the binary (setpriv,
  // prlimit): the binary's path and `args` follow them, and argv0 is unused.
  // A built program of a cross build cannot be started so.
  std::vector<std::string> wrapper = {};
  // Send standard error to the standard-output pipe, so `out` holds both in
  // the order they were written and `err` stays empty. For a
  // BackgroundProcess, standard error then joins the output that
  // waitForLine and wait read.
  bool mergeOutput = false;
  // When set, standard output goes to this file (opened for writing)
  // instead of the pipe.
  std::string outputFile = {};
  // Descriptors (0, 1, 2) the program starts without.
  std::vector<int> closedDescriptors = {};
  // How long runProcess waits before killing the process with SIGKILL.
  std::chrono::milliseconds deadline{10000};
};

// How a process ended and what it wrote.
struct ProcessResult {
  std::string out;
  std::string err;
  // The exit status when the process exited, else -1.
  int exitStatus = -1;
  // The terminating signal when a signal ended it, else 0.
  int termSignal = 0;
  // The deadline passed and the process was killed.
  bool timedOut = false;
  // The most memory the process (with the children it waited for) held
  // resident, in KiB; 0 when it was not reaped.
  long maxResidentKiB = 0;
  // The process could not be started; `error` says why.
  bool startFailed = false;
  std::string error;

  bool exited() const { return exitStatus >= 0; }
  // A one-line account of how the process ended, for test failure messages.
  std::string describe() const;
};

// Whether the built programs run under an emulator (a cross build): then
// only this runner starts them so; another program that starts one itself
// (a wrapper, a shell, script) cannot.
bool builtProgramsRunUnderEmulator();

// Runs `path` to completion (or to the deadline) with standard input from
// /dev/null and returns what it wrote and how it ended.
ProcessResult runProcess(const std::string& path, const ProcessOptions& options);

// The path of the built program `name` in the build's binary directory.
std::string binaryPath(const std::string& name);

// Runs the built program `name` with `args` and `env` to its end (ten
// seconds at most).
ProcessResult runProgram(const std::string& name, const std::vector<std::string>& args,
                         const Environment& env = {});

// Runs `body` in a forked child, which exits with what it returns, and
// gives how the child ended (no output is captured).
ProcessResult runInChild(const std::function<int()>& body);

// A long-running child (a daemon or a server) whose standard output is read
// line by line; its standard error goes to the test's own standard error.
// The destructor stops it if it is still running.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Starts `path`; `options.deadline` is unused. With `keepErrorOutput`, its
  // standard error (unless merged) is read apart, and wait() gives it in
  // `err`. False, with `error()` set, when it cannot be started or one is
  // running.
  bool start(const std::string& path, const ProcessOptions& options,
             bool keepErrorOutput = false);
  // Reads standard output until a line equal to `line` (without its line
  // end) arrives. False when the output ends, the process exits or `deadline`
  // passes first; `error()` then says which, with the output read so far.
  bool waitForLine(const std::string& line, std::chrono::milliseconds deadline);
  // Sends SIGTERM, waits up to `grace`, then sends SIGKILL and waits for the
  // end. Gives how it ended; stopping a process that is not running gives a
  // default result.
  ProcessResult stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  // Waits for the process to end by itself, reading the rest of its output
  // (what waitForLine left unmatched included) into the result's `out`. At
  // `deadline` it is killed with SIGKILL and the result says `timedOut`.
  ProcessResult wait(std::chrono::milliseconds deadline);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }

 private:
  // Waits up to `millis` for output and adds it to pending_ (or
  // pendingErr_), closing a pipe when its output ends. False when poll fails.
  bool readPending(int millis);
  // Waits for the end until `end` (SIGKILL then), and closes the pipes.
  void finish(std::chrono::steady_clock::time_point end, ProcessResult* result);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;          // with keepErrorOutput
  std::string pending_;     // output read but not yet matched
  std::string pendingErr_;  // standard error read
  std::string error_;
};

}  // namespace varnel::test
