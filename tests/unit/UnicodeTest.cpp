// String16 from UTF-8 and String8 from UTF-16: valid text of every length,
// and each maximal invalid part of a UTF-8 byte sequence turning into one
// U+FFFD; lone surrogates turning into U+FFFD on the way back; the classes of
// characters at the edges of their tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>

#include "CaseNames.h"
#include "varnel/String16.h"
#include "varnel/String8.h"
#include "varnel/Unicode.h"

namespace varnel::unit {
namespace {

using namespace test;
using test::PrintTo;
// Code units or bytes as hex text, for readable failure messages.
template <typename Unit>
std::string hex(std::basic_string_view<Unit> units) {
  // Each unit becomes its hex value and a space, with two digits for bytes and four for UTF-16
  // units, so the bytes of "é" read "c3 a9 ".
  std::string text;
  for (const Unit unit : units) {
    char part[8];
    // The cast to the unsigned type of the same width comes first, so a byte such as 0xC3 prints
    // as "c3" and not as a sign-extended "ffffffc3" where char is signed. The widest piece, "ffff
    // " with its NUL, is six bytes and fits in part.
    std::snprintf(part, sizeof part, sizeof(Unit) == 1 ? "%02x " : "%04x ",
                  static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(unit)));
    text += part;
  }
  return text;
}
// Template deduction does not look through conversions, so hex cannot be called straight on a
// std::u16string or std::string. These two wrappers fix Unit and let the call sites pass either
// form.
std::string hexUnits(std::u16string_view units) { return hex(units); }
std::string hexBytes(std::string_view bytes) { return hex(bytes); }

// One decoding case: name labels the case, and utf16 holds the exact code units expected from the
// bytes in utf8.
struct DecodeCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8ToUtf16, Decodes) {
  const DecodeCase& c = GetParam();
  // The pointer and length form is used so that NUL bytes inside utf8 are decoded as part of the
  // input.
  const String16 decoded(c.utf8.data(), c.utf8.size());
  // Hex text is compared rather than strings, so a failure shows each code unit and the input
  // bytes.
  EXPECT_EQ(hexUnits(decoded.view()), hexUnits(c.utf16)) << "from " << hexBytes(c.utf8);
  // Without NUL bytes, the NUL-terminated form decodes the same.
  if (c.utf8.find('\0') == std::string::npos) {
    // The NUL-terminated constructor stops at the first NUL, as the "a\0b" check further down
    // shows. The comparison is therefore only meaningful when utf8 holds none.
    EXPECT_EQ(String16(c.utf8.c_str()), decoded);
  }
}

// R is a short name that keeps the expected-unit lists of the invalid cases readable.
constexpr char16_t R = kReplacementCharacter;

// Whole strings, not "a" + bytes(...): GCC 12 at -O3 warns of overlapping
// copies in `const char* + std::string&&`.
std::string bytes(std::initializer_list<unsigned char> values) {
  // Each value converts to one char, so 0xC3 becomes a single byte of the string.
  return std::string(values.begin(), values.end());
}

