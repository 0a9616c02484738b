// Services that misbehave on purpose, for tests of how callers cope:
//   MuteService:      its interface-name query fails (non-zero status),
//                     although the reply carries a name.
//   AnonymousService: its interface-name query succeeds with an empty name.
//   FailingService:   every other transaction fails with a reply that still
//                     carries the string "failed".
#pragma once

#include "varnel/LocalVarnel.h"

namespace varnel::demo {

class MuteService final : public LocalVarnel {
 public:
  MuteService();

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply, const CallContext& context) override;
};

class AnonymousService final : public LocalVarnel {
 public:
  AnonymousService();
};

class FailingService final : public LocalVarnel {
 public:
  FailingService();

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply, const CallContext& context) override;
};

}  // namespace varnel::demo
