// ServiceRegistry: the service manager itself, an ordinary object that maps
// names to published objects. A name belongs to the connection that
// published it and disappears when that connection closes, so the names of a
// process that exits or dies vanish at once. A live name cannot be taken over.
// Every change is mirrored in a shared registry that clients can map, so
// that their lookups need no round trip.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "varnel/LocalVarnel.h"
#include "varnel/Parcel.h"
#include "varnel/ServingLoop.h"
#include "SharedRegistryWriter.h"
#include "varnel/String16.h"

namespace varnel {

// The largest request the manager accepts, in encoded parcel bytes. Requests
// to the manager are small: a name of at most kMaxNameLength code units, or
// an object reference. Anything far larger is refused unread.
inline constexpr size_t kMaxManagerRequest = 64 * 1024;

class ServiceRegistry final : public LocalVarnel {
 public:
  // Answers only on behalf of publishers that `loop` confirms connected.
  explicit ServiceRegistry(ServingLoop* loop);

  // Forgets every name published through the connection `connectionId`.
  void connectionClosed(uint64_t connectionId);
  // The number of published names.
  size_t size() const { return names_.size(); }

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;

 private:
  struct Registration {
    sp<IVarnel> service;
    uint64_t connectionId = 0;
    uid_t owner = 0;
  };
  using Names = std::map<String16, Registration>;

  status_t lookup(const Parcel& data, Parcel* reply);
  status_t enumerate(const Parcel& data, Parcel* reply);
  status_t publish(const Parcel& data);
  // Drops the names of every publisher that has gone.
  void confirmPublishers();
  // The registration of `name` if its publisher is still connected, else
  // names_.end().
  Names::const_iterator findLive(const String16& name);

  ServingLoop* loop_;
  // The read-only view of names_ that clients may map.
  SharedRegistryWriter shared_;

  Names names_;
  std::unordered_map<uint64_t, std::vector<Names::iterator>> namesByConnection_;
};

// Whether `name` may be published: not empty, not too long, and free of
// control characters (which would break line-based listings).
bool isValidServiceName(const String16& name);

}  // namespace varnel
