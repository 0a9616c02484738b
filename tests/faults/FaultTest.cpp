// Faults with real processes: a service that dies in the middle of a call or
// answers with a broken reply, and a service manager that is killed while
// services are published and then started again. Each case asserts the exact
// outcome, through the library and through the quarn program; every process
// runs under a deadline, so a hang fails the test instead of stalling it.
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "ExpectExit.h"
#include "LiveTest.h"
#include "QuarnCases.h"
#include "RawParcel.h"
#include "StringOutput.h"

namespace varnel::faulttest {
namespace {

using namespace test;
using namespace std::chrono_literals;

// How the faulty service's process ends after its spoiled call.
enum class Afterwards {
  Serves,    // it answers the next call in full
  Refuses,   // it lives on but closes every connection
  Exits,     // it exits with status 3
  IsKilled,  // SIGKILL ends it
};

struct ServiceFault {
  const char* name;
  const char* mode;   // varnel-faulty-service's mode
  status_t status;    // what invoke gives for the spoiled call
  Afterwards afterwards;
  // The spoiled call's reply when it is not empty, and how long a late frame
  // may take to arrive after it.
  const char* reply = nullptr;
  std::chrono::milliseconds settle{0};
};

using test::PrintTo;

const ServiceFault kFaults[] = {
    {"ExitsInCall", "exit-in-call", DEAD_OBJECT, Afterwards::Exits},
    {"KillsItselfInCall", "kill-in-call", DEAD_OBJECT, Afterwards::IsKilled},
    {"ClosesAtOnce", "close-at-once", DEAD_OBJECT, Afterwards::Refuses},
    {"ClosesInCall", "close-in-call", DEAD_OBJECT, Afterwards::Serves},
    {"TruncatedHeader", "truncated-header", DEAD_OBJECT, Afterwards::Serves},
    {"TruncatedReply", "truncated-reply", DEAD_OBJECT, Afterwards::Serves},
    {"MalformedReply", "malformed-reply", BAD_VALUE, Afterwards::Serves},
    {"OversizedReply", "oversized-reply", FRAME_TOO_LARGE, Afterwards::Serves},
    {"BadMagicReply", "bad-magic-reply", BAD_VALUE, Afterwards::Serves},
    {"RequestInsteadOfReply", "request-reply", BAD_VALUE, Afterwards::Serves},
    {"TwoReplies", "two-replies", BAD_VALUE, Afterwards::Serves},
    // The first reply answers; the second, written apart, answers nothing.
    {"LateSecondReply", "late-reply", OK, Afterwards::Serves, "Parcel(int32 1)", 300ms},
    // The same, with the next request out before the second copy arrives:
    // only its number tells that copy from the next call's answer.
    {"LateSecondReplyAfterTheNextRequest", "late-reply", OK, Afterwards::Serves,
     "Parcel(int32 1)", 0ms},
};

class FaultyService : public LiveTest,
                      public ::testing::WithParamInterface<ServiceFault> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(openManager({.services = false}));
    ASSERT_TRUE(platform_.startProgram(service_, "varnel-faulty-service",
                                       {.args = {GetParam().mode}, .mergeOutput = true}))
        << service_.error();
  }

  // The request of every call here: the token and int32 7.
  static Parcel request() { return RawParcel().token(u"varnel.test.IFaulty").int32(7).parcel(); }

  // Checks how the service process ended, once it should have.
  void expectEnded() {
    const test::ProcessResult ended = service_.wait(5s);
    EXPECT_FALSE(ended.timedOut);
    if (GetParam().afterwards == Afterwards::Exits) {
      EXPECT_EQ(ended.exitStatus, 3) << ended.describe();
    } else {
      EXPECT_EQ(ended.termSignal, SIGKILL) << ended.describe();
    }
    EXPECT_EQ(ended.out, "");
  }

  bool dies() const {
    return GetParam().afterwards == Afterwards::Exits ||
           GetParam().afterwards == Afterwards::IsKilled;
  }

  test::BackgroundProcess service_;
};

TEST_P(FaultyService, InvokeGivesAStatusAndAnEmptyReply) {
  const ServiceFault& fault = GetParam();
  sp<IVarnel> service = handle_->lookupService(String16("faulty"));
  ASSERT_NE(service, nullptr);

  Parcel reply;
  reply.writeInt32(99);  // must be gone afterwards
  EXPECT_EQ(service->invoke(1, request(), &reply), fault.status);
  EXPECT_EQ(rendering(reply), fault.reply != nullptr ? fault.reply : "Parcel()");
  std::this_thread::sleep_for(fault.settle);

  // The next call on the same proxy connects afresh and is in step again.
  const status_t next = service->invoke(2, request(), &reply);
  if (fault.afterwards == Afterwards::Serves) {
    EXPECT_EQ(next, OK);
    EXPECT_EQ(rendering(reply), "Parcel(int32 2, token \"varnel.test.IFaulty\", int32 7)");
  } else {
    EXPECT_EQ(next, DEAD_OBJECT);
    EXPECT_TRUE(reply.empty()) << rendering(reply);
  }
  if (dies()) {
    expectEnded();
    EXPECT_EQ(handle_->lookupService(String16("faulty")), nullptr);
    EXPECT_TRUE(handle_->enumerateServices().isEmpty());
  }
}

