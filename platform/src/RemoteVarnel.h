// RemoteVarnel: the proxy for an object that lives in another process. Its
// invoke sends the transaction over the connection to that process, with the
// object references in the request turned into addresses and those in the
// reply into objects, through the runtime that made it (which it keeps
// alive). One thread; failures as IVarnel::invoke.
#pragma once

#include "Connection.h"
#include "ObjectAddress.h"
#include "varnel/IVarnel.h"
#include "varnel/Runtime.h"

namespace varnel {

class RemoteVarnel final : public IVarnel {
 public:
  RemoteVarnel(const sp<Connection>& connection, uint32_t objectNumber, const sp<Runtime>& runtime);

  status_t invoke(uint32_t code, const Parcel& data, Parcel* reply,
                  uint32_t flags = 0) override;
  RemoteVarnel* remoteVarnel() override { return this; }

  ObjectAddress objectAddress() const;
  const sp<Connection>& connection() const { return connection_; }
  uint32_t objectNumber() const { return objectNumber_; }
  Runtime& runtime() const { return *runtime_; }

  // How every call to another process crosses: transaction `code` with
  // `data` (its objects made addresses through `runtime`) to object
  // `number` over `connection`, and the reply bound to `runtime`. As
  // IVarnel::invoke.
  static status_t call(Connection& connection, uint32_t number, uint32_t code, const Parcel& data,
                       Parcel* reply, uint32_t flags, Runtime& runtime);

 private:
  sp<Connection> connection_;
  uint32_t objectNumber_;
  sp<Runtime> runtime_;
};

}  // namespace varnel
