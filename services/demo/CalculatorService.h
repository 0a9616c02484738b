// CalculatorService (varnel.demo.ICalculator): code ADD takes two int32 and
// replies their sum, wrapping at 32 bits; code CONCATENATE takes two strings
// and replies them joined. Any other code, or a request that is not exactly
// the interface token and the two operands, gets a non-zero status and an
// empty reply.
#pragma once

#include "varnel/LocalVarnel.h"

namespace varnel::demo {

class CalculatorService final : public LocalVarnel {
 public:
  enum Code : uint32_t { ADD = 1, CONCATENATE = 2 };

  CalculatorService();

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply, const CallContext& context) override;
};

}  // namespace varnel::demo
