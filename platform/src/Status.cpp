// Descriptions of the status values.
#include "varnel/Status.h"

namespace varnel {

// Each listed status maps to a fixed phrase in a string literal, so the returned pointer stays
// valid for the whole run and must not be freed.
const char* statusToString(status_t status) {
  switch (status) {
    case OK: return "ok";
    case PERMISSION_DENIED: return "permission denied";
    case NAME_NOT_FOUND: return "name not found";
    case NO_MEMORY: return "out of memory or resources";
    case ALREADY_EXISTS: return "already exists";
    case BAD_VALUE: return "bad value";
    case LIMIT_EXCEEDED: return "limit exceeded";
    case DEAD_OBJECT: return "dead object";
    case UNKNOWN_CODE: return "unknown transaction code";
    case NOT_ENOUGH_DATA: return "not enough data";
    case BAD_TYPE: return "bad type";
    case FRAME_TOO_LARGE: return "frame too large";
    case FAILED_TRANSACTION: return "failed transaction";
    case TOO_MANY_CONNECTIONS: return "too many connections";
    case NOT_SERVING: return "not serving: no serving loop listens";
    case TIMED_OUT: return "timed out";
    case USER_CONNECTION_LIMIT: return "too many connections from this user";
    // Values not listed, such as codes made elsewhere, land here, so the result is never null and
    // can always be printed.
    default: return "unknown status";
  }
}

}  // namespace varnel
