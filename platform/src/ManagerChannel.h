// ManagerChannel: the service-manager client's own way to the manager, and
// the only one: its transactions (objects crossing as for any call), the
// shared registry's hand-over, and whether the manager, and the process
// holding an object the registry named, are still there. ServiceManager
// reaches no connection but through it. One thread.
#pragma once

#include <cstdint>

#include "Connection.h"
#include "RuntimeParts.h"
#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"

namespace varnel {

class ManagerChannel {
 public:
  // Over `connection`, one of `runtime`'s.
  ManagerChannel(RuntimeParts& runtime, const sp<Connection>& connection)
      : runtime_(&runtime), connection_(connection) {}
  // To the manager object `manager` itself (say, one in this process):
  // calls are its invoke; there is no registry to hand over, and nothing to
  // probe.
  explicit ManagerChannel(const sp<IVarnel>& manager) : manager_(manager) {}

  // Transaction `code` to the manager (object 0); as IVarnel::invoke.
  status_t call(uint32_t code, const Parcel& request, Parcel* reply);
  // As call, taking a descriptor sent with the reply (see Connection).
  status_t callReceivingDescriptor(uint32_t code, const Parcel& request, Parcel* reply,
                                   int* descriptor);
  // The manager as an ordinary object.
  sp<IVarnel> managerObject();

  // Whether the manager and, unless `object` is null or this process's own,
  // the process holding `object` (connected to first) are both still there,
  // in one probe: a shared registry whose manager has gone, or an object
  // whose holder died before the manager read its hang-up, is not to be
  // believed. `*managerGone` tells whether the manager was the one.
  bool stillThere(const sp<IVarnel>& object, bool* managerGone);

  // The connection's descriptor, or -1.
  int descriptor() const { return connection_ != nullptr ? connection_->fd() : -1; }

 private:
  RuntimeParts* runtime_ = nullptr;
  sp<Connection> connection_;  // or else:
  sp<IVarnel> manager_;
};

}  // namespace varnel
