// The shared registry on its own: what the manager's writer puts in, a
// client's view reads back, how the region grows and shrinks in place with
// the names held, what names chosen to collide cost, that a view maps only a
// sealed region of the layout's size, and that a view over a damaged region
// answers "unknown" or a checked guess but never crashes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "RunAsUser.h"
#include "SharedRegistryLayout.h"
#include "SharedRegistryView.h"
#include "SharedRegistryWriter.h"

namespace varnel {
namespace {

using Result = SharedRegistryView::Result;
namespace layout = shared_registry;

constexpr PeerIdentity kOwner{4321, 1000};

std::unique_ptr<SharedRegistryView> viewOf(const SharedRegistryWriter& writer) {
  return SharedRegistryView::map(::dup(writer.descriptor()));
}

struct Lookup {
  Result result;
  std::string address;
  uint32_t number = 0;
  std::optional<PeerIdentity> owner;
};

Lookup lookUp(const SharedRegistryView& view, const char* name) {
  ObjectAddress where;
  const Result result = view.lookup(String16(name), &where);
  return {result, where.address, where.objectNumber, where.owner};
}

TEST(SharedRegistry, ViewFollowsInsertsAndRemovals) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  auto view = viewOf(writer);
  ASSERT_NE(view, nullptr);

  EXPECT_EQ(lookUp(*view, "echo").result, Result::Absent);
  writer.insert(String16("echo"), "@endpoint-a", 7, kOwner);
  writer.insert(String16("calculator"), "@endpoint-b", 9, kOwner);
  writer.insert(String16("echo.1"), "@endpoint-a", 8, kOwner);

  const Lookup echo = lookUp(*view, "echo");
  EXPECT_EQ(echo.result, Result::Found);
  EXPECT_EQ(echo.address, "@endpoint-a");
  EXPECT_EQ(echo.number, 7u);
  EXPECT_EQ(echo.owner, kOwner);
  // The same path bound again by another process: an endpoint of its own.
  writer.insert(String16("echo.2"), "@endpoint-a", 7, PeerIdentity{-5, 0xFFFFFFFE});
  EXPECT_EQ(lookUp(*view, "echo.2").owner, (PeerIdentity{-5, 0xFFFFFFFE}));
  EXPECT_EQ(lookUp(*view, "echo").owner, kOwner);
  const Lookup calculator = lookUp(*view, "calculator");
  EXPECT_EQ(calculator.address, "@endpoint-b");
  EXPECT_EQ(calculator.number, 9u);
  EXPECT_EQ(lookUp(*view, "ech").result, Result::Absent);
  EXPECT_EQ(lookUp(*view, "echo.").result, Result::Absent);

  writer.remove(String16("echo"), true);
  EXPECT_EQ(lookUp(*view, "echo").result, Result::Absent);
  EXPECT_EQ(lookUp(*view, "echo.1").number, 8u);
  // The endpoint freed with calculator's removal may be reused by another.
  writer.remove(String16("calculator"), true);
  writer.insert(String16("other"), "@endpoint-c", 1, kOwner);
  EXPECT_EQ(lookUp(*view, "other").address, "@endpoint-c");
  EXPECT_EQ(lookUp(*view, "calculator").result, Result::Absent);
}

TEST(SharedRegistry, NamesItCannotHoldMakeMissesUnknown) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  auto view = viewOf(writer);
  const std::string longest(layout::kMaxInlineUnits, 'n');
  const std::string tooLong(layout::kMaxInlineUnits + 1, 'n');

  writer.insert(String16(longest.c_str()), "@a", 1, kOwner);
  EXPECT_EQ(lookUp(*view, longest.c_str()).result, Result::Found);
  EXPECT_EQ(lookUp(*view, "absent").result, Result::Absent);

