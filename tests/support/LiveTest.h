// A test fixture with a live platform (the daemon, and the demo services
// with their fixtures unless told otherwise) on an address of its own and a
// watchdog over its processes, with what such tests compare against.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "LivePlatform.h"
#include "Watchdog.h"
#include "varnel/IVarnel.h"
#include "varnel/ServiceManager.h"
#include "varnel/String16.h"
#include "varnel/Vector.h"

namespace varnel::test {

class LiveTest : public ::testing::Test {
 protected:
  // Starts the platform; a fatal failure when it does not come up.
  void startPlatform(const LivePlatform::Options& options);
  void startPlatform() { startPlatform(LivePlatform::Options()); }
  // Starts demo-services again, as `options` say or as before
  // (LivePlatform::startServices); a fatal failure when it does not come up.
  void startServices(const LivePlatform::Options& options);
  void startServices();
  // A fresh handle on this platform's manager.
  sp<ServiceManager> manager() const;
  // The service `name`, which must exist.
  sp<IVarnel> service(const char* name) const;

  LivePlatform platform_;
  Watchdog watchdog_{std::chrono::seconds(60)};
};

// The fixtures' names and the demo services' names, in byte order.
const std::vector<std::string>& fixtureNames();
// The names, as UTF-8, for comparing lists.
std::vector<std::string> namesOf(const Vector<String16>& names);
// The address of the serving process behind the proxy `object`, and the
// object's number there.
std::string endpointOf(const sp<IVarnel>& object, uint32_t* number = nullptr);

}  // namespace varnel::test
