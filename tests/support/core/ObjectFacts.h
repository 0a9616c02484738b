// What a test reads off the platform's objects and lists: the endpoint
// behind a proxy, and names as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "varnel/IVarnel.h"
#include "varnel/String16.h"
#include "varnel/Vector.h"

namespace varnel::test {

// The address of the serving process behind the proxy `object`, and the
// object's number there; empty for anything but a proxy.
std::string endpointOf(const sp<IVarnel>& object, uint32_t* number = nullptr);
// The names, as UTF-8, for comparing lists.
std::vector<std::string> namesOf(const Vector<String16>& names);

}  // namespace varnel::test
