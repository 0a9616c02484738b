// Lookups answered from the manager's shared registry, against a live
// daemon: they see new names at once, and they never hand out a name whose
// holder or whose manager has gone.
#include <signal.h>

#include <string>
#include <thread>

#include "PlatformTestSupport.h"
#include "varnel/LocalVarnel.h"

namespace varnel::platformtest {
namespace {

class Local final : public LocalVarnel {
 public:
  Local() : LocalVarnel(String16("varnel.test.ILocal")) {}
};

using SharedLookupTest = LiveTest;

// A handle maps the shared registry at its second lookup.
void mapRegistry(ServiceManager& handle) {
  ASSERT_NE(handle.lookupService(String16("echo")), nullptr);
  ASSERT_NE(handle.lookupService(String16("calculator")), nullptr);
}

TEST_F(SharedLookupTest, AnswersMatchTheManagersForEveryName) {
  startPlatform({.count = 300});
  sp<ServiceManager> viaRegistry = manager();
  mapRegistry(*viaRegistry);
  const Vector<String16> names = viaRegistry->enumerateServices();
  ASSERT_EQ(names.size(), 305u);
  for (const String16& name : names) {
    // A fresh handle's first lookup is always a transaction.
    uint32_t expected = 0;
    uint32_t actual = 0;
    const std::string expectedEndpoint = endpointOf(manager()->lookupService(name), &expected);
    const std::string actualEndpoint = endpointOf(viaRegistry->lookupService(name), &actual);
    EXPECT_EQ(actualEndpoint, expectedEndpoint);
    EXPECT_EQ(actual, expected);
  }
  EXPECT_EQ(viaRegistry->lookupService(String16("echo.300")), nullptr);
  const std::u16string longName(200, u'x');
  EXPECT_EQ(viaRegistry->lookupService(String16(longName)), nullptr);
}

TEST_F(SharedLookupTest, ANameIsSeenAsSoonAsItIsPublished) {
  startPlatform();
  sp<ServiceManager> handle = manager();
  mapRegistry(*handle);
  EXPECT_EQ(handle->lookupService(String16("late")), nullptr);
  sp<IVarnel> local(new Local());
  ASSERT_EQ(handle->publishService(String16("late"), local), OK);
  EXPECT_EQ(handle->lookupService(String16("late")), local);
}

TEST_F(SharedLookupTest, NothingIsFoundOnceTheManagerIsGone) {
  startPlatform();
  sp<ServiceManager> handle = manager();
  mapRegistry(*handle);
  const test::ProcessResult stopped = platform_.daemon().stop();
  ASSERT_TRUE(stopped.exited()) << stopped.describe();
  // The region still says "echo", but its writer is gone.
  EXPECT_EQ(handle->lookupService(String16("echo")), nullptr);
  EXPECT_EQ(handle->lookupService(String16("calculator")), nullptr);
}

// The manager is stopped, so it cannot read the holder's hang-up and the
// region still holds the names: the lookup must notice the holder's death
// itself and wait for the manager's word.
TEST_F(SharedLookupTest, NothingIsFoundOnceItsHolderIsKilled) {
  startPlatform();
  sp<ServiceManager> handle = manager();
  mapRegistry(*handle);
  const pid_t daemon = platform_.daemon().pid();
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  ASSERT_EQ(::kill(platform_.services().pid(), SIGKILL), 0);
  const test::ProcessResult ended = platform_.services().wait(10s);
  ASSERT_FALSE(ended.timedOut) << ended.describe();
  std::thread resume([daemon] {
    std::this_thread::sleep_for(300ms);
    ::kill(daemon, SIGCONT);
  });
  const sp<IVarnel> echo = handle->lookupService(String16("echo"));
  resume.join();
  EXPECT_EQ(echo, nullptr);
  for (const std::string& name : fixtureNames()) {
    EXPECT_EQ(handle->lookupService(String16(name.c_str())), nullptr) << name;
  }
}

}  // namespace
}  // namespace varnel::platformtest
