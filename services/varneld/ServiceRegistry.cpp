// ServiceRegistry: lookup, enumeration and publishing of service names.
#include "ServiceRegistry.h"

#include <malloc.h>

#include "RemoteVarnel.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/ServingLoop.h"

namespace varnel {
namespace {

const String16& managerInterface() {
  static const String16 name(manager::kManagerInterface);
  return name;
}

// How many names one closing connection must take with it before the freed
// memory is handed back to the system (a trim costs a walk of the heap).
constexpr size_t kTrimAfterRemoving = 1024;

// Bytes that one name takes in an ENUMERATE reply.
size_t encodedNameSize(const String16& name) { return 8 + ((name.size() * 2 + 3) & ~size_t{3}); }

}  // namespace

bool isValidServiceName(const String16& name) {
  if (name.empty() || name.size() > manager::kMaxNameLength) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] < 0x20 || name[i] == 0x7F) return false;
  }
  return true;
}

ServiceRegistry::ServiceRegistry(ServingLoop* loop) : LocalVarnel(managerInterface()), loop_(loop) {
  // Without the shared registry every lookup is simply a transaction.
  shared_.open();
}

// A publisher's hang-up may still be unread when a query about its names
// arrives, for instance when the query comes from a process that has just
// seen the publisher exit. Confirming the publisher's connection first means
// a dead service is never found or listed.
ServiceRegistry::Names::const_iterator ServiceRegistry::findLive(const String16& name) {
  const auto found = names_.find(name);
  // The caller is owed its answer even when it has closed its sending side.
  const CallerInfo* caller = currentCaller();
  if (found == names_.end() || loop_->isPeerConnected(found->second.connectionId) ||
      (caller != nullptr && caller->connectionId == found->second.connectionId)) {
    return found;
  }
  // The publisher is gone: its names go now (the loop drops the connection
  // when it reads the hang-up); search again rather than assume it.
  connectionClosed(found->second.connectionId);
  return names_.find(name);
}

void ServiceRegistry::confirmPublishers() {
  std::vector<uint64_t> publishers;
  publishers.reserve(namesByConnection_.size());
  for (const auto& [connectionId, names] : namesByConnection_) publishers.push_back(connectionId);
  for (const uint64_t connectionId : publishers) {
    if (!loop_->isPeerConnected(connectionId)) connectionClosed(connectionId);
  }
}

status_t ServiceRegistry::onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) {
  if (code == INTERFACE_NAME_QUERY) return LocalVarnel::onInvoke(code, data, reply, flags);
  if (!data.enforceInterface(managerInterface())) return BAD_TYPE;
  switch (code) {
    case manager::LOOKUP: return lookup(data, reply);
    case manager::ENUMERATE: return enumerate(data, reply);
    case manager::PUBLISH: return publish(data);
    case manager::SHARE_REGISTRY:
      if (!shared_.enabled()) return UNKNOWN_CODE;
      return attachDescriptorToReply(shared_.descriptor());
    default: return UNKNOWN_CODE;
  }
}

status_t ServiceRegistry::lookup(const Parcel& data, Parcel* reply) {
  String16 name;
  if (const status_t status = data.readString16(&name); status != OK) return status;
  const auto found = findLive(name);
  return reply->writeStrongVarnel(found == names_.end() ? nullptr : found->second.service);
}

status_t ServiceRegistry::enumerate(const Parcel& data, Parcel* reply) {
  int32_t hasAfter = 0;
  if (const status_t status = data.readInt32(&hasAfter); status != OK) return status;
  if (hasAfter == 0) confirmPublishers();  // once per listing, at its first page
  auto next = names_.begin();
  if (hasAfter != 0) {
    String16 after;
    if (const status_t status = data.readString16(&after); status != OK) return status;
    next = names_.upper_bound(after);
  }
  // Count first, then write, so the count can lead the names.
  size_t bytes = 0;
  int32_t count = 0;
  auto end = next;
  for (; end != names_.end(); ++end) {
    const size_t size = encodedNameSize(end->first);
    if (count > 0 && bytes + size > manager::kEnumeratePageBytes) break;
    bytes += size;
    ++count;
  }
  reply->writeInt32(count);
  for (auto name = next; name != end; ++name) reply->writeString16(name->first);
  return reply->writeInt32(end != names_.end() ? 1 : 0);
}

status_t ServiceRegistry::publish(const Parcel& data) {
  const CallerInfo* caller = currentCaller();
  if (caller == nullptr) return PERMISSION_DENIED;  // only over a connection
  String16 name;
  if (const status_t status = data.readString16(&name); status != OK) return status;
  if (!isValidServiceName(name)) return BAD_VALUE;
  sp<IVarnel> service;
  if (const status_t status = data.readStrongVarnel(&service); status != OK) return status;
  if (service == nullptr || service->remoteVarnel() == nullptr) return BAD_VALUE;
  // A name whose holder has died is free again.
  if (findLive(name) != names_.end()) return ALREADY_EXISTS;
  std::vector<Names::iterator>& owned = namesByConnection_[caller->connectionId];
  if (owned.size() >= manager::kMaxNamesPerConnection || names_.size() >= manager::kMaxNames) {
    if (owned.empty()) namesByConnection_.erase(caller->connectionId);
    return LIMIT_EXCEEDED;
  }
  const auto added =
      names_.emplace(name, Registration{service, caller->connectionId, caller->uid}).first;
  owned.push_back(added);
  const ObjectAddress where = service->remoteVarnel()->objectAddress();
  shared_.insert(name, where.address, where.objectNumber);
  return OK;
}

void ServiceRegistry::connectionClosed(uint64_t connectionId) {
  const auto found = namesByConnection_.find(connectionId);
  if (found == namesByConnection_.end()) return;
  const size_t removed = found->second.size();
  for (const Names::iterator& name : found->second) {
    shared_.remove(name->first);
    names_.erase(name);
  }
  namesByConnection_.erase(found);
  // The C library keeps freed memory for reuse; after a large removal, hand
  // it back to the system so that the daemon shrinks again.
  if (removed >= kTrimAfterRemoving) ::malloc_trim(0);
}

}  // namespace varnel