  EXPECT_FALSE(writer.insert(String16(tooLong.c_str()), "@a", 2, kOwner));
  EXPECT_EQ(writer.namesNotHeld(), 1u);
  // The long name, and any miss, must now go to the manager.
  EXPECT_EQ(lookUp(*view, tooLong.c_str()).result, Result::Unknown);
  EXPECT_EQ(lookUp(*view, "absent").result, Result::Unknown);
  EXPECT_EQ(lookUp(*view, longest.c_str()).result, Result::Found);

  writer.remove(String16(tooLong.c_str()), false);
  EXPECT_EQ(lookUp(*view, "absent").result, Result::Absent);
}

std::string nameOf(const char* prefix, uint32_t i) { return prefix + std::to_string(i); }
std::string hostOf(uint32_t i) { return "@host-" + std::to_string(i); }

// Names whose FNV-1a hashes all end in 21 zero bits, so that they share a
// home slot at every capacity under that hash: the last unit clears the low
// 16 bits, and one prefix in 32 has the next five clear already.
std::vector<std::u16string> fnvColliding(size_t count) {
  std::vector<std::u16string> names;
  for (uint32_t i = 0; names.size() < count; ++i) {
    const std::string digits = nameOf("f.", i);
    std::u16string name(digits.begin(), digits.end());
    uint32_t hash = 2166136261u;
    for (const char16_t unit : name) hash = (hash ^ unit) * 16777619u;
    if ((hash & 0x1F0000) == 0) names.push_back(name + static_cast<char16_t>(hash & 0xFFFF));
  }
  return names;
}

// Names crafted against a region's index: growing holds each within the
// probe bound and one view mapped before the first finds them all; removing
// most shrinks the region in place, with the survivors packed (their
// endpoints numbered afresh) and the pages past them given back.
TEST(SharedRegistry, GrowsAndShrinksInPlaceUnderOneView) {
  EXPECT_EQ(layout::kRegionBytes, 151523328u);  // the same for 32-bit and 64-bit processes
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  const auto view = viewOf(writer);
  constexpr uint32_t kNames = 2000;
  const std::vector<std::u16string> names = fnvColliding(kNames);
  const auto found = [&](uint32_t i) {
    ObjectAddress where;
    const bool held = view->lookup(String16(names[i]), &where) == Result::Found;
    return held ? where.address + "#" + std::to_string(where.objectNumber) : "-";
  };
  for (uint32_t i = 0; i < kNames; ++i) {
    ASSERT_TRUE(writer.insert(String16(names[i]), hostOf(i), i, kOwner)) << i;
    ASSERT_EQ(writer.capacity(), i < 256 ? 256 : std::bit_ceil(i + 1)) << i;
  }
  EXPECT_EQ(writer.longRunRekeys(), 0u);
  for (uint32_t i = 0; i < kNames; ++i) ASSERT_EQ(found(i), hostOf(i) + "#" + std::to_string(i));
  struct stat full{};
  ASSERT_EQ(::fstat(writer.descriptor(), &full), 0);

  constexpr uint32_t kEighth = 2048 / 8;
  for (uint32_t i = 0; i < kNames - kEighth; ++i) writer.remove(String16(names[i]), true);
  EXPECT_EQ(writer.capacity(), 2048u);
  writer.remove(String16(names[kNames - kEighth]), true);
  EXPECT_EQ(writer.capacity(), 512u);
  struct stat shrunk{};
  ASSERT_EQ(::fstat(writer.descriptor(), &shrunk), 0);
  EXPECT_LT(shrunk.st_blocks * 4, full.st_blocks) << full.st_blocks;
  for (uint32_t i = 0; i < kNames; ++i) {
    ASSERT_EQ(found(i), i > kNames - kEighth ? hostOf(i) + "#" + std::to_string(i) : "-") << i;
  }
  // A surviving endpoint serves a new name too, beside a new endpoint.
  writer.insert(String16("late.same"), hostOf(kNames - 1), 5, kOwner);
  writer.insert(String16("late.new"), "@fresh", 6, kOwner);
  EXPECT_EQ(lookUp(*view, "late.same").address, hostOf(kNames - 1));
  EXPECT_EQ(lookUp(*view, "late.new").address, "@fresh");
  EXPECT_EQ(found(kNames - 1), hostOf(kNames - 1) + "#" + std::to_string(kNames - 1));
}

