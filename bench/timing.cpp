// bench-timing: runs two commands alternately, many times each, and prints
// for each one the median, 10th and 90th percentile of its wall time and its
// largest peak resident set size. Alternating run by run means that drift in
// the machine's speed touches both commands alike.
//
//   bench-timing RUNS COMMAND [ARGS...] [--vs COMMAND [ARGS...]]
//
// Output, one line per command: "MEDIAN_US P10_US P90_US MAXRSS_KB".
// Standard output and standard error of the commands go to /dev/null; a
// command that exits with a non-zero status stops the measurement.
//
// The peak is the command's own: the kernel's high-water mark of its
// resident memory (VmHWM) read as it exits, in runs of their own before the
// timed ones (they warm the caches too). The maximum resident size that
// wait4 reports for a child cannot serve: it also counts the memory the
// child had before its exec, a copy of this program, so even a program
// that does nothing shows this program's size.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

// Traced runs per command, for its peak memory.
constexpr int kMemoryRuns = 3;

struct Samples {
  std::vector<double> micros;
  long maxRssKb = 0;
};

bool succeeded(const char* command, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "bench-timing: %s failed (status %d)\n", command, status);
  return false;
}

// The "VmHWM:" line of /proc/PID/status, in KiB; -1 when it cannot be read.
long highWaterKb(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* status = std::fopen(path, "r");
  if (status == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// Runs the command once under ptrace, stopping it as it exits to read its
// own peak resident memory into `samples`.
bool measurePeak(char** argv, Samples* samples) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(devNull, fd);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], argv);  // stops with SIGTRAP once the new program is in
    _exit(127);
  }
  int status = 0;
  long kb = -1;
  bool optionsSet = false;
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      kb = highWaterKb(pid);
    } else if (WSTOPSIG(status) == SIGTRAP && !optionsSet) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(intptr_t{PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL}));
      optionsSet = true;
    } else {
      deliver = WSTOPSIG(status);  // the command's own signal: pass it on
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t{deliver}));
  }
  if (!succeeded(argv[0], status)) return false;
  if (kb < 0) {
    std::fprintf(stderr, "bench-timing: no peak memory for %s\n", argv[0]);
    return false;
  }
  samples->maxRssKb = std::max(samples->maxRssKb, kb);
  return true;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

bool runOnce(char** argv, Samples* samples) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "bench-timing: cannot start %s: %s\n", argv[0], std::strerror(error));
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!succeeded(argv[0], status)) return false;
  samples->micros.push_back(static_cast<double>(end.tv_sec - start.tv_sec) * 1e6 +
                            static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench-timing RUNS COMMAND [ARGS...] [--vs COMMAND [ARGS...]]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<char**> commands{argv + 2};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vs") == 0) {
      argv[i] = nullptr;  // ends the first command's arguments
      if (i + 1 < argc) commands.push_back(argv + i + 1);
    }
  }
  std::vector<Samples> samples(commands.size());
  // The traced rounds come first, so that caches are warm for every timed run.
  for (int run = 0; run < kMemoryRuns; ++run) {
    for (size_t c = 0; c < commands.size(); ++c) {
      if (!measurePeak(commands[c], &samples[c])) return 1;
    }
  }
  for (int run = 0; run < runs; ++run) {
    for (size_t c = 0; c < commands.size(); ++c) {
      if (!runOnce(commands[c], &samples[c])) return 1;
    }
  }
  for (const Samples& s : samples) {
    std::printf("%.1f %.1f %.1f %ld\n", percentile(s.micros, 0.5), percentile(s.micros, 0.1),
                percentile(s.micros, 0.9), s.maxRssKb);
  }
  return 0;
}
