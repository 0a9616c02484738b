// The real clock and poll behind the System seam.
#include "System.h"

namespace varnel {
namespace {

class RealSystem final : public System {
 public:
  constexpr RealSystem() = default;
  Clock::time_point now() const override { return Clock::now(); }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    return ::poll(fds, count, timeoutMs);
  }
  int epollWait(int epollFd, epoll_event* events, int maxEvents, int timeoutMs) override {
    return ::epoll_wait(epollFd, events, maxEvents, timeoutMs);
  }
};

// Holds nothing: only its functions are shared.
constinit RealSystem gRealSystem;

}  // namespace

System& realSystem() { return gRealSystem; }

}  // namespace varnel