// The index's key as any client reads it from the region's header.
HashKey keyIn(const SharedRegistryWriter& writer) {
  uint32_t words[4] = {};
  EXPECT_EQ(::pread(writer.descriptor(), words, sizeof words, 4 * layout::kKeyWords), 16);
  return layout::keyFromWords(words);
}

// `count` names with one home slot among `slots` under `key`.
std::vector<std::string> collidingUnder(const HashKey& key, uint32_t slots, size_t count) {
  std::vector<std::string> names;
  for (uint32_t i = 0; names.size() < count; ++i) {
    const std::string name = nameOf("k.", i);
    const std::u16string units(name.begin(), name.end());
    if ((layout::hashName(key, units.data(), units.size()) & (slots - 1)) == 0) names.push_back(name);
  }
  return names;
}

// Names chosen against the key a client reads: the first whose run would
// pass the bound makes the writer draw a fresh key, and every name stays
// found, when the inserts since the index was built pay for the rebuild;
// otherwise that name is not held, and a miss becomes "unknown".
TEST(SharedRegistry, ARunPastTheBoundDrawsAFreshKeyWhenPaidFor) {
  const struct {
    uint32_t ordinaryFirst;
    bool rekeys;
  } cases[] = {{0, true}, {300, false}};
  for (const auto& c : cases) {
    SharedRegistryWriter writer;
    ASSERT_EQ(writer.open(), OK);
    for (uint32_t i = 0; i < c.ordinaryFirst; ++i) writer.insert(String16(nameOf("svc.", i).c_str()), "@a", i, kOwner);
    const HashKey key = keyIn(writer);
    const auto names = collidingUnder(key, 2 * writer.capacity(), layout::kProbeBound + 1);
    std::vector<Result> expected;
    for (const std::string& name : names) {
      expected.push_back(writer.insert(String16(name.c_str()), "@b", 1, kOwner) ? Result::Found : Result::Unknown);
    }
    EXPECT_EQ(writer.longRunRekeys(), c.rekeys ? 1u : 0u) << c.ordinaryFirst;
    EXPECT_EQ(keyIn(writer).k0 != key.k0, c.rekeys) << c.ordinaryFirst;
    EXPECT_EQ(writer.namesNotHeld() == 0, c.rekeys) << c.ordinaryFirst;
    const auto view = viewOf(writer);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(lookUp(*view, names[i].c_str()).result, expected[i]) << c.ordinaryFirst << " " << i;
    }
  }
}

// A rebuild whose key leaves a run past the bound tries another: names
// homed together under the key drawn when the registry grows are all found
// under the one drawn after it.
TEST(SharedRegistry, ARebuildPastTheBoundTriesAnotherKey) {
  const HashKey keys[] = {{1, 2}, {3, 4}, {5, 6}};
  size_t drawn = 0;
  SharedRegistryWriter writer([&] { return keys[std::min<size_t>(drawn++, 2)]; });
  ASSERT_EQ(writer.open(), OK);
  constexpr uint32_t kGrown = 2 * layout::kMinEntries;
  std::vector<std::string> names = collidingUnder(keys[1], 2 * kGrown, layout::kProbeBound + 1);
  for (uint32_t i = 0; names.size() <= layout::kMinEntries; ++i) names.push_back(nameOf("svc.", i));
  for (const std::string& name : names) ASSERT_TRUE(writer.insert(String16(name.c_str()), "@a", 1, kOwner));
  EXPECT_EQ(writer.capacity(), kGrown);
  EXPECT_EQ(drawn, 3u);
  EXPECT_EQ(keyIn(writer).k0, keys[2].k0);
  const auto view = viewOf(writer);
  for (const std::string& name : names) EXPECT_EQ(lookUp(*view, name.c_str()).result, Result::Found) << name;
}

