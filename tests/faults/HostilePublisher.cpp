// varnel-hostile-publisher: publishes as a hostile local user would, for the
// security tests. It publishes object 1 at ADDRESS under each NAME in turn,
// over one connection to the manager at VARNEL_SERVICE_MANAGER, prints the
// statuses in runs ("ok x2, limit exceeded x1") and then waits to be killed,
// so that what it published stays published. In mode "own" it first listens
// at the filesystem path ADDRESS itself; in mode "foreign" it points at a
// socket that someone else serves. A NAME written PREFIX*COUNT stands for
// COUNT names, PREFIX followed by six digits from 000000.
//
//   varnel-hostile-publisher own|foreign ADDRESS NAME...
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "varnel/ManagerProtocol.h"
#include "varnel/Parcel.h"
#include "varnel/ServiceManager.h"
#include "varnel/TextOutput.h"

using namespace varnel;

int main(int argc, char** argv) {
  sp<ServiceManager> manager = defaultServiceManager();
  const bool own = argc > 3 && std::strcmp(argv[1], "own") == 0;
  sockaddr_un where{.sun_family = AF_UNIX, .sun_path = {}};
  if (manager == nullptr || argc < 4 || std::strlen(argv[2]) >= sizeof where.sun_path) return 2;
  std::strcpy(where.sun_path, argv[2]);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (own && (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
              ::listen(fd, 16) != 0)) {
    return 2;
  }
  // A reference to object 1 at ADDRESS, built by hand: type, number, length, bytes.
  std::vector<uint8_t> item(12 + (std::strlen(argv[2]) + 3) / 4 * 4, 0);
  const uint32_t words[3] = {5, 1, static_cast<uint32_t>(std::strlen(argv[2]))};
  std::memcpy(item.data(), words, sizeof words);
  std::memcpy(item.data() + 12, argv[2], words[2]);
  Parcel reference;
  if (reference.setData(item.data(), item.size()) != OK) return 2;
  std::string runs;
  status_t last = OK;
  long count = 0;
  const auto note = [&](status_t status, bool end) {
    if (count > 0 && (status != last || end)) {
      runs += (runs.empty() ? "" : ", ") + std::string(statusToString(last)) + " x" + std::to_string(count);
      count = 0;
    }
    last = status;
    ++count;
  };
  for (int i = 3; i < argc; ++i) {
    // PREFIX*COUNT stands for COUNT names: PREFIX, then 000000, 000001...
    const char* star = std::strchr(argv[i], '*');
    for (long n = 0, names = star == nullptr ? 1 : std::atol(star + 1); n < names; ++n) {
      std::string name(argv[i], star == nullptr ? std::strlen(argv[i]) : static_cast<size_t>(star - argv[i]));
      if (star != nullptr) name += std::to_string(1000000 + n).substr(1);
      Parcel request;
      Parcel reply;
      request.writeInterfaceToken(String16(manager::kManagerInterface));
      request.writeString16(String16(name.c_str()));
      request.appendItems(reference);
      note(manager->managerObject()->invoke(manager::PUBLISH, request, &reply), false);
    }
  }
  note(last, true);
  aout << runs.c_str() << "\n";
  aout.flush();
  for (;;) ::pause();
}
