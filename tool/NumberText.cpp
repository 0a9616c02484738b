// Conversion of command-line numbers: atoi's reading with a defined result
// for numbers that do not fit in 32 bits.
#include "NumberText.h"

#include <cerrno>
#include <cstdlib>

namespace quarn {

int32_t numberFromText(const char* text) {
  // strtoll reports overflow through errno; the result is defined (it
  // saturates), so the caller's errno is left as it was.
  const int savedErrno = errno;
  const long long value = std::strtoll(text, nullptr, 10);
  errno = savedErrno;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

}  // namespace quarn
