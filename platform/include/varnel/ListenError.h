// ListenError: why a process could not start listening for connections, in
// a form a program can test and a person can read.
#pragma once

#include <string>

#include "varnel/Status.h"

namespace varnel {

struct ListenError {
  // ALREADY_EXISTS when another process answers at the address,
  // PERMISSION_DENIED, NO_MEMORY when descriptors or memory ran out,
  // BAD_VALUE for an address that cannot be used.
  status_t status = OK;
  // The system's error number behind it (ENOENT, EACCES...), or 0 when the
  // failure is not a system error.
  int systemError = 0;
  // What went wrong, for a person: the system's text for `systemError`
  // ("No such file or directory") or a plain sentence ("a file that is not a
  // socket is in the way"). Empty on success.
  std::string reason;
};

}  // namespace varnel
