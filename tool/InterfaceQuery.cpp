// The interface-name query shared by `list` and `call`.
#include "InterfaceQuery.h"

#include "varnel/Parcel.h"
#include "varnel/Status.h"

namespace quarn {

varnel::String16 queryInterfaceName(varnel::sp<varnel::IVarnel> obj) {
  if (obj == nullptr) return varnel::String16();
  varnel::Parcel request;
  varnel::Parcel reply;
  // The request stays empty; the name is read only from the reply.
  const varnel::status_t status = obj->invoke(INTERFACE_QUERY_CODE, request, &reply, 0);
  return interfaceNameIn(status, reply);
}

varnel::String16 interfaceNameIn(varnel::status_t status, const varnel::Parcel& reply) {
  // A failed status gives an empty name without reading the reply, so whatever the reply holds is
  // never taken as a name.
  if (status != varnel::OK) return varnel::String16();
  return reply.readString16();
}

}  // namespace quarn
