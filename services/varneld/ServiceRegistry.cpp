// ServiceRegistry: lookup, enumeration and publishing of service names.
#include "ServiceRegistry.h"

#include <utility>

#include "ObjectAddress.h"
#include "ServiceName.h"
#include "varnel/ManagerProtocol.h"

namespace varnel {
namespace {

// What a name held costs besides its code units: the map's node, the
// registration and the object (counted when the heap may go back).
constexpr size_t kBytesPerName = 160;

}  // namespace

ServiceRegistry::ServiceRegistry(ServingLoop* loop, PublishPolicy policy, NameQuotas quotas,
                                 OwnerLookup findOwner)
    : LocalVarnel(manager::managerInterfaceToken()),
      loop_(loop),
      policy_(std::move(policy)),
      quotas_(quotas),
      findOwner_(findOwner) {
  // Without the shared registry every lookup is simply a transaction.
  shared_.open();
}

// A publisher's hang-up may still be unread when a query about its names
// arrives, for instance when the query comes from a process that has just
// seen the publisher exit. Asking about the publisher's connection first
// means a dead service is never found or listed, and its names are free;
// they leave names_ when the loop reads the hang-up.
bool ServiceRegistry::isGone(uint64_t connectionId) {
  if (goneConnections_.contains(connectionId)) return true;
  if (connectionId == answering_) return false;
  if (loop_->isPeerConnected(connectionId)) return false;
  goneConnections_.insert(connectionId);
  return true;
}

void ServiceRegistry::findGonePublishers() {
  for (const auto& [connectionId, names] : namesByConnection_) isGone(connectionId);
}

ServiceRegistry::Names::iterator ServiceRegistry::findLive(const String16& name) {
  const auto found = names_.find(name);
  if (found == names_.end() || isGone(found->second.connectionId)) return names_.end();
  return found;
}

void ServiceRegistry::detachFromOwner(Names::iterator name) {
  countName(name->second.owner.uid, false);
  const auto owner = namesByConnection_.find(name->second.connectionId);
  if (owner == namesByConnection_.end()) return;
  std::vector<Names::iterator>& owned = owner->second;
  const size_t slot = name->second.slot;
  owned[slot] = owned.back();
  owned[slot]->second.slot = slot;
  owned.pop_back();
}

void ServiceRegistry::countName(uid_t owner, bool added) {
  if (policy_.alwaysAllowed(owner)) return;
  if (added) {
    ++namesByUser_[owner];
    ++unprivilegedNames_;
    return;
  }
  const auto found = namesByUser_.find(owner);
  if (found == namesByUser_.end()) return;
  if (--found->second == 0) namesByUser_.erase(found);
  --unprivilegedNames_;
}

status_t ServiceRegistry::onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                                   const CallContext& context) {
  if (code == INTERFACE_NAME_QUERY) return LocalVarnel::onInvoke(code, data, reply, context);
  if (!data.enforceInterface(manager::managerInterfaceToken())) return BAD_TYPE;
  // The connection being answered counts as live while it is: it is owed
  // its reply.
  const CallerInfo* caller = context.caller();
  answering_ = caller != nullptr ? caller->connectionId : 0;
  status_t status = UNKNOWN_CODE;
  switch (code) {
    case manager::LOOKUP: status = lookup(data, reply); break;
    case manager::ENUMERATE: status = enumerate(data, reply); break;
    case manager::PUBLISH:
      // Only over a connection: a publisher is known by its credentials.
      status = caller != nullptr ? publish(data, *caller) : PERMISSION_DENIED;
      break;
    case manager::SHARE_REGISTRY:
      if (shared_.enabled()) status = context.attachDescriptorToReply(shared_.descriptor());
      break;
    default: break;
  }
  answering_ = 0;
  return status;
}

status_t ServiceRegistry::lookup(const Parcel& data, Parcel* reply) {
  String16 name;
  if (const status_t status = data.readString16(&name); status != OK) return status;
  const auto found = findLive(name);
  if (found == names_.end()) return reply->writeStrongVarnel(nullptr);
  const Registration& registration = found->second;
  status_t status = reply->writeStrongVarnel(registration.service);
  if (status == OK) status = reply->writeInt32(static_cast<int32_t>(registration.owner.pid));
  if (status == OK) status = reply->writeInt32(static_cast<int32_t>(registration.owner.uid));
  return status;
}

status_t ServiceRegistry::enumerate(const Parcel& data, Parcel* reply) {
  int32_t hasAfter = 0;
  if (const status_t status = data.readInt32(&hasAfter); status != OK) return status;
  // Once per listing, at its first page; later pages use what was learnt.
  if (hasAfter == 0) findGonePublishers();
  auto next = names_.begin();
  if (hasAfter != 0) {
    String16 after;
    if (const status_t status = data.readString16(&after); status != OK) return status;
    next = names_.upper_bound(after);
  }
  const auto listed = [this](Names::const_iterator name) {
    return goneConnections_.empty() || !goneConnections_.contains(name->second.connectionId);
  };
  // Count first, then write, so the count can lead the names.
  size_t bytes = 0;
  int32_t count = 0;
  auto end = next;
  for (; end != names_.end(); ++end) {
    if (!listed(end)) continue;
    const size_t size = Parcel::string16ItemSize(end->first.size());
    if (count > 0 && bytes + size > manager::kEnumeratePageBytes) break;
    bytes += size;
    ++count;
  }
  status_t status = reply->writeInt32(count);
  for (auto name = next; status == OK && name != end; ++name) {
    if (listed(name)) status = reply->writeString16(name->first);
  }
  return status == OK ? reply->writeInt32(end != names_.end() ? 1 : 0) : status;
}

