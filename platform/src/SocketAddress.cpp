// Parsing Unix socket addresses and connecting to them.
#include "SocketAddress.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "AboveStandardStreams.h"

namespace varnel {

status_t parseSocketAddress(std::string_view text, SocketAddress* out) {
  SocketAddress parsed;
  if (text.empty() || text.find('\0') != std::string_view::npos) return BAD_VALUE;
  parsed.address.sun_family = AF_UNIX;
  constexpr size_t kPathRoom = sizeof(parsed.address.sun_path);
  if (text[0] == '@') {
    // The abstract name is the text after '@', stored after a leading NUL;
    // its length is carried by the address length, not by a terminator.
    const std::string_view name = text.substr(1);
    if (name.empty() || name.size() + 1 > kPathRoom) return BAD_VALUE;
    parsed.address.sun_path[0] = '\0';
    std::memcpy(parsed.address.sun_path + 1, name.data(), name.size());
    parsed.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    parsed.isAbstract = true;
  } else {
    if (text.size() + 1 > kPathRoom) return BAD_VALUE;
    std::memcpy(parsed.address.sun_path, text.data(), text.size());
    parsed.address.sun_path[text.size()] = '\0';
    parsed.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
  }
  parsed.text.assign(text);
  *out = parsed;
  return OK;
}

int connectToSocket(const SocketAddress& address, status_t* status, uint32_t timeoutMs) {
  const int fd =
      moveAboveStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd < 0) {
    *status = NO_MEMORY;
    return -1;
  }
  // A Unix stream connect completes at once, or fails with EAGAIN while the
  // listener's backlog is full; then it is tried again, at growing
  // intervals, until the deadline.
  const auto start = std::chrono::steady_clock::now();
  int pauseMs = 1;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
      *status = OK;
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || timeoutMs == kNoConnectWait) break;
    int waitMs = pauseMs;
    if (timeoutMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      if (spent >= static_cast<long long>(timeoutMs)) break;
      waitMs = static_cast<int>(std::min<long long>(pauseMs, timeoutMs - spent));
    }
    ::poll(nullptr, 0, waitMs);
    if (pauseMs < 64) pauseMs *= 2;
  }
  if (errno == EAGAIN || errno == EINPROGRESS) {
    *status = TIMED_OUT;
  } else {
    *status = (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ? NO_MEMORY : DEAD_OBJECT;
  }
  ::close(fd);
  return -1;
}

}  // namespace varnel
