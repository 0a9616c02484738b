// A raw client of a serving process: it writes bytes and reads whole frames
// back, never waiting past a deadline. Addresses are "@name" (abstract) or a
// filesystem path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RawFrames.h"
#include "varnel/Status.h"

namespace varnel::test {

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
