// Parcel::print: the exact rendering of every item type and of the escapes
// inside quotes.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "CaseNames.h"
#include "RawParcel.h"
#include "StringOutput.h"

namespace varnel::unit {
namespace {

using namespace test;
using test::PrintTo;

// One parameter of the ParcelPrint suite: name labels the instance through caseName, items is
// turned into a Parcel by RawParcel::parcel(), and expected is the whole text rendering must
// produce, compared as one string.
struct PrintCase {
  const char* name;
  RawParcel items;
  std::string expected;
};

class ParcelPrint : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ParcelPrint, RendersExactly) {
  EXPECT_EQ(rendering(GetParam().items.parcel()), GetParam().expected);
}

// A parcel holding one string16 item with these code units.
RawParcel string16(std::u16string_view units) { return RawParcel().string16(units); }

const PrintCase kItems[] = {
    {"Empty", {}, "Parcel()"},
    {"OneOfEach", RawParcel().token(u"NAME").int32(-5).string16(u"TEXT").null(),
     "Parcel(token \"NAME\", int32 -5, string16 \"TEXT\", null)"},
    {"Int32Extremes", RawParcel().int32(INT32_MIN).int32(INT32_MAX).int32(0),
     "Parcel(int32 -2147483648, int32 2147483647, int32 0)"},
    {"EmptyStrings", RawParcel().token(u"").string16(u""), "Parcel(token \"\", string16 \"\")"},
    {"NullsOnly", RawParcel().null().null(), "Parcel(null, null)"},
    {"TokenIsEscapedToo", RawParcel().token(u"a\"b\\c\n"),
     "Parcel(token \"a\\\"b\\\\c\\u000a\")"}};
INSTANTIATE_TEST_SUITE_P(Items, ParcelPrint, ::testing::ValuesIn(kItems), caseName);

const PrintCase kEscapes[] = {
    {"QuoteAndBackslash", string16(u"say \"hi\" \\o/"),
     "Parcel(string16 \"say \\\"hi\\\" \\\\o/\")"},
    {"PrintableAsciiStands", string16(u" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"),
     "Parcel(string16 \" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~\")"},
    {"ControlCharacters", string16(std::u16string_view(u"\0\t\n\r\x1b\x1f", 6)),
     "Parcel(string16 \"\\u0000\\u0009\\u000a\\u000d\\u001b\\u001f\")"},
    {"Delete", string16(u"a\x7f" u"b"), "Parcel(string16 \"a\\u007fb\")"},
    {"Latin1AndC1", string16(u"\x80\x9f\xa0\xe9\xff"),
     "Parcel(string16 \"\\u0080\\u009f\\u00a0\\u00e9\\u00ff\")"},
    {"BmpUsesLowercaseHex", string16(u"\u20ac\uabcd\ufffd\uffff"),
     "Parcel(string16 \"\\u20ac\\uabcd\\ufffd\\uffff\")"},
    {"SurrogatePairIsTwoUnits", string16(u"\U0001F600"), "Parcel(string16 \"\\ud83d\\ude00\")"},
    {"LoneSurrogates", string16(u"\xd800x\xdfff"), "Parcel(string16 \"\\ud800x\\udfff\")"},
    {"FromUtf8", string16(String16("caf\xc3\xa9 \xe2\x82\xac").view()),
     "Parcel(string16 \"caf\\u00e9 \\u20ac\")"}};
INSTANTIATE_TEST_SUITE_P(Escapes, ParcelPrint, ::testing::ValuesIn(kEscapes), caseName);

// The first int32 is read before printing, yet both items appear, so the rendering starts from the
// first item and does not depend on the read position.
TEST(ParcelPrintPosition, RendersEveryItemWhateverHasBeenRead) {
  Parcel parcel = RawParcel().int32(1).int32(2).parcel();
  int32_t value = 0;
  ASSERT_EQ(parcel.readInt32(&value), OK);
  EXPECT_EQ(rendering(parcel), "Parcel(int32 1, int32 2)");
  // Printing does not move the read position either.
  ASSERT_EQ(parcel.readInt32(&value), OK);
  EXPECT_EQ(value, 2);
}

}  // namespace
}  // namespace varnel::unit
