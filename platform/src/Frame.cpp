// Checking frame headers read from a peer.
#include "Frame.h"

#include <cstring>

namespace varnel {

status_t decodeFrameHeader(const uint8_t* bytes, size_t maxSize, FrameHeader* out) {
  FrameHeader header;
  // memcpy reads the 24 bytes at any alignment, and `bytes` must hold at least that many.
  std::memcpy(&header, bytes, sizeof header);
  if (header.magic != FrameHeader::kMagic) return BAD_VALUE;
  if (header.frameKind() != FrameHeader::Request && header.frameKind() != FrameHeader::Reply) {
    return BAD_VALUE;
  }
  // This is checked before alignment, so the refusal carries the number.
  if (header.size > maxSize) {
    *out = header;
    return FRAME_TOO_LARGE;
  }
  // Here `out` is left untouched.
  if (header.size % 4 != 0) return BAD_VALUE;
  *out = header;
  return OK;
}

}  // namespace varnel
