// Facts of platform objects for tests.
#include "ObjectFacts.h"

#include "ObjectAddress.h"
#include "varnel/String8.h"

namespace varnel::test {

// The number is written only when the address is found, so on an empty result the caller's value
// stays as it was.
std::string endpointOf(const sp<IVarnel>& object, uint32_t* number) {
  ObjectAddress where;
  if (!addressOfRemote(object, &where)) return "";
  if (number != nullptr) *number = where.objectNumber;
  return where.address;
}

std::vector<std::string> namesOf(const Vector<String16>& names) {
  std::vector<std::string> result;
  // Order and duplicates are kept, one entry for each name.
  for (const String16& name : names) result.emplace_back(String8(name).c_str());
  return result;
}

}  // namespace varnel::test
