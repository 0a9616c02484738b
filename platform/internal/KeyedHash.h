// KeyedHash: a hash of bytes under a secret key (SipHash-1-3), for tables
// whose keys come from other processes (names, socket addresses). Whoever
// does not know the key cannot choose keys that collide, so such a table
// costs the same per key whatever keys arrive. A key is drawn from the
// kernel's random source by a table's owner (when it is made, or, for the
// connection pool, once it holds enough keys to be worth choosing against);
// a new key reorders nothing but the table it is used for. Plain values and
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

struct HashKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;

  // A key from the kernel's random source (getrandom), or, should that
  // fail, from the clock and the process's addresses: never a fixed one.
  static HashKey random();
};

// SipHash-1-3 of `size` bytes at `data` under `key`.
uint64_t keyedHash(const HashKey& key, const void* data, size_t size);

// A hash functor for unordered containers of strings that others choose.
class KeyedStringHash {
 public:
  KeyedStringHash() : key_(HashKey::random()) {}
  explicit KeyedStringHash(const HashKey& key) : key_(key) {}
  size_t operator()(std::string_view text) const {
    return static_cast<size_t>(keyedHash(key_, text.data(), text.size()));
  }
  size_t operator()(std::u16string_view text) const {
    return static_cast<size_t>(keyedHash(key_, text.data(), text.size() * sizeof(char16_t)));
  }

 private:
  HashKey key_;
};

}  // namespace varnel
