// DescriptorLimit: reading the soft limit on open descriptors.
#include "DescriptorLimit.h"

#include <algorithm>

namespace varnel {

size_t descriptorCount(const rlimit& limit) {
  constexpr rlim_t kMostDescriptors = rlim_t{1} << 20;
  // A soft limit of 4096 gives 4096, while an unlimited one or 2^30 gives 1048576.
  return static_cast<size_t>(limit.rlim_cur == RLIM_INFINITY
                                 ? kMostDescriptors
                                 : std::min(limit.rlim_cur, kMostDescriptors));
}

size_t softDescriptorLimit() {
  rlimit limit{};
  // When getrlimit fails, 1024 is returned.
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? descriptorCount(limit) : 1024;
}

}  // namespace varnel
