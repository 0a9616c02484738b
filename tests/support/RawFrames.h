// Frames as bytes, for tests that speak to a serving process byte by byte:
// the header's constants (from the platform's Frame.h; a target that uses
// this header has platform/src on its include path), a frame as read, and
// frames built with any header words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Frame.h"
#include "varnel/Parcel.h"
#include "varnel/Status.h"

namespace varnel::test {

inline constexpr uint32_t kFrameMagic = FrameHeader::kMagic;
inline constexpr uint32_t kRequestKind = FrameHeader::Request;
inline constexpr uint32_t kReplyKind = FrameHeader::Reply;
inline constexpr size_t kFrameHeaderSize = sizeof(FrameHeader);

// One frame as read from a socket.
struct RawFrame {
  uint32_t magic = 0;
  uint32_t kind = 0;
  uint32_t size = 0;
  uint32_t target = 0;  // reply: the status
  uint32_t code = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> payload;

  status_t status() const { return static_cast<status_t>(target); }
  // The payload as a parcel; empty when it does not decode.
  Parcel parcel() const;
};

// The header and payload of a request frame, as bytes.
std::vector<uint8_t> requestFrame(uint32_t target, uint32_t code, const Parcel& data);
// A frame with these header words (flags 0) and `payload`, whatever `size`
// says.
std::vector<uint8_t> frameBytes(uint32_t magic, uint32_t kind, uint32_t size, uint32_t target,
                                uint32_t code, const std::vector<uint8_t>& payload);

}  // namespace varnel::test
