// ListeningSocket: binding, listening and saying why either failed.
#include "ListeningSocket.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AboveStandardStreams.h"

namespace varnel {
namespace {

status_t fail(ListenError* error, status_t status, int systemError, const char* reason) {
  if (error != nullptr) {
    error->status = status;
    error->systemError = systemError;
    error->reason = reason != nullptr ? reason : std::strerror(systemError);
  }
  return status;
}

status_t failWithErrno(ListenError* error, int systemError) {
  switch (systemError) {
    case EADDRINUSE: return fail(error, ALREADY_EXISTS, systemError, nullptr);
    case EACCES:
    case EPERM: return fail(error, PERMISSION_DENIED, systemError, nullptr);
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS: return fail(error, NO_MEMORY, systemError, nullptr);
    default: return fail(error, BAD_VALUE, systemError, nullptr);
  }
}

}  // namespace

status_t ListeningSocket::bindAndListen(const SocketAddress& address, ListenError* error) {
  const int fd =
      moveAboveStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd < 0) return failWithErrno(error, errno);
  int bound;
  if (address.isAbstract) {
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
  } else {
    // Any local user may reach the socket; what a caller may do is decided by
    // the serving process from the caller's credentials. The mode is given to
    // the socket before it gets a name (with no umask taken off), so that it
    // is never set through a path someone could have swapped for a link.
    ::fchmod(fd, 0666);
    const mode_t previousMask = ::umask(0);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
    ::umask(previousMask);
  }
  if (bound < 0) {
    const int systemError = errno;
    ::close(fd);
    return failWithErrno(error, systemError);
  }
  if (::listen(fd, SOMAXCONN) < 0) {
    const int systemError = errno;
    ::close(fd);
    if (!address.isAbstract) ::unlink(address.address.sun_path);
    return failWithErrno(error, systemError);
  }
  fd_ = fd;
  address_ = address;
  removeOnClose_ = !address.isAbstract;
  return OK;
}

status_t ListeningSocket::open(const char* address, ListenError* error) {
  if (fd_ >= 0) return fail(error, ALREADY_EXISTS, 0, "this process already listens");
  SocketAddress parsed;
  if (address == nullptr || parseSocketAddress(address, &parsed) != OK) {
    if (address != nullptr && std::strlen(address) >= sizeof(parsed.address.sun_path)) {
      return fail(error, BAD_VALUE, ENAMETOOLONG, nullptr);
    }
    return fail(error, BAD_VALUE, 0, "not a socket address");
  }
  if (!parsed.isAbstract) {
    status_t status = OK;
    // A listener whose backlog is full (a stopped process, or one flooded
    // with connections) is there all the same.
    const int probe = connectToSocket(parsed, &status, kNoConnectWait);
    if (probe >= 0 || status == TIMED_OUT) {
      if (probe >= 0) ::close(probe);
      return fail(error, ALREADY_EXISTS, EADDRINUSE, "a process already answers there");
    }
    struct stat info{};
    if (::lstat(parsed.address.sun_path, &info) == 0) {
      // Nobody answers there: a socket left by a process that died can go,
      // but any other kind of file is not ours to remove.
      if (!S_ISSOCK(info.st_mode)) {
        return fail(error, BAD_VALUE, EEXIST, "a file that is not a socket is in the way");
      }
      ::unlink(parsed.address.sun_path);
    }
  }
  return bindAndListen(parsed, error);
}

status_t ListeningSocket::openFresh(ListenError* error) {
  if (fd_ >= 0) return OK;
  uint32_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof nonce)) {
    nonce = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&nonce));
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    char text[64];
    std::snprintf(text, sizeof text, "@varnel-endpoint-%d-%08x", static_cast<int>(::getpid()),
                  nonce + static_cast<uint32_t>(attempt));
    SocketAddress parsed;
    if (parseSocketAddress(text, &parsed) != OK) return fail(error, BAD_VALUE, 0, "not a socket address");
    const status_t status = bindAndListen(parsed, error);
    if (status != ALREADY_EXISTS) return status;
  }
  return fail(error, ALREADY_EXISTS, EADDRINUSE, nullptr);
}

void ListeningSocket::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (removeOnClose_) ::unlink(address_.address.sun_path);
  removeOnClose_ = false;
}

}  // namespace varnel
