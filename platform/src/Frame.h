// Frames: the messages on a connection. A request carries the target object's
// number, the transaction code, flags and the encoded request parcel; a reply
// carries the status and the encoded reply parcel. Each starts with a fixed
// header whose size field says how many parcel bytes follow. A client numbers
// its requests and each reply repeats its request's number, so a reply that
// arrives late, after its caller gave up or in a second copy, is recognised
// as nobody's answer instead of answering the next call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnel/Status.h"

namespace varnel {

struct FrameHeader {
  static constexpr uint32_t kMagic = 0x314C4E56;  // "VNL1" in memory
  enum Kind : uint32_t { Request = 1, Reply = 2 };

  uint32_t magic = kMagic;
  // The low 16 bits are the Kind; the high 16 bits the request's number,
  // repeated in its reply (0: unnumbered, as in a refusal sent before any
  // request was read).
  uint32_t kind = Request;
  uint32_t size = 0;     // parcel bytes after the header
  uint32_t target = 0;   // request: object number; reply: status
  uint32_t code = 0;     // request: transaction code; reply: 0
  uint32_t flags = 0;

  Kind frameKind() const { return static_cast<Kind>(kind & 0xFFFF); }
  uint16_t number() const { return static_cast<uint16_t>(kind >> 16); }
  void setKind(Kind frameKind, uint16_t number) {
    kind = static_cast<uint32_t>(frameKind) | static_cast<uint32_t>(number) << 16;
  }
};
static_assert(sizeof(FrameHeader) == 24);

// Reads a header from 24 bytes at `bytes` into `out` and checks its magic
// and kind: BAD_VALUE when they are wrong, FRAME_TOO_LARGE when `size`
// exceeds `maxSize` (with `out` filled in, so that the refusal can carry
// the request's number).
status_t decodeFrameHeader(const uint8_t* bytes, size_t maxSize, FrameHeader* out);

}  // namespace varnel
