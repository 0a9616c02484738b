// The manager's defences per user, in-process: the refused-probe allowance
// with the time given, and the registry driven as the serving loop drives it
// (its name quotas, the probes they cause, what a lookup answers), with a
// stand-in for the connect that finds who serves an address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ProbeAllowance.h"
#include "RawParcel.h"
#include "RequestDispatch.h"
#include "ServiceRegistry.h"
#include "StringOutput.h"
#include "TempDir.h"

namespace varnel {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Each step asks `times` at `ms`, and is charged a refusal when allowed.
TEST(ProbeAllowance, ABurstOfEightThenFourASecondForEachUser) {
  ProbeAllowance allowance;
  const struct { int times, ms; uid_t uid; bool may; } steps[] = {
      {8, 0, 7, true},   {1, 0, 7, false},   {1, 0, 8, true},   {1, 249, 7, false},
      {1, 250, 7, true}, {1, 499, 7, false}, {1, 500, 7, true}, {8, 5000, 7, true},
      {1, 5000, 7, false}};
  for (const auto& step : steps) {
    const auto now = ProbeAllowance::Clock::time_point() + std::chrono::milliseconds(step.ms) + 1h;
    for (int i = 0; i < step.times; ++i) {
      ASSERT_EQ(allowance.mayProbe(step.uid, now), step.may) << step.ms << " ms, uid " << step.uid;
      if (step.may) allowance.chargeRefusal(step.uid, now);
    }
  }
}

// "@own-PID-UID" is served by that process and user, anything else by
// process 1 of root. Counts the probes.
int gProbes = 0;
status_t ownerOfAddress(const std::string& address, EndpointOwner* owner) {
  ++gProbes;
  owner->pid = 1;
  owner->uid = 0;
  std::sscanf(address.c_str(), "@own-%d-%u", &owner->pid, &owner->uid);
  return OK;
}

// Request `code` with `items` after the manager's token, from `caller`,
// answered through `dispatch`.
status_t call(RequestDispatch& dispatch, const CallerInfo& caller, uint32_t code,
              const RawParcel& items, Parcel* reply) {
  std::vector<uint8_t> request =
      RawParcel().word(1).word(22).units(u"varnel.IServiceManager").bytes();
  request.insert(request.end(), items.bytes().begin(), items.bytes().end());
  FrameHeader header;
  header.size = static_cast<uint32_t>(request.size());
  header.code = code;
  int descriptor = -1;
  return dispatch.answer(header, request.data(), caller, reply, &descriptor);
}

// Users 2000 and 2001 may publish; each may hold 2 names, both together 3.
// Root and the manager's user (1000) are bound by neither, nor by the
// allowance. Each step publishes `times` and is answered `status` each time.
TEST(ServiceRegistry, NameQuotasAndRefusedProbesPerUser) {
  gProbes = 0;
  const TempDir directory;
  const std::string path = directory.write("policy", "allow user 2000 *\nallow user 2001 *\n");
  PublishPolicy policy(1000);
  std::string error;
  ASSERT_EQ(policy.load(path.c_str(), &error), OK) << error;
  const sp<Runtime> runtime = Runtime::make(Runtime::Options());
  ServingLoop loop(runtime);
  RequestDispatch dispatch(runtime);
  sp<ServiceRegistry> registry =
      sp<ServiceRegistry>::make(&loop, std::move(policy), NameQuotas{2, 3}, ownerOfAddress);
  ASSERT_EQ(loop.setRootObject(registry), OK);
  const CallerInfo a{1, 2000, 11, 0}, a2{2, 2000, 12, 0}, b{3, 2001, 13, 0}, root{4, 0, 14, 0},
      self{5, 1000, 15, 0};
  const struct {
    const CallerInfo& caller;
    const char* name;  // null: the caller's connection closes
    bool own;          // at the caller's own address, else at root's
    int times;
    status_t status;
    int probes;        // in all, after the step
  } steps[] = {
      {a, "a1", true, 1, OK, 1},         {a, "a2", true, 1, OK, 1},
      {a, "a3", true, 1, LIMIT_EXCEEDED, 1},   {a2, "a3", true, 1, LIMIT_EXCEEDED, 1},
      {b, "b1", true, 1, OK, 2},         {b, "b2", true, 1, LIMIT_EXCEEDED, 2},
      {root, "r1", true, 1, OK, 3},      {self, "m1", true, 1, OK, 4},
      {b, "b2", false, 1, LIMIT_EXCEEDED, 4},  {a, nullptr, true, 0, OK, 4},
      {b, "b2", false, 8, PERMISSION_DENIED, 12}, {b, "b2", false, 1, LIMIT_EXCEEDED, 12},
      {b, "b2", true, 1, OK, 12},        {root, "r2", false, 12, PERMISSION_DENIED, 24},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name == nullptr ? "close" : step.name);
    if (step.name == nullptr) registry->connectionClosed(step.caller.connectionId);
    const std::string own = "@own-" + std::to_string(step.caller.pid) + "-" +
                            std::to_string(step.caller.uid);
    for (int i = 0; i < step.times; ++i) {
      Parcel reply;
      const RawParcel items = RawParcel().string16(
          String16(step.name).view()).object(1, step.own ? own : "@theirs");
      ASSERT_EQ(call(dispatch, step.caller, manager::PUBLISH, items, &reply), step.status);
    }
    EXPECT_EQ(gProbes, step.probes);
  }
  Parcel reply;
  ASSERT_EQ(call(dispatch, b, manager::LOOKUP, RawParcel().string16(u"b1"), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(object \"@own-13-2001\" 1, int32 13, int32 2001)");
  ASSERT_EQ(call(dispatch, b, manager::LOOKUP, RawParcel().string16(u"a1"), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(null)");
}

// One connection may publish kMaxNamesPerConnection names (root's, so no
// quota applies); the next is refused with LIMIT_EXCEEDED and the names stay,
// until the connection closes and takes them all with it.
TEST(ServiceRegistry, OneConnectionCannotPublishPastItsCap) {
  static_assert(manager::kMaxNamesPerConnection == 262144);
  const sp<Runtime> runtime = Runtime::make(Runtime::Options());
  ServingLoop loop(runtime);
  RequestDispatch dispatch(runtime);
  sp<ServiceRegistry> registry =
      sp<ServiceRegistry>::make(&loop, PublishPolicy(1000), NameQuotas(), ownerOfAddress);
  ASSERT_EQ(loop.setRootObject(registry), OK);
  const CallerInfo root{7, 0, 70, 0};
  for (size_t i = 0; i <= manager::kMaxNamesPerConnection; ++i) {
    const std::string name = "echo." + std::to_string(i);
    const RawParcel items =
        RawParcel().string16(String16(name.c_str()).view()).object(1, "@own-70-0");
    Parcel reply;
    const status_t expected = i < manager::kMaxNamesPerConnection ? OK : LIMIT_EXCEEDED;
    ASSERT_EQ(call(dispatch, root, manager::PUBLISH, items, &reply), expected) << name;
  }
  EXPECT_EQ(registry->size(), manager::kMaxNamesPerConnection);
  registry->connectionClosed(root.connectionId);
  EXPECT_EQ(registry->size(), 0u);
}

}  // namespace
}  // namespace varnel
