// The misbehaving fixture services.
#include "FixtureServices.h"

#include "varnel/Parcel.h"

namespace varnel::demo {

MuteService::MuteService() : LocalVarnel(String16("varnel.demo.IMute")) {}

status_t MuteService::onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                               uint32_t flags) {
  if (code == INTERFACE_NAME_QUERY) {
    reply->writeString16(interfaceName());
    return FAILED_TRANSACTION;
  }
  return LocalVarnel::onInvoke(code, data, reply, flags);
}

AnonymousService::AnonymousService() : LocalVarnel(String16()) {}

FailingService::FailingService() : LocalVarnel(String16("varnel.demo.IFailing")) {}

status_t FailingService::onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
  if (code == INTERFACE_NAME_QUERY) return LocalVarnel::onInvoke(code, data, reply, flags);
  reply->writeString16(String16("failed"));
  return FAILED_TRANSACTION;
}

}  // namespace varnel::demo
