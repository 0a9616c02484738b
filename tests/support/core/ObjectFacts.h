// What a test reads off the platform's objects and lists: the endpoint
// behind a proxy, and names as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ObjectAddress.h"
#include "varnel/IVarnel.h"
#include "varnel/String16.h"
#include "varnel/String8.h"
#include "varnel/Vector.h"

namespace varnel::test {

// The address of the serving process behind the proxy `object`, and the
// object's number there; empty for anything but a proxy.
inline std::string endpointOf(const sp<IVarnel>& object, uint32_t* number = nullptr) {
  ObjectAddress where;
  if (!addressOfRemote(object, &where)) return "";
  if (number != nullptr) *number = where.objectNumber;
  return where.address;
}

// The names, as UTF-8, for comparing lists.
inline std::vector<std::string> namesOf(const Vector<String16>& names) {
  std::vector<std::string> result;
  for (const String16& name : names) result.emplace_back(String8(name).c_str());
  return result;
}

}  // namespace varnel::test
