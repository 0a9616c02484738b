// Frames as bytes.
#include "RawFrames.h"

#include <cstring>

namespace varnel::test {

Parcel RawFrame::parcel() const {
  Parcel parcel;
  parcel.setData(payload.data(), payload.size());
  return parcel;
}

std::vector<uint8_t> frameBytes(uint32_t magic, uint32_t kind, uint32_t size, uint32_t target,
                                uint32_t code, const std::vector<uint8_t>& payload) {
  FrameHeader header;
  header.magic = magic;
  header.kind = kind;
  header.size = size;
  header.target = target;
  header.code = code;
  // Sized once and filled with memcpy: appending to a vector that was just
  // sized to the header makes GCC 12 at -O3 warn of an out-of-bounds copy.
  std::vector<uint8_t> bytes(kFrameHeaderSize + payload.size());
  std::memcpy(bytes.data(), &header, kFrameHeaderSize);
  if (!payload.empty()) std::memcpy(bytes.data() + kFrameHeaderSize, payload.data(), payload.size());
  return bytes;
}

std::vector<uint8_t> requestFrame(uint32_t target, uint32_t code, const Parcel& data) {
  return frameBytes(kFrameMagic, kRequestKind, static_cast<uint32_t>(data.dataSize()), target,
                    code, std::vector<uint8_t>(data.data(), data.data() + data.dataSize()));
}

}  // namespace varnel::test
