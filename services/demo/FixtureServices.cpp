// The misbehaving fixture services.
#include "FixtureServices.h"

#include "varnel/Parcel.h"

namespace varnel::demo {

MuteService::MuteService() : LocalVarnel(String16("varnel.demo.IMute")) {}

status_t MuteService::onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                               const CallContext& context) {
  if (code == INTERFACE_NAME_QUERY) {
    // A name in the reply, but a status that says it is none.
    const status_t written = reply->writeString16(interfaceName());
    // A failed write keeps its own status; only a written name is turned into FAILED_TRANSACTION,
    // so the reply holds a name under a failing status.
    return written == OK ? FAILED_TRANSACTION : written;
  }
  // Every other code goes to LocalVarnel unchanged.
  return LocalVarnel::onInvoke(code, data, reply, context);
}

// No onInvoke override: every code, the name query included, goes to LocalVarnel with this empty
// name.
AnonymousService::AnonymousService() : LocalVarnel(String16()) {}

FailingService::FailingService() : LocalVarnel(String16("varnel.demo.IFailing")) {}

status_t FailingService::onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                                  const CallContext& context) {
  if (code == INTERFACE_NAME_QUERY) return LocalVarnel::onInvoke(code, data, reply, context);
  const status_t written = reply->writeString16(String16("failed"));
  // Every code but the name query gets the string "failed" and FAILED_TRANSACTION, or the write's
  // own status if writing fails.
  return written == OK ? FAILED_TRANSACTION : written;
}

}  // namespace varnel::demo
