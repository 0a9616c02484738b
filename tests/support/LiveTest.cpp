// The fixture of tests with a live platform.
#include "LiveTest.h"

namespace varnel::test {

sp<ServiceManager> LiveTest::manager() const {
  sp<ServiceManager> handle = connectServiceManager(platform_.address().c_str());
  if (handle == nullptr) return handle;
  // Objects of this process are reached at the endpoint that a serving loop
  // opens; the manager's ownership probe needs only its listener, so the
  // loop is never run.
  auto loop = std::make_unique<ServingLoop>(handle->runtime());
  EXPECT_EQ(loop->listen({.stopOnSignals = false}), OK);
  loops_.push_back(std::move(loop));
  return handle;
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

}  // namespace varnel::test
