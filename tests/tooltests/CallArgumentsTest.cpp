// The call-argument walk and the intent record, driven in-process against a
// parcel: what each command line writes, where the cursor ends, and the
// status and usage flag it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallCommand.h"
#include "IntentRecord.h"
#include "QuarnCases.h"
#include "QuarnCommandLine.h"
#include "StringOutput.h"

namespace quarn {
namespace {

using namespace varnel::test;

struct WalkCase {
  std::vector<std::string> args;  // the words after CODE
  std::string request;            // the request's rendering afterwards
  int cursor;                     // where the walk stopped
  bool failed;                    // status 10 and the usage flag
};

TEST(CallArgumentsTest, Walk) {
  const WalkCase cases[] = {
      {{}, "Parcel()", 0, false},
      {{"i32", "5", "s16", "x", "null"}, "Parcel(int32 5, string16 \"x\", null)", 5, false},
      {{"i32"}, "Parcel()", 1, true},
      {{"s16"}, "Parcel()", 1, true},
      {{"i32", "7", "bogus", "i32", "8"}, "Parcel(int32 7)", 2, true},
      {{"s16", "null", "null"}, "Parcel(string16 \"null\", null)", 3, false},
      {{"intent"}, "Parcel(" + kDefaultIntent + ")", 1, false},
      {{"intent", "action=a", "", "i32", "1"}, "Parcel(" + intentItems("a") + ")", 2, true},
      {{"intent", "=", "x"}, "Parcel(" + kDefaultIntent + ")", 1, true},
      {{"intent", "intent"}, "Parcel(" + kDefaultIntent + ")", 2, false},
  };
  for (const WalkCase& c : cases) {
    CommandLine line(c.args, 0);
    varnel::Parcel request;
    writeCallArguments(request, line.state);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(rendering(request), c.request) << label;
    EXPECT_EQ(line.state.cursor, c.cursor) << label;
    EXPECT_EQ(line.state.exitStatus, c.failed ? kExitBadArguments : kExitSuccess) << label;
    EXPECT_EQ(line.state.usageRequested, c.failed) << label;
  }
}

TEST(IntentRecordTest, OptionalString) {
  varnel::Parcel parcel;
  writeOptionalString16(parcel, nullptr);
  writeOptionalString16(parcel, "");
  writeOptionalString16(parcel, "t\xc3\xa9");
  EXPECT_EQ(rendering(parcel), "Parcel(int32 -1, string16 \"\", string16 \"t\\u00e9\")");
}

TEST(IntentRecordTest, CategoriesAreBoundedAt15) {
  struct Case {
    const char* value;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {",,,", {}},
      {"a", {"a"}},
      {",a,,b,", {"a", "b"}},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"}},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"}},
  };
  for (const Case& c : cases) {
    CategoryList list;
    list.count = 3;  // replaced, not added to
    parseCategories(c.value, &list);
    std::vector<std::string> got(list.names.begin(),
                                 list.names.begin() + static_cast<long>(list.count));
    EXPECT_EQ(got, c.names) << (c.value != nullptr ? c.value : "(null)");
  }
}

TEST(IntentRecordTest, HugeCategoryListStaysBounded) {
  std::string value = "categories=";
  for (int i = 0; i < 100000; ++i) {
    // Appended piece by piece: `"n" + std::to_string(i)` makes GCC 12 at -O3
    // warn of overlapping copies.
    value += 'n';
    value += std::to_string(i);
    value += ',';
  }
  CommandLine line({"intent", value}, 0);
  varnel::Parcel request;
  writeIntentRecord(request, line.state);
  EXPECT_EQ(line.state.cursor, 2);
  EXPECT_EQ(request.itemCount(), 7u);

  CategoryList list;
  parseCategories(value.c_str() + 11, &list);
  ASSERT_EQ(list.count, CategoryList::kMaxCategories);
  EXPECT_EQ(list.names[14], "n14");
}

}  // namespace
}  // namespace quarn
