// LocalEndpoint: this process's listening socket and its object table.
#include "LocalEndpoint.h"

#include "ConnectionPool.h"
#include "RemoteVarnel.h"
#include "varnel/LocalVarnel.h"

namespace varnel {

LocalEndpoint& LocalEndpoint::instance() {
  // Never destroyed, like the connection pool: objects may be released during
  // exit in any order.
  static LocalEndpoint* const endpoint = new LocalEndpoint();
  return *endpoint;
}

status_t LocalEndpoint::exportObject(const sp<IVarnel>& object, ObjectAddress* out) {
  // Only local objects get numbers; a null result from localVarnel() means BAD_VALUE before the
  // endpoint is opened.
  if (object == nullptr || object->localVarnel() == nullptr) return BAD_VALUE;
  if (const status_t status = ensureListening(); status != OK) return status;
  uint32_t number;
  // The lookup is by raw pointer, so exporting the same object again returns its first number
  // instead of a new slot.
  const auto known = numbers_.find(object.get());
  if (known != numbers_.end()) {
    number = known->second;
  } else {
    if (objects_.size() >= UINT32_MAX) return LIMIT_EXCEEDED;
    // A number is the object's index in objects_; slot 0 is reserved for the root, so with
    // objects_ = {root} the first export gets 1.
    number = static_cast<uint32_t>(objects_.size());
    objects_.push_back(object);
    numbers_.emplace(object.get(), number);
  }
  // The address is the listening socket's, which ensureListening above has opened.
  out->address = listening_.address();
  out->objectNumber = number;
  return OK;
}

status_t LocalEndpoint::setRootObject(const sp<IVarnel>& object) {
  if (object == nullptr || object->localVarnel() == nullptr) return BAD_VALUE;
  // The old root's pointer is dropped from numbers_ so that it no longer maps to 0.
  if (objects_[0] != nullptr) numbers_.erase(objects_[0].get());
  objects_[0] = object;
  numbers_[object.get()] = 0;
  return OK;
}

sp<IVarnel> LocalEndpoint::findObject(uint32_t number) const {
  // An out-of-range number gives null rather than touching the vector.
  return number < objects_.size() ? objects_[number] : nullptr;
}

status_t LocalEndpoint::addressOf(const sp<IVarnel>& object, std::string* address,
                                  uint32_t* number) {
  ObjectAddress where;
  if (object == nullptr) return BAD_VALUE;
  // A proxy already carries its owner's address, so it passes through as it is and is never
  // re-exported from here.
  if (RemoteVarnel* remote = object->remoteVarnel(); remote != nullptr) {
    where = remote->objectAddress();
  } else if (const status_t status = exportObject(object, &where); status != OK) {
    return status;
  }
  *address = std::move(where.address);
  *number = where.objectNumber;
  return OK;
}

status_t LocalEndpoint::objectAt(std::string_view address, uint32_t number, sp<IVarnel>* out) {
  return resolveObjectAddress(ObjectAddress{std::string(address), number}, out);
}

status_t resolveObjectAddress(const ObjectAddress& where, sp<IVarnel>* out) {
  LocalEndpoint& endpoint = LocalEndpoint::instance();
  // An address equal to this process's own listening address resolves through the local table, so
  // no connection is made to itself.
  if (endpoint.isOwnAddress(where.address)) {
    sp<IVarnel> object = endpoint.findObject(where.objectNumber);
    if (object == nullptr) return NAME_NOT_FOUND;
    *out = object;
    return OK;
  }
  // The owner's identity is optional and goes to the pool as a pointer, or as null when absent.
  const PeerIdentity* owner = where.owner.has_value() ? &*where.owner : nullptr;
  *out = sp<IVarnel>(new RemoteVarnel(
      ConnectionPool::instance().connectionFor(where.address, owner), where.objectNumber));
  return OK;
}

}  // namespace varnel
