// The one liveness probe.
#include "Liveness.h"

#include <vector>

namespace varnel {

bool probePeers(const int* fds, size_t count, PeerSide side, bool* gone) {
  const short events = side == PeerSide::Server ? POLLIN | POLLRDHUP : POLLRDHUP;
  pollfd few[4];
  std::vector<pollfd> many;
  pollfd* waiters = few;
  if (count > 4) {
    many.resize(count);
    waiters = many.data();
  }
  for (size_t i = 0; i < count; ++i) waiters[i] = {fds[i], events, 0};
  if (::poll(waiters, count, 0) < 0) return false;
  for (size_t i = 0; i < count; ++i) gone[i] = fds[i] >= 0 && waiters[i].revents != 0;
  return true;
}

}  // namespace varnel
