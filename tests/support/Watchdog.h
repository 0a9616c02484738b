// A limit on a test's wall-clock time. When it passes, the child processes
// the watchdog guards are killed (so that a call blocked on one of them
// returns) and the test fails; when the test has still not ended after a
// short grace, the test process itself is aborted with a message naming the
// test, so that a hang costs this limit and not the test runner's timeout.
//
// Make one per test (as a local or a fixture member, in the test's thread);
// guard() may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnel::test {

class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit,
                    std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Ends the watch; a test that ends within limit and grace is never aborted.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Adds a child process; one that has already been reaped is left alone.
  void guard(pid_t pid);

 private:
  void watch(std::chrono::milliseconds limit, std::chrono::milliseconds grace);

  const std::string testName_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::vector<pid_t> pids_;
  std::thread thread_;
};

}  // namespace varnel::test
