// ServiceRegistry: the service manager itself, an ordinary object that maps
// names to published objects. A name belongs to the connection that
// published it and disappears when that connection closes, so the names of a
// process that exits or dies vanish at once. A live name cannot be taken over.
// Who may publish what is the publish policy's decision, and a name may only
// lead to an object that its publisher serves itself; lookups give the
// publisher's process and user ids with the object, so that a client can
// check at each connect that the publisher still listens there.
// Users other than root and the manager's own hold a bounded number of
// names, each and together, and may cause only a few refused ownership
// probes (ProbeAllowance).
// Every change is mirrored in a shared registry that clients can map, so
// that their lookups need no round trip.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "EndpointOwner.h"
#include "PeerIdentity.h"
#include "ProbeAllowance.h"
#include "PublishPolicy.h"
#include "SharedRegistryWriter.h"
#include "varnel/LocalVarnel.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Parcel.h"
#include "varnel/ServingLoop.h"
#include "varnel/String16.h"

namespace varnel {

// The largest request the manager accepts, in encoded parcel bytes. Requests
// to the manager are small: a name of at most kMaxNameLength code units, or
// an object reference. Anything far larger is refused unread.
inline constexpr size_t kMaxManagerRequest = 64 * 1024;
// The names one user other than root and the manager's own may hold, unless
// the daemon is told otherwise: room for every service a user runs, while a
// flood by one granted user stays small (16,384 of the longest names are
// about 35 MiB in the manager, and a listing of them takes seconds).
inline constexpr size_t kDefaultMaxUserNames = 16384;

// Names that users other than root and the manager's own may hold: each,
// and all of them together.
struct NameQuotas {
  size_t namesPerUser = kDefaultMaxUserNames;
  size_t namesOfAllUsers = manager::kMaxUnprivilegedNames;
};

class ServiceRegistry final : public LocalVarnel {
 public:
  // How the owner of a published object's address is found out.
  using OwnerLookup = status_t (*)(const std::string& address, EndpointOwner* out);
  // Answers only on behalf of publishers that `loop` reports connected, and
  // accepts only publishes that `policy` allows of objects that `findOwner`
  // says the publisher serves itself, within `quotas`.
  ServiceRegistry(ServingLoop* loop, PublishPolicy policy, NameQuotas quotas = NameQuotas(),
                  OwnerLookup findOwner = findEndpointOwner);

  // Forgets every name published through the connection `connectionId`.
  void connectionClosed(uint64_t connectionId);
  // The number of names held, including those of publishers that have gone
  // but whose hang-up has not been read yet.
  size_t size() const { return names_.size(); }

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallContext& context) override;

 private:
  struct Registration {
    sp<IVarnel> service;
    uint64_t connectionId = 0;
    PeerIdentity owner;      // the publisher, as its peer credentials say
    size_t slot = 0;         // its place in namesByConnection_[connectionId]
    bool shared = false;     // whether the shared registry holds it
  };
  using Names = std::map<String16, Registration>;
  // What the manager learnt of a publishing connection's own endpoint.
  struct VerifiedEndpoint {
    std::string address;
    std::vector<gid_t> groups;
  };

  status_t lookup(const Parcel& data, Parcel* reply);
  status_t enumerate(const Parcel& data, Parcel* reply);
  status_t publish(const Parcel& data, const CallerInfo& caller);
  // OK when `caller` may hold one more name (the name `existing` points to
  // being replaced, unless it is names_.end()); LIMIT_EXCEEDED otherwise.
  status_t checkCaps(const CallerInfo& caller, Names::const_iterator existing) const;
  // OK when `caller` serves `address` itself, with its supplementary groups
  // in `groups`; PERMISSION_DENIED (or NO_MEMORY) otherwise, and
  // LIMIT_EXCEEDED, without a probe, when its refused probes are spent.
  status_t verifyEndpoint(const CallerInfo& caller, const std::string& address,
                          const std::vector<gid_t>** groups);
  // Counts a name held, or no longer held, by `owner`.
  void countName(uid_t owner, bool added);

  // Whether the publisher on `connectionId` has gone. The connection being
  // answered (answering_) counts as live: it is owed its reply. A gone
  // connection is remembered until connectionClosed, so each is asked about
  // once.
  bool isGone(uint64_t connectionId);
  // Asks about every publisher once, at the start of a listing.
  void findGonePublishers();
  // The registration of `name` if its publisher is live, else names_.end().
  Names::iterator findLive(const String16& name);
  // Takes `name` out of its (gone) publisher's list, leaving it in names_.
  void detachFromOwner(Names::iterator name);

  ServingLoop* loop_;
  uint64_t answering_ = 0;  // the connection whose request is being answered
  PublishPolicy policy_;
  NameQuotas quotas_;
  OwnerLookup findOwner_;
  ProbeAllowance probes_;
  // The read-only view of names_ that clients may map.
  SharedRegistryWriter shared_;

  Names names_;
  std::unordered_map<uint64_t, std::vector<Names::iterator>> namesByConnection_;
  std::unordered_set<uint64_t> goneConnections_;
  std::unordered_map<uint64_t, VerifiedEndpoint> verified_;
  // Names held by each user other than root and the manager's own, and by
  // all of them together.
  std::unordered_map<uid_t, size_t> namesByUser_;
  size_t unprivilegedNames_ = 0;
};

}  // namespace varnel
