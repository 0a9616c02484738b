// hello-service: the smallest complete service. It publishes one object under
// the name "hello", prints "ready" and answers calls until SIGINT or SIGTERM.
//
//   code 1, request: string16 NAME  ->  reply: string16 "Hello, NAME!"
//   code 2, request: nothing        ->  reply: int32 UID, int32 PID of the caller
//
// Code 2 shows how a service learns who is calling: the call's context gives
// the user and process id that the kernel recorded for the caller's
// connection, which the caller cannot forge.
#include <string>

#include <varnel/LocalVarnel.h>
#include <varnel/Parcel.h>
#include <varnel/ServiceManager.h>
#include <varnel/ServingLoop.h>
#include <varnel/TextOutput.h>

using namespace varnel;

class HelloService : public LocalVarnel {
 public:
  static constexpr uint32_t GREET = 1;
  static constexpr uint32_t WHO_AM_I = 2;
  HelloService() : LocalVarnel(String16("example.IHello")) {}

 protected:
  // The base answers the interface-name query; everything else comes here.
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallContext& context) override {
    if (code == WHO_AM_I) {
      // Null only for a call made inside this process, which has no peer.
      const CallerInfo* caller = context.caller();
      if (!data.enforceInterface(interfaceName()) || caller == nullptr) return BAD_VALUE;
      reply->writeInt32(static_cast<int32_t>(caller->uid));
      return reply->writeInt32(static_cast<int32_t>(caller->pid));
    }
    if (code != GREET) return LocalVarnel::onInvoke(code, data, reply, context);
    String16 name;
    if (!data.enforceInterface(interfaceName()) || data.readString16(&name) != OK) return BAD_VALUE;
    const std::u16string text = u"Hello, " + std::u16string(name.view()) + u"!";
    return reply->writeString16(text.data(), text.size());
  }
};

int main() {
  // The program's runtime: where the manager is (VARNEL_SERVICE_MANAGER),
  // how long a call may take, and the objects it serves.
  const sp<Runtime> runtime = Runtime::make(Runtime::Options::fromEnvironment());
  // Each step that can fail says why in a Failure, for the user to read.
  Failure failure;
  sp<ServiceManager> manager = connectServiceManager(runtime, &failure);
  if (manager == nullptr) {
    aerr << "hello-service: no service manager at " << runtime->options().managerAddress.c_str()
         << ": " << failure.reason.c_str() << "\n";
    return 1;
  }
  // Listen first: the manager checks that the publisher serves the object.
  ServingLoop loop(runtime);
  ServingLoop::Options options;
  // Stop when the manager goes: the name goes with it.
  options.watchedDescriptor = manager->connectionDescriptor();
  if (loop.listen(options, &failure) != OK) {
    aerr << "hello-service: cannot serve: " << failure.message().c_str() << "\n";
    return 1;
  }
  // The manager says why it refuses a name; PERMISSION_DENIED usually means
  // that its policy grants this user no such name.
  const status_t status =
      manager->publishService(String16("hello"), sp<HelloService>::make(), &failure);
  if (status != OK) {
    aerr << "hello-service: cannot publish hello: " << failure.reason.c_str() << "\n";
    if (status == PERMISSION_DENIED) {
      aerr << "hello-service: the manager's policy must grant it; see varneld(8), PUBLISH POLICY\n";
    }
    return 1;
  }
  aout << "ready\n";
  aout.flush();
  if (loop.run(&failure) != OK) {
    aerr << "hello-service: stopped: " << failure.message().c_str() << "\n";
    return 1;
  }
  return 0;
}
