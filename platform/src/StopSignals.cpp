// StopSignals: blocking SIGINT and SIGTERM and reading them from a descriptor.
#include "StopSignals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "AboveStandardStreams.h"

namespace varnel {

status_t StopSignals::open(Failure* failure) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &stop, &previous_) != 0) {
    return fail(failure, NO_MEMORY, errno, "blocking SIGINT and SIGTERM");
  }
  blocked_ = true;
  fd_ = moveAboveStandardStreams(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
  if (fd_ < 0) {
    const int error = errno;
    close();
    return fail(failure, NO_MEMORY, error, "opening a descriptor for SIGINT and SIGTERM");
  }
  return OK;
}

void StopSignals::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (blocked_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  blocked_ = false;
}

bool StopSignals::takeOne() {
  signalfd_siginfo info;
  return fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace varnel
