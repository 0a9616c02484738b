// Reading a whole number from text, the one way the platform and its
// programs read numbers they are given (options, the environment, policy
// files): decimal digits only, at least one, with no sign, blank or other
// character, and no larger than a limit the caller sets. Plain functions:
// no state, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnel {

enum class WholeNumber {
  Read,        // `*out` holds the value
  NotANumber,  // empty, or a character other than a digit
  TooLarge,    // digits only, but more than the limit
};

// Reads `text` into `*out` (left alone unless Read).
WholeNumber readWholeNumber(std::string_view text, uint64_t max, uint64_t* out);

}  // namespace varnel
