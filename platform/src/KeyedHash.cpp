// SipHash-1-3 (one compression round per 8-byte word, three finalisation
// rounds): the keyed hash behind tables of names and addresses that others
// choose, and the source of its keys.
#include "KeyedHash.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace varnel {
namespace {

constexpr uint64_t rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = rotate(v1, 13); v1 ^= v0; v0 = rotate(v0, 32);
    v2 += v3; v3 = rotate(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotate(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotate(v1, 17); v1 ^= v2; v2 = rotate(v2, 32);
  }
  void absorb(uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

// The bytes as a little-endian word whatever the machine's byte order, so
// that every process reading a shared table computes the same hash.
uint64_t littleEndianWord(const uint8_t* bytes, size_t count) {
  uint64_t word = 0;
  for (size_t i = 0; i < count; ++i) word |= uint64_t{bytes[i]} << (8 * i);
  return word;
}

}  // namespace

HashKey HashKey::random() {
  HashKey key;
  uint64_t words[2] = {0, 0};
  size_t got = 0;
  while (got < sizeof words) {
    const ssize_t read = ::getrandom(reinterpret_cast<uint8_t*>(words) + got, sizeof words - got,
                                     GRND_NONBLOCK);
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  if (got < sizeof words) {
    // Early in boot, or where the system call is filtered: a key nobody
    // outside can predict well, which is all a table needs.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nanoseconds = static_cast<uint64_t>(now.tv_nsec);
    const uint64_t seconds = static_cast<uint64_t>(now.tv_sec);
    const uint64_t process = static_cast<uint64_t>(static_cast<uint32_t>(::getpid()));
    const uint64_t place = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&key));
    words[0] ^= nanoseconds * uint64_t{0x9E3779B97F4A7C15} ^ process;
    words[1] ^= place ^ seconds;
  }
  key.k0 = words[0];
  key.k1 = words[1];
  return key;
}

uint64_t keyedHash(const HashKey& key, const void* data, size_t size) {
  SipState state{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
                 key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t whole = size - size % 8;
  for (size_t at = 0; at < whole; at += 8) state.absorb(littleEndianWord(bytes + at, 8));
  state.absorb(littleEndianWord(bytes + whole, size % 8) | (uint64_t{size & 0xFF} << 56));
  state.v2 ^= 0xFF;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace varnel
