// ProcessEffects: the stop-signal handler and the descriptor limit, counted
// across every loop of the process.
#include "ProcessEffects.h"

#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "AboveStandardStreams.h"
#include "DescriptorLimit.h"

namespace varnel {
namespace {

// Only these are touched in the handler, which may run on any thread at
// any moment, the mutex's holder included.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);
std::atomic<int> gStopFd{-1};
std::atomic<uint32_t> gStopSignals{0};
std::atomic<int> gHandlersRunning{0};

constinit std::mutex gMutex;
size_t gStopHolders = 0;
struct sigaction gFoundInterrupt{};
struct sigaction gFoundTerminate{};
size_t gLimitHolders = 0;
rlimit gFoundLimit{};
bool gLimitRaised = false;

void onStopSignal(int) {
  const int savedErrno = errno;
  gHandlersRunning.fetch_add(1);
  gStopSignals.fetch_add(1);
  if (const int fd = gStopFd.load(); fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
  }
  gHandlersRunning.fetch_sub(1);
  errno = savedErrno;
}

// Closes the event descriptor once no handler can still write to it: one
// that began before it was taken away may be running on another thread,
// and the number, once free, may name anything.
void closeStopDescriptor() {
  const int fd = gStopFd.exchange(-1);
  while (gHandlersRunning.load() != 0) ::sched_yield();
  if (fd >= 0) ::close(fd);
}

}  // namespace

status_t holdStopSignals(int* fd, Failure* failure) {
  const std::lock_guard<std::mutex> lock(gMutex);
  if (gStopHolders == 0) {
    const int made = moveAboveStandardStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (made < 0) {
      return fail(failure, NO_MEMORY, errno, "opening a descriptor for SIGINT and SIGTERM");
    }
    gStopFd.store(made);
    struct sigaction ours{};
    ours.sa_handler = onStopSignal;
    // One handler at a time per thread, and system calls restarted where
    // they can be: the signal only wakes the loops.
    sigemptyset(&ours.sa_mask);
    sigaddset(&ours.sa_mask, SIGINT);
    sigaddset(&ours.sa_mask, SIGTERM);
    ours.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &ours, &gFoundInterrupt) != 0) {
      const int error = errno;
      closeStopDescriptor();
      return fail(failure, NO_MEMORY, error, "handling SIGINT");
    }
    if (::sigaction(SIGTERM, &ours, &gFoundTerminate) != 0) {
      const int error = errno;
      ::sigaction(SIGINT, &gFoundInterrupt, nullptr);
      closeStopDescriptor();
      return fail(failure, NO_MEMORY, error, "handling SIGTERM");
    }
  }
  ++gStopHolders;
  *fd = gStopFd.load();
  return OK;
}

void releaseStopSignals() {
  const std::lock_guard<std::mutex> lock(gMutex);
  if (gStopHolders == 0 || --gStopHolders > 0) return;
  ::sigaction(SIGINT, &gFoundInterrupt, nullptr);
  ::sigaction(SIGTERM, &gFoundTerminate, nullptr);
  closeStopDescriptor();
}

uint32_t stopSignalsReceived() { return gStopSignals.load(); }

size_t holdDescriptorLimit() {
  const std::lock_guard<std::mutex> lock(gMutex);
  rlimit limit{};
  const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
  if (gLimitHolders++ == 0 && known && limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      gFoundLimit = limit;
      gLimitRaised = true;
      limit = raised;
    }
  }
  return known ? descriptorCount(limit) : 1024;
}

void releaseDescriptorLimit() {
  const std::lock_guard<std::mutex> lock(gMutex);
  if (gLimitHolders == 0 || --gLimitHolders > 0) return;
  if (gLimitRaised) ::setrlimit(RLIMIT_NOFILE, &gFoundLimit);
  gLimitRaised = false;
}

}  // namespace varnel
