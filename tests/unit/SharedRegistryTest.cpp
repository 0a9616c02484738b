// The shared registry on its own: what the manager's writer puts in, a
// client's view reads back, and that a view over a damaged region answers
// "unknown" or a checked guess but never crashes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "SharedRegistryLayout.h"
#include "SharedRegistryView.h"
#include "SharedRegistryWriter.h"

namespace varnel {
namespace {

using Result = SharedRegistryView::Result;
namespace layout = shared_registry;

std::unique_ptr<SharedRegistryView> viewOf(const SharedRegistryWriter& writer) {
  return SharedRegistryView::map(::dup(writer.descriptor()));
}

struct Lookup {
  Result result;
  std::string address;
  uint32_t number = 0;
};

Lookup lookUp(const SharedRegistryView& view, const char* name) {
  ObjectAddress where;
  const Result result = view.lookup(String16(name), &where);
  return {result, where.address, where.objectNumber};
}

TEST(SharedRegistry, ViewFollowsInsertsAndRemovals) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  auto view = viewOf(writer);
  ASSERT_NE(view, nullptr);

  EXPECT_EQ(lookUp(*view, "echo").result, Result::Absent);
  writer.insert(String16("echo"), "@endpoint-a", 7);
  writer.insert(String16("calculator"), "@endpoint-b", 9);
  writer.insert(String16("echo.1"), "@endpoint-a", 8);

  const Lookup echo = lookUp(*view, "echo");
  EXPECT_EQ(echo.result, Result::Found);
  EXPECT_EQ(echo.address, "@endpoint-a");
  EXPECT_EQ(echo.number, 7u);
  const Lookup calculator = lookUp(*view, "calculator");
  EXPECT_EQ(calculator.address, "@endpoint-b");
  EXPECT_EQ(calculator.number, 9u);
  EXPECT_EQ(lookUp(*view, "ech").result, Result::Absent);
  EXPECT_EQ(lookUp(*view, "echo.").result, Result::Absent);

  writer.remove(String16("echo"));
  EXPECT_EQ(lookUp(*view, "echo").result, Result::Absent);
  EXPECT_EQ(lookUp(*view, "echo.1").number, 8u);
  // The endpoint freed with calculator's removal may be reused by another.
  writer.remove(String16("calculator"));
  writer.insert(String16("other"), "@endpoint-c", 1);
  EXPECT_EQ(lookUp(*view, "other").address, "@endpoint-c");
  EXPECT_EQ(lookUp(*view, "calculator").result, Result::Absent);
}

TEST(SharedRegistry, NamesItCannotHoldMakeMissesUnknown) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  auto view = viewOf(writer);
  const std::string longest(layout::kMaxInlineUnits, 'n');
  const std::string tooLong(layout::kMaxInlineUnits + 1, 'n');

  writer.insert(String16(longest.c_str()), "@a", 1);
  EXPECT_EQ(lookUp(*view, longest.c_str()).result, Result::Found);
  EXPECT_EQ(lookUp(*view, "absent").result, Result::Absent);

  writer.insert(String16(tooLong.c_str()), "@a", 2);
  EXPECT_EQ(writer.namesNotHeld(), 1u);
  // The long name, and any miss, must now go to the manager.
  EXPECT_EQ(lookUp(*view, tooLong.c_str()).result, Result::Unknown);
  EXPECT_EQ(lookUp(*view, "absent").result, Result::Unknown);
  EXPECT_EQ(lookUp(*view, longest.c_str()).result, Result::Found);

  writer.remove(String16(tooLong.c_str()));
  EXPECT_EQ(lookUp(*view, "absent").result, Result::Absent);
}