status_t ServiceRegistry::checkCaps(const CallerInfo& caller,
                                    Names::const_iterator existing) const {
  const auto owned = namesByConnection_.find(caller.connectionId);
  if (owned != namesByConnection_.end() &&
      owned->second.size() >= manager::kMaxNamesPerConnection) {
    return LIMIT_EXCEEDED;
  }
  if (existing == names_.end() && names_.size() >= manager::kMaxNames) return LIMIT_EXCEEDED;
  if (policy_.alwaysAllowed(caller.uid)) return OK;
  const auto held = namesByUser_.find(caller.uid);
  if (held != namesByUser_.end() && held->second >= quotas_.namesPerUser) return LIMIT_EXCEEDED;
  return unprivilegedNames_ >= quotas_.namesOfAllUsers ? LIMIT_EXCEEDED : OK;
}

status_t ServiceRegistry::verifyEndpoint(const CallerInfo& caller, const std::string& address,
                                         const std::vector<gid_t>** groups) {
  // A process publishes through one endpoint, so it is asked about once.
  auto known = verified_.find(caller.connectionId);
  if (known == verified_.end() || known->second.address != address) {
    const bool limited = !policy_.alwaysAllowed(caller.uid);
    const ProbeAllowance::Clock::time_point now = ProbeAllowance::Clock::now();
    if (limited && !probes_.mayProbe(caller.uid, now)) return LIMIT_EXCEEDED;
    EndpointOwner owner;
    status_t status = findOwner_(address, &owner);
    if (status == OK && (owner.pid != caller.pid || owner.uid != caller.uid)) {
      status = PERMISSION_DENIED;
    }
    if (status != OK) {
      if (limited) probes_.chargeRefusal(caller.uid, now);
      return status == NO_MEMORY ? NO_MEMORY : PERMISSION_DENIED;
    }
    known = verified_.insert_or_assign(caller.connectionId,
                                       VerifiedEndpoint{address, std::move(owner.groups)})
                .first;
  }
  *groups = &known->second.groups;
  return OK;
}

status_t ServiceRegistry::publish(const Parcel& data, const CallerInfo& caller) {
  String16 name;
  if (const status_t status = data.readString16(&name); status != OK) return status;
  if (!isValidServiceName(name)) return BAD_VALUE;
  sp<IVarnel> service;
  if (const status_t status = data.readStrongVarnel(&service); status != OK) return status;
  ObjectAddress where;
  if (!addressOfRemote(service, &where)) return BAD_VALUE;
  // A publisher that no rule can admit is refused before the manager goes
  // near the address it gave: only group rules need more than the caller's
  // own credentials. One past its caps causes no probe either.
  if (!policy_.hasGroupRules() && !policy_.allows(Publisher{caller.uid, caller.gid, {}}, name)) {
    return PERMISSION_DENIED;
  }
  const auto existing = names_.find(name);
  if (const status_t status = checkCaps(caller, existing); status != OK) return status;
  const std::vector<gid_t>* groups = nullptr;
  if (const status_t status = verifyEndpoint(caller, where.address, &groups); status != OK) {
    return status;
  }
  if (!policy_.allows(Publisher{caller.uid, caller.gid, *groups}, name)) {
    return PERMISSION_DENIED;
  }
  // A name whose holder has died is free again.
  if (existing != names_.end() && !isGone(existing->second.connectionId)) return ALREADY_EXISTS;

  std::vector<Names::iterator>& owned = namesByConnection_[caller.connectionId];
  Names::iterator added = existing;
  if (added != names_.end()) {
    detachFromOwner(added);
    shared_.remove(name, added->second.shared);
  } else {
    added = names_.emplace(std::move(name), Registration{}).first;
  }
  const PeerIdentity owner{caller.pid, caller.uid};
  const bool shared = shared_.insert(added->first, where.address, where.objectNumber, owner);
  added->second = Registration{service, caller.connectionId, owner, owned.size(), shared};
  owned.push_back(added);
  countName(owner.uid, true);
  // The names live as long as this connection: it is never closed to make
  // room for a newcomer.
  loop_->keepConnection(caller.connectionId);
  return OK;
}

void ServiceRegistry::connectionClosed(uint64_t connectionId) {
  goneConnections_.erase(connectionId);
  verified_.erase(connectionId);
  const auto found = namesByConnection_.find(connectionId);
  if (found == namesByConnection_.end()) return;
  size_t freed = 0;
  for (const Names::iterator& name : found->second) {
    shared_.remove(name->first, name->second.shared);
    countName(name->second.owner.uid, false);
    freed += kBytesPerName + name->first.size() * sizeof(char16_t);
    names_.erase(name);
  }
  namesByConnection_.erase(found);
  // The C library keeps freed memory for reuse; the loop hands it back to
  // the system once enough has gone, so that the daemon shrinks again.
  loop_->noteMemoryFreed(freed);
}

}  // namespace varnel
