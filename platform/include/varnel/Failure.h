// Failure: why something the platform was asked to do could not be done,
// in a form a program can test and a person can read: the status, the
// system's error behind it, and what was being done when it happened.
#pragma once

#include <string>

#include "varnel/Status.h"

namespace varnel {

struct Failure {
  // The outcome as a status: for instance ALREADY_EXISTS when another
  // process answers at an address, PERMISSION_DENIED, NO_MEMORY when
  // descriptors or memory ran out, DEAD_OBJECT when nothing answers,
  // BAD_VALUE for an address that cannot be used. OK when nothing failed.
  status_t status = OK;
  // The system's error number behind it (ENOENT, EACCES...), or 0 when the
  // failure is not a system error.
  int systemError = 0;
  // What was being done, for a person ("connecting to @name", "adding a
  // connection to the event loop"); may be empty when the caller's own
  // message says it.
  std::string doing;
  // What went wrong, for a person: the system's text for `systemError`
  // ("No such file or directory") or a plain sentence ("a file that is not a
  // socket is in the way"). Empty on success.
  std::string reason;

  // "doing: reason", or the reason alone when nothing says what was done.
  std::string message() const { return doing.empty() ? reason : doing + ": " + reason; }
};

// Fills `*out` (when not null) with a failure of `status` while `doing`,
// caused by the system error `systemError` (0: none); its reason is
// `reason` when given, else the system's text for `systemError`. Gives
// `status`.
status_t fail(Failure* out, status_t status, int systemError, const char* doing,
              const char* reason = nullptr);

}  // namespace varnel