// A region made by hand, as a process posing as the manager could.
struct Forged {
  int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  size_t bytes = layout::kRegionBytes;
  uint32_t version = layout::kVersion;
  uint32_t magic = layout::kMagic;
};

int forge(const Forged& wanted) {
  const int fd = ::memfd_create("forged", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(wanted.bytes)) != 0) return -1;
  const uint32_t header[] = {wanted.magic, wanted.version, 0, layout::kMinEntries, 1};
  if (::pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return -1;
  if (wanted.seals != 0 && ::fcntl(fd, F_ADD_SEALS, wanted.seals) != 0) return -1;
  return fd;
}

TEST(SharedRegistry, MapsOnlyASealedRegionOfItsOwnSize) {
  const struct {
    const char* what;
    Forged region;
    bool maps;
  } cases[] = {
      {"sealed as the manager seals it", {}, true},
      {"sealed against writes too", {.seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE}, true},
      {"no seals", {.seals = 0}, false},
      {"may shrink", {.seals = F_SEAL_GROW | F_SEAL_WRITE}, false},
      {"may grow", {.seals = F_SEAL_SHRINK | F_SEAL_WRITE}, false},
      {"a page too long", {.bytes = layout::kRegionBytes + 4096}, false},
      {"a page too short", {.bytes = layout::kRegionBytes - 4096}, false},
      {"the smallest region of version 3", {.bytes = 73728, .version = 3}, false},
      {"version 3", {.version = 3}, false},
      {"no magic", {.magic = 0}, false},
  };
  for (const auto& c : cases) {
    const int fd = forge(c.region);
    ASSERT_GE(fd, 0) << c.what;
    const auto view = SharedRegistryView::map(fd);
    EXPECT_EQ(view != nullptr, c.maps) << c.what;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << c.what << ": the descriptor is taken over";
  }
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[1]);
  EXPECT_EQ(SharedRegistryView::map(pipeEnds[0]), nullptr);
  EXPECT_EQ(SharedRegistryView::map(-1), nullptr);
}

