// The call deadline and its environment variable.
#include "CallDeadline.h"

#include <cstdlib>

namespace varnel {

// Sums digits in 64 bits and stops past kMaxCallTimeoutMs, so it cannot overflow; "0" gives 0,
// while "-5" or "12a" give the default.
uint32_t parseCallTimeoutMs(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultCallTimeoutMs;
  uint64_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return kDefaultCallTimeoutMs;
    value = value * 10 + static_cast<uint64_t>(*at - '0');
    if (value > kMaxCallTimeoutMs) return kDefaultCallTimeoutMs;
  }
  return static_cast<uint32_t>(value);
}

uint32_t callTimeoutMs() {
  // The function-local static reads the environment only on the first call, and the language makes
  // that initialisation thread-safe.
  static const uint32_t timeout = parseCallTimeoutMs(std::getenv("VARNEL_CALL_TIMEOUT_MS"));
  return timeout;
}

}  // namespace varnel
