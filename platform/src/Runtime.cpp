// Runtime: a program's objects, endpoint, connections and call options, and
// the crossing of object references between processes.
#include "varnel/Runtime.h"

#include <cstdlib>

#include "RemoteVarnel.h"
#include "RuntimeParts.h"
#include "varnel/WholeNumber.h"

namespace varnel {

Runtime::Options Runtime::Options::fromEnvironment() {
  Options options;
  // An empty variable counts as unset, keeping the default address.
  if (const char* address = std::getenv("VARNEL_SERVICE_MANAGER");
      address != nullptr && address[0] != '\0') {
    options.managerAddress = address;
  }
  uint64_t timeout = 0;
  // Text that readWholeNumber does not report as Read within the bound 0x7FFFFFFF leaves the
  // default timeout, so the cast to 32 bits cannot truncate; "5000" gives 5000.
  if (const char* text = std::getenv("VARNEL_CALL_TIMEOUT_MS");
      text != nullptr && readWholeNumber(text, 0x7FFFFFFF, &timeout) == WholeNumber::Read) {
    options.callTimeoutMs = static_cast<uint32_t>(timeout);
  }
  return options;
}

sp<Runtime> Runtime::make(const Options& options) { return RuntimeAccess::make(options, realSystem()); }

sp<Runtime> RuntimeAccess::make(const Runtime::Options& options, System& system) {
  sp<Runtime> runtime(new Runtime(options));
  // The parts take a reference to the runtime, so they are made once it exists; the constructor
  // leaves parts_ null and the destructor deletes them.
  runtime->parts_ = new RuntimeParts(*runtime, options.callTimeoutMs, system);
  return runtime;
}

Runtime::Runtime(const Options& options) : options_(options), parts_(nullptr) {}

Runtime::~Runtime() { delete parts_; }

status_t RuntimeParts::addressOf(const sp<IVarnel>& object, std::string* address,
                                 uint32_t* number) {
  if (object == nullptr) return BAD_VALUE;
  // A proxy gives the address it already has, with no endpoint needed.
  if (ObjectAddress where; addressOfRemote(object, &where)) {
    *address = std::move(where.address);
    *number = where.objectNumber;
    return OK;
  }
  // A local object is reached only through an endpoint that a serving loop
  // opened; nothing listens on the program's behalf unasked.
  if (!endpoint_.isOpen()) return NOT_SERVING;
  // The table's numbering status is passed back unchanged.
  if (const status_t status = objects_.numberOf(object, number); status != OK) return status;
  *address = endpoint_.address();
  return OK;
}

status_t RuntimeParts::objectAt(std::string_view address, uint32_t number, sp<IVarnel>* out) {
  return resolve(ObjectAddress{std::string(address), number}, out);
}

status_t RuntimeParts::resolve(const ObjectAddress& where, sp<IVarnel>* out) {
  // An address equal to this runtime's open endpoint means one of its own objects, looked up in
  // the table instead of connecting to itself.
  if (endpoint_.isOpen() && where.address == endpoint_.address()) {
    sp<IVarnel> object = objects_.find(where.objectNumber);
    if (object == nullptr) return NAME_NOT_FOUND;
    *out = object;
    return OK;
  }
  // With no owner given, the pooled connection is asked for with a null owner; the proxy holds
  // mapping(), which keeps this runtime alive.
  const PeerIdentity* owner = where.owner.has_value() ? &*where.owner : nullptr;
  *out = sp<IVarnel>(new RemoteVarnel(connections_.connectionFor(where.address, owner),
                                      where.objectNumber, mapping()));
  return OK;
}

}  // namespace varnel
