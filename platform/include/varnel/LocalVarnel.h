// LocalVarnel: the base class of an object that lives in this process and
// answers transactions, such as a service. A subclass implements onInvoke;
// the base answers the interface-name query with the name given at
// construction, so a subclass need only handle its own codes.
//
// A local object becomes reachable from other processes once it is written
// into a parcel (for example by publishing it with the service manager) and
// the process runs a ServingLoop. The manager accepts a publish only for an
// object that the publishing process serves itself, and only for a name its
// policy grants the publisher's user (PERMISSION_DENIED otherwise).
//
// Who is calling: onInvoke is given the call's context, whose caller() is
// the caller's user id, primary group id and process id as the kernel
// recorded them when the caller connected, so a caller cannot claim to be
// someone else; decide access from them, never from what the request says.
// For a call made inside this process (invoke on a local object) it is null.
//
// Threading: onInvoke runs on the thread that runs the ServingLoop (or, for
// an in-process call, on the caller's thread).
#pragma once

#include <cstdint>

#include "varnel/CallContext.h"
#include "varnel/IVarnel.h"
#include "varnel/String16.h"

namespace varnel {

class LocalVarnel : public IVarnel {
 public:
  // Calls onInvoke directly, on the caller's thread, as a call from inside
  // this process; `reply` is cleared first. A null `reply` is replaced by a
  // scratch parcel.
  status_t invoke(uint32_t code, const Parcel& data, Parcel* reply,
                  uint32_t flags = 0) final;
  LocalVarnel* localVarnel() final { return this; }

  const String16& interfaceName() const { return interfaceName_; }

 protected:
  explicit LocalVarnel(const String16& interfaceName);
  ~LocalVarnel() override;

  // Handles one transaction. `data` is positioned at its first item and
  // `reply` starts empty; `context` says who calls (see above). The default
  // answers INTERFACE_NAME_QUERY with interfaceName() and every other code
  // with UNKNOWN_CODE.
  virtual status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                            const CallContext& context);

 private:
  // The serving loop answers calls from other processes through answer().
  friend class RequestDispatch;
  // Answers one call with `context`: `data` rewound, `reply` (not null)
  // cleared, then onInvoke.
  status_t answer(uint32_t code, const Parcel& data, Parcel* reply, const CallContext& context);

  String16 interfaceName_;
};

}  // namespace varnel
