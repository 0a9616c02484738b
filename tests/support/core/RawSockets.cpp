// Sockets by hand for tests.
#include "RawSockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace varnel::test {
namespace {

// A socket at `address`: for a negative `backlog` connected there (created
// with `flags`), else listening there; -1 when it cannot be had.
int socketAt(const std::string& address, int flags, int backlog) {
  // The path is copied into a zeroed address, so the byte after a filesystem path is already the
  // terminating zero that the length below counts.
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // A path must leave room for that zero, so a path as long as sun_path is refused with -1 before
  // any socket is made.
  if (address.empty() || address.size() >= sizeof where.sun_path) return -1;
  const bool abstract = address[0] == '@';
  std::memcpy(where.sun_path, address.data(), address.size());
  // A leading '@' marks the abstract namespace: it becomes a zero byte, and the rest of the name
  // follows it.
  if (abstract) where.sun_path[0] = '\0';
  // An abstract name counts only its own bytes, while a path counts its terminating zero too. For
  // example, "@ab" gives offsetof + 3, and "/tmp/s" gives offsetof + 7.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                             (abstract ? 0 : 1));
  const auto* at = reinterpret_cast<const sockaddr*>(&where);
  // When socket fails, fd is -1, so the connect or bind below fails too and -1 is returned without
  // a close.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  // A negative backlog picks connect; any other backlog binds and then listens, and both steps
  // must succeed.
  const bool ready = backlog < 0 ? ::connect(fd, at, length) == 0
                                 : ::bind(fd, at, length) == 0 && ::listen(fd, backlog) == 0;
  if (fd >= 0 && !ready) ::close(fd);
  return ready ? fd : -1;
}

}  // namespace

std::string uniqueAddress() {
  // The atomic counter keeps names apart between threads, and the pid keeps them apart between
  // processes.
  static std::atomic<unsigned> counter{0};
  return "@quarn-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send that returns 0 also counts as a failure, so the loop cannot spin without progress.
    // Empty `bytes` gives true without any send.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool receiveAll(int fd, void* into, size_t count, int timeoutMs) {
  for (size_t got = 0; got < count;) {
    pollfd in{fd, POLLIN, 0};
    // The timeout applies to each wait for more data, not to the read as a whole. A negative
    // timeout skips poll and blocks in recv.
    if (timeoutMs >= 0 && ::poll(&in, 1, timeoutMs) <= 0) return false;
    const ssize_t n = ::recv(fd, static_cast<uint8_t*>(into) + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed before `count` bytes arrived.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

ssize_t receiveClosingDescriptors(int fd, void* into, size_t size, int flags,
                                  bool* descriptorCame) {
  // The control buffer has room for exactly one descriptor and is aligned for the header that
  // recvmsg writes into it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec part{into, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // MSG_CMSG_CLOEXEC keeps a received descriptor from leaking into a program started before it is
  // closed.
  const ssize_t got = ::recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
  // Room for one descriptor: the platform passes at most one with a reply.
  const cmsghdr* passed = got < 0 ? nullptr : CMSG_FIRSTHDR(&message);
  *descriptorCame = passed != nullptr && passed->cmsg_level == SOL_SOCKET &&
                    passed->cmsg_type == SCM_RIGHTS;
  if (*descriptorCame) {
    int descriptor;
    // CMSG_DATA need not be aligned for an int, so the descriptor is copied out instead of read
    // through a cast.
    std::memcpy(&descriptor, CMSG_DATA(passed), sizeof descriptor);
    ::close(descriptor);
  }
  return got;
}

int connectTo(const std::string& address, int flags) { return socketAt(address, flags, -1); }

int listenAt(const std::string& address, int backlog) { return socketAt(address, 0, backlog); }

std::pair<int, size_t> drainListener(int listenFd) {
  std::pair<int, size_t> drained{0, 0};
  ::fcntl(listenFd, F_SETFL, O_NONBLOCK);
  // Accepted sockets are also non-blocking, so the read loop stops at the bytes already buffered
  // rather than waiting for the peer to close.
  for (int fd; (fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
    ++drained.first;
    char bytes[256];
    for (ssize_t got; (got = ::recv(fd, bytes, sizeof bytes, 0)) > 0;) {
      drained.second += static_cast<size_t>(got);
    }
    ::close(fd);
  }
  return drained;
}

Listener::~Listener() {
  if (fd >= 0) ::close(fd);
}

SocketPair::SocketPair() {
  // If socketpair fails, both ends are set to -1, so the destructor closes nothing.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    ends[0] = ends[1] = -1;
  }
}

SocketPair::~SocketPair() {
  // An end handed out by take is already -1 and is skipped.
  for (const int end : ends) {
    if (end >= 0) ::close(end);
  }
}

}  // namespace varnel::test
