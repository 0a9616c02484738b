// CallDeadline: how long a client waits for a connect and for each
// transaction before giving up on the peer. 25 seconds unless the
// environment variable VARNEL_CALL_TIMEOUT_MS says otherwise: a whole number
// of milliseconds, 0 meaning no deadline at all. A value that is not a whole
// number (empty, a sign, blanks, other characters, or too large) leaves the
// default. The variable is read once per process, on first use; safe to
// call from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace varnel {

inline constexpr uint32_t kDefaultCallTimeoutMs = 25000;
// The largest value taken; anything larger counts as malformed.
inline constexpr uint32_t kMaxCallTimeoutMs = 0x7FFFFFFF;

// The deadline `text` asks for, in milliseconds (0: none); the default when
// `text` is null or not a whole number within kMaxCallTimeoutMs.
uint32_t parseCallTimeoutMs(const char* text);

// This process's deadline, from VARNEL_CALL_TIMEOUT_MS on first use.
uint32_t callTimeoutMs();

}  // namespace varnel
