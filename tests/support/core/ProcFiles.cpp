// Readers of /proc for tests.
#include "ProcFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "TempDir.h"

namespace varnel::test {

// Scans the status file for the line starting "VmRSS:"; stol skips the spaces after that
// six-character label and stops at the unit, so "VmRSS:    1234 kB" gives 1234. A missing file or
// line gives 0.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double cpuSeconds(pid_t pid) {
  // The 14th and 15th fields of the stat line, counted after the name.
  const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The name sits in parentheses and may itself hold spaces or ')', so the last ')' ends it; the
  // scan then skips 11 fields and takes the next two, counted in clock ticks.
  const size_t afterName = text.rfind(')');
  unsigned long long user = 0, system = 0;
  if (afterName == std::string::npos ||
      std::sscanf(text.c_str() + afterName + 1,
                  "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu %llu", &user,
                  &system) != 2) {
    return -1;
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<size_t> mappingSizes(const std::string& name) {
  std::vector<size_t> sizes;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    if (line.find(name) != std::string::npos &&
        std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2) {
      // The match is a substring of the whole line, and each size is in bytes: "7f00-7f10" gives
      // 0x10, that is 16.
      sizes.push_back(end - start);
    }
  }
  return sizes;
}

size_t openDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  // While the directory is open, its own descriptor is listed among the entries, so it is taken
  // off; names starting with '.' (the "." and ".." links) were never counted.
  return count - 1;  // the directory's own descriptor
}

}  // namespace varnel::test
