// LocalVarnel: in-process dispatch to onInvoke, and the default answer to
// the interface-name query.
#include "varnel/LocalVarnel.h"

#include "varnel/Parcel.h"

namespace varnel {

LocalVarnel::LocalVarnel(const String16& interfaceName) : interfaceName_(interfaceName) {}

LocalVarnel::~LocalVarnel() = default;

status_t LocalVarnel::invoke(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
  Parcel scratch;
  // With no reply wanted, a scratch parcel takes the answer, so onInvoke can always write to
  // reply.
  return answer(code, data, reply != nullptr ? reply : &scratch, CallContext(flags));
}

status_t LocalVarnel::answer(uint32_t code, const Parcel& data, Parcel* reply,
                             const CallContext& context) {
  // The reply is cleared and data rewound, so onInvoke always reads from the start and writes a
  // fresh answer even to parcels used before.
  reply->clear();
  data.rewind();
  return onInvoke(code, data, reply, context);
}

status_t LocalVarnel::onInvoke(uint32_t code, const Parcel& /*data*/, Parcel* reply,
                               const CallContext& /*context*/) {
  // The default answers only the interface-name query, with the name given at construction.
  if (code == INTERFACE_NAME_QUERY) return reply->writeString16(interfaceName_);
  return UNKNOWN_CODE;
}

}  // namespace varnel
