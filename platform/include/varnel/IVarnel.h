// IVarnel: an object that can receive a transaction, in this process or in
// another one. Services are IVarnel objects; a reference to one in another
// process is obtained from the service manager.
#pragma once

#include <cstdint>

#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

class Parcel;
class LocalVarnel;
class RemoteVarnel;

class IVarnel : public RefBase {
 public:
  // The transaction code that asks an object for its interface name; the
  // reply's first item is that name as a string.
  static constexpr uint32_t INTERFACE_NAME_QUERY = 0x5F4E5446;  // "_NTF"

  // Sends the transaction `code` with the request `data` and returns once the
  // reply is in `reply`. The result is the object's status for the call, or a
  // transport status (DEAD_OBJECT, FRAME_TOO_LARGE, BAD_VALUE...) when the
  // call could not be carried. When the transport fails, `reply` is empty.
  // `reply` may be null when the reply is not wanted. `flags` is 0.
  virtual status_t invoke(uint32_t code, const Parcel& data, Parcel* reply,
                          uint32_t flags = 0) = 0;

  // The object itself when it lives in this process, else null.
  virtual LocalVarnel* localVarnel() { return nullptr; }
  // The proxy when the object lives in another process, else null.
  virtual RemoteVarnel* remoteVarnel() { return nullptr; }

 protected:
  IVarnel() = default;
  ~IVarnel() override = default;
};

}  // namespace varnel
