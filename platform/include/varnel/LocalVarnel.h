// LocalVarnel: the base class of an object that lives in this process and
// answers transactions, such as a service. A subclass implements onInvoke;
// the base answers the interface-name query with the name given at
// construction, so a subclass need only handle its own codes.
//
// A local object becomes reachable from other processes once it is written
// into a parcel (for example by publishing it with the service manager) and
// the process runs a ServingLoop.
#pragma once

#include <cstdint>

#include "varnel/IVarnel.h"
#include "varnel/String16.h"

namespace varnel {

class LocalVarnel : public IVarnel {
 public:
  // Calls onInvoke directly, on the caller's thread; `reply` is cleared
  // first. A null `reply` is replaced by a scratch parcel.
  status_t invoke(uint32_t code, const Parcel& data, Parcel* reply,
                  uint32_t flags = 0) final;
  LocalVarnel* localVarnel() final { return this; }

  const String16& interfaceName() const { return interfaceName_; }

 protected:
  explicit LocalVarnel(const String16& interfaceName);
  ~LocalVarnel() override;

  // Handles one transaction. `data` is positioned at its first item and
  // `reply` starts empty. The default answers INTERFACE_NAME_QUERY with
  // interfaceName() and every other code with UNKNOWN_CODE.
  virtual status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                            uint32_t flags);

 private:
  String16 interfaceName_;
};

}  // namespace varnel
