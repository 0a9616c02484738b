// ServiceRegistry: lookup, enumeration and publishing of service names.
#include "ServiceRegistry.h"

#include <algorithm>
#include <utility>

#include "Confusables.h"
#include "ObjectAddress.h"
#include "ServiceName.h"
#include "varnel/CallContext.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Unicode.h"

namespace varnel {
namespace {

std::string quoted(const String16& name) {
  std::string text = "\"";
  appendUtf16AsPrintableUtf8(name.view(), &text);
  return text + "\"";
}

}  // namespace

ServiceRegistry::ServiceRegistry(ServingLoop* loop, System& system, PublishPolicy policy,
                                 NameQuotas quotas, OwnerLookup findOwner)
    : LocalVarnel(manager::managerInterfaceToken()),
      loop_(loop),
      system_(system),
      policy_(std::move(policy)),
      quotas_(quotas),
      findOwner_(findOwner) {
  // Without the shared registry every lookup is simply a transaction.
  shared_.open();
  for (ExactGrant& grant : policy_.exactUserGrants()) {
    Reservation& reserved = reservations_[skeletonOf(grant.name)];
    reserved.names.push_back(std::move(grant.name));
    reserved.grantees.push_back(grant.uid);
  }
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

uint64_t ServiceRegistry::skeletonOf(const String16& name) const {
  const std::u32string skeleton = confusableSkeleton(name.view());
  return keyedHash(skeletonKey_, skeleton.data(), skeleton.size() * sizeof(char32_t));
}

void ServiceRegistry::removeGoneName(Names::iterator name) {
  const auto owner = namesByConnection_.find(name->second.connectionId);
  if (owner != namesByConnection_.end()) {
    std::vector<Names::iterator>& owned = owner->second;
    const size_t slot = name->second.slot;
    owned[slot] = owned.back();
    owned[slot]->second.slot = slot;
    owned.pop_back();
  }
  forgetName(name);
}

void ServiceRegistry::forgetName(Names::iterator name) {
  shared_.remove(name->first, name->second.shared);
  countName(name, false);
  unlinkAlike(name);
  names_.erase(name);
}

void ServiceRegistry::countName(const Names::iterator& name, bool added) {
  if (!name->second.pooled) return;
  const uid_t owner = name->second.owner.uid;
  const size_t cost = pooledNameCost(name->first.size());
  if (added) {
    ++namesByUser_[owner];
    ++pooledNames_;
    pooledBytes_ += cost;
    return;
  }
  const auto found = namesByUser_.find(owner);
  if (found != namesByUser_.end() && --found->second == 0) namesByUser_.erase(found);
  --pooledNames_;
  pooledBytes_ -= cost;
}

void ServiceRegistry::linkAlike(const Names::iterator& name) {
  Registration& added = name->second;
  const bool privileged = policy_.alwaysAllowed(added.owner.uid);
  LookAlikes& alikes =
      lookAlikes_.try_emplace(added.skeleton, LookAlikes{names_.end(), names_.end(), 0})
          .first->second;
  Names::iterator& head = privileged ? alikes.privileged : alikes.others;
  if (!privileged) alikes.holder = added.owner.uid;
  added.previousAlike = names_.end();
  added.nextAlike = head;
  if (head != names_.end()) head->second.previousAlike = name;
  head = name;
}

void ServiceRegistry::unlinkAlike(const Names::iterator& name) {
  const Registration& gone = name->second;
  const auto alikes = lookAlikes_.find(gone.skeleton);
  if (alikes == lookAlikes_.end()) return;
  if (gone.nextAlike != names_.end()) gone.nextAlike->second.previousAlike = gone.previousAlike;
  if (gone.previousAlike != names_.end()) {
    gone.previousAlike->second.nextAlike = gone.nextAlike;
  } else if (alikes->second.privileged == name) {
    alikes->second.privileged = gone.nextAlike;
  } else {
    alikes->second.others = gone.nextAlike;
  }
  if (alikes->second.privileged == names_.end() && alikes->second.others == names_.end()) {
    lookAlikes_.erase(alikes);
  }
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
    case manager::PUBLISH: {
      // Only over a connection: a publisher is known by its credentials.
      Outcome outcome{PERMISSION_DENIED, "the publisher is not a connected process"};
      if (caller != nullptr) outcome = publish(data, context);
      status = outcome.status;
      // A refusal says why, for the publisher to tell its user.
      if (!outcome.why.empty()) reply->writeString16(String16(outcome.why.c_str()));
      break;
    }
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

ServiceRegistry::Outcome ServiceRegistry::checkCaps(const CallerInfo& caller, bool pooled,
                                                    size_t units) const {
  const auto owned = namesByConnection_.find(caller.connectionId);
  if (owned != namesByConnection_.end() &&
      owned->second.size() >= manager::kMaxNamesPerConnection) {
    return {LIMIT_EXCEEDED, "the connection holds as many names as one connection may (" +
                                std::to_string(manager::kMaxNamesPerConnection) + ")"};
  }
  if (names_.size() >= manager::kMaxNames) {
    return {LIMIT_EXCEEDED,
            "the manager holds as many names as it may (" + std::to_string(manager::kMaxNames) + ")"};
  }
  if (!pooled) return {};
  const auto held = namesByUser_.find(caller.uid);
  if (held != namesByUser_.end() && held->second >= quotas_.namesPerUser) {
    return {LIMIT_EXCEEDED,
            "the user's quota of names is full (" + std::to_string(quotas_.namesPerUser) + ")"};
  }
  if (pooledNames_ >= quotas_.namesOfAllUsers ||
      pooledBytes_ + pooledNameCost(units) > quotas_.bytesOfAllUsers) {
    return {LIMIT_EXCEEDED, "the names of users other than root and the manager's own fill their pool"};
  }
  return {};
}

ServiceRegistry::Outcome ServiceRegistry::checkLookAlikes(const CallerInfo& caller,
                                                          bool privileged, const String16& name,
                                                          uint64_t skeleton,
                                                          bool* exactGrant) const {
  *exactGrant = false;
  // Root and the manager's own user are trusted with any name, look-alikes
  // of others' included; everyone else is held to them, theirs included.
  if (privileged) return {};
  if (const auto reserved = reservations_.find(skeleton); reserved != reservations_.end()) {
    const std::vector<uid_t>& grantees = reserved->second.grantees;
    const std::vector<String16>& names = reserved->second.names;
    const bool named = std::find(names.begin(), names.end(), name) != names.end();
    if (std::find(grantees.begin(), grantees.end(), caller.uid) == grantees.end()) {
      if (named) {
        return {PERMISSION_DENIED,
                "the policy grants " + quoted(name) + " to another user by name"};
      }
      return {BAD_VALUE, "the name looks like " + quoted(names.front()) +
                             ", which the policy grants to another user"};
    }
    *exactGrant = named;
  }
  const auto alikes = lookAlikes_.find(skeleton);
  if (alikes == lookAlikes_.end()) return {};
  Names::iterator other = alikes->second.privileged;
  if (other == names_.end() && alikes->second.holder != caller.uid) other = alikes->second.others;
  if (other == names_.end()) return {};
  return {BAD_VALUE, "the name looks like " + quoted(other->first) + ", which another user holds"};
}

ServiceRegistry::Outcome ServiceRegistry::verifyEndpoint(const CallerInfo& caller,
                                                         const std::string& address,
                                                         const std::vector<gid_t>** groups) {
  // A process publishes through one endpoint, so it is asked about once.
  auto known = verified_.find(caller.connectionId);
  if (known == verified_.end() || known->second.address != address) {
    const bool limited = !policy_.alwaysAllowed(caller.uid);
    const ProbeAllowance::Clock::time_point now = system_.now();
    if (limited && !probes_.mayProbe(caller.uid, now)) {
      return {LIMIT_EXCEEDED,
              "too many of the user's ownership probes were refused; try again in a second"};
    }
    EndpointOwner owner;
    status_t status = findOwner_(address, system_, &owner);
    const bool reached = status == OK;
    if (reached && (owner.pid != caller.pid || owner.uid != caller.uid)) {
      status = PERMISSION_DENIED;
    }
    if (status != OK) {
      if (limited) probes_.chargeRefusal(caller.uid, now);
      if (status == NO_MEMORY) {
        return {NO_MEMORY, "the manager has no descriptor left to check the address"};
      }
      return {PERMISSION_DENIED, reached ? "another process serves the address"
                                         : "nothing the manager can reach listens at the address"};
    }
    known = verified_.insert_or_assign(caller.connectionId,
                                       VerifiedEndpoint{address, std::move(owner.groups)})
                .first;
  }
  *groups = &known->second.groups;
  return {};
}

ServiceRegistry::Outcome ServiceRegistry::publish(const Parcel& data, const CallContext& context) {
  const CallerInfo& caller = *context.caller();
  String16 name;
  if (const status_t status = data.readString16(&name); status != OK) return {status, {}};
  if (std::string why = whyNameIsRefused(name); !why.empty()) return {BAD_VALUE, why};
  sp<IVarnel> service;
  if (const status_t status = data.readStrongVarnel(&service); status != OK) return {status, {}};
  ObjectAddress where;
  if (!addressOfRemote(service, &where)) {
    return {BAD_VALUE, "the object is null or the manager itself"};
  }
  // A relative path would be resolved against the manager's directory, and
  // lead callers in other directories elsewhere.
  if (where.address[0] != '@' && where.address[0] != '/') {
    return {BAD_VALUE, "the address is a relative path"};
  }
  const bool privileged = policy_.alwaysAllowed(caller.uid);
  const uint64_t skeletonHash = skeletonOf(name);
  bool exactGrant = false;
  Outcome alike = checkLookAlikes(caller, privileged, name, skeletonHash, &exactGrant);
  // The look-alike held may be the name itself, of a holder that has gone:
  // that is decided below, once the name is free.
  // Where the name is, or would go: one descent of the map for the whole
  // publish.
  auto place = names_.lower_bound(name);
  const bool held = place != names_.end() && place->first == name;
  if (alike.status != OK && (alike.status != BAD_VALUE || !held)) return alike;
  // A publisher that no rule can admit is refused before the manager goes
  // near the address it gave, by its groups as they were when it connected
  // (the endpoint's are checked again below).
  if (!privileged) {
    Publisher publisher{caller.uid, caller.gid, {}};
    if (policy_.hasGroupRules()) context.callerGroups(&publisher.groups);
    if (!policy_.allows(publisher, name)) {
      return {PERMISSION_DENIED, "no rule of the manager's policy grants " + quoted(name) +
                                     " to the user or its groups"};
    }
  }
  // A name whose holder has died is free again.
  if (held) {
    if (!isGone(place->second.connectionId)) {
      return {ALREADY_EXISTS, "a live publisher holds the name"};
    }
    removeGoneName(place);
    place = names_.lower_bound(name);
    alike = checkLookAlikes(caller, privileged, name, skeletonHash, &exactGrant);
  }
  if (alike.status != OK) return alike;
  const bool pooled = !privileged && !exactGrant;
  if (Outcome refused = checkCaps(caller, pooled, name.size()); refused.status != OK) {
    return refused;
  }
  const std::vector<gid_t>* groups = nullptr;
  if (Outcome refused = verifyEndpoint(caller, where.address, &groups); refused.status != OK) {
    return refused;
  }
  if (!policy_.allows(Publisher{caller.uid, caller.gid, *groups}, name)) {
    return {PERMISSION_DENIED, "no rule of the manager's policy grants " + quoted(name) +
                                   " to the user or the groups of its endpoint"};
  }

  std::vector<Names::iterator>& owned = namesByConnection_[caller.connectionId];
  const auto added = names_.emplace_hint(place, std::move(name), Registration{});
  const PeerIdentity owner{caller.pid, caller.uid};
  const bool shared = shared_.insert(added->first, where.address, where.objectNumber, owner);
  Registration& registration = added->second;
  registration.service = service;
  registration.connectionId = caller.connectionId;
  registration.owner = owner;
  registration.slot = owned.size();
  registration.skeleton = skeletonHash;
  registration.shared = shared;
  registration.pooled = pooled;
  owned.push_back(added);
  countName(added, true);
  linkAlike(added);
  // The names live as long as this connection: it is never closed to make
  // room for a newcomer.
  loop_->keepConnection(caller.connectionId);
  return {};
}

void ServiceRegistry::connectionClosed(uint64_t connectionId) {
  goneConnections_.erase(connectionId);
  verified_.erase(connectionId);
  const auto found = namesByConnection_.find(connectionId);
  if (found == namesByConnection_.end()) return;
  size_t freed = 0;
  for (const Names::iterator& name : found->second) {
    freed += pooledNameCost(name->first.size());
    forgetName(name);
  }
  namesByConnection_.erase(found);
  // A hash table keeps its buckets when it empties: shrink it after a fall.
  if (lookAlikes_.bucket_count() > 4 * (lookAlikes_.size() + 64)) lookAlikes_.rehash(0);
  // The C library keeps freed memory for reuse; the loop hands it back to
  // the system once enough has gone, so that the daemon shrinks again.
  loop_->noteMemoryFreed(freed);
}

}  // namespace varnel
