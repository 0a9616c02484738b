// Whether the peers at the other end of some connections are still there:
// the one probe the platform makes, a poll that does not wait. What counts
// as gone depends on the side: between calls a client expects nothing from
// its peer, so anything to read at all means the peer hung up or is out of
// step; a server's peer may have left requests unread, so there only the
// hang-up counts (and it shows whatever is unread). The poll goes through
// the caller's System. Plain functions; any thread.
#pragma once

#include <poll.h>

#include <cstddef>

#include "System.h"

namespace varnel {

enum class PeerSide {
  Server,  // probed by a client between calls: anything readable means gone
  Client,  // probed by a server: only the hang-up means gone
};

// Probes `count` descriptors (a negative one is skipped) in one poll and
// sets `gone[i]` for each whose peer has gone. False, with nothing set,
// when the poll itself failed (nothing can be said).
bool probePeers(System& system, const int* fds, size_t count, PeerSide side, bool* gone);
// The same with a side for each descriptor.
bool probePeers(System& system, const int* fds, const PeerSide* sides, size_t count,
                bool* gone);

}  // namespace varnel
