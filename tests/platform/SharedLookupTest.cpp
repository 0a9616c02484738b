// Lookups answered from the manager's shared registry, against a live
// daemon: they see new names at once, also as the region grows, and
// never hand out a name whose holder or whose manager has gone.
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "LiveTest.h"
#include "ProcFiles.h"

namespace varnel::platformtest {
namespace {

using namespace test;
using namespace std::chrono_literals;

class SharedLookupTest : public LiveTest {
 protected:
  // Opens handle_, which maps the shared registry at its second lookup.
  void openMapped(const LivePlatform::Options& options = {}) {
    ASSERT_NO_FATAL_FAILURE(openManager(options));
    ASSERT_NE(handle_->lookupService(String16("echo")), nullptr);
    ASSERT_NE(handle_->lookupService(String16("calculator")), nullptr);
  }
};

TEST_F(SharedLookupTest, AnswersMatchTheManagersForEveryName) {
  ASSERT_NO_FATAL_FAILURE(openMapped({.count = 300}));
  const sp<ServiceManager>& viaRegistry = handle_;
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

// The sizes of this process's mappings of a shared registry.
std::vector<size_t> registryMappings() { return mappingSizes("memfd:varnel-registry"); }

// A client maps the one region once; when the manager grows it in place, the
// same mapping finds every new name.
TEST_F(SharedLookupTest, AClientMapsTheRegionOnceAndSeesItGrowInPlace) {
  ASSERT_NO_FATAL_FAILURE(openMapped());
  EXPECT_EQ(registryMappings(), std::vector<size_t>{151523328});
  std::vector<sp<IVarnel>> locals;
  for (int i = 0; i < 300; ++i) {
    locals.emplace_back(new Unserved());
    const String16 name(("grown." + std::to_string(i)).c_str());
    ASSERT_EQ(handle_->publishService(name, locals.back()), OK) << i;
  }
  for (size_t i = 0; i < locals.size(); ++i) {
    EXPECT_EQ(handle_->lookupService(String16(("grown." + std::to_string(i)).c_str())), locals[i])
        << i;
  }
  EXPECT_EQ(registryMappings(), std::vector<size_t>{151523328});
}

TEST_F(SharedLookupTest, ANameIsSeenAsSoonAsItIsPublished) {
  ASSERT_NO_FATAL_FAILURE(openMapped());
  EXPECT_EQ(handle_->lookupService(String16("late")), nullptr);
  sp<IVarnel> local(new Unserved());
  ASSERT_EQ(handle_->publishService(String16("late"), local), OK);
  EXPECT_EQ(handle_->lookupService(String16("late")), local);
}

TEST_F(SharedLookupTest, NothingIsFoundOnceTheManagerIsGone) {
  ASSERT_NO_FATAL_FAILURE(openMapped());
  const test::ProcessResult stopped = platform_.daemon().stop();
  ASSERT_TRUE(stopped.exited()) << stopped.describe();
  // The region still says "echo", but its writer is gone.
  EXPECT_EQ(handle_->lookupService(String16("echo")), nullptr);
  EXPECT_EQ(handle_->lookupService(String16("calculator")), nullptr);
}

// The manager is stopped, so it cannot read the holder's hang-up and the
// region still holds the names: the lookup must notice the holder's death
// itself and wait for the manager's word.
TEST_F(SharedLookupTest, NothingIsFoundOnceItsHolderIsKilled) {
  ASSERT_NO_FATAL_FAILURE(openMapped());
  const pid_t daemon = platform_.daemon().pid();
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  ASSERT_EQ(::kill(platform_.services().pid(), SIGKILL), 0);
  const test::ProcessResult ended = platform_.services().wait(10s);
  ASSERT_FALSE(ended.timedOut) << ended.describe();
  std::thread resume([daemon] {
    std::this_thread::sleep_for(300ms);
    ::kill(daemon, SIGCONT);
  });
  const sp<IVarnel> echo = handle_->lookupService(String16("echo"));
  resume.join();
  EXPECT_EQ(echo, nullptr);
  for (const std::string& name : fixtureNames()) {
    EXPECT_EQ(handle_->lookupService(String16(name.c_str())), nullptr) << name;
  }
}

}  // namespace
}  // namespace varnel::platformtest
