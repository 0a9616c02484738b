// RuntimeParts: what a Runtime holds, for the platform's own code: its
// object table, its endpoint, its connection pool and the system seam they
// all use; and the one place where an object address becomes an object (a
// proxy, or one of the runtime's own) and back, for the parcels that cross
// the process boundary. One thread; no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ConnectionPool.h"
#include "ListeningSocket.h"
#include "ObjectAddress.h"
#include "ObjectCrossing.h"
#include "ObjectTable.h"
#include "System.h"
#include "varnel/Parcel.h"
#include "varnel/Runtime.h"

namespace varnel {

class RuntimeParts final : public ObjectReferenceMapper {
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
  // A proxy gives its own address; a local object is numbered in the
  // runtime's table and given its endpoint's address (NOT_SERVING while no
  // ServingLoop listens).
  status_t addressOf(const sp<IVarnel>& object, std::string* address, uint32_t* number) override;
  // resolve() with no owner expected.
  status_t objectAt(std::string_view address, uint32_t number, sp<IVarnel>* out) override;

  // These parts as the mapping of a parcel or a proxy, which keeps the
  // runtime alive.
  ObjectMapping mapping() { return ObjectMapping{this, sp<RefBase>(&owner_)}; }
  // A parcel leaving the process through this runtime (ObjectCrossing).
  status_t flatten(const Parcel& parcel, Parcel* out) {
    return ObjectCrossing::flatten(parcel, *this, out);
  }
  // A parcel that entered the process through this runtime.
  void bind(Parcel& parcel) { ObjectCrossing::bind(parcel, mapping()); }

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
