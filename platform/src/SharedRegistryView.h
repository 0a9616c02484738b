// SharedRegistryView: a client's read-only mapping of the service manager's
// shared registry (see SharedRegistryLayout.h). It answers a lookup from
// memory when it can, and says so when it cannot, in which case the caller
// asks the manager.
#pragma once

#include <memory>

#include "ObjectAddress.h"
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
  // the descriptor does not hold a region of the expected kind.
  static std::unique_ptr<SharedRegistryView> map(int fd);
  ~SharedRegistryView();
  SharedRegistryView(const SharedRegistryView&) = delete;
  SharedRegistryView& operator=(const SharedRegistryView&) = delete;

  Result lookup(const String16& name, ObjectAddress* out) const;
  // The manager has moved to a new region; this one will not change again.
  bool retired() const;

 private:
  explicit SharedRegistryView(const uint8_t* base) : base_(base) {}
  uint32_t word(size_t offset) const;
  Result lookupOnce(const String16& name, ObjectAddress* out) const;

  const uint8_t* base_;
};

}  // namespace varnel
