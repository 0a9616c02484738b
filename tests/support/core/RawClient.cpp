// The raw client of tests.
#include "RawClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RawSockets.h"

namespace varnel::test {
namespace {

using Clock = std::chrono::steady_clock;

// The result is negative once `end` has passed; callers check for that before using it.
std::chrono::milliseconds left(Clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
}

}  // namespace

RawClient::RawClient(const std::string& address) : fd_(connectTo(address)) {}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  // Safe to call more than once: fd_ becomes -1, so later calls, and the destructor, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::shutdownWrite() {
  // A half close: the peer sees end of stream while this client can still read replies.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool RawClient::send(const std::vector<uint8_t>& bytes) { return sendAll(fd_, bytes); }

bool RawClient::sendText(const std::string& text) {
  return send(std::vector<uint8_t>(text.begin(), text.end()));
}

size_t RawClient::flood(const std::vector<uint8_t>& frame, size_t limit) {
  size_t whole = 0;
  while (whole < limit) {
    size_t sent = 0;
    while (sent < frame.size()) {
      // MSG_DONTWAIT makes a full socket return EAGAIN instead of blocking, and MSG_NOSIGNAL turns
      // a broken connection into an error instead of SIGPIPE.
      const ssize_t n =
          ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && sent > 0) {
        // Finish the frame in progress, so the stream stays well formed.
        pollfd out{fd_, POLLOUT, 0};
        if (::poll(&out, 1, 2000) > 0) continue;
      }
      // A full socket at a frame boundary, an error, or 2 s with no room mid-frame ends the flood;
      // a partly written frame is not counted, so with three frames out and part of a fourth the
      // result is 3.
      return whole;
    }
    ++whole;
  }
  return whole;
}

long RawClient::readSome(std::chrono::milliseconds deadline) {
  if (fd_ < 0) return -1;
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    const auto millis = left(end).count();
    pollfd in{fd_, POLLIN, 0};
    const int ready = ::poll(&in, 1, millis > 0 ? static_cast<int>(millis) : 0);
    if (ready < 0 && errno == EINTR) continue;
    // Zero ready means the deadline passed with nothing to read.
    if (ready <= 0) return -1;
    uint8_t buffer[65536];
    bool descriptor = false;
    const ssize_t n = receiveClosingDescriptors(fd_, buffer, sizeof buffer, 0, &descriptor);
    if (descriptor) ++descriptors_;
    if (n < 0 && errno == EINTR) continue;
    // A reset connection counts as the peer's close (0), like an orderly end of stream; a read of
    // 0 appends nothing and returns 0.
    if (n < 0) return errno == ECONNRESET ? 0 : -1;
    received_.insert(received_.end(), buffer, buffer + n);
    return n;
  }
}

std::optional<RawFrame> RawClient::readFrame(std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    if (received_.size() >= kFrameHeaderSize) {
      FrameHeader header;
      // The header is copied out rather than cast in place, since received_ gives no alignment for
      // FrameHeader.
      std::memcpy(&header, received_.data(), kFrameHeaderSize);
      // A frame is whole once the 24-byte header and `size` payload bytes are buffered: size 8
      // needs 32 bytes, so with 30 buffered it reads more. Bytes past the frame stay in received_
      // for the next call.
      if (received_.size() >= kFrameHeaderSize + header.size) {
        RawFrame frame{header.magic, header.kind, header.size, header.target,
                       header.code,  header.flags, {}};
        const auto payloadEnd =
            received_.begin() + static_cast<long>(kFrameHeaderSize + header.size);
        frame.payload.assign(received_.begin() + kFrameHeaderSize, payloadEnd);
        received_.erase(received_.begin(), payloadEnd);
        return frame;
      }
    }
    // Reading stops with no frame on timeout, error or close; partial bytes stay buffered.
    if (left(end).count() <= 0 || readSome(left(end)) <= 0) return std::nullopt;
  }
}

std::optional<status_t> RawClient::readStatus(std::chrono::milliseconds deadline) {
  const std::optional<RawFrame> frame = readFrame(deadline);
  // For a reply, the status is carried in the header's target word.
  return frame ? std::optional<status_t>(frame->status()) : std::nullopt;
}

bool RawClient::waitForClose(std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    if (left(end).count() <= 0) return false;
    const long got = readSome(left(end));
    // Data read before the close is appended to received_ and the loop keeps reading; only 0
    // (close or reset) gives true.
    if (got == 0) return true;
    if (got < 0) return false;
  }
}

bool RawClient::staysSilent(std::chrono::milliseconds period) {
  const size_t before = received_.size();
  const long got = readSome(period);
  // Only a timeout counts as silence: a close, new bytes or a closed socket gives false.
  return got < 0 && received_.size() == before && fd_ >= 0;
}

}  // namespace varnel::test
