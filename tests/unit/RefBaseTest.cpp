// Counted references: sp<T> takes and releases strong references on
// RefBase, and the object goes when the last one does.
#include <gtest/gtest.h>

#include <utility>

#include "varnel/RefBase.h"

namespace varnel::unit {
namespace {

// Sets the caller's flag in its destructor, so that each test can see exactly when the last
// reference deleted the object.
class Counted : public RefBase {
 public:
  explicit Counted(bool* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

class Derived final : public Counted {
 public:
  using Counted::Counted;
};

TEST(RefBaseCounting, CopiesTakeReferencesAndTheLastReleaseDeletes) {
  bool destroyed = false;
  sp<Counted> first = sp<Counted>::make(&destroyed);
  EXPECT_EQ(first->strongCount(), 1);
  {
    sp<Counted> copy = first;
    EXPECT_EQ(first->strongCount(), 2);
    sp<Counted> assigned;
    assigned = copy;
    EXPECT_EQ(first->strongCount(), 3);
    // A move hands the reference over without changing the count, and leaves the source null.
    sp<Counted> moved = std::move(copy);
    EXPECT_EQ(first->strongCount(), 3);
    EXPECT_EQ(copy, nullptr);
    assigned = nullptr;
    EXPECT_EQ(first->strongCount(), 2);
  }
  // Leaving the scope released the moved-to pointer, bringing the count from 2 to 1.
  EXPECT_EQ(first->strongCount(), 1);
  EXPECT_FALSE(destroyed);
  first = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(RefBaseCounting, UpcastSharesTheCountAndSelfAssignmentKeepsTheObject) {
  bool destroyed = false;
  sp<Derived> derived = sp<Derived>::make(&destroyed);
  sp<Counted> base = derived;
  EXPECT_EQ(base->strongCount(), 2);
  EXPECT_TRUE(base == derived);
  derived = nullptr;
  const sp<Counted>& alias = base;
  // Self-assignment through an alias must keep the count at 1 and must not delete the object.
  base = alias;
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(base->strongCount(), 1);
  base = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(RefBaseCounting, ExplicitIncAndDecStrongBalance) {
  bool destroyed = false;
  // No sp holds the object, so the two incStrong calls are its only references. The second
  // decStrong is the last release and deletes it.
  Counted* raw = new Counted(&destroyed);
  int holder = 0;
  raw->incStrong(&holder);
  raw->incStrong(&holder);
  raw->decStrong(&holder);
  EXPECT_FALSE(destroyed);
  raw->decStrong(&holder);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace varnel::unit