// quarn does not examine a call's status: a failed call prints the empty
// reply it left, with status 0. A service whose interface-name query fails
// does not exist for quarn.
TEST_P(FaultyService, QuarnCallPrintsTheEmptyResult) {
  const ServiceFault& fault = GetParam();
  const bool reachable = fault.afterwards != Afterwards::Refuses;
  const std::string spoiled = fault.reply != nullptr ? fault.reply : "Parcel()";
  expectCase({"SpoiledCall",
              {"call", "faulty", "1", "i32", "7"},
              reachable ? "Result: " + spoiled + "\n" : "",
              reachable ? "" : "quarn: Service faulty does not exist\n",
              reachable ? 0 : 10},
             platform_);
  if (dies()) expectEnded();

  // The next quarn finds the service answering, or gone.
  if (fault.afterwards == Afterwards::Serves) {
    expectCase({"NextCall", {"call", "faulty", "2", "i32", "7"}, faultyResult("2", "int32 7")},
               platform_);
  } else {
    expectCase(
        {"NextCall", {"call", "faulty", "2"}, "", "quarn: Service faulty does not exist\n", 10},
        platform_);
    expectCase(
        {"List", {"list"}, dies() ? "Found 0 services:\n" : "Found 1 services:\n0\tfaulty: []\n"},
        platform_);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultyService, ::testing::ValuesIn(kFaults),
                         caseName);

// A request of several MiB to a service that reads it slowly goes out in
// many partial writes, and its echo comes back whole, twice on one
// connection.
using SlowReader = LiveTest;

TEST_F(SlowReader, ALargeRequestGoesOutInPartsAndItsEchoComesBackWhole) {
  ASSERT_NO_FATAL_FAILURE(startPlatform({.services = false}));
  test::BackgroundProcess service;
  ASSERT_TRUE(platform_.startProgram(service, "varnel-faulty-service",
                                     {.args = {"slow-reader"}, .mergeOutput = true}))
      << service.error();
  sp<IVarnel> slow = manager()->lookupService(String16("faulty"));
  ASSERT_NE(slow, nullptr);

  std::u16string text(3u * 1024 * 1024, u'a');
  for (size_t i = 0; i < text.size(); i += 4099) text[i] = static_cast<char16_t>(u'b' + i % 20);
  for (const uint32_t round : {1u, 2u}) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(expectEchoed(slow, round, text));
  }
}

// The manager killed under published services: they learn of it and stop
// (their names died with the manager), quarn gets status 20 while it is
// down, and a manager started afresh with fresh services serves as before.
using ManagerRestart = LiveTest;

TEST_F(ManagerRestart, ServicesStopQuarnGetsStatus20AndAFreshStartServes) {
  LivePlatform::Options options{.mergeServiceOutput = true};
  ASSERT_NO_FATAL_FAILURE(startPlatform(options));
  expectCase({"Before", {"list"}, kFixtureListing}, platform_);

  ASSERT_EQ(::kill(platform_.daemon().pid(), SIGKILL), 0);
  EXPECT_EQ(platform_.daemon().wait(5s).termSignal, SIGKILL);
  expectExit(platform_.services().wait(5s),
             "demo-services: lost the service manager; its names are gone, so stopping\n", "", 1);

  for (const QuarnCase& down : {QuarnCase{"List", {"list"}, "", kNoManager, 20},
                                QuarnCase{"Check", {"check", "echo"}, "", kNoManager, 20},
                                QuarnCase{"Call", {"call", "echo", "1", "i32", "5"}, "", kNoManager, 20}}) {
    SCOPED_TRACE(down.name);
    expectCase(down, platform_);
  }

  options.services = false;
  ASSERT_NO_FATAL_FAILURE(startPlatform(options));
  expectCase({"Empty", {"list"}, "Found 0 services:\n"}, platform_);
  ASSERT_TRUE(platform_.startServices()) << platform_.error();
  expectCase({"After", {"list"}, kFixtureListing}, platform_);
  expectCase({"Call", {"call", "echo", "1", "i32", "5"}, echoResult("1", "int32 5")}, platform_);
}

}  // namespace
}  // namespace varnel::faulttest
