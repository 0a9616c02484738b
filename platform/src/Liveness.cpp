// The one liveness probe.
#include "Liveness.h"

#include <vector>

namespace varnel {

namespace {

// sideOf maps each index to the side it is probed as, so both overloads share this single
// non-waiting poll.
template <typename SideOf>
bool probe(System& system, const int* fds, size_t count, SideOf sideOf, bool* gone) {
  // Up to four descriptors are polled from the stack; a larger count moves to a heap vector sized
  // to match.
  pollfd few[4];
  std::vector<pollfd> many;
  pollfd* waiters = few;
  if (count > 4) {
    many.resize(count);
    waiters = many.data();
  }
  for (size_t i = 0; i < count; ++i) {
    // A server peer is watched for anything readable or a hang-up, a client peer only for the
    // hang-up; poll skips a negative descriptor and leaves its revents at 0.
    waiters[i] = {fds[i], static_cast<short>(sideOf(i) == PeerSide::Server ? POLLIN | POLLRDHUP : POLLRDHUP), 0};
  }
  if (system.poll(waiters, count, 0) < 0) return false;
  // Any returned event marks the peer gone, including errors that poll reports unasked.
  for (size_t i = 0; i < count; ++i) gone[i] = fds[i] >= 0 && waiters[i].revents != 0;
  return true;
}

}  // namespace

bool probePeers(System& system, const int* fds, size_t count, PeerSide side, bool* gone) {
  return probe(system, fds, count, [side](size_t) { return side; }, gone);
}

bool probePeers(System& system, const int* fds, const PeerSide* sides, size_t count,
                bool* gone) {
  return probe(system, fds, count, [sides](size_t i) { return sides[i]; }, gone);
}

}  // namespace varnel
