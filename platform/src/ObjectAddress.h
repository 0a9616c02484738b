// ObjectAddress: where an object can be reached from any process, namely
// the socket address of the process that holds it and the object's number
// within that process.
#pragma once

#include <cstdint>
#include <string>

#include "varnel/IVarnel.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

struct ObjectAddress {
  std::string address;
  uint32_t objectNumber = 0;
};

// The object at `where`: this process's own object when the address is this
// process's endpoint (NAME_NOT_FOUND if it holds no such object), else a proxy
// that reaches the other process through the connection pool.
status_t resolveObjectAddress(const ObjectAddress& where, sp<IVarnel>* out);

}  // namespace varnel
