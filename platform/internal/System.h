// System: the clock and the waits of the platform, behind one narrow seam.
// Connections and the serving loop ask it for the time and wait through it,
// so that a test can run time forward (a fake clock whose poll advances it)
// instead of sleeping, and still drive real sockets.
#pragma once

#include <poll.h>
#include <sys/epoll.h>

#include <chrono>

namespace varnel {

class System {
 public:
  using Clock = std::chrono::steady_clock;

  virtual Clock::time_point now() const = 0;
  // As poll(2): waits up to `timeoutMs` (-1: for ever) for `events`.
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  // As epoll_wait(2) on the epoll set `epollFd`.
  virtual int epollWait(int epollFd, epoll_event* events, int maxEvents, int timeoutMs) = 0;

 protected:
  ~System() = default;
};

// The monotonic clock and poll(2) themselves. It holds no state; any thread.
System& realSystem();

}  // namespace varnel
