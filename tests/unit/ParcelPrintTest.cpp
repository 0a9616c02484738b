// Parcel::print: the exact rendering of every item type and of the escapes
// inside quotes.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "CaseNames.h"
#include "StringOutput.h"
#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"

namespace varnel::unit {
namespace {

using namespace test;
using test::PrintTo;
struct PrintCase {
  const char* name;
  std::function<void(Parcel&)> fill;
  std::string expected;
};

class ParcelPrint : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ParcelPrint, RendersExactly) {
  Parcel parcel;
  GetParam().fill(parcel);
  EXPECT_EQ(rendering(parcel), GetParam().expected);
}

// A parcel holding one string16 item with these code units.
std::function<void(Parcel&)> string16(std::u16string units) {
  return [units](Parcel& p) { p.writeString16(units.data(), units.size()); };
}

INSTANTIATE_TEST_SUITE_P(
    Items, ParcelPrint,
    ::testing::Values(
        PrintCase{"Empty", [](Parcel&) {}, "Parcel()"},
        PrintCase{"OneOfEach",
                  [](Parcel& p) {
                    p.writeInterfaceToken(String16("NAME"));
                    p.writeInt32(-5);
                    p.writeString16(String16("TEXT"));
                    p.writeStrongVarnel(nullptr);
                  },
                  "Parcel(token \"NAME\", int32 -5, string16 \"TEXT\", null)"},
        PrintCase{"Int32Extremes",
                  [](Parcel& p) {
                    p.writeInt32(INT32_MIN);
                    p.writeInt32(INT32_MAX);
                    p.writeInt32(0);
                  },
                  "Parcel(int32 -2147483648, int32 2147483647, int32 0)"},
        PrintCase{"EmptyStrings",
                  [](Parcel& p) {
                    p.writeInterfaceToken(String16());
                    p.writeString16(String16());
                  },
                  "Parcel(token \"\", string16 \"\")"},
        PrintCase{"NullsOnly",
                  [](Parcel& p) {
                    p.writeStrongVarnel(nullptr);
                    p.writeStrongVarnel(nullptr);
                  },
                  "Parcel(null, null)"},
        PrintCase{"TokenIsEscapedToo",
                  [](Parcel& p) { p.writeInterfaceToken(String16("a\"b\\c\n")); },
                  "Parcel(token \"a\\\"b\\\\c\\u000a\")"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Escapes, ParcelPrint,
    ::testing::Values(
        PrintCase{"QuoteAndBackslash", string16(u"say \"hi\" \\o/"),
                  "Parcel(string16 \"say \\\"hi\\\" \\\\o/\")"},
        PrintCase{"PrintableAsciiStands", string16(u" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"),
                  "Parcel(string16 \" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~\")"},
        PrintCase{"ControlCharacters", string16(std::u16string(u"\0\t\n\r\x1b\x1f", 6)),
                  "Parcel(string16 \"\\u0000\\u0009\\u000a\\u000d\\u001b\\u001f\")"},
        PrintCase{"Delete", string16(u"a\x7f" "b"), "Parcel(string16 \"a\\u007fb\")"},
        PrintCase{"Latin1AndC1", string16(u"\x80\x9f\xa0\xe9\xff"),
                  "Parcel(string16 \"\\u0080\\u009f\\u00a0\\u00e9\\u00ff\")"},
        PrintCase{"BmpUsesLowercaseHex", string16(u"\u20ac\uabcd\ufffd\uffff"),
                  "Parcel(string16 \"\\u20ac\\uabcd\\ufffd\\uffff\")"},
        PrintCase{"SurrogatePairIsTwoUnits", string16(u"\U0001F600"),
                  "Parcel(string16 \"\\ud83d\\ude00\")"},
        PrintCase{"LoneSurrogates", string16(u"\xd800x\xdfff"),
                  "Parcel(string16 \"\\ud800x\\udfff\")"},
        PrintCase{"FromUtf8", [](Parcel& p) { p.writeString16(String16("caf\xc3\xa9 \xe2\x82\xac")); },
                  "Parcel(string16 \"caf\\u00e9 \\u20ac\")"}),
    caseName);

TEST(ParcelPrintPosition, RendersEveryItemWhateverHasBeenRead) {
  Parcel parcel;
  parcel.writeInt32(1);
  parcel.writeInt32(2);
  int32_t value = 0;
  ASSERT_EQ(parcel.readInt32(&value), OK);
  EXPECT_EQ(rendering(parcel), "Parcel(int32 1, int32 2)");
  // Printing does not move the read position either.
  ASSERT_EQ(parcel.readInt32(&value), OK);
  EXPECT_EQ(value, 2);
}

}  // namespace
}  // namespace varnel::unit
