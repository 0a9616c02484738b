// SharedRegistryView: a client's read-only mapping of the service manager's
// shared registry (see SharedRegistryLayout.h). It answers a lookup from
// memory when it can, and says so when it cannot, in which case the caller
// asks the manager.
//
// The region comes from another process, which may be hostile (anything can
// bind the manager's address while the manager is down). So a region is
// mapped only when it is sealed against shrinking and growing, which means no
// one can truncate it under a reader (a fault on the next read), and when its
// size is exactly the layout's. After that, whatever the words say (the
// capacity and the key included, which are read anew inside each read), a
// lookup reads only inside the mapping and ends after a bounded number of
// steps.
//
// One thread per process, as for the rest of the library.
#pragma once

#include <cstddef>
#include <memory>

#include "ObjectAddress.h"
#include "SharedRegistryLayout.h"
#include "varnel/String16.h"

namespace varnel {

class SharedRegistryView {
 public:
  enum class Result {
    Found,    // `out` holds where the object is
    Absent,   // the manager holds no such name
    Unknown,  // the view cannot tell: ask the manager
  };

  // Maps the region behind `fd`, which it takes over (and closes). Null when
  // the descriptor does not hold a sealed region of the expected kind and
  // size; nothing is then mapped.
  static std::unique_ptr<SharedRegistryView> map(int fd);
  ~SharedRegistryView();
  SharedRegistryView(const SharedRegistryView&) = delete;
  SharedRegistryView& operator=(const SharedRegistryView&) = delete;

  // Where the object named `name` is, with the publisher who must be
  // listening there (`out->owner`), when the result is Found.
  Result lookup(const String16& name, ObjectAddress* out) const;
  // Gives back the pages that lookups have brought in (they are read again
  // from the region when next touched), so that a long run of lookups does
  // not keep the whole region resident.
  void releaseResidentPages() const;

 private:
  explicit SharedRegistryView(const uint8_t* base) : base_(base) {}
  uint32_t word(size_t offset) const;
  Result lookupOnce(const String16& name, ObjectAddress* out) const;

  // shared_registry::kRegionBytes of them.
  const uint8_t* base_;
};

}  // namespace varnel
