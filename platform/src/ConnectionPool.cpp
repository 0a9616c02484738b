// ConnectionPool: one connection per serving process.
#include "ConnectionPool.h"

#include <new>

#include "Connection.h"

namespace varnel {

ConnectionPool& ConnectionPool::instance() {
  // Never destroyed: connections may still be released by other objects'
  // destructors while the process exits.
  static ConnectionPool* const pool = new ConnectionPool();
  return *pool;
}

sp<Connection> ConnectionPool::connectionFor(const std::string& address) {
  auto [where, added] = entries_.try_emplace(address);
  if (!added) return sp<Connection>(where->second.connection);
  sp<Connection> connection = sp<Connection>::make(address);
  where->second.connection = connection.get();
  return connection;
}

sp<Connection> ConnectionPool::find(const std::string& address) const {
  const auto where = entries_.find(address);
  return where == entries_.end() ? nullptr : sp<Connection>(where->second.connection);
}

void ConnectionPool::keepOpen(Connection* connection) {
  const auto where = entries_.find(connection->address());
  if (where != entries_.end() && where->second.connection == connection &&
      where->second.kept == nullptr) {
    where->second.kept = connection;
  }
}

void ConnectionPool::forget(Connection* connection) {
  const auto where = entries_.find(connection->address());
  if (where != entries_.end() && where->second.connection == connection) entries_.erase(where);
}

}  // namespace varnel
