// EchoService: the reply repeats the request.
#include "EchoService.h"

#include "varnel/Parcel.h"

namespace varnel::demo {

EchoService::EchoService() : LocalVarnel(String16("varnel.demo.IEcho")) {}

status_t EchoService::onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                               const CallContext& context) {
  if (code == INTERFACE_NAME_QUERY) return LocalVarnel::onInvoke(code, data, reply, context);
  // The code goes first, so code 5 with items A, B replies 5, A, B; a failed write returns its
  // status with no items after it.
  if (const status_t status = reply->writeInt32(static_cast<int32_t>(code)); status != OK) {
    return status;
  }
  return reply->appendItems(data);
}

}  // namespace varnel::demo
