// Number conversion: atoi's reading inside 32 bits, low bits outside.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "NumberText.h"

namespace quarn {
namespace {

struct NumberCase {
  const char* text;
  int32_t value;
};

// Texts outside 32 bits keep their low 32 bits. For example, 4294967301 is 2^32 + 5 and gives 5,
// and 2147483648 is 2^31 and gives INT32_MIN. LLONG_MAX has all low bits set and gives -1;
// LLONG_MIN has none set and gives 0.
TEST(NumberTextTest, ReadsAsAtoiAndKeepsLowBits) {
  const NumberCase cases[] = {
      {"0", 0},
      {"42", 42},
      {"-5", -5},
      {"+7", 7},
      {"  \t\n\v\f\r12", 12},
      {"12abc", 12},
      {"0x10", 0},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+-3", 0},
      {"- 3", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MIN},
      {"-2147483649", INT32_MAX},
      {"4294967295", -1},
      {"4294967296", 0},
      {"4294967301", 5},
      {"-4294967295", 1},
      {"9223372036854775807", -1},
      {"99999999999999999999999", -1},    // saturates at LLONG_MAX
      {"-9223372036854775808", 0},
      {"-99999999999999999999999", 0},    // saturates at LLONG_MIN
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(numberFromText(c.text), c.value) << "\"" << c.text << "\"";
  }
}

TEST(NumberTextTest, AgreesWithAtoiInsideTheRange) {
  // Each text fits in 32 bits, and the reading stops at the first character that is not a digit,
  // so "3e5" gives 3 and "1.9" gives 1.
  const char* texts[] = {"1", "-1", " 99", "-2147483648", "2147483647", "3e5", "1.9", "\t-0"};
  for (const char* text : texts) EXPECT_EQ(numberFromText(text), std::atoi(text)) << text;
}

TEST(NumberTextTest, LeavesErrnoAlone) {
  // Overflowing text is where a conversion could set errno; the sentinel value shows that errno
  // comes back unchanged.
  errno = 1234;
  numberFromText("99999999999999999999999");
  EXPECT_EQ(errno, 1234);
}

}  // namespace
}  // namespace quarn
