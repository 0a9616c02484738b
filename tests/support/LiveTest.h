// LiveTest: the fixture of a test with one live platform (the daemon and
// the demo services, with their fixtures unless told otherwise, on an
// address of its own, under a watchdog), and Unserved, an object such a
// test may publish.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LivePlatform.h"
#include "ObjectFacts.h"
#include "Watchdog.h"
#include "varnel/IVarnel.h"
#include "varnel/LocalVarnel.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"
#include "varnel/String16.h"

namespace varnel::test {

class LiveTest : public ::testing::Test {
 protected:
  // Starts the platform; a fatal failure when it does not come up.
  void startPlatform(const LivePlatform::Options& options = {}) {
    ASSERT_TRUE(platform_.start(options)) << platform_.error();
  }
  // Starts the platform and opens handle_ on its manager; a fatal failure
  // when either fails.
  void openManager(const LivePlatform::Options& options = {}) {
    ASSERT_NO_FATAL_FAILURE(startPlatform(options));
    ASSERT_NE(handle_ = manager(), nullptr);
  }
  // A fresh handle on this platform's manager, whose runtime listens (so
  // that it may publish objects of this process) until the test ends.
  sp<ServiceManager> manager() const;
  // The service `name`, which must exist.
  sp<IVarnel> service(const char* name) const;

  Watchdog watchdog_{std::chrono::seconds(60)};
  LivePlatform platform_{&watchdog_};
  mutable std::vector<std::unique_ptr<ServingLoop>> loops_;
  sp<ServiceManager> handle_;
};

// Expects `echo` (echo, or a service that answers like it) to answer a
// request of `text` alone, with `code`, by `code` and the whole text.
void expectEchoed(const sp<IVarnel>& echo, uint32_t code, const std::u16string& text);

// A local object for a test process to publish. The process's serving loop
// listens but is never run, so nobody calls it. (A target that makes one is
// built without run-time type information, as the platform library is.)
class Unserved final : public LocalVarnel {
 public:
  Unserved() : LocalVarnel(String16("varnel.test.IUnserved")) {}
};

}  // namespace varnel::test
