// What /proc tells of a process: its resident memory, its processor time,
// its mappings and its open descriptors.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace varnel::test {

// The resident memory of process `pid`, in KiB; 0 when it cannot be read.
long residentKiB(pid_t pid);
// Seconds of processor time (user and system) that process `pid` has used;
// -1 when it cannot be read.
double cpuSeconds(pid_t pid);
// The sizes of this process's mappings whose line in its maps names `name`.
std::vector<size_t> mappingSizes(const std::string& name);
// The number of descriptors this process has open.
size_t openDescriptorCount();

}  // namespace varnel::test
