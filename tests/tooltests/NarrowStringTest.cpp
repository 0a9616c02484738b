// The printable narrow form of UTF-16 names.
#include <gtest/gtest.h>

#include <string>

#include "NarrowString.h"

namespace quarn {
namespace {

std::string narrow(std::u16string units) {
  return toNarrowString(varnel::String16(units.data(), units.size())).c_str();
}

TEST(NarrowStringTest, Encodes) {
  struct Case {
    std::u16string units;
    std::string text;
  };
  const Case cases[] = {
      {u"", ""},
      {u"varnel.demo.IEcho", "varnel.demo.IEcho"},
      // Control characters (C0, DEL, C1) are escaped; their neighbours are not.
      {std::u16string(u"a\0b", 3), "a\\u0000b"},
      {u"\x1f ~\x7f\x80\x9f\xa0", "\\u001f ~\\u007f\\u0080\\u009f\xc2\xa0"},
      {u"x\n\r\t\x1b[2J\x9b" u"31m", "x\\u000a\\u000d\\u0009\\u001b[2J\\u009b31m"},
      {u"\\u0041\"", "\\u0041\""},                // backslash and quote stay as they are
      {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},          // a pair becomes one character
      {u"\uffff", "\xef\xbf\xbf"},
      {std::u16string(1, 0xD83D), "\xef\xbf\xbd"},  // lone high at the end
      {std::u16string(1, 0xDE00), "\xef\xbf\xbd"},  // lone low
      {std::u16string{0xD83D, u'x'}, "\xef\xbf\xbdx"},
      {std::u16string{0xDE00, 0xD83D}, "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed pair
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      // Separators, direction, zero-width, format and default-ignorable
      // characters are escaped, a supplementary one as its two units; blanks
      // and letters are not.
      {u"a\u2028\u2029\u202e\u2066b", "a\\u2028\\u2029\\u202e\\u2066b"},
      {u"\u00ad\u200b\u200d\ufeff\u3164\ufff0", "\\u00ad\\u200b\\u200d\\ufeff\\u3164\\ufff0"},
      {u"\u0600\U00013430\U0001BCA0", "\\u0600\\ud80d\\udc30\\ud82f\\udca0"},
      {u"\U000E0001\U000E0FFF\U000E1000", "\\udb40\\udc01\\udb43\\udfff\xf3\xa1\x80\x80"},
      {u"\u00ac\u00ae\u2800\u303f", "\xc2\xac\xc2\xae\xe2\xa0\x80\xe3\x80\xbf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(narrow(c.units), c.text) << "case with " << c.units.size() << " units";
  }
}

}  // namespace
}  // namespace quarn
