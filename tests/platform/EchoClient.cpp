// varnel-echo-client: a small client written against the platform headers
// alone. It finds the service manager, looks up "echo", sends it one request
// (the echo interface token, the int32 5 and the text given as its argument)
// as transaction 1, and prints the status and the reply.
//
//   varnel-echo-client [TEXT]
//
// Exit status: 0 after a reply, 20 with no service manager, 10 with no echo.
#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"
#include "varnel/Runtime.h"
#include "varnel/ServiceManager.h"
#include "varnel/String16.h"
#include "varnel/TextOutput.h"

using namespace varnel;

int main(int argc, char** argv) {
  sp<ServiceManager> manager = defaultServiceManager();
  if (manager == nullptr) {
    aerr << "echo-client: no service manager at "
         << Runtime::Options::fromEnvironment().managerAddress.c_str() << "\n";
    return 20;
  }
  sp<IVarnel> echo = manager->lookupService(String16("echo"));
  if (echo == nullptr) {
    aerr << "echo-client: no service named echo\n";
    return 10;
  }
  Parcel request;
  request.writeInterfaceToken(String16("varnel.demo.IEcho"));
  request.writeInt32(5);
  if (argc > 1) request.writeString16(String16(argv[1]));
  Parcel reply;
  const status_t status = echo->invoke(1, request, &reply);
  aout << "status " << status << "\n";
  reply.print(aout);
  aout << "\n";
  return 0;
}
