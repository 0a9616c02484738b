// ConnectionPool: one connection per serving process, swept of dead ones.
#include "ConnectionPool.h"

#include <poll.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace varnel {

ConnectionPool& ConnectionPool::instance() {
  // Never destroyed: connections may still be released by other objects'
  // destructors while the process exits.
  static ConnectionPool* const pool = new ConnectionPool();
  return *pool;
}

sp<Connection> ConnectionPool::connectionFor(const std::string& address,
                                             const PeerIdentity* owner) {
  // An address never holds a NUL byte, so the owner's ids after one keep
  // the keys apart.
  std::string key = address;
  if (owner != nullptr) {
    key += '\0' + std::to_string(owner->pid) + ':' + std::to_string(owner->uid);
  }
  if (const auto where = entries_.find(key); where != entries_.end()) return where->second;
  if (entries_.size() >= sweepAt_) {
    sweep();
    sweepAt_ = entries_.size() * 2 > kSweepFloor ? entries_.size() * 2 : kSweepFloor;
  }
  sp<Connection> connection = sp<Connection>::make(address);
  if (owner != nullptr) connection->expectPeer(*owner);
  entries_.emplace(std::move(key), connection);
  return connection;
}

void ConnectionPool::sweep() {
  std::vector<pollfd> waiters;
  std::vector<Connection*> open;
  for (const auto& [address, connection] : entries_) {
    if (!connection->isConnected()) continue;
    waiters.push_back({connection->fd(), POLLIN | POLLRDHUP, 0});
    open.push_back(connection.get());
  }
  // Between calls nothing is due from any peer, so anything to read means
  // the peer has gone or is out of step.
  if (!waiters.empty() && ::poll(waiters.data(), waiters.size(), 0) > 0) {
    for (size_t i = 0; i < waiters.size(); ++i) {
      if (waiters[i].revents != 0) open[i]->disconnect();
    }
  }
  // An address that rests after a time-out is remembered until the rest ends.
  const Connection::Clock::time_point now = Connection::Clock::now();
  std::erase_if(entries_, [now](const auto& entry) {
    return !entry.second->isConnected() && entry.second->strongCount() == 1 &&
           !entry.second->restsAt(now);
  });
}

}  // namespace varnel
