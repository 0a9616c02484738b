// Status values: how every operation of the platform library reports its
// outcome. The library never throws; a function that can fail returns a
// status_t, and OK (zero) is the only success.
#pragma once

#include <cstdint>

namespace varnel {

using status_t = int32_t;

enum : status_t {
  OK = 0,
  // Values mirror the negated errno they resemble where one exists, so that a
  // status printed as a number still hints at its meaning.
  PERMISSION_DENIED = -1,   // the caller may not do this (another user's name)
  NAME_NOT_FOUND = -2,      // no such name or object
  NO_MEMORY = -12,          // an allocation or a platform resource ran out
  ALREADY_EXISTS = -17,     // a live registration already holds the name
  BAD_VALUE = -22,          // malformed input: bad argument or bad parcel data
  LIMIT_EXCEEDED = -28,     // a documented cap (names per connection...) is reached
  DEAD_OBJECT = -32,        // the peer is gone or the connection broke
  UNKNOWN_CODE = -38,       // the object does not implement this transaction code
  NOT_ENOUGH_DATA = -61,    // a read went past the last item
  BAD_TYPE = -71,           // the next item is not of the requested type
  TOO_MANY_CONNECTIONS = -24, // the serving process takes no more connections
  FRAME_TOO_LARGE = -90,    // a message exceeds the frame size cap
  NOT_SERVING = -107,       // this process serves nothing yet: no serving loop listens
  TIMED_OUT = -110,         // the peer did not answer within the call deadline
  USER_CONNECTION_LIMIT = -122, // the caller's user holds as many connections as allowed
  FAILED_TRANSACTION = -129 // the service answered, but the call did not succeed
};

// A short constant description of `status`, such as "dead object"; never null.
const char* statusToString(status_t status);

}  // namespace varnel
