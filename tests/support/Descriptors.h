// Descriptors in tests: reading a socket that may pass descriptors along
// with its bytes, and counting the descriptors this process holds.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace varnel::test {

// Receives up to `size` bytes from the socket `fd` with `flags`, as recv
// does, and gives what recv would. A descriptor passed with them is closed
// at once; `*descriptorCame` says whether one came.
ssize_t receiveClosingDescriptors(int fd, void* into, size_t size, int flags,
                                  bool* descriptorCame);

// The number of descriptors this process has open.
size_t openDescriptorCount();

}  // namespace varnel::test
