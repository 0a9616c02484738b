// ServiceManager: the client side of the manager's transactions, and finding
// the manager at the configured address.
#include "varnel/ServiceManager.h"

#include <cstdlib>

#include "Connection.h"
#include "ConnectionPool.h"
#include "RemoteVarnel.h"
#include "SharedRegistryView.h"
#include "SocketAddress.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Parcel.h"

namespace varnel {
namespace {

constexpr const char* kDefaultAddress = "@varnel-service-manager";

const String16& managerInterface() {
  static const String16 name(manager::kManagerInterface);
  return name;
}

sp<ServiceManager>& cachedDefault() {
  static sp<ServiceManager> manager;
  return manager;
}

}  // namespace

ServiceManager::ServiceManager(const sp<IVarnel>& manager) : manager_(manager) {}

ServiceManager::~ServiceManager() = default;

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
  RemoteVarnel* remote = manager_->remoteVarnel();
  if (remote == nullptr) {
    sharedRegistryRefused_ = true;
    return;
  }
  Parcel request;
  Parcel reply;
  request.writeInterfaceToken(managerInterface());
  int descriptor = -1;
  const status_t status = remote->connection()->invokeReceivingDescriptor(
      0, manager::SHARE_REGISTRY, request, &reply, &descriptor);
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
  SharedRegistryView::Result result = sharedRegistry_->lookup(name, &where);
  if (result == SharedRegistryView::Result::Unknown && sharedRegistry_->retired()) {
    sharedRegistry_.reset();
    mapSharedRegistry();
    if (sharedRegistry_ == nullptr) return false;
    result = sharedRegistry_->lookup(name, &where);
  }
  if (result == SharedRegistryView::Result::Unknown) return false;
  sp<IVarnel> object;
  const Connection* holder = nullptr;
  if (result == SharedRegistryView::Result::Found) {
    if (resolveObjectAddress(where, &object) != OK) return false;
    if (RemoteVarnel* remote = object->remoteVarnel(); remote != nullptr) {
      if (remote->connection()->ensureConnected() != OK) return false;
      holder = remote->connection().get();
    }
  }
  // The registry is only as current as the manager behind it: once the
  // manager has gone it no longer changes. And the holder may have died an
  // instant ago, before the manager read its hang-up; its own socket tells at
  // once. One poll checks both; if either has gone, the manager decides.
  const Connection& managerConnection = *manager_->remoteVarnel()->connection();
  if (!Connection::peersStillConnected(managerConnection, holder)) {
    if (!managerConnection.peerStillConnected()) sharedRegistry_.reset();
    return false;
  }
  *out = object;
  return true;
}

status_t ServiceManager::lookupByTransaction(const String16& name, sp<IVarnel>* out) const {
  Parcel request;
  Parcel reply;
  if (const status_t status = request.writeInterfaceToken(managerInterface()); status != OK) {
    return status;
  }
  if (const status_t status = request.writeString16(name); status != OK) return status;
  if (const status_t status = manager_->invoke(manager::LOOKUP, request, &reply); status != OK) {
    return status;
  }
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
  if (RemoteVarnel* remote = service == nullptr ? nullptr : service->remoteVarnel();
      remote != nullptr) {
    ObjectAddress where = remote->objectAddress();
    where.owner = PeerIdentity{static_cast<pid_t>(pid), static_cast<uid_t>(uid)};
    if (const status_t status = resolveObjectAddress(where, &service); status != OK) {
      return status;
    }
  }
  *out = service;
  return OK;
}

status_t ServiceManager::enumerateServices(Vector<String16>* names) const {
  names->clear();
  // Each page holds names after the last name of the page before; within a
  // page the manager's order stands. A manager that breaks that, or that
  // would hand out more names than a manager may hold, is not answering:
  // without these checks a hostile one could keep this loop (and its memory)
  // going for ever.
  const auto refuse = [names](status_t status) {
    names->clear();
    return status;
  };
  String16 after;
  for (;;) {
    const bool hasAfter = !names->isEmpty();
    if (hasAfter) after = (*names)[names->size() - 1];
    Parcel request;
    Parcel reply;
    request.writeInterfaceToken(managerInterface());
    request.writeInt32(hasAfter ? 1 : 0);
    if (hasAfter) request.writeString16(after);
    if (const status_t status = manager_->invoke(manager::ENUMERATE, request, &reply);
        status != OK) {
      return refuse(status);
    }
    int32_t count = 0;
    if (reply.readInt32(&count) != OK || count < 0) return refuse(BAD_VALUE);
    if (static_cast<size_t>(count) > manager::kMaxNames - names->size()) {
      return refuse(LIMIT_EXCEEDED);
    }
    for (int32_t i = 0; i < count; ++i) {
      String16 name;
      if (reply.readString16(&name) != OK || name.empty() ||
          name.size() > manager::kMaxNameLength ||
          (hasAfter && !(after < name))) {
        return refuse(BAD_VALUE);
      }
      names->add(std::move(name));
    }
    int32_t more = 0;
    if (reply.readInt32(&more) != OK || reply.nextItemType() != Parcel::ItemType::None) {
      return refuse(BAD_VALUE);
    }
    if (more == 0) return OK;
    // A page that claims more but brings nothing does not move forward.
    if (count == 0) return refuse(BAD_VALUE);
  }
}

Vector<String16> ServiceManager::enumerateServices() const {
  Vector<String16> names;
  enumerateServices(&names);
  return names;
}

status_t ServiceManager::publishService(const String16& name, const sp<IVarnel>& service) {
  if (name.empty() || name.size() > manager::kMaxNameLength || service == nullptr) {
    return BAD_VALUE;
  }
  Parcel request;
  request.writeInterfaceToken(managerInterface());
  request.writeString16(name);
  if (const status_t status = request.writeStrongVarnel(service); status != OK) return status;
  Parcel reply;
  return manager_->invoke(manager::PUBLISH, request, &reply);
}

const char* serviceManagerAddress() {
  const char* address = std::getenv("VARNEL_SERVICE_MANAGER");
  return (address == nullptr || address[0] == '\0') ? kDefaultAddress : address;
}

sp<ServiceManager> connectServiceManager(const char* address) {
  SocketAddress parsed;
  if (address == nullptr || parseSocketAddress(address, &parsed) != OK) return nullptr;
  sp<Connection> connection = ConnectionPool::instance().connectionFor(parsed.text);
  // A pooled connection to a manager that has since gone must not count as
  // an answer.
  connection->dropIfPeerClosed();
  if (connection->ensureConnected() != OK) return nullptr;
  return sp<ServiceManager>::make(sp<IVarnel>(new RemoteVarnel(connection, 0)));
}

sp<ServiceManager> defaultServiceManager() {
  sp<ServiceManager>& manager = cachedDefault();
  if (manager == nullptr) manager = connectServiceManager(serviceManagerAddress());
  return manager;
}

int ServiceManager::connectionDescriptor() const {
  RemoteVarnel* remote = manager_ == nullptr ? nullptr : manager_->remoteVarnel();
  return remote == nullptr ? -1 : remote->connection()->fd();
}

}  // namespace varnel
