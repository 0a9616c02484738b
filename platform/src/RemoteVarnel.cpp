// RemoteVarnel: calls carried to another process.
#include "RemoteVarnel.h"

namespace varnel {

RemoteVarnel::RemoteVarnel(const sp<Connection>& connection, uint32_t objectNumber)
    : connection_(connection), objectNumber_(objectNumber) {}

status_t RemoteVarnel::invoke(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) {
  return connection_->invoke(objectNumber_, code, data, reply, flags);
}

ObjectAddress RemoteVarnel::objectAddress() const {
  return ObjectAddress{connection_->address(), objectNumber_};
}

}  // namespace varnel
