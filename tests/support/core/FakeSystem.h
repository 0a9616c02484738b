// FakeSystem: a clock that moves only when told, behind the platform's
// System seam, for driving connections and the serving loop over real
// sockets without waiting. A poll that finds nothing ready does not sleep:
// it moves the clock on to the next scheduled event (which it then runs) or
// by the time the caller would have waited.
#pragma once

#include <chrono>
#include <functional>
#include <map>

#include "System.h"

namespace varnel::test {

class FakeSystem final : public System {
 public:
  Clock::time_point now() const override { return now_; }

  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    return wait([&] { return ::poll(fds, count, 0); }, timeoutMs);
  }
  int epollWait(int epollFd, epoll_event* events, int maxEvents, int timeoutMs) override {
    return wait([&] { return ::epoll_wait(epollFd, events, maxEvents, 0); }, timeoutMs);
  }

  // Runs `action` once the clock reaches `delay` from now.
  void after(std::chrono::milliseconds delay, std::function<void()> action) {
    events_.emplace(now_ + delay, std::move(action));
  }
  // Moves the clock on by `step`, running the events due on the way.
  void advance(std::chrono::milliseconds step) { advanceTo(now_ + step); }

 private:
  // Looks with `look` (which does not wait); when nothing is ready, moves
  // the clock to the next scheduled event or by `timeoutMs`, and looks again.
  template <typename Look>
  int wait(Look look, int timeoutMs) {
    for (;;) {
      const int ready = look();
      if (ready != 0 || timeoutMs == 0) return ready;
      const Clock::time_point until =
          timeoutMs < 0 ? Clock::time_point::max() : now_ + std::chrono::milliseconds(timeoutMs);
      if (events_.empty() || events_.begin()->first > until) {
        if (timeoutMs < 0) return 0;  // nothing will ever come: do not hang a test
        now_ = until;
        return 0;
      }
      advanceTo(events_.begin()->first);
      timeoutMs = timeoutMs < 0 ? -1 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now_).count());
    }
  }

  void advanceTo(Clock::time_point when) {
    while (!events_.empty() && events_.begin()->first <= when) {
      now_ = events_.begin()->first;
      const std::function<void()> action = std::move(events_.begin()->second);
      events_.erase(events_.begin());
      action();
    }
    now_ = when;
  }

  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1));
  std::multimap<Clock::time_point, std::function<void()>> events_;
};

}  // namespace varnel::test