// These cases cover the lowest and highest value of each encoded length and the neighbours of the
// surrogate range. F0 9F 98 80 is U+1F600, and 0x1F600 - 0x10000 = 0xF600 gives the high unit
// 0xD800 + (0xF600 >> 10) = 0xD83D and the low unit 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
const DecodeCase kValidUtf8[] = {
    {"Empty", "", u""},
    {"Ascii", "quarn 1.0", u"quarn 1.0"},
    {"TwoByteLowest", bytes({0xC2, 0x80}), u"\x0080"},
    {"TwoByte", bytes({0xC3, 0xA9}), u"\x00e9"},
    {"TwoByteHighest", bytes({0xDF, 0xBF}), u"\x07ff"},
    {"ThreeByteLowest", bytes({0xE0, 0xA0, 0x80}), u"\x0800"},
    {"ThreeByte", bytes({0xE2, 0x82, 0xAC}), u"\x20ac"},
    {"BelowSurrogates", bytes({0xED, 0x9F, 0xBF}), u"\xd7ff"},
    {"AboveSurrogates", bytes({0xEE, 0x80, 0x80}), u"\xe000"},
    {"ThreeByteHighest", bytes({0xEF, 0xBF, 0xBF}), u"\xffff"},
    {"FourByteLowestIsPair", bytes({0xF0, 0x90, 0x80, 0x80}), u"\xd800\xdc00"},
    {"FourByteIsPair", bytes({0xF0, 0x9F, 0x98, 0x80}), u"\xd83d\xde00"},
    {"FourByteHighestIsPair", bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\xdbff\xdfff"},
    {"EncodedReplacementCharacter", bytes({0xEF, 0xBF, 0xBD}), u"\xfffd"},
    {"Mixed", bytes({'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 'z'}), u"a\x00e9\xd83d\xde00z"},
    {"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"OnlyNul", std::string(1, '\0'), std::u16string(1, u'\0')}};
INSTANTIATE_TEST_SUITE_P(Valid, Utf8ToUtf16, ::testing::ValuesIn(kValidUtf8), caseName);

// Each maximal invalid part gives one U+FFFD. In E2 28 A1, the lead E2 stops at 0x28 and becomes
// one R, '(' stays as it is, and the stray A1 gives another R. In ED A0 80, ED allows only 80 to
// 9F next, so ED alone is one R and both following bytes are strays.
const DecodeCase kInvalidUtf8[] = {
    // Bytes that can never start a sequence: one U+FFFD each.
    {"StrayContinuation", bytes({0x80}), {R}},
    {"StrayContinuations", bytes({0x80, 0xBF, 0x9A}), {R, R, R}},
    {"StrayBetweenAscii", bytes({'a', 0xBF, 'b'}), {u'a', R, u'b'}},
    {"OverlongC0", bytes({0xC0, 0x80}), {R, R}},
    {"OverlongC1", bytes({0xC1, 0xBF}), {R, R}},
    {"OverlongSlashC0", bytes({0xC0, 0xAF}), {R, R}},
    {"F5", bytes({0xF5, 0x80, 0x80, 0x80}), {R, R, R, R}},
    {"F8FiveBytes", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), {R, R, R, R, R}},
    {"FE", bytes({0xFE}), {R}},
    {"FF", bytes({0xFF, 0x41}), {R, u'A'}},
    // A good lead with a second byte out of its range: the lead alone.
    {"OverlongE0", bytes({0xE0, 0x80, 0x80}), {R, R, R}},
    {"OverlongE0Highest", bytes({0xE0, 0x9F, 0xBF}), {R, R, R}},
    {"OverlongF0", bytes({0xF0, 0x80, 0x80, 0x80}), {R, R, R, R}},
    {"OverlongF0Highest", bytes({0xF0, 0x8F, 0xBF, 0xBF}), {R, R, R, R}},
    {"SurrogateLowest", bytes({0xED, 0xA0, 0x80}), {R, R, R}},
    {"SurrogateHighest", bytes({0xED, 0xBF, 0xBF}), {R, R, R}},
    {"EncodedSurrogatePair", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), {R, R, R, R, R, R}},
    {"PastMaximumF4", bytes({0xF4, 0x90, 0x80, 0x80}), {R, R, R, R}},
    // Sequences that start well and break off: one U+FFFD for the part.
    {"TruncatedTwoAtEnd", bytes({0xC3}), {R}},
    {"TruncatedThreeAtEnd", bytes({0xE2, 0x82}), {R}},
    {"TruncatedThreeLeadOnly", bytes({0xE2}), {R}},
    {"TruncatedFourAtEnd", bytes({0xF0, 0x9F, 0x98}), {R}},
    {"TruncatedFourTwoBytes", bytes({0xF0, 0x9F}), {R}},
    {"TruncatedBeforeAscii", bytes({0xE2, 0x82}) + "b", {R, u'b'}},
    {"TruncatedBeforeValid", bytes({0xE2, 0x82, 0xC3, 0xA9}), {R, u'\x00e9'}},
    {"TruncatedBeforeLead", bytes({0xC3, 0xC3, 0xA9}), {R, u'\x00e9'}},
    {"TruncatedFourBeforeAscii", bytes({0xF0, 0x9F, 0x98}) + "A", {R, u'A'}},
    {"TruncatedThenParen", bytes({0xE2, 0x28, 0xA1}), {R, u'(', R}},
    {"TruncatedTwice", bytes({0xE2, 0x82, 0xE2, 0x82}), {R, R}},
    {"TruncatedBeforeNul", std::string("\xC3\0", 2), {R, u'\0'}},
    {"NulInsideSequence", std::string("\xE2\x82\0\xAC", 4), {R, u'\0', R}}};
INSTANTIATE_TEST_SUITE_P(Invalid, Utf8ToUtf16, ::testing::ValuesIn(kInvalidUtf8), caseName);

// A null pointer gives an empty string whether or not a length is passed.
TEST(Utf8ToUtf16Pointers, NullGivesEmptyAndNulEndsTheNarrowForm) {
  EXPECT_TRUE(String16(static_cast<const char*>(nullptr)).empty());
  EXPECT_TRUE(String16(static_cast<const char*>(nullptr), 0).empty());
  // The literal holds a NUL after "a", and the pointer-only constructor stops there.
  EXPECT_EQ(String16("a\0b").view(), u"a");
}

// One encoding case: the UTF-16 input and the exact bytes expected in return.
struct EncodeCase {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

class Utf16ToUtf8 : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf16ToUtf8, Encodes) {
  const EncodeCase& c = GetParam();
  // The units are wrapped in a String16 first, so the String8 constructor that takes a String16 is
  // the one under test.
  const String8 encoded(String16(c.utf16));
  // The view is built from length() rather than c_str() alone, so the NUL inside the "Nul" case
  // and the bytes after it are compared.
  EXPECT_EQ(hexBytes(std::string_view(encoded.c_str(), encoded.length())), hexBytes(c.utf8))
      << "from " << hexUnits(c.utf16);
}

// These three bytes are U+FFFD encoded as UTF-8.
const std::string kEncodedReplacement = bytes({0xEF, 0xBF, 0xBD});

// A surrogate joins only a directly following partner of the other kind. In HighThenPair, the
// first D83D is followed by another high unit, so it becomes one replacement, and the next D83D
// DE00 joins into a four-byte sequence.
const EncodeCase kUtf16Cases[] = {
    {"Empty", u"", ""},
    {"Ascii", u"quarn", "quarn"},
    {"Nul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {"TwoByte", u"\x0080\x00e9\x07ff", bytes({0xC2, 0x80, 0xC3, 0xA9, 0xDF, 0xBF})},
    {"ThreeByte", u"\x0800\x20ac\xffff",
     bytes({0xE0, 0xA0, 0x80, 0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBF})},
    {"PairsJoined", u"\xd800\xdc00\xd83d\xde00\xdbff\xdfff",
     bytes({0xF0, 0x90, 0x80, 0x80, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF})},
    {"LoneHigh", u"\xd800", kEncodedReplacement},
    {"LoneLow", u"\xdc00", kEncodedReplacement},
    {"HighAtEnd", u"a\xd83d", "a" + kEncodedReplacement},
    {"HighBeforeAscii", u"\xd83dz", kEncodedReplacement + "z"},
    {"HighThenPair", u"\xd83d\xd83d\xde00", kEncodedReplacement + bytes({0xF0, 0x9F, 0x98, 0x80})},
    {"LowThenHigh", u"\xde00\xd83d", kEncodedReplacement + kEncodedReplacement},
    {"TwoLows", u"\xdc00\xdfff", kEncodedReplacement + kEncodedReplacement}};
INSTANTIATE_TEST_SUITE_P(Cases, Utf16ToUtf8, ::testing::ValuesIn(kUtf16Cases), caseName);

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
    // The code point is copied into uint32_t so the failure message shows it as a hex number.
    const uint32_t value = c.codePoint;
    EXPECT_EQ(isInvisibleOrControl(c.codePoint), c.invisibleOrControl) << std::hex << value;
    EXPECT_EQ(rendersBlank(c.codePoint), c.blank) << std::hex << value;
  }
}

TEST(UnicodeRoundTrip, EveryCodePointSurvivesBothWays) {
  // The loop ends when codePoint reaches 0x110000; char32_t is wide enough that the increment
  // cannot wrap.
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    // Surrogate values are skipped because they have no well-formed UTF-8 form; their three-byte
    // encodings decode to replacements, as the Surrogate cases show.
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
    std::string utf8;
    appendCodePointAsUtf8(codePoint, &utf8);
    std::u16string utf16;
    appendUtf8AsUtf16(utf8, &utf16);
    std::string back;
    appendUtf16AsUtf8(utf16, &back);
    // Code points from 0x10000 up need a surrogate pair, and all lower ones need a single unit
    // equal to the code point.
    const size_t expectedUnits = codePoint >= 0x10000 ? 2 : 1;
    if (utf16.size() != expectedUnits || back != utf8 ||
        (expectedUnits == 1 && static_cast<char32_t>(utf16[0]) != codePoint)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(codePoint) << ": "
                    << hexBytes(utf8) << "-> " << hexUnits(utf16) << "-> " << hexBytes(back);
      // The test stops at the first failure so one broken range does not print a message for each
      // of about a million code points.
      return;
    }
  }
}

// All 65536 pairs of bytes are tried, valid and invalid alike.
TEST(UnicodeRoundTrip, AnyTwoBytesDecodeToWellFormedUtf16) {
  // Whatever the input, the result has no lone surrogate, so encoding it and
  // decoding it again changes nothing.
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const char input[2] = {static_cast<char>(first), static_cast<char>(second)};
      const String16 decoded(input, 2);
      const String8 encoded(decoded);
      const String16 again(encoded.c_str(), encoded.length());
      // Two bytes form at most one code point of one unit, or at most two invalid parts of one
      // U+FFFD each. So decoded must hold one or two units.
      if (again != decoded || decoded.empty() || decoded.size() > 2) {
        ADD_FAILURE() << hexBytes(std::string_view(input, 2)) << "-> " << hexUnits(decoded.view())
                      << "-> " << hexUnits(again.view());
        // The test stops here as well, to keep a systematic fault to one message.
        return;
      }
    }
  }
}

}  // namespace
}  // namespace varnel::unit
