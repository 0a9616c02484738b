// Sockets by hand, for tests and the helper programs they start: addresses
// no other test or run uses, whole writes and reads, reads that pass
// descriptors along, connecting and listening at "@name" (abstract) or a
// filesystem path, and sockets owned until the owner goes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnel::test {

// An abstract-namespace address no other test or run uses:
// "@quarn-test-<pid>-<counter>".
std::string uniqueAddress();

// Writes all of `bytes` to the socket `fd`; false when it breaks first.
bool sendAll(int fd, const std::vector<uint8_t>& bytes);
// Reads exactly `count` bytes from `fd`; false when the peer closes first,
// a read fails, or (for a `timeoutMs` of 0 or more) nothing comes that long.
bool receiveAll(int fd, void* into, size_t count, int timeoutMs = -1);
// Receives up to `size` bytes from the socket `fd` with `flags`, as recv
// does, and gives what recv would. A descriptor passed with them is closed
// at once; `*descriptorCame` says whether one came.
ssize_t receiveClosingDescriptors(int fd, void* into, size_t size, int flags,
                                  bool* descriptorCame);

// A stream socket (with `flags` such as SOCK_NONBLOCK) connected to
// `address`, or -1.
int connectTo(const std::string& address, int flags = 0);
// A socket of this process listening at `address`; -1 when it cannot be had.
int listenAt(const std::string& address, int backlog = 8);
// Accepts every connection waiting at the listening socket `listenFd`, which
// it makes non-blocking, and reads what each sent: gives the number of
// connections and the bytes they sent in all.
std::pair<int, size_t> drainListener(int listenFd);

// A socket listening at `address` that accepts nothing by itself; closed
// when it goes. `fd` is -1 when it cannot listen there.
class Listener {
 public:
  explicit Listener(std::string at = uniqueAddress(), int backlog = 8)
      : address(std::move(at)), fd(listenAt(address, backlog)) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::string address;
  const int fd;
};

// The two connected ends of a non-blocking stream socket pair (-1 when it
// cannot be made); the ends not taken are closed when it goes.
class SocketPair {
 public:
  SocketPair();
  ~SocketPair();
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  // Gives end `i` to a new owner.
  int take(int i) { return std::exchange(ends[i], -1); }

  int ends[2] = {-1, -1};
};

}  // namespace varnel::test
