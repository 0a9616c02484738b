// ServiceRegistry: the service manager itself, an ordinary object that maps
// names to published objects. A name belongs to the connection that
// published it and disappears when that connection closes, so the names of a
// process that exits or dies vanish at once. A live name cannot be taken over.
// Who may publish what is the publish policy's decision, and a name may only
// lead to an object that its publisher serves itself; lookups give the
// publisher's process and user ids with the object, so that a client can
// check at each connect that the publisher still listens there.
// Users other than root and the manager's own hold a bounded number of
// names, each and together, in a pool bounded in bytes too, and may cause
// only a few refused ownership probes (ProbeAllowance); but a name that the
// policy grants a user by its exact text is that user's whatever the pool
// holds. No user may publish a name that looks like one another user holds,
// or one that the policy grants another user by name (Confusables.h).
// Every refusal of a publish says why, in a string16 of the reply.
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
#include "KeyedHash.h"
#include "PeerIdentity.h"
#include "ProbeAllowance.h"
#include "PublishPolicy.h"
#include "SharedRegistryWriter.h"
#include "System.h"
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
// about 37 MiB in the manager, and a listing of them takes seconds).
inline constexpr size_t kDefaultMaxUserNames = 16384;
// What the manager is charged for one name of a user other than root and
// its own, besides two bytes per code unit: measured with the name in the
// registry, the shared registry and the look-alike index.
inline constexpr size_t kPooledNameOverhead = 512;
// The bytes that all such names may be charged together: a full pool costs
// the manager about 120 MiB whatever its names, and a root listing of it
// about 110 MiB.
inline constexpr size_t kMaxPooledNameBytes = size_t{128} << 20;

// The bytes one pooled name of `units` code units is charged.
constexpr size_t pooledNameCost(size_t units) { return kPooledNameOverhead + 2 * units; }

// Names that users other than root and the manager's own may hold: each,
// and all of them together, in number and in bytes (pooledNameCost).
// Names granted by their exact text are not counted here.
struct NameQuotas {
  size_t namesPerUser = kDefaultMaxUserNames;
  size_t namesOfAllUsers = manager::kMaxUnprivilegedNames;
  size_t bytesOfAllUsers = kMaxPooledNameBytes;
};

class ServiceRegistry final : public LocalVarnel {
 public:
  // How the owner of a published object's address is found out.
  using OwnerLookup = status_t (*)(const std::string& address, System& system,
                                   EndpointOwner* out);
  // Answers only on behalf of publishers that `loop` reports connected, and
  // accepts only publishes that `policy` allows of objects that `findOwner`
  // says the publisher serves itself, within `quotas`. Its clock, and the
  // owner lookup's connects, are `system`'s: the loop's.
  ServiceRegistry(ServingLoop* loop, System& system, PublishPolicy policy,
                  NameQuotas quotas = NameQuotas(), OwnerLookup findOwner = findEndpointOwner);

  // Forgets every name published through the connection `connectionId`.
  void connectionClosed(uint64_t connectionId);
  // The number of names held, including those of publishers that have gone
  // but whose hang-up has not been read yet.
  size_t size() const { return names_.size(); }

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallContext& context) override;

 private:
  struct Registration;
  using Names = std::map<String16, Registration>;
  struct Registration {
    sp<IVarnel> service;
    uint64_t connectionId = 0;
    PeerIdentity owner;      // the publisher, as its peer credentials say
    size_t slot = 0;         // its place in namesByConnection_[connectionId]
    uint64_t skeleton = 0;   // its key in lookAlikes_
    // The names of the same skeleton and the same kind of holder
    // (privileged or not); names_.end() ends the list.
    Names::iterator previousAlike;
    Names::iterator nextAlike;
    bool shared = false;     // whether the shared registry holds it
    bool pooled = false;     // whether it counts in the pool (countName)
  };
  // The names held of one skeleton: root's and the manager's own, and those
  // of the one other user that may hold names of it.
  struct LookAlikes {
    Names::iterator privileged;
    Names::iterator others;  // of `holder`
    uid_t holder = 0;
  };
  // The names of one skeleton that the policy grants by their exact text,
  // and the users it grants them to: one name to many users, or many names
  // to one user (PublishPolicy::load refuses other mixes).
  struct Reservation {
    std::vector<String16> names;
    std::vector<uid_t> grantees;
  };
  // How a publish ended: the status, and for a refusal the reason.
  struct Outcome {
    status_t status = OK;
    std::string why;
  };
  // What the manager learnt of a publishing connection's own endpoint.
  struct VerifiedEndpoint {
    std::string address;
    std::vector<gid_t> groups;
  };

  status_t lookup(const Parcel& data, Parcel* reply);
  status_t enumerate(const Parcel& data, Parcel* reply);
  Outcome publish(const Parcel& data, const CallContext& context);
  // OK when `caller` may hold one more name, `pooled` or not; LIMIT_EXCEEDED
  // otherwise.
  Outcome checkCaps(const CallerInfo& caller, bool pooled, size_t units) const;
  // OK when no one but `caller` holds, or is granted by exact text, a name
  // of `skeleton`, or when `caller` is privileged; otherwise a refusal, and
  // `*exactGrant` tells whether `name` is granted to `caller` by its text.
  Outcome checkLookAlikes(const CallerInfo& caller, bool privileged, const String16& name,
                          uint64_t skeleton, bool* exactGrant) const;
  // OK when `caller` serves `address` itself, with its supplementary groups
  // in `groups`; PERMISSION_DENIED (or NO_MEMORY) otherwise, and
  // LIMIT_EXCEEDED, without a probe, when its refused probes are spent.
  Outcome verifyEndpoint(const CallerInfo& caller, const std::string& address,
                         const std::vector<gid_t>** groups);
  // The key in lookAlikes_ and reservations_ of `name`'s skeleton.
  uint64_t skeletonOf(const String16& name) const;
  // Counts `name` in the pool, or takes it out.
  void countName(const Names::iterator& name, bool added);
  // Links `name` into lookAlikes_, or unlinks it.
  void linkAlike(const Names::iterator& name);
  void unlinkAlike(const Names::iterator& name);
  // Forgets `name` everywhere but in namesByConnection_, and erases it.
  void forgetName(Names::iterator name);

  // Whether the publisher on `connectionId` has gone. The connection being
  // answered (answering_) counts as live: it is owed its reply. A gone
  // connection is remembered until connectionClosed, so each is asked about
  // once.
  bool isGone(uint64_t connectionId);
  // Asks about every publisher once, at the start of a listing.
  void findGonePublishers();
  // The registration of `name` if its publisher is live, else names_.end().
  Names::iterator findLive(const String16& name);
  // Takes `name` out of its (gone) publisher's list and forgets it.
  void removeGoneName(Names::iterator name);

  ServingLoop* loop_;
  System& system_;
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
  // Pooled names held by each user, and by all of them together, in number
  // and in bytes.
  std::unordered_map<uid_t, size_t> namesByUser_;
  size_t pooledNames_ = 0;
  size_t pooledBytes_ = 0;
  // Skeletons, as keyed hashes: whoever does not know the key cannot make
  // two names collide on purpose.
  HashKey skeletonKey_ = HashKey::random();
  std::unordered_map<uint64_t, LookAlikes> lookAlikes_;
  std::unordered_map<uint64_t, Reservation> reservations_;
};

}  // namespace varnel
