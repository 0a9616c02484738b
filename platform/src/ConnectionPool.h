// ConnectionPool: a runtime's connections, one per serving process address,
// so that all calls to objects in one process share one connection and
// later calls need no new connect.
//
// A connection that expects a certain peer (PeerIdentity.h) is shared only
// by users that expect the same one: a path may be bound again by another
// process while names of the first still lead there, and a reference from
// one of them must never reach the other.
//
// The pool does not let connections to processes that have gone pile up:
// whenever it has grown to twice its size after the last sweep, the next new
// address first sweeps it, with one poll over the open connections. A
// connection whose peer has hung up (or sent something nobody asked for) is
// closed, and an entry that is closed and used by nobody else is forgotten,
// unless its address rests after a time-out (Connection.h).
// So a long-lived client whose services restart under fresh addresses keeps
// a bounded number of descriptors.
//
// Its keys (addresses, from references that other processes send) are
// hashed under a fixed key until the first sweep, which draws a random one:
// no choice of so few addresses makes lookups slow, and a short-lived
// program (one call, one listing of a few processes) draws no key.
//
// Threading: one thread, like the runtime that holds it.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "Connection.h"
#include "KeyedHash.h"
#include "varnel/RefBase.h"

namespace varnel {

class ConnectionPool {
 public:
  // Its connections wait up to `callTimeoutMs` (0: for ever) on `system`'s
  // clock, which must outlive them.
  ConnectionPool(uint32_t callTimeoutMs, System& system)
      : callTimeoutMs_(callTimeoutMs), system_(system) {}

  // The connection for `address` that expects `owner` (none when null),
  // made (but not yet connected) if needed. Never null.
  sp<Connection> connectionFor(const std::string& address, const PeerIdentity* owner = nullptr);

  // Closes connections whose peer has gone and forgets the entries nobody
  // else holds and that do not rest. One poll, none when no connection is
  // open.
  void sweep();
  size_t size() const { return entries_.size(); }

 private:
  // No sweep below this many entries, so that a short-lived program (one
  // call, one listing) never pays for one.
  static constexpr size_t kSweepFloor = 16;

  uint32_t callTimeoutMs_;
  System& system_;
  using Entries = std::unordered_map<std::string, sp<Connection>, KeyedStringHash>;
  // Rehashes every entry under a random key.
  void drawKey();

  // By address and owner, both from references that other processes send:
  // keyed, so that no choice of addresses makes lookups slow.
  Entries entries_{kSweepFloor, KeyedStringHash(HashKey{})};
  bool keyDrawn_ = false;
  size_t sweepAt_ = kSweepFloor;
};

}  // namespace varnel