TEST(SharedRegistry, GrowsAndShrinksAndRetiresItsRegion) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  auto first = viewOf(writer);
  constexpr int kNames = 20000;
  for (int i = 0; i < kNames; ++i) {
    writer.insert(String16(("svc." + std::to_string(i)).c_str()), "@host-" + std::to_string(i % 3),
                  static_cast<uint32_t>(i));
  }
  EXPECT_EQ(writer.heldNames(), size_t{kNames});
  for (int i = 0; i < kNames; i += 997) {
    const Lookup found = lookUp(*first, ("svc." + std::to_string(i)).c_str());
    ASSERT_EQ(found.result, Result::Found) << i;
    EXPECT_EQ(found.number, static_cast<uint32_t>(i));
    EXPECT_EQ(found.address, "@host-" + std::to_string(i % 3));
  }
  // Removing most names moves the writer to a fresh region: the old view
  // says so and answers nothing more, a new view has the survivors.
  for (int i = 0; i < kNames - 100; ++i) writer.remove(String16(("svc." + std::to_string(i)).c_str()));
  EXPECT_TRUE(first->retired());
  EXPECT_EQ(lookUp(*first, ("svc." + std::to_string(kNames - 1)).c_str()).result, Result::Unknown);
  auto second = viewOf(writer);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->retired());
  EXPECT_EQ(lookUp(*second, ("svc." + std::to_string(kNames - 1)).c_str()).number,
            static_cast<uint32_t>(kNames - 1));
  EXPECT_EQ(lookUp(*second, "svc.0").result, Result::Absent);
}

TEST(SharedRegistry, RefusesADescriptorThatIsNotARegion) {
  EXPECT_EQ(SharedRegistryView::map(-1), nullptr);
  const int small = ::memfd_create("small", MFD_CLOEXEC);
  ASSERT_GE(small, 0);
  ASSERT_EQ(::ftruncate(small, 4096), 0);
  EXPECT_EQ(SharedRegistryView::map(small), nullptr);
  const int blank = ::memfd_create("blank", MFD_CLOEXEC);
  ASSERT_EQ(::ftruncate(blank, static_cast<off_t>(layout::kRegionBytes)), 0);
  EXPECT_EQ(SharedRegistryView::map(blank), nullptr);  // no magic
}

TEST(SharedRegistry, ClientsCannotWriteTheRegion) {
  SharedRegistryWriter writer;
  ASSERT_EQ(writer.open(), OK);
  const int fd = writer.descriptor();
  EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(fd, 0), 0);
}

// A region whose index and entries hold random words, under a valid header:
// every lookup must end, and anything "found" must have passed the checks.
TEST(SharedRegistry, DamagedRegionNeverCrashesALookup) {
  const int fd = ::memfd_create("damaged", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(layout::kRegionBytes)), 0);
  auto* base = static_cast<uint32_t*>(
      ::mmap(nullptr, layout::kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(base, MAP_FAILED);
  std::mt19937 random(1234);
  base[layout::kMagicWord] = layout::kMagic;
  base[layout::kVersionWord] = layout::kVersion;
  base[layout::kIndexSlotsWord] = layout::kMinIndexSlots;
  base[layout::kCompleteWord] = 1;
  auto* index = base + layout::kIndexOffset / 4;
  for (uint32_t i = 0; i < 2 * layout::kMinIndexSlots; ++i) {
    index[i] = (i % 2 == 0) ? static_cast<uint32_t>(random())
                            : static_cast<uint32_t>(random() % 8);  // small entry numbers
  }
  auto* entries = base + layout::kEntriesOffset / 4;
  for (uint32_t i = 0; i < 8 * layout::kEntryBytes / 4; ++i) entries[i] = static_cast<uint32_t>(random() % 64);
  auto view = SharedRegistryView::map(::dup(fd));
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 2000; ++i) {
    ObjectAddress where;
    const Result result = view->lookup(String16(std::to_string(random() % 50).c_str()), &where);
    if (result == Result::Found) {
      EXPECT_LE(where.address.size(), layout::kMaxAddressBytes);
    }
  }
  // An index with no free slot at all must still end.
  for (uint32_t i = 0; i < layout::kMinIndexSlots; ++i) index[2 * i + 1] = layout::kDeletedSlot;
  ObjectAddress where;
  EXPECT_EQ(view->lookup(String16("x"), &where), Result::Unknown);
  base[layout::kIndexSlotsWord] = 12345;  // not a power of two
  EXPECT_EQ(view->lookup(String16("x"), &where), Result::Unknown);
  base[layout::kSequenceWord] = 1;  // a writer that never finishes
  EXPECT_EQ(view->lookup(String16("x"), &where), Result::Unknown);
  ::munmap(base, layout::kRegionBytes);
  ::close(fd);
}

}  // namespace
}  // namespace varnel
