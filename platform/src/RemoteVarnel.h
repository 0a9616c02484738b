// RemoteVarnel: the proxy for an object that lives in another process. Its
// invoke sends the transaction over the connection to that process, with the
// object references in the request turned into addresses and those in the
// reply into objects. One thread per process; failures as IVarnel::invoke.
#pragma once

#include "Connection.h"
#include "ObjectAddress.h"
#include "varnel/IVarnel.h"

namespace varnel {

class RemoteVarnel final : public IVarnel {
 public:
  RemoteVarnel(const sp<Connection>& connection, uint32_t objectNumber);

  status_t invoke(uint32_t code, const Parcel& data, Parcel* reply,
                  uint32_t flags = 0) override;
  RemoteVarnel* remoteVarnel() override { return this; }

  ObjectAddress objectAddress() const;
  const sp<Connection>& connection() const { return connection_; }

 private:
  sp<Connection> connection_;
  uint32_t objectNumber_;
};

}  // namespace varnel
