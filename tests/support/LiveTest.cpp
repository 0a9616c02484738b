// The live-platform fixture and its comparisons.
#include "LiveTest.h"

#include <cstring>

#include "LocalEndpoint.h"
#include "varnel/Parcel.h"
#include "varnel/String8.h"

namespace varnel::test {

void LiveTest::startPlatform(const LivePlatform::Options& options) {
  ASSERT_TRUE(platform_.start(options)) << platform_.error();
  watchdog_.guard(platform_.daemon().pid());
  watchdog_.guard(platform_.services().pid());
}

void LiveTest::startServices(const LivePlatform::Options& options) {
  ASSERT_TRUE(platform_.startServices(options)) << platform_.error();
  watchdog_.guard(platform_.services().pid());
}

void LiveTest::startServices() {
  ASSERT_TRUE(platform_.startServices()) << platform_.error();
  watchdog_.guard(platform_.services().pid());
}

sp<ServiceManager> LiveTest::manager() const {
  return connectServiceManager(platform_.address().c_str());
}

sp<IVarnel> LiveTest::service(const char* name) const {
  sp<ServiceManager> handle = manager();
  if (handle == nullptr) {
    ADD_FAILURE() << "no service manager at " << platform_.address();
    return nullptr;
  }
  sp<IVarnel> found = handle->lookupService(String16(name));
  if (found == nullptr) ADD_FAILURE() << "no service " << name;
  return found;
}

const std::vector<std::string>& fixtureNames() {
  static const std::vector<std::string> names = {"anonymous", "calculator", "echo", "failing",
                                                 "mute"};
  return names;
}

std::vector<std::string> namesOf(const Vector<String16>& names) {
  std::vector<std::string> result;
  for (const String16& name : names) result.emplace_back(String8(name).c_str());
  return result;
}

std::string endpointOf(const sp<IVarnel>& object, uint32_t* number) {
  // An object reference is: type, object number, address length, address.
  Parcel written;
  Parcel parcel;
  if (written.writeStrongVarnel(object) != OK ||
      written.flattenObjects(LocalEndpoint::instance(), &parcel) != OK || parcel.dataSize() < 12) {
    return "";
  }
  uint32_t length = 0;
  std::memcpy(&length, parcel.data() + 8, 4);
  if (12 + size_t{length} > parcel.dataSize()) return "";
  if (number != nullptr) std::memcpy(number, parcel.data() + 4, 4);
  return std::string(reinterpret_cast<const char*>(parcel.data() + 12), length);
}

}  // namespace varnel::test
