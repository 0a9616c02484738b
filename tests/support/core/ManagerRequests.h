// Requests to the service manager built by hand: its interface token, then
// whatever items a test likes, as a parcel or a whole request frame.
#pragma once

#include <cstdint>
#include <vector>

#include "RawFrames.h"
#include "RawParcel.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Parcel.h"
#include "varnel/String16.h"

namespace varnel::test {

// The manager's interface token, for items to follow (made once: tests
// send it hundreds of thousands of times).
inline RawParcel managerToken() {
  static const RawParcel token = RawParcel().token(String16(manager::kManagerInterface).view());
  return token;
}

// The token, then `items`.
inline Parcel managerRequest(const RawParcel& items = {}) {
  Parcel request = managerToken().parcel();
  request.appendItems(items.parcel());
  return request;
}

// The same as a request frame to the manager (object 0).
inline std::vector<uint8_t> managerFrame(uint32_t code, const RawParcel& items = {}) {
  return requestFrame(0, code, managerRequest(items));
}

}  // namespace varnel::test
