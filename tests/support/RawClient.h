// Raw frames and raw sockets, for tests that speak to a serving process byte
// by byte: the frame header's constants (from the platform's Frame.h; a
// target that uses this header has platform/src on its include path), frames
// built with any header words, a client that writes bytes and reads frames
// back, never waiting past a deadline, and the plain socket calls around it.
// Addresses are "@name" (abstract) or a filesystem path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Frame.h"
#include "RawParcel.h"
#include "varnel/ManagerProtocol.h"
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

// The header and payload of a request frame, as bytes.
inline std::vector<uint8_t> requestFrame(uint32_t target, uint32_t code, const Parcel& data) {
  return frameBytes(kFrameMagic, kRequestKind, static_cast<uint32_t>(data.dataSize()), target,
                    code, bytesOf(data));
}

// A request to the manager: its interface token, then `items`.
inline Parcel managerRequest(const RawParcel& items = {}) {
  Parcel request;
  request.writeInterfaceToken(String16(manager::kManagerInterface));
  request.appendItems(items.parcel());
  return request;
}

// The same as a request frame to the manager (object 0).
inline std::vector<uint8_t> managerFrame(uint32_t code, const RawParcel& items = {}) {
  return requestFrame(0, code, managerRequest(items));
}

// Writes all of `bytes` to the socket `fd`; false when it breaks first.
bool sendAll(int fd, const std::vector<uint8_t>& bytes);
// A blocking stream socket connected to `address`, or -1.
int connectTo(const std::string& address);
// A socket of this process listening at `address`; -1 when it cannot be had.
int listenAt(const std::string& address);
// Accepts every connection waiting at the listening socket `listenFd`, which
// it makes non-blocking, and reads what each sent: gives the number of
// connections and the bytes they sent in all.
std::pair<int, size_t> drainListener(int listenFd);

class RawClient {
 public:
  explicit RawClient(const std::string& address);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes all of `bytes`; false when the connection is broken.
  bool send(const std::vector<uint8_t>& bytes);
  bool sendText(const std::string& text);
  // Writes requests without ever reading, until the socket takes no more
  // (or `limit` frames are out). Gives the number written whole.
  size_t flood(const std::vector<uint8_t>& frame, size_t limit);
  // The next whole frame, or nothing when none arrives by the deadline or
  // the connection closes first.
  std::optional<RawFrame> readFrame(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // The status of the next whole frame, or nothing as readFrame gives none.
  std::optional<status_t> readStatus(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // True when the peer closes the connection by the deadline; anything that
  // arrives before the close is kept in `received()`.
  bool waitForClose(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // True when nothing arrives for `period` and the connection stays open.
  bool staysSilent(std::chrono::milliseconds period = std::chrono::milliseconds(200));
  void shutdownWrite();
  void close();
  const std::vector<uint8_t>& received() const { return received_; }
  // How many descriptors came with what was read (each is closed at once).
  size_t descriptorsReceived() const { return descriptors_; }

 private:
  // Reads what is there within `deadline`: >0 bytes, 0 at the peer's close,
  // -1 on timeout or error.
  long readSome(std::chrono::milliseconds deadline);

  int fd_ = -1;
  std::vector<uint8_t> received_;
  size_t descriptors_ = 0;
};

}  // namespace varnel::test
