// String16 from UTF-8 and String8 from UTF-16: valid text of every length,
// and each maximal invalid part of a UTF-8 byte sequence turning into one
// U+FFFD; lone surrogates turning into U+FFFD on the way back; the classes of
// characters at the edges of their tables.
#include <gtest/gtest.h>

#include <string>

#include "CaseNames.h"
#include "varnel/String16.h"
#include "varnel/String8.h"
#include "varnel/Unicode.h"

namespace varnel::unit {
namespace {

using namespace test;
using test::PrintTo;
// Code units as text, for readable failure messages.
std::string hexUnits(std::u16string_view units) {
  std::string text;
  char part[8];
  for (const char16_t unit : units) {
    std::snprintf(part, sizeof part, "%04x ", static_cast<unsigned>(unit));
    text += part;
  }
  return text;
}

std::string hexBytes(std::string_view bytes) {
  std::string text;
  char part[8];
  for (const char byte : bytes) {
    std::snprintf(part, sizeof part, "%02x ", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    text += part;
  }
  return text;
}

struct DecodeCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8ToUtf16, Decodes) {
  const DecodeCase& c = GetParam();
  const String16 decoded(c.utf8.data(), c.utf8.size());
  EXPECT_EQ(hexUnits(decoded.view()), hexUnits(c.utf16)) << "from " << hexBytes(c.utf8);
  // Without NUL bytes, the NUL-terminated form decodes the same.
  if (c.utf8.find('\0') == std::string::npos) {
    EXPECT_EQ(String16(c.utf8.c_str()), decoded);
  }
}

constexpr char16_t R = kReplacementCharacter;

// Whole strings, not "a" + bytes(...): GCC 12 at -O3 warns of overlapping
// copies in `const char* + std::string&&`.
std::string bytes(std::initializer_list<unsigned char> values) {
  return std::string(values.begin(), values.end());
}

INSTANTIATE_TEST_SUITE_P(
    Valid, Utf8ToUtf16,
    ::testing::Values(
        DecodeCase{"Empty", "", u""},
        DecodeCase{"Ascii", "quarn 1.0", u"quarn 1.0"},
        DecodeCase{"TwoByteLowest", bytes({0xC2, 0x80}), u"\x0080"},
        DecodeCase{"TwoByte", bytes({0xC3, 0xA9}), u"\x00e9"},
        DecodeCase{"TwoByteHighest", bytes({0xDF, 0xBF}), u"\x07ff"},
        DecodeCase{"ThreeByteLowest", bytes({0xE0, 0xA0, 0x80}), u"\x0800"},
        DecodeCase{"ThreeByte", bytes({0xE2, 0x82, 0xAC}), u"\x20ac"},
        DecodeCase{"BelowSurrogates", bytes({0xED, 0x9F, 0xBF}), u"\xd7ff"},
        DecodeCase{"AboveSurrogates", bytes({0xEE, 0x80, 0x80}), u"\xe000"},
        DecodeCase{"ThreeByteHighest", bytes({0xEF, 0xBF, 0xBF}), u"\xffff"},
        DecodeCase{"FourByteLowestIsPair", bytes({0xF0, 0x90, 0x80, 0x80}), u"\xd800\xdc00"},
        DecodeCase{"FourByteIsPair", bytes({0xF0, 0x9F, 0x98, 0x80}), u"\xd83d\xde00"},
        DecodeCase{"FourByteHighestIsPair", bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\xdbff\xdfff"},
        DecodeCase{"EncodedReplacementCharacter", bytes({0xEF, 0xBF, 0xBD}), u"\xfffd"},
        DecodeCase{"Mixed", bytes({'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 'z'}),
                   u"a\x00e9\xd83d\xde00z"},
        DecodeCase{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        DecodeCase{"OnlyNul", std::string(1, '\0'), std::u16string(1, u'\0')}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Invalid, Utf8ToUtf16,
    ::testing::Values(
        // Bytes that can never start a sequence: one U+FFFD each.
        DecodeCase{"StrayContinuation", bytes({0x80}), {R}},
        DecodeCase{"StrayContinuations", bytes({0x80, 0xBF, 0x9A}), {R, R, R}},
        DecodeCase{"StrayBetweenAscii", bytes({'a', 0xBF, 'b'}), {u'a', R, u'b'}},
        DecodeCase{"OverlongC0", bytes({0xC0, 0x80}), {R, R}},
        DecodeCase{"OverlongC1", bytes({0xC1, 0xBF}), {R, R}},
        DecodeCase{"OverlongSlashC0", bytes({0xC0, 0xAF}), {R, R}},
        DecodeCase{"F5", bytes({0xF5, 0x80, 0x80, 0x80}), {R, R, R, R}},
        DecodeCase{"F8FiveBytes", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), {R, R, R, R, R}},
        DecodeCase{"FE", bytes({0xFE}), {R}},
        DecodeCase{"FF", bytes({0xFF, 0x41}), {R, u'A'}},
        // A good lead with a second byte out of its range: the lead alone.
        DecodeCase{"OverlongE0", bytes({0xE0, 0x80, 0x80}), {R, R, R}},
        DecodeCase{"OverlongE0Highest", bytes({0xE0, 0x9F, 0xBF}), {R, R, R}},
        DecodeCase{"OverlongF0", bytes({0xF0, 0x80, 0x80, 0x80}), {R, R, R, R}},
        DecodeCase{"OverlongF0Highest", bytes({0xF0, 0x8F, 0xBF, 0xBF}), {R, R, R, R}},
        DecodeCase{"SurrogateLowest", bytes({0xED, 0xA0, 0x80}), {R, R, R}},
        DecodeCase{"SurrogateHighest", bytes({0xED, 0xBF, 0xBF}), {R, R, R}},
        DecodeCase{"EncodedSurrogatePair", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}),
                   {R, R, R, R, R, R}},
        DecodeCase{"PastMaximumF4", bytes({0xF4, 0x90, 0x80, 0x80}), {R, R, R, R}},
        // Sequences that start well and break off: one U+FFFD for the part.
        DecodeCase{"TruncatedTwoAtEnd", bytes({0xC3}), {R}},
        DecodeCase{"TruncatedThreeAtEnd", bytes({0xE2, 0x82}), {R}},
        DecodeCase{"TruncatedThreeLeadOnly", bytes({0xE2}), {R}},
        DecodeCase{"TruncatedFourAtEnd", bytes({0xF0, 0x9F, 0x98}), {R}},
        DecodeCase{"TruncatedFourTwoBytes", bytes({0xF0, 0x9F}), {R}},
        DecodeCase{"TruncatedBeforeAscii", bytes({0xE2, 0x82}) + "b", {R, u'b'}},
        DecodeCase{"TruncatedBeforeValid", bytes({0xE2, 0x82, 0xC3, 0xA9}), {R, u'\x00e9'}},
        DecodeCase{"TruncatedBeforeLead", bytes({0xC3, 0xC3, 0xA9}), {R, u'\x00e9'}},
        DecodeCase{"TruncatedFourBeforeAscii", bytes({0xF0, 0x9F, 0x98}) + "A", {R, u'A'}},
        DecodeCase{"TruncatedThenParen", bytes({0xE2, 0x28, 0xA1}), {R, u'(', R}},
        DecodeCase{"TruncatedTwice", bytes({0xE2, 0x82, 0xE2, 0x82}), {R, R}},
        DecodeCase{"TruncatedBeforeNul", std::string("\xC3\0", 2), {R, u'\0'}},
        DecodeCase{"NulInsideSequence", std::string("\xE2\x82\0\xAC", 4), {R, u'\0', R}}),
    caseName);

TEST(Utf8ToUtf16Pointers, NullGivesEmptyAndNulEndsTheNarrowForm) {
  EXPECT_TRUE(String16(static_cast<const char*>(nullptr)).empty());
  EXPECT_TRUE(String16(static_cast<const char*>(nullptr), 0).empty());
  EXPECT_EQ(String16("a\0b").view(), u"a");
}

struct EncodeCase {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

class Utf16ToUtf8 : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf16ToUtf8, Encodes) {
  const EncodeCase& c = GetParam();
  const String8 encoded(String16(c.utf16));
  EXPECT_EQ(hexBytes(std::string_view(encoded.c_str(), encoded.length())), hexBytes(c.utf8))
      << "from " << hexUnits(c.utf16);
}

const std::string kEncodedReplacement = bytes({0xEF, 0xBF, 0xBD});

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8,
    ::testing::Values(
        EncodeCase{"Empty", u"", ""},
        EncodeCase{"Ascii", u"quarn", "quarn"},
        EncodeCase{"Nul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        EncodeCase{"TwoByte", u"\x0080\x00e9\x07ff", bytes({0xC2, 0x80, 0xC3, 0xA9, 0xDF, 0xBF})},
        EncodeCase{"ThreeByte", u"\x0800\x20ac\xffff",
                   bytes({0xE0, 0xA0, 0x80, 0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBF})},
        EncodeCase{"PairsJoined", u"\xd800\xdc00\xd83d\xde00\xdbff\xdfff",
                   bytes({0xF0, 0x90, 0x80, 0x80, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF})},
        EncodeCase{"LoneHigh", u"\xd800", kEncodedReplacement},
        EncodeCase{"LoneLow", u"\xdc00", kEncodedReplacement},
        EncodeCase{"HighAtEnd", u"a\xd83d", "a" + kEncodedReplacement},
        EncodeCase{"HighBeforeAscii", u"\xd83dz", kEncodedReplacement + "z"},
        EncodeCase{"HighThenPair", u"\xd83d\xd83d\xde00",
                   kEncodedReplacement + bytes({0xF0, 0x9F, 0x98, 0x80})},
        EncodeCase{"LowThenHigh", u"\xde00\xd83d", kEncodedReplacement + kEncodedReplacement},
        EncodeCase{"TwoLows", u"\xdc00\xdfff", kEncodedReplacement + kEncodedReplacement}),
    caseName);

// Ranges' first and last code points, their neighbours, and values past the tables.
TEST(UnicodeClasses, EdgesOfTheTables) {
  struct Case {
    char32_t codePoint;
    bool invisibleOrControl;
    bool blank;
  };
  const Case cases[] = {
      {0x0000, true, false},   {0x0008, true, false},   {0x0009, true, true},
      {0x0020, false, true},   {0x0021, false, false},  {0x00A0, false, true},
      {0x00AD, true, true},    {0x0600, true, false},   {0x2422, false, false},
      {0x2800, false, true},   {0x2801, false, false},  {0x303F, false, true},
      {0xA8F9, false, false},  {0xFFF0, true, true},    {0xFFF9, true, false},
      {0x13441, false, true},  {0x1BCA1, true, true},   {0xE0FFF, true, true},
      {0xE1000, false, false}, {0x10FFFF, false, false}, {0x110000, false, false},
      {0xFFFFFFFF, false, false},
  };
  for (const Case& c : cases) {
    const uint32_t value = c.codePoint;
    EXPECT_EQ(isInvisibleOrControl(c.codePoint), c.invisibleOrControl) << std::hex << value;
    EXPECT_EQ(rendersBlank(c.codePoint), c.blank) << std::hex << value;
  }
}

TEST(UnicodeRoundTrip, EveryCodePointSurvivesBothWays) {
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
    std::string utf8;
    appendCodePointAsUtf8(codePoint, &utf8);
    std::u16string utf16;
    appendUtf8AsUtf16(utf8, &utf16);
    std::string back;
    appendUtf16AsUtf8(utf16, &back);
    const size_t expectedUnits = codePoint >= 0x10000 ? 2 : 1;
    if (utf16.size() != expectedUnits || back != utf8 ||
        (expectedUnits == 1 && static_cast<char32_t>(utf16[0]) != codePoint)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(codePoint) << ": "
                    << hexBytes(utf8) << "-> " << hexUnits(utf16) << "-> " << hexBytes(back);
      return;
    }
  }
}

TEST(UnicodeRoundTrip, AnyTwoBytesDecodeToWellFormedUtf16) {
  // Whatever the input, the result has no lone surrogate, so encoding it and
  // decoding it again changes nothing.
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const char input[2] = {static_cast<char>(first), static_cast<char>(second)};
      const String16 decoded(input, 2);
      const String8 encoded(decoded);
      const String16 again(encoded.c_str(), encoded.length());
      if (again != decoded || decoded.empty() || decoded.size() > 2) {
        ADD_FAILURE() << hexBytes(std::string_view(input, 2)) << "-> " << hexUnits(decoded.view())
                      << "-> " << hexUnits(again.view());
        return;
      }
    }
  }
}

}  // namespace
}  // namespace varnel::unit
