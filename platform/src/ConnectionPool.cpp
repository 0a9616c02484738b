// ConnectionPool: one connection per serving process, swept of dead ones.
#include "ConnectionPool.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Liveness.h"

namespace varnel {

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
    if (!keyDrawn_) drawKey();
    sweepAt_ = entries_.size() * 2 > kSweepFloor ? entries_.size() * 2 : kSweepFloor;
  }
  sp<Connection> connection = sp<Connection>::make(address, callTimeoutMs_, system_);
  if (owner != nullptr) connection->expectPeer(*owner);
  entries_.emplace(std::move(key), connection);
  return connection;
}

void ConnectionPool::drawKey() {
  Entries keyed(entries_.size(), KeyedStringHash(HashKey::random()));
  for (auto& [key, connection] : entries_) keyed.emplace(key, std::move(connection));
  entries_.swap(keyed);
  keyDrawn_ = true;
}

void ConnectionPool::sweep() {
  std::vector<int> fds;
  std::vector<Connection*> open;
  for (const auto& [address, connection] : entries_) {
    if (!connection->isConnected()) continue;
    fds.push_back(connection->fd());
    open.push_back(connection.get());
  }
  std::unique_ptr<bool[]> gone(new bool[fds.size()]);
  if (!fds.empty() && probePeers(system_, fds.data(), fds.size(), PeerSide::Server, gone.get())) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (gone[i]) open[i]->disconnect();
    }
  }
  // An address that rests after a time-out is remembered until the rest ends.
  const Connection::Clock::time_point now = system_.now();
  std::erase_if(entries_, [now](const auto& entry) {
    return !entry.second->isConnected() && entry.second->strongCount() == 1 &&
           !entry.second->restsAt(now);
  });
}

}  // namespace varnel
