// Raw frames, for tests and helper programs that speak to a serving process
// byte by byte: the frame header's constants (from the platform's Frame.h),
// frames built with any header words, and a frame as read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Frame.h"
#include "RawParcel.h"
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
  Parcel parcel() const {
    Parcel parcel;
    parcel.setData(payload.data(), payload.size());
    return parcel;
  }
};

// A frame with these header words (flags 0) and `payload`, whatever `size`
// says.
inline std::vector<uint8_t> frameBytes(uint32_t magic, uint32_t kind, uint32_t size,
                                       uint32_t target, uint32_t code,
                                       const std::vector<uint8_t>& payload) {
  const uint32_t header[] = {magic, kind, size, target, code, 0};
  static_assert(sizeof header == kFrameHeaderSize);
  // Sized once and filled with memcpy: appending to a vector that was just
  // sized to the header makes GCC 12 at -O3 warn of an out-of-bounds copy.
  std::vector<uint8_t> bytes(kFrameHeaderSize + payload.size());
  std::memcpy(bytes.data(), header, kFrameHeaderSize);
  if (!payload.empty()) std::memcpy(bytes.data() + kFrameHeaderSize, payload.data(), payload.size());
  return bytes;
}

// A request for `code` of object `target` holding `data`, numbered `number`
// (0: unnumbered).
inline std::vector<uint8_t> requestFrame(uint32_t target, uint32_t code, const Parcel& data,
                                         uint16_t number = 0) {
  return frameBytes(kFrameMagic, kRequestKind | uint32_t{number} << 16,
                    static_cast<uint32_t>(data.dataSize()), target, code, bytesOf(data));
}

// The reply to request `number` with `status` and `payload`.
inline std::vector<uint8_t> replyFrame(uint16_t number, status_t status,
                                       const std::vector<uint8_t>& payload) {
  return frameBytes(kFrameMagic, kReplyKind | uint32_t{number} << 16,
                    static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(status), 0,
                    payload);
}

}  // namespace varnel::test
