// Parsing Unix socket addresses and connecting to them.
#include "SocketAddress.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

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
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *status = NO_MEMORY;
    return -1;
  }
  if (timeoutMs > 0) {
    // Set once for the connection's life, so that a call costs no extra
    // system call. On a Unix stream socket the send timeout also bounds a
    // connect that waits for room in the listener's backlog.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      *status = NO_MEMORY;
      ::close(fd);
      return -1;
    }
  }
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    if (errno == EAGAIN || errno == EINPROGRESS) {
      *status = TIMED_OUT;
    } else {
      *status = (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ? NO_MEMORY : DEAD_OBJECT;
    }
    ::close(fd);
    return -1;
  }
  *status = OK;
  return fd;
}

}  // namespace varnel
