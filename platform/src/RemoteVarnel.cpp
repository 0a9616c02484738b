// RemoteVarnel: calls carried to another process.
#include "RemoteVarnel.h"

#include "varnel/Parcel.h"

namespace varnel {

RemoteVarnel::RemoteVarnel(const sp<Connection>& connection, uint32_t objectNumber,
                           const ObjectMapping& mapping)
    : connection_(connection), objectNumber_(objectNumber), mapping_(mapping) {}

status_t RemoteVarnel::invoke(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) {
  // The proxy's own connection, number and mapping go through the same static path that every
  // crossing call takes.
  return call(*connection_, objectNumber_, code, data, reply, flags, mapping_);
}

status_t RemoteVarnel::call(Connection& connection, uint32_t number, uint32_t code,
                            const Parcel& data, Parcel* reply, uint32_t flags,
                            const ObjectMapping& mapping) {
  // References to objects cross the process boundary here: objects become
  // addresses on the way out, addresses become objects on the way in.
  status_t status;
  // A parcel without object references is sent as it is; only one that holds some is copied into a
  // flattened parcel first.
  if (data.holdsObjects()) {
    Parcel flattened;
    status = ObjectCrossing::flatten(data, *mapping.mapper, &flattened);
    if (status != OK) {
      // Nothing was sent, so the reply is emptied rather than left holding earlier contents.
      if (reply != nullptr) reply->clear();
      return status;
    }
    status = connection.invoke(number, code, flattened, reply, flags);
  } else {
    status = connection.invoke(number, code, data, reply, flags);
  }
  // The reply's addresses become objects whatever the status, whenever the reply holds any.
  if (reply != nullptr && reply->holdsObjects()) ObjectCrossing::bind(*reply, mapping);
  return status;
}

ObjectAddress RemoteVarnel::objectAddress() const {
  return ObjectAddress{connection_->address(), objectNumber_, connection_->expectedPeer()};
}

bool addressOfRemote(const sp<IVarnel>& object, ObjectAddress* out) {
  // A null object, or one whose remoteVarnel() gives null, has no address here and leaves `*out`
  // untouched.
  RemoteVarnel* remote = object == nullptr ? nullptr : object->remoteVarnel();
  if (remote == nullptr) return false;
  *out = remote->objectAddress();
  return true;
}

}  // namespace varnel
