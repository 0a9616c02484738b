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
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

struct Samples {
  std::vector<double> micros;
  long maxRssKb = 0;
};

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
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench-timing: %s failed (status %d)\n", argv[0], status);
    return false;
  }
  samples->micros.push_back(static_cast<double>(end.tv_sec - start.tv_sec) * 1e6 +
                            static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e3);
  samples->maxRssKb = std::max(samples->maxRssKb, usage.ru_maxrss);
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
  // One unmeasured round first, so that caches are warm for every command.
  for (size_t c = 0; c < commands.size(); ++c) {
    Samples warmup;
    if (!runOnce(commands[c], &warmup)) return 1;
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
