// Filling in a Failure.
#include "varnel/Failure.h"

#include <cstring>

namespace varnel {

status_t fail(Failure* out, status_t status, int systemError, const char* doing,
              const char* reason) {
  // A null `out` only passes the status back, so a caller can always write `return fail(...)`.
  if (out == nullptr) return status;
  out->status = status;
  out->systemError = systemError;
  out->doing = doing != nullptr ? doing : "";
  // An explicit reason wins, then strerror of a nonzero systemError, else an empty reason.
  out->reason = reason != nullptr ? reason : systemError != 0 ? std::strerror(systemError) : "";
  return status;
}

}  // namespace varnel
