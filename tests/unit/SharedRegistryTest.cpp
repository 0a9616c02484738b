// The shared registry on its own: what the manager's writer puts in, a
// client's view reads back, how the region grows and shrinks with the names
// held, that a view maps only a sealed region of its own size, and that a view over
// a damaged region answers "unknown" or a checked guess but never crashes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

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

// Growth while a view is mapped: at each step the region holds exactly its
// capacity, the next name moves the writer to twice the capacity, the old
// view is retired and answers nothing, and a fresh view finds every name.
TEST(SharedRegistry, GrowsStepByStepAndRetiresEachOldRegion) {
  // Pinned in bytes: 32-bit and 64-bit processes share the layout.
  EXPECT_EQ(layout::shapeFor(256).bytes, 73728u);
  EXPECT_EQ(layout::shapeFor(512).bytes, 143360u);
  EXPECT_EQ(layout::kMaxRegionBytes, 151523328u);
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  auto view = viewOf(writer);
  uint32_t held = 0;
  for (uint32_t capacity = layout::kMinEntries; capacity <= 8192; capacity *= 2) {
    for (; held < capacity; ++held) writer.insert(String16(nameOf("svc.", held).c_str()), hostOf(held % 300), held, kOwner);
    ASSERT_FALSE(view->retired()) << capacity;
    ASSERT_EQ(view->mappedBytes(), layout::shapeFor(capacity).bytes);
    writer.insert(String16(nameOf("svc.", held).c_str()), hostOf(held % 300), held, kOwner);
    ++held;
    EXPECT_TRUE(view->retired()) << capacity;
    EXPECT_EQ(lookUp(*view, "svc.0").result, Result::Unknown) << capacity;
    view = viewOf(writer);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->mappedBytes(), layout::shapeFor(2 * capacity).bytes);
    for (uint32_t i = 0; i < held; ++i) {
      const Lookup found = lookUp(*view, nameOf("svc.", i).c_str());
      ASSERT_EQ(found.address + "#" + std::to_string(found.number), hostOf(i % 300) + "#" + std::to_string(i));
    }
    EXPECT_EQ(lookUp(*view, nameOf("svc.", held).c_str()).result, Result::Absent);
  }
}

// Shrinking: the survivors keep their addresses although their endpoints are
// numbered afresh to fit the smaller region, and the writer goes on from there.
TEST(SharedRegistry, ShrinksWhenMostNamesGoAndKeepsTheSurvivors) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  constexpr uint32_t kNames = 2000;
  constexpr uint32_t kKept = 200;
  for (uint32_t i = 0; i < kNames; ++i) writer.insert(String16(nameOf("svc.", i).c_str()), hostOf(i), i, kOwner);
  auto first = viewOf(writer);
  EXPECT_EQ(first->mappedBytes(), layout::shapeFor(2048).bytes);
  for (uint32_t i = 0; i < kNames - kKept; ++i) writer.remove(String16(nameOf("svc.", i).c_str()), true);
  EXPECT_TRUE(first->retired());
  EXPECT_EQ(writer.regionBytes(), layout::shapeFor(512).bytes);
  auto second = viewOf(writer);
  ASSERT_NE(second, nullptr);
  for (uint32_t i = 0; i < kNames; ++i) {
    const Lookup found = lookUp(*second, nameOf("svc.", i).c_str());
    const bool kept = i >= kNames - kKept;
    ASSERT_EQ(found.result, kept ? Result::Found : Result::Absent) << i;
    ASSERT_EQ(found.address + "#" + std::to_string(found.number), kept ? hostOf(i) + "#" + std::to_string(i) : "#0");
  }
  // An endpoint that survived the move is shared; a new one takes a free number.
  writer.insert(String16("late.same"), hostOf(kNames - 1), 5, kOwner);
  writer.insert(String16("late.new"), "@fresh", 6, kOwner);
  EXPECT_EQ(lookUp(*second, "late.same").address, hostOf(kNames - 1));
  EXPECT_EQ(lookUp(*second, "late.new").address, "@fresh");
  for (uint32_t i = kNames - kKept; i < kNames; ++i) writer.remove(String16(nameOf("svc.", i).c_str()), true);
  EXPECT_EQ(writer.regionBytes(), layout::shapeFor(layout::kMinEntries).bytes);
  EXPECT_EQ(lookUp(*viewOf(writer), "late.new").address, "@fresh");
}

// A region made by hand, as a process posing as the manager could.
struct Forged {
  int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE;
  size_t bytes = layout::kMinRegionBytes;
  uint32_t headerCapacity = layout::kMinEntries;
  uint32_t magic = layout::kMagic;
};

