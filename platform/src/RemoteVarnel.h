// RemoteVarnel: the proxy for an object that lives in another process. Its
// invoke sends the transaction over the connection to that process, with the
// object references in the request turned into addresses and those in the
// reply into objects, through the mapping of the runtime that made it (which
// it keeps alive). One thread; failures as IVarnel::invoke.
#pragma once

#include "Connection.h"
#include "ObjectAddress.h"
#include "ObjectCrossing.h"
#include "varnel/IVarnel.h"

namespace varnel {

class RemoteVarnel final : public IVarnel {
 public:
  RemoteVarnel(const sp<Connection>& connection, uint32_t objectNumber,
               const ObjectMapping& mapping);

  status_t invoke(uint32_t code, const Parcel& data, Parcel* reply,
                  uint32_t flags = 0) override;
  RemoteVarnel* remoteVarnel() override { return this; }

  ObjectAddress objectAddress() const;
  const sp<Connection>& connection() const { return connection_; }
  uint32_t objectNumber() const { return objectNumber_; }
  const ObjectMapping& mapping() const { return mapping_; }

  // How every call to another process crosses: transaction `code` with
  // `data` (its objects made addresses through `mapping`) to object
  // `number` over `connection`, and the reply bound to `mapping`. As
  // IVarnel::invoke.
  static status_t call(Connection& connection, uint32_t number, uint32_t code, const Parcel& data,
                       Parcel* reply, uint32_t flags, const ObjectMapping& mapping);

 private:
  sp<Connection> connection_;
  uint32_t objectNumber_;
  ObjectMapping mapping_;
};

}  // namespace varnel
