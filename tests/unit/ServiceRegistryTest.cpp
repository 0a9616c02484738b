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

#include "FakeSystem.h"
#include "ManagerRequests.h"
#include "ProbeAllowance.h"
#include "RawParcel.h"
#include "RequestDispatch.h"
#include "RuntimeParts.h"
#include "ServiceRegistry.h"
#include "StringOutput.h"
#include "TempDir.h"
#include "varnel/Unicode.h"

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
status_t ownerOfAddress(const std::string& address, System&, EndpointOwner* owner) {
  ++gProbes;
  owner->pid = 1;
  owner->uid = 0;
  std::sscanf(address.c_str(), "@own-%d-%u", &owner->pid, &owner->uid);
  return OK;
}

// A registry with the policy `policyText` (the manager's user 1000) and
// `quotas`, answering requests as the serving loop has them answered; it
// probes with ownerOfAddress, whose count starts again at 0.
struct Registry {
  Registry(const char* policyText, NameQuotas quotas) {
    gProbes = 0;
    PublishPolicy policy(1000);
    std::string error;
    EXPECT_EQ(policy.load(directory.write("policy", policyText).c_str(), &error), OK) << error;
    object = sp<ServiceRegistry>::make(&loop, clock, std::move(policy), quotas, ownerOfAddress);
    EXPECT_EQ(loop.setRootObject(object), OK);
  }
  // Request `code` with `items` after the manager's token, from `caller`.
  status_t call(const CallerInfo& caller, uint32_t code, const RawParcel& items, Parcel* reply) {
    std::vector<uint8_t> request = managerToken().bytes();
    request.insert(request.end(), items.bytes().begin(), items.bytes().end());
    FrameHeader header;
    header.size = static_cast<uint32_t>(request.size());
    header.code = code;
    int descriptor = -1;
    return dispatch.answer(header, request.data(), caller, reply, &descriptor);
  }

  const TempDir directory;
  FakeSystem clock;
  const sp<Runtime> runtime = RuntimeAccess::make(Runtime::Options(), clock);
  ServingLoop loop{runtime};
  RequestDispatch dispatch{runtime};
  sp<ServiceRegistry> object;
};