int forge(const Forged& wanted) {
  const int fd = ::memfd_create("forged", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(wanted.bytes)) != 0) return -1;
  const uint32_t header[] = {wanted.magic, layout::kVersion, 0, wanted.headerCapacity, 1, 0};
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
      {"sealed against writes outright", {.seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE}, true},
      {"no seals", {.seals = 0}, false},
      {"may shrink", {.seals = F_SEAL_GROW | F_SEAL_FUTURE_WRITE}, false},
      {"may grow", {.seals = F_SEAL_SHRINK | F_SEAL_FUTURE_WRITE}, false},
      {"may be written", {.seals = F_SEAL_SHRINK | F_SEAL_GROW}, false},
      {"a page too long", {.bytes = layout::kMinRegionBytes + 4096}, false},
      {"a page too short", {.bytes = layout::kMinRegionBytes - 4096}, false},
      {"past the largest", {.bytes = layout::kMaxRegionBytes * 2}, false},
      {"header names another capacity", {.bytes = layout::shapeFor(512).bytes}, false},
      {"no magic", {.magic = 0}, false},
  };
  for (const auto& c : cases) {
    const int fd = forge(c.region);
    ASSERT_GE(fd, 0) << c.what;
    const auto view = SharedRegistryView::map(fd);
    EXPECT_EQ(view != nullptr, c.maps) << c.what;
    if (view != nullptr) {
      EXPECT_EQ(view->mappedBytes(), c.region.bytes) << c.what;
    }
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
  const layout::Shape shape = layout::shapeFor(layout::kMinEntries);
  const int fd = forge({.seals = 0});
  auto* base = static_cast<uint32_t*>(
      ::mmap(nullptr, shape.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(base, MAP_FAILED);
  const uint32_t hash = layout::hashName(u"x", 1);
  const uint32_t slot = hash & (shape.indexSlots - 1);
  ASSERT_GE(slot, 2u);
  uint32_t* index = base + shape.indexOffset / 4;
  // Read as an endpoint, slots 0 and 1 would be an address of 4 bytes.
  const uint32_t pastTheTable[] = {4, layout::kDeletedSlot, 0, layout::kDeletedSlot};
  std::memcpy(index, pastTheTable, sizeof pastTheTable);
  index[2 * slot] = hash;
  index[2 * slot + 1] = 1;
  const uint32_t entry[] = {shape.endpoints, 5, 1, u'x'};
  std::memcpy(base + shape.entriesOffset / 4, entry, sizeof entry);
  ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE), 0);
  const auto view = SharedRegistryView::map(::dup(fd));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(lookUp(*view, "x").result, Result::Unknown);
  ::munmap(base, shape.bytes);
  ::close(fd);
}

// A sender that keeps the file unsealed can cut it short after handing it
// over; a reader that had mapped it would fault on its next lookup.
TEST(SharedRegistry, ARegionCutShortNeverFaultsAReader) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = forge({.seals = 0});
    const auto view = SharedRegistryView::map(::dup(fd));
    if (::ftruncate(fd, 0) != 0) ::_exit(2);
    ObjectAddress where;
    if (view != nullptr) view->lookup(String16("echo"), &where);
    ::_exit(view != nullptr ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(SharedRegistry, ClientsCannotWriteTheRegion) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  const int fd = writer.descriptor();
  EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(fd, 0), 0);
}

// A region whose index and entries hold random words, under a valid header,
// changed by a writer that kept its mapping: every lookup must end, and
// anything "found" must have passed the checks.
TEST(SharedRegistry, DamagedRegionNeverCrashesALookup) {
  const layout::Shape shape = layout::shapeFor(layout::kMinEntries);
  const int raw = ::memfd_create("damaged", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(::ftruncate(raw, static_cast<off_t>(shape.bytes)), 0);
  auto* base = static_cast<uint32_t*>(
      ::mmap(nullptr, shape.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, raw, 0));
  ASSERT_NE(base, MAP_FAILED);
  base[layout::kMagicWord] = layout::kMagic;
  base[layout::kVersionWord] = layout::kVersion;
  base[layout::kCapacityWord] = layout::kMinEntries;
  base[layout::kCompleteWord] = 1;
  ASSERT_EQ(::fcntl(raw, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE), 0);
  const auto view = SharedRegistryView::map(::dup(raw));
  ASSERT_NE(view, nullptr);
  std::mt19937 random(1234);
  auto* index = base + shape.indexOffset / 4;
  auto* entries = base + shape.entriesOffset / 4;
  for (uint32_t i = 0; i < 2 * shape.indexSlots; ++i) {
    // Entry numbers mostly small, some past the region's end.
    index[i] = (i % 2 == 0) ? static_cast<uint32_t>(random() % 4096)
                            : static_cast<uint32_t>(random() % (i % 7 == 0 ? 1u << 24 : 8));
  }
  for (uint32_t i = 0; i < 8 * layout::kEntryBytes / 4; ++i) entries[i] = static_cast<uint32_t>(random() % 64);
  // A header that lies about the capacity changes nothing: the view keeps its own.
  base[layout::kCapacityWord] = layout::kMaxEntries;
  for (int i = 0; i < 2000; ++i) {
    ObjectAddress where;
    const Result result = view->lookup(String16(std::to_string(random() % 50).c_str()), &where);
    if (result == Result::Found) {
      EXPECT_LE(where.address.size(), layout::kMaxAddressBytes);
    }
  }
  // An index with no free slot at all must still end.
  for (uint32_t i = 0; i < shape.indexSlots; ++i) index[2 * i + 1] = layout::kDeletedSlot;
  ObjectAddress where;
  EXPECT_EQ(view->lookup(String16("x"), &where), Result::Unknown);
  base[layout::kSequenceWord] = 1;  // a writer that never finishes
  EXPECT_EQ(view->lookup(String16("x"), &where), Result::Unknown);
  ::munmap(base, shape.bytes);
  ::close(raw);
}

}  // namespace
}  // namespace varnel
