// RuntimeParts: what a Runtime holds, for the platform's own code: its
// object table, its endpoint, its connection pool and the system seam they
// all use; and the one place where an object address becomes an object (a
// proxy, or one of the runtime's own) and back. One thread; no locks.
#pragma once

#include <cstdint>

#include "ConnectionPool.h"
#include "ListeningSocket.h"
#include "ObjectAddress.h"
#include "ObjectTable.h"
#include "System.h"
#include "varnel/Parcel.h"
#include "varnel/Runtime.h"

namespace varnel {

class RuntimeParts {
 public:
  RuntimeParts(Runtime& owner, uint32_t callTimeoutMs, System& system)
      : owner_(owner), system_(system), connections_(callTimeoutMs, system) {}

  Runtime& owner() { return owner_; }
  System& system() { return system_; }
  ObjectTable& objects() { return objects_; }
  ListeningSocket& endpoint() { return endpoint_; }
  ConnectionPool& connections() { return connections_; }

  // The object at `where`: the runtime's own when the address is its
  // endpoint (NAME_NOT_FOUND when it holds no such object), else a proxy on
  // the pooled connection that expects `where.owner` (when given).
  status_t resolve(const ObjectAddress& where, sp<IVarnel>* out);
  // The address and number of `object` for another process; see
  // Runtime::addressOf.
  status_t addressOf(const sp<IVarnel>& object, std::string* address, uint32_t* number);

 private:
  Runtime& owner_;  // holds these parts
  System& system_;
  ObjectTable objects_;
  ListeningSocket endpoint_;
  ConnectionPool connections_;
};

// The parts of a runtime, and runtimes on another System (tests).
class RuntimeAccess {
 public:
  static RuntimeParts& partsOf(const Runtime& runtime) { return *runtime.parts_; }
  static sp<Runtime> make(const Runtime::Options& options, System& system);
};

}  // namespace varnel