// Users 2000 and 2001 may publish; each may hold 2 names, both together 3.
// Root and the manager's user (1000) are bound by neither, nor by the
// allowance. Each step publishes `times` and is answered `status` each time.
TEST(ServiceRegistry, NameQuotasAndRefusedProbesPerUser) {
  Registry registry("allow user 2000 *\nallow user 2001 *\n", NameQuotas{2, 3});
  const CallerInfo a{1, 2000, 11, 0}, a2{2, 2000, 12, 0}, b{3, 2001, 13, 0}, root{4, 0, 14, 0},
      self{5, 1000, 15, 0};
  const struct {
    const CallerInfo& caller;
    const char* name;  // null: the caller's connection closes
    bool own;          // at the caller's own address, else at root's
    int times;
    status_t status;
    int probes;        // in all, after the step
    int waitMs = 0;    // before the step
  } steps[] = {
      {a, "a1", true, 1, OK, 1},         {a, "a2", true, 1, OK, 1},
      {a, "a3", true, 1, LIMIT_EXCEEDED, 1},   {a2, "a3", true, 1, LIMIT_EXCEEDED, 1},
      {b, "b1", true, 1, OK, 2},         {b, "b2", true, 1, LIMIT_EXCEEDED, 2},
      {root, "r1", true, 1, OK, 3},      {self, "m1", true, 1, OK, 4},
      {b, "b2", false, 1, LIMIT_EXCEEDED, 4},  {a, nullptr, true, 0, OK, 4},
      {b, "b2", false, 8, PERMISSION_DENIED, 12}, {b, "b2", false, 1, LIMIT_EXCEEDED, 12},
      {b, "b2", false, 1, LIMIT_EXCEEDED, 12, 249}, {b, "b2", false, 1, PERMISSION_DENIED, 13, 1},
      {b, "b2", false, 1, LIMIT_EXCEEDED, 13}, {b, "b2", true, 1, OK, 13},
      {root, "r2", false, 12, PERMISSION_DENIED, 25},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name == nullptr ? "close" : step.name);
    if (step.name == nullptr) registry.object->connectionClosed(step.caller.connectionId);
    registry.clock.advance(std::chrono::milliseconds(step.waitMs));
    const std::string own = "@own-" + std::to_string(step.caller.pid) + "-" +
                            std::to_string(step.caller.uid);
    for (int i = 0; i < step.times; ++i) {
      Parcel reply;
      const RawParcel items = RawParcel().string16(
          String16(step.name).view()).object(1, step.own ? own : "@theirs");
      ASSERT_EQ(registry.call(step.caller, manager::PUBLISH, items, &reply), step.status);
    }
    EXPECT_EQ(gProbes, step.probes);
  }
  Parcel reply;
  ASSERT_EQ(registry.call(b, manager::LOOKUP, RawParcel().string16(u"b1"), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(object \"@own-13-2001\" 1, int32 13, int32 2001)");
  ASSERT_EQ(registry.call(b, manager::LOOKUP, RawParcel().string16(u"a1"), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(null)");
}

// One connection may publish kMaxNamesPerConnection names (root's, so no
// quota applies); the next is refused with LIMIT_EXCEEDED and the names stay,
// until the connection closes and takes them all with it.
TEST(ServiceRegistry, OneConnectionCannotPublishPastItsCap) {
  static_assert(manager::kMaxNamesPerConnection == 262144);
  Registry registry("", NameQuotas());
  const CallerInfo root{7, 0, 70, 0};
  for (size_t i = 0; i <= manager::kMaxNamesPerConnection; ++i) {
    const std::string name = "echo." + std::to_string(i);
    const RawParcel items =
        RawParcel().string16(String16(name.c_str()).view()).object(1, "@own-70-0");
    Parcel reply;
    const status_t expected = i < manager::kMaxNamesPerConnection ? OK : LIMIT_EXCEEDED;
    ASSERT_EQ(registry.call(root, manager::PUBLISH, items, &reply), expected) << name;
  }
  EXPECT_EQ(registry.object->size(), manager::kMaxNamesPerConnection);
  registry.object->connectionClosed(root.connectionId);
  EXPECT_EQ(registry.object->size(), 0u);
}

// A publish from `caller` of `name` (UTF-8) at `address` (null: the caller's
// own), with what is expected of it: the status, the reason given (a part of
// it will do, the rest is elided as "...") and the probes made in all.
struct PublishStep {
  const CallerInfo& caller;
  const char* name;
  const char* address;
  status_t status;
  const char* why;
  int probes;
};

// A registry with `policy` and `quotas`, taking `steps` in order; a step
// with a null name closes the caller's connection instead.
void expectPublishes(const char* policyText, NameQuotas quotas,
                     std::initializer_list<PublishStep> steps) {
  Registry registry(policyText, quotas);
  for (const PublishStep& step : steps) {
    SCOPED_TRACE(step.name == nullptr ? "close" : step.name);
    if (step.name == nullptr) {
      registry.object->connectionClosed(step.caller.connectionId);
      continue;
    }
    const std::string own =
        "@own-" + std::to_string(step.caller.pid) + "-" + std::to_string(step.caller.uid);
    Parcel reply;
    EXPECT_EQ(registry.call(step.caller, manager::PUBLISH,
                   RawParcel().string16(String16(step.name).view())
                       .object(1, step.address == nullptr ? own : step.address),
                   &reply),
              step.status);
    String16 told;
    std::string why;
    if (reply.readString16(&told) == OK) appendUtf16AsUtf8(told.view(), &why);
    EXPECT_NE(why.find(step.why), std::string::npos) << why;
    EXPECT_EQ(why.empty(), step.status == OK) << why;
    EXPECT_EQ(gProbes, step.probes);
  }
}

// User 2001 holds names; user 2000 tries names that look like them, each
// refused with its reason while they are held and taken once they are not.
// Some look-alikes need no holder: a name not in NFC, a label of two
// scripts, a tower of marks, a relative address.
TEST(ServiceRegistry, NamesThatLookAlikeAreRefusedWithTheirReason) {
  const CallerInfo a{1, 2000, 11, 0}, b{2, 2001, 12, 0}, b2{3, 2001, 13, 0}, root{4, 0, 14, 0};
  constexpr const char* kHeld = ", which another user holds";
  expectPublishes(
      "allow user 2000 *\nallow user 2001 *\n", NameQuotas{16, 100},
      {{b, "pay", nullptr, OK, "", 1}, {b, "org.example.pal", nullptr, OK, "", 1},
       {b, "my service", nullptr, OK, "", 1}, {b, "org.example.un", nullptr, OK, "", 1},
       {b, "caf\u00e9", nullptr, OK, "", 1},
       {a, "\u0440\u0430\u0443", nullptr, BAD_VALUE, "looks like \"pay\", which another user holds", 1},
       {a, "org.example.pa\u217c", nullptr, BAD_VALUE, "looks like \"org.example.pal\"", 1},
       {a, "\U0001d5c9ay", nullptr, BAD_VALUE, kHeld, 1},
       {a, "my\u00a0service", nullptr, BAD_VALUE, "looks like \"my service\"", 1},
       {a, "org.example.\u057d\u0578", nullptr, BAD_VALUE, "looks like \"org.example.un\"", 1},
       {a, "cafe\u0301", nullptr, BAD_VALUE, "the name is not in Unicode Normalization Form C", 1},
       {a, "x\u0301\u0301\u0301\u0301\u0301", nullptr, BAD_VALUE,
        "the name stacks more than 4 combining marks on one character", 1},
       {a, "x\u0301\u0300\u0302\u0303", nullptr, OK, "", 2},
       {a, "p\u0430y", nullptr, BAD_VALUE,
        "the label \"p\u0430y\" mixes the Latin and Cyrillic scripts", 2},
       {a, "\u0440\u0430\u0443\u0584", nullptr, BAD_VALUE, "mixes the Cyrillic and Armenian", 2},
       {a, "org.\u0440\u0430\u0443", nullptr, OK, "", 2},
       {a, "\u304b\u306a\u6f22abc", nullptr, OK, "", 2},
       {a, "\u304b\u306a\u6f22abc\u0430", nullptr, BAD_VALUE, "the Hiragana and Cyrillic", 2},
       {a, "rel", "sock/rel", BAD_VALUE, "the address is a relative path", 2},
       {a, "abs", "/run/abs", PERMISSION_DENIED, "another process serves the address", 3},
       {b, nullptr, nullptr, OK, "", 3},
       {a, "\u0440\u0430\u0443", nullptr, OK, "", 3}, {a, "\U0001d5c9ay", nullptr, OK, "", 3},
       {b2, "pay", nullptr, BAD_VALUE, "looks like \"\U0001d5c9ay\"", 3},
       {root, "pay", nullptr, OK, "", 4}, {b2, "pay.x", nullptr, OK, "", 5}});
}

// Users 2000 and 2005 (group 77) share a pool of 3 names and 1572 bytes,
// each name charged 512 bytes and 2 a code unit; user 2002 is granted "cash"
// by name, which no one else may take or mimic, and which it gets whatever
// the pool holds. User 2003, in no granted group, is refused unprobed. A
// name taken over from a gone holder leaves its quota whole.
TEST(ServiceRegistry, ThePoolIsBoundedInBytesButNotForNamesGrantedByName) {
  static_assert(pooledNameCost(4) == 520);
  const CallerInfo a{1, 2000, 11, 0}, a2{2, 2000, 12, 0}, g{3, 2002, 13, 0}, n{4, 2003, 14, 78},
      n2{5, 2005, 15, 77}, root{6, 0, 16, 0};
  constexpr const char* kPool = "the names of users other than root and the manager's own fill";
  expectPublishes(
      "allow user 2000 *\nallow user 2002 cash\nallow group 77 grp.*\n",
      NameQuotas{2, 3, 2 * pooledNameCost(4) + pooledNameCost(10)},
      {{a, "aaaa", nullptr, OK, "", 1}, {a, "bbbb", nullptr, OK, "", 1},
       {a, "cccc", nullptr, LIMIT_EXCEEDED, "the user's quota of names is full (2)", 1},
       {n2, "grp.aaaaaaa", nullptr, LIMIT_EXCEEDED, kPool, 1},
       {n2, "grp.aaaaaa", nullptr, OK, "", 2},
       {n, "grp.x", nullptr, PERMISSION_DENIED,
        "no rule of the manager's policy grants \"grp.x\" to the user or its groups", 2},
       {a, "\u0441\u0430\u0455\u04bb", nullptr, BAD_VALUE,
        "looks like \"cash\", which the policy grants to another user", 2},
       {a, "cash", nullptr, PERMISSION_DENIED, "the policy grants \"cash\" to another user", 2},
       {g, "cash", nullptr, OK, "", 3}, {root, "aaaa", nullptr, OK, "", 4},
       {a2, "dddd", nullptr, OK, "", 5}, {a2, "eeee", nullptr, LIMIT_EXCEEDED, "quota", 5}});
}

}  // namespace
}  // namespace varnel
