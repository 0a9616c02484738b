// The transactions that the service manager object answers. The manager is an
// ordinary object (object number 0 at the manager's address), so these travel
// in the same frames as every other call. Each request begins with the token
// kManagerInterface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnel/String16.h"

namespace varnel::manager {

inline constexpr const char* kManagerInterface = "varnel.IServiceManager";

// kManagerInterface as the token that a request writes and the manager checks.
inline String16 managerInterfaceToken() { return String16(kManagerInterface); }

enum Code : uint32_t {
  // Request: string16 NAME. Reply: a null reference alone when no live name
  // NAME is held; otherwise the object, then int32 PID and int32 UID (the
  // bits of the uid): the publisher, whose listening socket the manager
  // verified to have exactly these ids. A client writes to the object's
  // address only when the listener there still has them.
  LOOKUP = 1,
  // Request: int32 HAS_AFTER, then string16 AFTER when HAS_AFTER is 1.
  // Reply: int32 COUNT, COUNT names as string16 (the names after AFTER in
  // order), then int32 MORE (1 when further names follow).
  ENUMERATE = 2,
  // Request: string16 NAME, then the object. Reply: empty on success; a
  // refusal carries a string16 saying why, for people (the status is what
  // a program decides by).
  PUBLISH = 3,
  // Request: nothing after the token. Reply: empty, with the descriptor of
  // the shared registry (a read-only view of the names) sent alongside;
  // UNKNOWN_CODE when the manager keeps none.
  SHARE_REGISTRY = 4,
};

// The longest service name, in UTF-16 code units.
inline constexpr size_t kMaxNameLength = 1024;
// How many names one connection may publish.
inline constexpr size_t kMaxNamesPerConnection = 262144;
// How many names the manager holds in all.
inline constexpr size_t kMaxNames = 1048576;
// How many of them users other than root and the manager's own may hold
// together, so that those two always find room.
inline constexpr size_t kMaxUnprivilegedNames = kMaxNames / 4 * 3;
// The largest ENUMERATE page, in encoded bytes of its names: with COUNT and
// MORE (8 bytes each) a reply parcel of at most 64 KiB, which a serving
// loop sends at once whatever its buffers hold, so a listing never waits
// for them.
inline constexpr size_t kEnumeratePageBytes = 64 * 1024 - 16;

}  // namespace varnel::manager
