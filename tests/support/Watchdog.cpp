// The test watchdog: a thread that waits for the test to end, and ends its
// processes, then the test process, when it does not.
#include "Watchdog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace varnel::test {
namespace {

std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "a test outside any test case";
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

Watchdog::Watchdog(std::chrono::milliseconds limit, std::chrono::milliseconds grace)
    : testName_(currentTestName()), thread_([this, limit, grace] { watch(limit, grace); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::guard(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pid > 0) pids_.push_back(pid);
}

void Watchdog::watch(std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
  for (const pid_t pid : pids_) {
    // Only a child that has not been reaped yet: its pid cannot have been
    // reused by anyone else.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      ::kill(pid, SIGKILL);
    }
  }
  ADD_FAILURE() << "the test overran its watchdog of " << limit.count()
                << " ms; its processes were killed";
  if (wake_.wait_for(lock, grace, [this] { return done_; })) return;
  // The test itself hangs: nothing in this process will end it.
  const std::string message = "watchdog: " + testName_ + " still runs " +
                              std::to_string(grace.count()) + " ms after its limit of " +
                              std::to_string(limit.count()) + " ms; aborting the test process\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  std::abort();
}

}  // namespace varnel::test
