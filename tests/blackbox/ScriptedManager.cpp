// quarn-scripted-manager: a service manager that answers the way MODE says,
// so that the real quarn can be run against one that goes away or answers
// nonsense after quarn has obtained it. It listens at ADDRESS, prints "ready"
// and serves until killed. Enumeration pages and lookups:
//
//   absent            no names; every lookup finds nothing (a sound manager)
//   die               the process kills itself at the first lookup or page
//   negative-count    a page whose count is -1
//   truncated-page    a page that announces 3 names and holds 2
//   endless           pages of 10,000 fresh names each, always "more"
//   repeating         the same page ("a", "b", more) every time
//   backwards         a page "m" (more), then a page "n", "a": "a" is not
//                     after "m"
//   empty-more        a page with no names that still says "more"
//   over-cap          a page announcing one name more than a manager holds
//   die-at-second     pages "first", "second"; the first lookup finds
//                     nothing, the second kills the process
//   bad-lookup        pages "svc"; a lookup answers an integer, no object
//
//   quarn-scripted-manager MODE ADDRESS
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "varnel/LocalVarnel.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Parcel.h"
#include "varnel/Runtime.h"
#include "varnel/ServingLoop.h"
#include "varnel/TextOutput.h"

using namespace varnel;

namespace {

constexpr int32_t kEndlessPage = 10000;

class ScriptedManager final : public LocalVarnel {
 public:
  explicit ScriptedManager(std::string mode)
      : LocalVarnel(String16(manager::kManagerInterface)), mode_(std::move(mode)) {}

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply, const CallContext& context) override {
    if (code == manager::ENUMERATE) return enumerate(reply);
    if (code == manager::LOOKUP) return lookup(reply);
    return LocalVarnel::onInvoke(code, data, reply, context);
  }

 private:
  status_t page(Parcel* reply, std::initializer_list<const char*> names, int32_t more) {
    reply->writeInt32(static_cast<int32_t>(names.size()));
    for (const char* name : names) reply->writeString16(String16(name));
    return reply->writeInt32(more);
  }

  status_t enumerate(Parcel* reply) {
    if (mode_ == "die") ::raise(SIGKILL);
    if (mode_ == "negative-count") return reply->writeInt32(-1);
    if (mode_ == "truncated-page") {
      reply->writeInt32(3);
      reply->writeString16(String16("a"));
      return reply->writeString16(String16("b"));
    }
    if (mode_ == "endless") {
      reply->writeInt32(kEndlessPage);
      for (int32_t i = 0; i < kEndlessPage; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%07d", next_++);
        reply->writeString16(String16(name));
      }
      return reply->writeInt32(1);
    }
    if (mode_ == "repeating") return page(reply, {"a", "b"}, 1);
    if (mode_ == "backwards") {
      return ++pages_ == 1 ? page(reply, {"m"}, 1) : page(reply, {"n", "a"}, 0);
    }
    if (mode_ == "empty-more") return page(reply, {}, 1);
    if (mode_ == "over-cap") return reply->writeInt32(static_cast<int32_t>(manager::kMaxNames + 1));
    if (mode_ == "die-at-second") return page(reply, {"first", "second"}, 0);
    if (mode_ == "bad-lookup") return page(reply, {"svc"}, 0);
    return page(reply, {}, 0);
  }

  status_t lookup(Parcel* reply) {
    ++lookups_;
    if (mode_ == "die" || (mode_ == "die-at-second" && lookups_ == 2)) ::raise(SIGKILL);
    if (mode_ == "bad-lookup") return reply->writeInt32(7);
    return reply->writeStrongVarnel(nullptr);
  }

  std::string mode_;
  int32_t next_ = 0;
  int lookups_ = 0;
  int pages_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    aerr << "usage: quarn-scripted-manager MODE ADDRESS\n";
    return 2;
  }
  Runtime::Options runtimeOptions;
  runtimeOptions.managerAddress = argv[2];
  ServingLoop loop(Runtime::make(runtimeOptions));
  loop.setRootObject(sp<ScriptedManager>::make(argv[1]));
  ServingLoop::Options options;
  options.listenAddress = argv[2];
  if (const status_t status = loop.listen(options); status != OK) {
    aerr << "quarn-scripted-manager: cannot listen: " << statusToString(status) << "\n";
    return 1;
  }
  aout << "ready\n";
  aout.flush();
  return loop.run() == OK ? 0 : 1;
}