// The endpoint table ends where the index begins: an entry naming the
// endpoint just past it must not read the index's first slots as one.
TEST(SharedRegistry, AnEndpointNumberAtTheTablesEndIsRefused) {
  const int fd = forge({.seals = 0});
  auto* base = static_cast<uint32_t*>(
      ::mmap(nullptr, layout::kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(base, MAP_FAILED);
  const uint32_t hash = layout::hashName(HashKey{}, u"x", 1);
  const uint32_t slot = hash & (2 * layout::kMinEntries - 1);
  ASSERT_GE(slot, 2u);
  uint32_t* index = base + layout::kIndexOffset / 4;
  // Read as an endpoint, slots 0 and 1 would be an address of 4 bytes.
  const uint32_t pastTheTable[] = {4, layout::kDeletedSlot, 0, layout::kDeletedSlot};
  std::memcpy(index, pastTheTable, sizeof pastTheTable);
  index[2 * slot] = hash;
  index[2 * slot + 1] = 1;
  const uint32_t entry[] = {layout::kMaxEndpoints, 5, 1, u'x'};
  std::memcpy(base + layout::kEntriesOffset / 4, entry, sizeof entry);
  ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  const auto view = SharedRegistryView::map(::dup(fd));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(lookUp(*view, "x").result, Result::Unknown);
  ::munmap(base, layout::kRegionBytes);
  ::close(fd);
}

// A sender that keeps the file unsealed can cut it short after handing it
// over; a reader that had mapped it would fault on its next lookup.
TEST(SharedRegistry, ARegionCutShortNeverFaultsAReader) {
  const test::ProcessResult reader = test::runInChild([] {
    const int fd = forge({.seals = 0});
    const auto view = SharedRegistryView::map(::dup(fd));
    if (::ftruncate(fd, 0) != 0) return 2;
    ObjectAddress where;
    if (view != nullptr) view->lookup(String16("echo"), &where);
    return view != nullptr ? 3 : 0;
  });
  EXPECT_EQ(reader.exitStatus, 0) << reader.describe();
}

// What clients get is open for reading only, and another user cannot open
// the file again for anything.
TEST(SharedRegistry, ClientsCannotWriteTheRegion) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  const int fd = writer.descriptor();
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(fd, 0), 0);
  EXPECT_NE(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
  EXPECT_NE(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
  if (::getuid() != 0) GTEST_SKIP() << "another user needs root";
  const test::ProcessResult other = test::runInChild([fd] {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::setgid(test::kOtherUser) != 0 || ::setuid(test::kOtherUser) != 0) return 2;
    return ::open(path.c_str(), O_RDONLY) < 0 ? 0 : 1;
  });
  EXPECT_EQ(other.exitStatus, 0) << other.describe();
}

// A region whose index and entries hold random words, under a valid header,
// changed by a writer that kept its mapping: every lookup must end, and
// anything "found" must have passed the checks.
TEST(SharedRegistry, DamagedRegionNeverCrashesALookup) {
  const int raw = ::memfd_create("damaged", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(::ftruncate(raw, static_cast<off_t>(layout::kRegionBytes)), 0);
  auto* base = static_cast<uint32_t*>(
      ::mmap(nullptr, layout::kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, raw, 0));
  ASSERT_NE(base, MAP_FAILED);
  base[layout::kMagicWord] = layout::kMagic;
  base[layout::kVersionWord] = layout::kVersion;
  base[layout::kCapacityWord] = layout::kMinEntries;
  base[layout::kCompleteWord] = 1;
  ASSERT_EQ(::fcntl(raw, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  const auto view = SharedRegistryView::map(::dup(raw));
  ASSERT_NE(view, nullptr);
  std::mt19937 random(1234);
  auto* index = base + layout::kIndexOffset / 4;
  auto* entries = base + layout::kEntriesOffset / 4;
  constexpr uint32_t kSlots = 2 * layout::kMinEntries;
  for (uint32_t i = 0; i < 2 * kSlots; ++i) {
    // Entry numbers mostly small, some past the region's end.
    index[i] = (i % 2 == 0) ? static_cast<uint32_t>(random() % 4096)
                            : static_cast<uint32_t>(random() % (i % 7 == 0 ? 1u << 24 : 8));
  }
  for (uint32_t i = 0; i < 8 * layout::kEntryBytes / 4; ++i) entries[i] = static_cast<uint32_t>(random() % 64);
  // Capacities that are none ask the manager; any other stays in the region.
  for (const uint32_t capacity : {layout::kMinEntries, layout::kMaxEntries, 0u, 300u, 1u << 31}) {
    base[layout::kCapacityWord] = capacity;
    for (int i = 0; i < 500; ++i) {
      ObjectAddress where;
      const Result result = view->lookup(String16(std::to_string(random() % 50).c_str()), &where);
      EXPECT_TRUE(layout::isValidCapacity(capacity) || result == Result::Unknown) << capacity;
      EXPECT_TRUE(result != Result::Found || where.address.size() <= layout::kMaxAddressBytes);
    }
  }
  // An index with no free slot at all still ends, at the probe bound.
  base[layout::kCapacityWord] = layout::kMinEntries;
  for (uint32_t i = 0; i < kSlots; ++i) index[2 * i + 1] = layout::kDeletedSlot;
  ObjectAddress where;
  EXPECT_EQ(view->lookup(String16("x"), &where), Result::Absent);
  base[layout::kSequenceWord] = 1;  // a writer that never finishes
  EXPECT_EQ(view->lookup(String16("x"), &where), Result::Unknown);
  ::munmap(base, layout::kRegionBytes);
  ::close(raw);
}

}  // namespace
}  // namespace varnel
