// EchoService (varnel.demo.IEcho): answers every transaction with the code
// it was sent, as an int32, followed by a copy of every item of the request,
// interface token included. It shows a caller exactly what it sent.
#pragma once

#include "varnel/LocalVarnel.h"

namespace varnel::demo {

class EchoService final : public LocalVarnel {
 public:
  EchoService();

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply, const CallContext& context) override;
};

}  // namespace varnel::demo
