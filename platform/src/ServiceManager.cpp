// ServiceManager: the client side of the manager's transactions, and
// reaching the manager at a runtime's address.
#include "varnel/ServiceManager.h"

#include "ManagerChannel.h"
#include "RuntimeParts.h"
#include "SharedRegistryView.h"
#include "SocketAddress.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Parcel.h"
#include "varnel/Unicode.h"

namespace varnel {

ServiceManager::ServiceManager(const sp<Runtime>& runtime, std::unique_ptr<ManagerChannel> channel)
    : runtime_(runtime), channel_(std::move(channel)) {}

ServiceManager::ServiceManager(const sp<IVarnel>& manager)
    : channel_(std::make_unique<ManagerChannel>(manager)) {}

ServiceManager::~ServiceManager() = default;

sp<IVarnel> ServiceManager::managerObject() const { return channel_->managerObject(); }

sp<IVarnel> ServiceManager::lookupService(const String16& name) const {
  sp<IVarnel> service;
  lookupService(name, &service);
  return service;
}

status_t ServiceManager::lookupService(const String16& name, sp<IVarnel>* out) const {
  *out = nullptr;
  if (name.empty() || name.size() > manager::kMaxNameLength) return OK;
  if (lookupInSharedRegistry(name, out)) return OK;
  return lookupByTransaction(name, out);
}

void ServiceManager::mapSharedRegistry() const {
  Parcel request;
  Parcel reply;
  int descriptor = -1;
  status_t status = request.writeInterfaceToken(manager::managerInterfaceToken());
  if (status == OK) {
    status = channel_->callReceivingDescriptor(manager::SHARE_REGISTRY, request, &reply,
                                               &descriptor);
  }
  if (status == OK && descriptor >= 0) sharedRegistry_ = SharedRegistryView::map(descriptor);
  // Whatever went wrong (an error status, no descriptor, a region that does
  // not map, a dropped connection), this handle asks no more: its lookups go
  // by transaction, instead of one more request (and connect) for each.
  if (sharedRegistry_ == nullptr) sharedRegistryRefused_ = true;
}

bool ServiceManager::lookupInSharedRegistry(const String16& name, sp<IVarnel>* out) const {
  // One lookup alone is cheaper as a transaction than mapping the registry.
  if (sharedRegistry_ == nullptr) {
    if (sharedRegistryRefused_ || ++lookups_ < 2) return false;
    mapSharedRegistry();
    if (sharedRegistry_ == nullptr) return false;
  }
  ObjectAddress where;
  const SharedRegistryView::Result result = sharedRegistry_->lookup(name, &where);
  if (result == SharedRegistryView::Result::Unknown) return false;
  // The registry is only as current as the manager behind it: once the
  // manager has gone it no longer changes. And the holder may have died an
  // instant ago, before the manager read its hang-up; its own socket tells at
  // once. One probe checks both; if either has gone, the manager decides.
  sp<IVarnel> object;
  if (result == SharedRegistryView::Result::Found &&
      RuntimeAccess::partsOf(*runtime_).resolve(where, &object) != OK) {
    return false;
  }
  bool managerGone = false;
  if (!channel_->stillThere(object, &managerGone)) {
    if (managerGone) sharedRegistry_.reset();
    return false;
  }
  *out = object;
  return true;
}

status_t ServiceManager::lookupByTransaction(const String16& name, sp<IVarnel>* out) const {
  Parcel request;
  Parcel reply;
  status_t status = request.writeInterfaceToken(manager::managerInterfaceToken());
  if (status == OK) status = request.writeString16(name);
  if (status == OK) status = channel_->call(manager::LOOKUP, request, &reply);
  if (status != OK) return status;
  // The answer is a null reference alone, or a reference followed by the
  // process and user ids of its publisher, and nothing else.
  sp<IVarnel> service;
  if (reply.readStrongVarnel(&service) != OK) return BAD_VALUE;
  int32_t pid = 0;
  int32_t uid = 0;
  if (service != nullptr && (reply.readInt32(&pid) != OK || reply.readInt32(&uid) != OK)) {
    return BAD_VALUE;
  }
  if (reply.nextItemType() != Parcel::ItemType::None) return BAD_VALUE;
  // Only the publisher may be written to at that address: a socket put
  // there since it published is someone else's.
  if (ObjectAddress where; runtime_ != nullptr && addressOfRemote(service, &where)) {
    where.owner = PeerIdentity{static_cast<pid_t>(pid), static_cast<uid_t>(uid)};
    if (const status_t resolved = RuntimeAccess::partsOf(*runtime_).resolve(where, &service);
        resolved != OK) {
      return resolved;
    }
  }
  *out = service;
  return OK;
}

namespace {

// Every name the manager holds, page by page, each handed to `add` (which
// gives false when it cannot take it: the listing then fails as BAD_VALUE).
// Each page holds names after the last name of the page before; within a
// page the manager's order stands. A manager that breaks that, or that
// would hand out more names than a manager may hold, is not answering:
// without these checks a hostile one could keep this loop (and its memory)
// going for ever.
template <typename Add>
status_t enumerateNames(ManagerChannel& channel, Add add) {
  size_t taken = 0;
  String16 after;
  String16 name;
  for (;;) {
    const bool hasAfter = taken > 0;
    Parcel request;
    Parcel reply;
    status_t status = request.writeInterfaceToken(manager::managerInterfaceToken());
    if (status == OK) status = request.writeInt32(hasAfter ? 1 : 0);
    if (status == OK && hasAfter) status = request.writeString16(after);
    if (status == OK) status = channel.call(manager::ENUMERATE, request, &reply);
    if (status != OK) return status;
    int32_t count = 0;
    if (reply.readInt32(&count) != OK || count < 0) return BAD_VALUE;
    if (static_cast<size_t>(count) > manager::kMaxNames - taken) return LIMIT_EXCEEDED;
    for (int32_t i = 0; i < count; ++i) {
      if (reply.readString16(&name) != OK || name.empty() ||
          name.size() > manager::kMaxNameLength || (hasAfter && !(after < name)) || !add(name)) {
        return BAD_VALUE;
      }
    }
    taken += static_cast<size_t>(count);
    int32_t more = 0;
    if (reply.readInt32(&more) != OK || reply.nextItemType() != Parcel::ItemType::None) {
      return BAD_VALUE;
    }
    if (more == 0) return OK;
    // A page that claims more but brings nothing does not move forward.
    if (count == 0) return BAD_VALUE;
    after = name;
  }
}

}  // namespace

status_t ServiceManager::enumerateServices(NameList* names) const {
  names->clear();
  const status_t status =
      enumerateNames(*channel_, [names](const String16& name) { return names->add(name.view()); });
  if (status != OK) names->clear();
  return status;
}

status_t ServiceManager::enumerateServices(Vector<String16>* names) const {
  names->clear();
  const status_t status = enumerateNames(*channel_, [names](const String16& name) {
    names->add(name);
    return true;
  });
  if (status != OK) names->clear();
  return status;
}

void ServiceManager::releaseLookupMemory() const {
  if (sharedRegistry_ != nullptr) sharedRegistry_->releaseResidentPages();
}

Vector<String16> ServiceManager::enumerateServices() const {
  Vector<String16> names;
  enumerateServices(&names);
  return names;
}

status_t ServiceManager::publishService(const String16& name, const sp<IVarnel>& service) {
  return publishService(name, service, nullptr);
}

status_t ServiceManager::publishService(const String16& name, const sp<IVarnel>& service,
                                        Failure* failure) {
  // The failure's text is made only when a publish fails and it is asked for.
  const auto refuse = [&](status_t status, const char* reason) {
    if (failure == nullptr) return status;
    std::string doing = "publishing ";
    appendUtf16AsPrintableUtf8(name.view().substr(0, manager::kMaxNameLength), &doing);
    return fail(failure, status, 0, doing.c_str(), reason);
  };
  if (name.empty() || name.size() > manager::kMaxNameLength || service == nullptr) {
    return refuse(BAD_VALUE, service == nullptr ? "no object" : "the name is empty or too long");
  }
  Parcel request;
  status_t status = request.writeInterfaceToken(manager::managerInterfaceToken());
  if (status == OK) status = request.writeString16(name);
  if (status == OK) status = request.writeStrongVarnel(service);
  Parcel reply;
  if (status == OK) status = channel_->call(manager::PUBLISH, request, &reply);
  if (status == OK || failure == nullptr) return status;
  // The manager's reason is text from another process: shown, never obeyed.
  String16 told;
  std::string reason;
  if (reply.readString16(&told) == OK && !told.empty()) {
    appendUtf16AsPrintableUtf8(told.view().substr(0, manager::kMaxNameLength), &reason);
  }
  return refuse(status, reason.empty() ? statusToString(status) : reason.c_str());
}

sp<ServiceManager> connectServiceManager(const sp<Runtime>& runtime, Failure* failure) {
  const std::string& address = runtime->options().managerAddress;
  SocketAddress parsed;
  if (parseSocketAddress(address, &parsed) != OK) {
    fail(failure, BAD_VALUE, 0, ("connecting to " + address).c_str(), "not a socket address");
    return nullptr;
  }
  RuntimeParts& parts = RuntimeAccess::partsOf(*runtime);
  sp<Connection> connection = parts.connections().connectionFor(parsed.text);
  if (connection->ensureConnected(failure) != OK) return nullptr;
  return sp<ServiceManager>(
      new ServiceManager(runtime, std::make_unique<ManagerChannel>(parts, connection)));
}

sp<ServiceManager> connectServiceManager(const char* address) {
  if (address == nullptr) return nullptr;
  Runtime::Options options = Runtime::Options::fromEnvironment();
  options.managerAddress = address;
  return connectServiceManager(Runtime::make(options));
}

sp<ServiceManager> defaultServiceManager() {
  return connectServiceManager(Runtime::make(Runtime::Options::fromEnvironment()));
}

int ServiceManager::connectionDescriptor() const { return channel_->descriptor(); }

}  // namespace varnel
