// RemoteVarnel: calls carried to another process.
#include "RemoteVarnel.h"

#include "LocalEndpoint.h"
#include "varnel/Parcel.h"

namespace varnel {

RemoteVarnel::RemoteVarnel(const sp<Connection>& connection, uint32_t objectNumber)
    : connection_(connection), objectNumber_(objectNumber) {}

status_t RemoteVarnel::invoke(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) {
  // References to objects cross the process boundary here: objects become
  // addresses on the way out, addresses become objects on the way in.
  LocalEndpoint& endpoint = LocalEndpoint::instance();
  status_t status;
  if (data.holdsObjects()) {
    Parcel flattened;
    status = data.flattenObjects(endpoint, &flattened);
    if (status != OK) {
      if (reply != nullptr) reply->clear();
      return status;
    }
    status = connection_->invoke(objectNumber_, code, flattened, reply, flags);
  } else {
    status = connection_->invoke(objectNumber_, code, data, reply, flags);
  }
  if (reply != nullptr && reply->holdsObjects()) reply->bindObjects(endpoint);
  return status;
}

ObjectAddress RemoteVarnel::objectAddress() const {
  return ObjectAddress{connection_->address(), objectNumber_, connection_->expectedPeer()};
}

}  // namespace varnel
