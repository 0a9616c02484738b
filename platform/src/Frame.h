// Frames: the messages on a connection. A request carries the target object's
// number, the transaction code, flags and the encoded request parcel; a reply
// carries the status and the encoded reply parcel. Each starts with a fixed
// header whose size field says how many parcel bytes follow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnel/Status.h"

namespace varnel {

struct FrameHeader {
  static constexpr uint32_t kMagic = 0x314C4E56;  // "VNL1" in memory
  enum Kind : uint32_t { Request = 1, Reply = 2 };

  uint32_t magic = kMagic;
  uint32_t kind = Request;
  uint32_t size = 0;     // parcel bytes after the header
  uint32_t target = 0;   // request: object number; reply: status
  uint32_t code = 0;     // request: transaction code; reply: 0
  uint32_t flags = 0;
};
static_assert(sizeof(FrameHeader) == 24);

// Reads a header from 24 bytes at `bytes` and checks its magic and kind.
// BAD_VALUE when they are wrong, FRAME_TOO_LARGE when `size` exceeds `maxSize`.
status_t decodeFrameHeader(const uint8_t* bytes, size_t maxSize, FrameHeader* out);

}  // namespace varnel
