// The interface-name query shared by `list` and `call`.
#include "InterfaceQuery.h"

#include "varnel/Parcel.h"
#include "varnel/Status.h"

namespace quarn {

varnel::String16 queryInterfaceName(varnel::sp<varnel::IVarnel> obj) {
  if (obj == nullptr) return varnel::String16();
  varnel::Parcel request;
  varnel::Parcel reply;
  if (obj->invoke(INTERFACE_QUERY_CODE, request, &reply, 0) != varnel::OK) {
    return varnel::String16();
  }
  return reply.readString16();
}

}  // namespace quarn
