// CalculatorService: integer sums and string concatenation.
#include "CalculatorService.h"

#include <string>

#include "varnel/Parcel.h"

namespace varnel::demo {

// Both codes check the interface token on each request; the base class gets only the name query.
CalculatorService::CalculatorService() : LocalVarnel(String16("varnel.demo.ICalculator")) {}

status_t CalculatorService::onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                                     const CallContext& context) {
  if (code == INTERFACE_NAME_QUERY) return LocalVarnel::onInvoke(code, data, reply, context);
  // Codes are sorted out before the token is read, so any unknown code gets UNKNOWN_CODE whatever
  // its payload.
  if (code != ADD && code != CONCATENATE) return UNKNOWN_CODE;
  if (!data.enforceInterface(interfaceName())) return BAD_TYPE;
  if (code == ADD) {
    int32_t left = 0;
    int32_t right = 0;
    // Exactly two int32 must follow the token: a missing operand, or any item after the second,
    // gives BAD_VALUE with nothing written to the reply.
    if (data.readInt32(&left) != OK || data.readInt32(&right) != OK ||
        data.nextItemType() != Parcel::ItemType::None) {
      return BAD_VALUE;
    }
    // Unsigned arithmetic wraps by definition; the result has the same bits.
    const uint32_t sum = static_cast<uint32_t>(left) + static_cast<uint32_t>(right);
    // For example 2147483647 + 1 gives the bits 0x80000000, written back as -2147483648.
    return reply->writeInt32(static_cast<int32_t>(sum));
  }
  String16 left;
  String16 right;
  if (data.readString16(&left) != OK || data.readString16(&right) != OK ||
      data.nextItemType() != Parcel::ItemType::None) {
    return BAD_VALUE;
  }
  // The reply is left's code units then right's, so two empty strings reply one empty string.
  std::u16string joined(left.view());
  joined.append(right.view());
  return reply->writeString16(joined.data(), joined.size());
}

}  // namespace varnel::demo
