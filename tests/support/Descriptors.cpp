// Descriptors in tests.
#include "Descriptors.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace varnel::test {

// Reads like recv but with recvmsg, so that a descriptor passed with the bytes can be taken and
// closed at once rather than left open in this process.
ssize_t receiveClosingDescriptors(int fd, void* into, size_t size, int flags,
                                  bool* descriptorCame) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec part{into, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // MSG_CMSG_CLOEXEC marks a received descriptor close-on-exec, so it cannot reach a child started
  // before the close below.
  const ssize_t got = ::recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
  // Room for one descriptor: the platform passes at most one with a reply.
  const cmsghdr* passed = got < 0 ? nullptr : CMSG_FIRSTHDR(&message);
  *descriptorCame = passed != nullptr && passed->cmsg_level == SOL_SOCKET &&
                    passed->cmsg_type == SCM_RIGHTS;
  if (*descriptorCame) {
    int descriptor;
    // Copied out with memcpy because CMSG_DATA need not be aligned for an int.
    std::memcpy(&descriptor, CMSG_DATA(passed), sizeof descriptor);
    ::close(descriptor);
  }
  return got;
}

size_t openDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  // Returns 0 when /proc/self/fd cannot be opened.
  if (directory == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    // Skips "." and "..", the only dotted names in the directory.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count - 1;  // the directory's own descriptor
}

}  // namespace varnel::test
