// DescriptorLimit: the process's soft limit on open descriptors as a count
// that fits in size_t on every target. Plain functions; any thread.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace varnel {

// The soft limit of `limit` as a count, at most 2^20: no process holds more
// descriptors in practice, and the count must fit in size_t on a 32-bit
// device too (an unlimited soft limit counts as 2^20).
size_t descriptorCount(const rlimit& limit);

// The soft limit in force, as descriptorCount gives it; 1024 when it cannot
// be read.
size_t softDescriptorLimit();

}  // namespace varnel
