// Keeping the library's own descriptors off 0, 1 and 2. A process started
// with standard input, output or error closed gets the lowest free number
// for the next descriptor it makes; were that a socket, text meant for the
// closed stream would be written into the connection. So every descriptor
// the platform makes passes through here as it is made.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace varnel {

// `fd` when it is -1 or 3 and above. A descriptor on 0, 1 or 2 is replaced
// by a close-on-exec copy on the lowest free number from 3 (the flags of the
// open file, O_NONBLOCK among them, come along) and closed; when no copy can
// be made, it is closed all the same and -1 comes back with errno from the
// failed copy (EMFILE), as if making it had failed. Safe from any thread.
inline int moveAboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int copyError = errno;
  ::close(fd);
  errno = copyError;
  return moved;
}

}  // namespace varnel
