// Reading whole numbers from text.
#include "varnel/WholeNumber.h"

namespace varnel {

WholeNumber readWholeNumber(std::string_view text, uint64_t max, uint64_t* out) {
  if (text.empty()) return WholeNumber::NotANumber;
  uint64_t value = 0;
  bool tooLarge = false;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return WholeNumber::NotANumber;
    const auto next = static_cast<uint64_t>(digit - '0');
    // Past the limit the digits are still checked, but the value no longer counts.
    if (tooLarge || next > max || value > (max - next) / 10) {
      tooLarge = true;
      continue;
    }
    value = value * 10 + next;
  }
  if (tooLarge) return WholeNumber::TooLarge;
  *out = value;
  return WholeNumber::Read;
}

}  // namespace varnel
