// ObjectTable: the objects of this process that other processes may reach,
// by number. An object gets its number the first time it is sent to another
// process and keeps it (the table only grows); number 0 is the root object,
// which the service-manager daemon uses for the manager itself. It knows
// nothing of sockets. One thread; no locks.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "varnel/IVarnel.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

class ObjectTable {
 public:
  // The number of `object`, given one the first time. BAD_VALUE for a null
  // or non-local object; LIMIT_EXCEEDED when the table is full.
  status_t numberOf(const sp<IVarnel>& object, uint32_t* number);
  // Makes `object` number 0. BAD_VALUE for a null or non-local object.
  status_t setRoot(const sp<IVarnel>& object);
  // The object numbered `number`, or null.
  sp<IVarnel> find(uint32_t number) const;
  // Lets go of every object: none can be reached any more.
  void clear();

 private:
  std::vector<sp<IVarnel>> objects_{sp<IVarnel>()};  // number 0: root, may be null
  std::unordered_map<const IVarnel*, uint32_t> numbers_;
};

}  // namespace varnel
