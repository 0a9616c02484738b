// ObjectCrossing: how the object references in a parcel cross the process
// boundary, for the platform's own code. Where a parcel leaves the process,
// each object it holds becomes an address (flatten); where one enters, it is
// bound to a mapping, and each address becomes an object as it is read. A
// runtime's parts are the mapper, kept alive by their runtime; a proxy
// carries the mapping of the runtime that made it. One thread, as parcels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

// Turns object references into addresses and back.
class ObjectReferenceMapper {
 public:
  // The address at which `object` (not null) can be reached from other
  // processes, and its number there. A status when it cannot be reached
  // (NOT_SERVING for a local object while no endpoint is open).
  virtual status_t addressOf(const sp<IVarnel>& object, std::string* address,
                             uint32_t* number) = 0;
  // The object reached at `address` under `number`: this process's own
  // object, or a proxy to another process. A status when there is none.
  virtual status_t objectAt(std::string_view address, uint32_t number, sp<IVarnel>* out) = 0;

 protected:
  ~ObjectReferenceMapper() = default;
};

// A mapper and what keeps it alive.
struct ObjectMapping {
  ObjectReferenceMapper* mapper = nullptr;
  sp<RefBase> keeper;
};

class ObjectCrossing {
 public:
  // Copies the items of `parcel` into `out` with every object written there
  // replaced by its address through `mapper`. The mapper's status when an
  // object cannot be reached; FRAME_TOO_LARGE past Parcel::kMaxDataSize.
  // `out` is left empty on failure.
  static status_t flatten(const Parcel& parcel, ObjectReferenceMapper& mapper, Parcel* out) {
    return parcel.flattenObjects(mapper, out);
  }
  // Lets readStrongVarnel find the object at each address that arrived
  // through setData, through `mapping` (which the parcel keeps), as it is
  // read. An address that names nothing fails only its own read.
  static void bind(Parcel& parcel, const ObjectMapping& mapping) {
    parcel.bindObjects(mapping.mapper, mapping.keeper);
  }
};

}  // namespace varnel
