// ListeningSocket: binding, listening and saying why either failed.
#include "ListeningSocket.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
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

status_t failWithErrno(Failure* failure, int systemError) {
  switch (systemError) {
    case EADDRINUSE: return fail(failure, ALREADY_EXISTS, systemError, nullptr);
    case EACCES:
    case EPERM: return fail(failure, PERMISSION_DENIED, systemError, nullptr);
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS: return fail(failure, NO_MEMORY, systemError, nullptr);
    default: return fail(failure, BAD_VALUE, systemError, nullptr);
  }
}

// What a binding thread is given and gives back.
struct Binding {
  int fd;
  const SocketAddress* address;
  int bound = -1;
  int error = 0;
};

void* bindWithoutUmask(void* argument) {
  Binding& binding = *static_cast<Binding*>(argument);
  // The umask belongs to the filesystem context, which every thread of the
  // process shares: this thread takes a copy of its own before clearing it,
  // so that no other thread ever creates a file without its umask.
  if (::unshare(CLONE_FS) != 0) {
    binding.error = errno;
    return nullptr;
  }
  ::umask(0);
  binding.bound = ::bind(binding.fd, reinterpret_cast<const sockaddr*>(&binding.address->address),
                         binding.address->length);
  binding.error = errno;
  return nullptr;
}

// Binds `fd` to the filesystem path `address` with the socket's own mode
// (0666, set before) and no umask taken off, on a short-lived thread of its
// own that blocks every signal: the process's umask is never touched.
int bindIgnoringUmask(int fd, const SocketAddress& address) {
  Binding binding{fd, &address};
  pthread_attr_t attributes;
  sigset_t all;
  sigfillset(&all);
  int error = ::pthread_attr_init(&attributes);
  if (error == 0) error = ::pthread_attr_setsigmask_np(&attributes, &all);
  pthread_t thread;
  if (error == 0) error = ::pthread_create(&thread, &attributes, bindWithoutUmask, &binding);
  ::pthread_attr_destroy(&attributes);
  if (error == 0) error = ::pthread_join(thread, nullptr);
  errno = error != 0 ? error : binding.error;
  return error != 0 ? -1 : binding.bound;
}

}  // namespace

status_t ListeningSocket::bindAndListen(const SocketAddress& address, Failure* failure) {
  const int fd =
      moveAboveStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd < 0) return failWithErrno(failure, errno);
  int bound;
  if (address.isAbstract) {
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
  } else {
    // Any local user may reach the socket; what a caller may do is decided by
    // the serving process from the caller's credentials. The mode is given to
    // the socket before it gets a name (with no umask taken off), so that it
    // is never set through a path someone could have swapped for a link.
    bound = ::fchmod(fd, 0666) == 0 ? bindIgnoringUmask(fd, address) : -1;
  }
  if (bound < 0) {
    const int systemError = errno;
    ::close(fd);
    return failWithErrno(failure, systemError);
  }
  if (::listen(fd, SOMAXCONN) < 0) {
    const int systemError = errno;
    ::close(fd);
    if (!address.isAbstract) ::unlink(address.address.sun_path);
    return failWithErrno(failure, systemError);
  }
  fd_ = fd;
  address_ = address;
  removeOnClose_ = !address.isAbstract;
  return OK;
}

status_t ListeningSocket::open(const char* address, System& system, Failure* failure) {
  if (fd_ >= 0) return fail(failure, ALREADY_EXISTS, 0, nullptr, "this process already listens");
  SocketAddress parsed;
  if (address == nullptr || parseSocketAddress(address, &parsed) != OK) {
    if (address != nullptr && std::strlen(address) >= sizeof(parsed.address.sun_path)) {
      return fail(failure, BAD_VALUE, ENAMETOOLONG, nullptr);
    }
    return fail(failure, BAD_VALUE, 0, nullptr, "not a socket address");
  }
  if (!parsed.isAbstract) {
    // A listener whose backlog is full (a stopped process, or one flooded
    // with connections) is there all the same.
    Failure probeFailure;
    const int probe = connectToSocket(parsed, Deadline::passed(), system, &probeFailure);
    if (probe >= 0 || probeFailure.status == TIMED_OUT) {
      if (probe >= 0) ::close(probe);
      return fail(failure, ALREADY_EXISTS, EADDRINUSE, nullptr, "a process already answers there");
    }
    struct stat info{};
    if (::lstat(parsed.address.sun_path, &info) == 0) {
      // Nobody answers there: a socket left by a process that died can go,
      // but any other kind of file is not ours to remove.
      if (!S_ISSOCK(info.st_mode)) {
        return fail(failure, BAD_VALUE, EEXIST, nullptr, "a file that is not a socket is in the way");
      }
      if (::unlink(parsed.address.sun_path) != 0 && errno != ENOENT) {
        return failWithErrno(failure, errno);
      }
    }
  }
  return bindAndListen(parsed, failure);
}

status_t ListeningSocket::openFresh(Failure* failure) {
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
    if (parseSocketAddress(text, &parsed) != OK) {
      return fail(failure, BAD_VALUE, 0, nullptr, "not a socket address");
    }
    const status_t status = bindAndListen(parsed, failure);
    if (status != ALREADY_EXISTS) return status;
  }
  return fail(failure, ALREADY_EXISTS, EADDRINUSE, nullptr);
}

void ListeningSocket::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (removeOnClose_) ::unlink(address_.address.sun_path);
  removeOnClose_ = false;
}

}  // namespace varnel
