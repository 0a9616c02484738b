// ConnectionPool: the process's connections, one per serving process
// address, so that all calls to objects in one process share one connection.
// A connection that has been used stays open for the life of the process;
// one that never connected goes away with its last reference.
#pragma once

#include <string>
#include <unordered_map>

#include "varnel/RefBase.h"

namespace varnel {

class Connection;

class ConnectionPool {
 public:
  static ConnectionPool& instance();

  // The connection for `address`, made (but not yet connected) if needed.
  sp<Connection> connectionFor(const std::string& address);
  // The existing connection for `address`, or null.
  sp<Connection> find(const std::string& address) const;

  // Called by Connection: keep `connection` alive for the life of the process.
  void keepOpen(Connection* connection);
  // Called by Connection's destructor.
  void forget(Connection* connection);

 private:
  struct Entry {
    Connection* connection = nullptr;
    sp<Connection> kept;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace varnel
