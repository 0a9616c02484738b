// Parsing Unix socket addresses and connecting to them.
#include "SocketAddress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace {

status_t statusOfConnectError(int error) {
  switch (error) {
    case EAGAIN:
    case EINPROGRESS: return TIMED_OUT;
    case EACCES:
    case EPERM: return PERMISSION_DENIED;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS: return NO_MEMORY;
    default: return DEAD_OBJECT;  // ENOENT, ECONNREFUSED, ENOTSOCK...: nobody listens
  }
}

}  // namespace

int connectToSocket(const SocketAddress& address, Deadline deadline, System& system,
                    Failure* failure) {
  const auto failWith = [&address, failure](status_t status, int error, const char* reason) {
    fail(failure, status, error, ("connecting to " + address.text).c_str(), reason);
    return -1;
  };
  const int fd = moveAboveStandardStreams(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd < 0) return failWith(NO_MEMORY, errno, nullptr);
  // A Unix stream connect completes at once, or fails with EAGAIN while the
  // listener's backlog is full; then it is tried again, at growing
  // intervals, until the deadline.
  int pauseMs = 1;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
      return fd;
    }
    if (errno == EINTR) continue;
    const int error = errno;
    const Deadline::Clock::time_point now = system.now();
    if (error != EAGAIN || deadline.passedAt(now)) {
      ::close(fd);
      return failWith(statusOfConnectError(error), error,
                      error == EAGAIN ? "no connection taken in time" : nullptr);
    }
    const int remaining = deadline.pollTimeoutAt(now);
    system.poll(nullptr, 0, remaining < 0 ? pauseMs : std::min(pauseMs, remaining));
    pauseMs = std::min(pauseMs * 2, 64);
  }
}

}  // namespace varnel
