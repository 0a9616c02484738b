// bench-registry-names: publishes names chosen the way a hostile local user
// would, to measure what they cost the service manager's shared registry
// (bench/registry-cost runs it).
//
//   bench-registry-names KIND COUNT [--uid UID] [--registry PATH]
//
// KIND is one of
//   ordinary  n.PID.I
//   fnv       names whose FNV-1a hashes end in 21 zero bits, which shared a
//             home slot at every capacity when the index hashed that way
//   keyed     names homed in one window of 128 slots under the key and
//             capacity that the region at PATH shows at each publish
// With --uid it opens PATH and then publishes as UID. It prints "published N"
// once COUNT names are published (N of them accepted) and serves them until
// SIGTERM.
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SharedRegistryLayout.h"
#include "varnel/LocalVarnel.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"

using namespace varnel;
namespace layout = varnel::shared_registry;

namespace {

constexpr uint32_t kFnvPrime = 16777619u;

uint32_t fnv(const std::u16string& units) {
  uint32_t hash = 2166136261u;
  for (const char16_t unit : units) hash = (hash ^ unit) * kFnvPrime;
  return hash;
}

// `prefix`, this process's id, a dot and `number`, as UTF-16.
std::u16string numbered(const char* prefix, uint32_t number) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%s%d.%u", prefix, ::getpid(), number);
  return std::u16string(text, text + (length > 0 ? length : 0));
}

// A prefix and two CJK ideographs from U+5000 to U+53FF (letters, so a valid
// name): the second ideograph clears the low 16 bits, the first is tried
// until the state before it has bits 10 to 20 as the second one needs.
std::u16string fnvName(uint32_t* counter) {
  for (;;) {
    const std::u16string prefix = numbered("f", (*counter)++) + u".";
    const uint32_t state = fnv(prefix);
    for (char16_t first = 0x5000; first < 0x5400; ++first) {
      const uint32_t before = (state ^ first) * kFnvPrime;
      if ((before & 0x1FFC00) == 0x5000) {
        return prefix + first + static_cast<char16_t>(0x5000 | (before & 0x3FF));
      }
    }
  }
}

// A name whose home slot under the region's current key and capacity lies
// in the first 128 slots, as someone who reads the region would choose it.
std::u16string keyedName(const uint8_t* region, uint32_t* counter) {
  uint32_t words[6];
  std::memcpy(words, region + 4 * layout::kCapacityWord, sizeof words);
  const uint32_t capacity = layout::isValidCapacity(words[0]) ? words[0] : layout::kMinEntries;
  const HashKey key = layout::keyFromWords(words + 2);
  for (;;) {
    const std::u16string name = numbered("k", (*counter)++);
    const uint32_t hash = layout::hashName(key, name.data(), name.size());
    if ((hash & (2 * capacity - 1)) < layout::kProbeBound) return name;
  }
}

class Held : public LocalVarnel {
 public:
  Held() : LocalVarnel(String16("bench.IHeld")) {}
};

// Publishes `count` names of `kind` from this process, and gives how many
// were accepted; -1 when it cannot publish at all.
long publishNames(const std::string& kind, long count, const uint8_t* region, ServingLoop* loop,
                  ServiceManager* manager) {
  if (manager == nullptr || loop->listen(ServingLoop::Options()) != OK) return -1;
  const sp<IVarnel> held = sp<Held>::make();
  long accepted = 0;
  uint32_t counter = 0;
  for (long i = 0; i < count; ++i) {
    std::u16string name;
    if (kind == "fnv") {
      name = fnvName(&counter);
    } else if (kind == "keyed") {
      name = keyedName(region, &counter);
    } else {
      name = numbered("n.", counter++);
    }
    if (manager->publishService(String16(name), held) == OK) ++accepted;
  }
  return accepted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench-registry-names KIND COUNT [--uid UID] [--registry PATH]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const long count = std::atol(argv[2]);
  long uid = -1;
  const uint8_t* region = nullptr;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--uid") == 0) uid = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--registry") == 0) {
      const int fd = ::open(argv[i + 1], O_RDONLY | O_CLOEXEC);
      void* base = fd < 0 ? MAP_FAILED
                          : ::mmap(nullptr, layout::kRegionBytes, PROT_READ, MAP_SHARED, fd, 0);
      if (base != MAP_FAILED) region = static_cast<const uint8_t*>(base);
    }
  }
  if (kind == "keyed" && region == nullptr) {
    std::fprintf(stderr, "bench-registry-names: keyed needs --registry\n");
    return 2;
  }
  if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
                   ::setuid(static_cast<uid_t>(uid)) != 0)) {
    std::perror("bench-registry-names: cannot become the user");
    return 1;
  }
  const sp<Runtime> runtime = Runtime::make(Runtime::Options::fromEnvironment());
  const sp<ServiceManager> manager = connectServiceManager(runtime);
  ServingLoop loop(runtime);
  const long accepted = publishNames(kind, count, region, &loop, manager.get());
  if (accepted < 0) return 1;
  std::printf("published %ld\n", accepted);
  std::fflush(stdout);
  return loop.run() == OK ? 0 : 1;
}
