// CallLane: one connection's requests and replies, never blocking.
#include "CallLane.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Frame.h"
#include "varnel/Parcel.h"

namespace varnel {
namespace {

// One read takes at most this much, so a reply's buffer grows with the
// bytes that came, never with what a header declares.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

CallLane::CallLane(const sp<Connection>& connection, size_t window)
    : connection_(connection), window_(std::max<size_t>(window, 1)) {}

status_t CallLane::tryConnect(Clock::time_point now, bool* wouldWait) {
  if (!connecting_) {
    connecting_ = true;
    connectingSince_ = now;
    pauseMs_ = 1;
  }
  const status_t status = connection_->connectWithoutWaiting(wouldWait);
  if (status == OK) {
    connecting_ = false;
    wroteOnSocket_ = false;
  } else if (*wouldWait) {
    // A full backlog: again after a growing pause, as a blocking connect
    // would, but without holding up the other lanes meanwhile.
    retryAt_ = now + std::chrono::milliseconds(pauseMs_);
    pauseMs_ = std::min(pauseMs_ * 2, 64);
  }
  return status;
}

bool CallLane::canTake() const {
  return inFlight_.size() < window_ && (refilling_ || inFlight_.size() * 2 <= window_);
}

void CallLane::take(uint32_t call, uint32_t object, uint32_t code,
                    const std::vector<uint8_t>& request) {
  if (outSent_ == out_.size()) {
    out_.clear();
    outSent_ = 0;
  }
  FrameHeader header;
  const uint16_t number = connection_->takeRequestNumber();
  header.setKind(FrameHeader::Request, number);
  header.size = static_cast<uint32_t>(request.size());
  header.target = object;
  header.code = code;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  out_.insert(out_.end(), bytes, bytes + sizeof header);
  out_.insert(out_.end(), request.begin(), request.end());
  if (!wroteOnSocket_ && firstNumber_ == 0) firstNumber_ = number;
  inFlight_.push_back(InFlight{call, number});
  refilling_ = inFlight_.size() < window_;
}

status_t CallLane::write() {
  refilling_ = false;
  while (outSent_ < out_.size()) {
    const ssize_t written = ::send(connection_->fd(), out_.data() + outSent_,
                                   out_.size() - outSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return OK;
    if (written <= 0) {
      // A socket whose peer hung up before this lane wrote a byte (a server
      // closed it as idle, or restarted): nobody has seen these requests,
      // so they go once more on a fresh connection.
      if (wroteOnSocket_ || resent_) return DEAD_OBJECT;
      resent_ = true;
      connection_->disconnect();
      bool wouldWait = false;
      if (connection_->connectWithoutWaiting(&wouldWait) != OK) return DEAD_OBJECT;
      continue;
    }
    wroteOnSocket_ = true;
    outSent_ += static_cast<size_t>(written);
  }
  return OK;
}

std::vector<CallLane::InFlight>::iterator CallLane::answeredBy(uint16_t number) {
  if (number == 0) {
    // Unnumbered: it answers the socket's first request, if that still waits.
    number = firstNumber_;
    if (number == 0) return inFlight_.end();
  }
  return std::find_if(inFlight_.begin(), inFlight_.end(),
                      [number](const InFlight& waiting) { return waiting.number == number; });
}

status_t CallLane::receive(std::vector<uint8_t>& scratch,
                           const Finish& finish) {
  // What arrives is read into the lanes' one scratch buffer, unless this
  // lane holds part of a reply already; only an unfinished reply stays with
  // the lane, so that lanes hold no buffers while they wait.
  const size_t kept = in_.size();
  std::vector<uint8_t>& into = kept > 0 ? in_ : scratch;
  if (into.size() < kept + kReadChunk) into.resize(kept + kReadChunk);
  const ssize_t got = ::recv(connection_->fd(), into.data() + kept, kReadChunk, MSG_DONTWAIT);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    in_.resize(kept);
    return OK;
  }
  if (got <= 0) return DEAD_OBJECT;
  const size_t used = kept + static_cast<size_t>(got);
  const uint8_t* const base = into.data();
  size_t offset = 0;
  status_t status = OK;
  while (status == OK && used - offset >= sizeof(FrameHeader)) {
    FrameHeader header;
    status = decodeFrameHeader(base + offset, Parcel::kMaxDataSize, &header);
    if (status == OK && header.frameKind() != FrameHeader::Reply) status = BAD_VALUE;
    if (status != OK) break;
    const size_t frameSize = sizeof header + header.size;
    if (used - offset < frameSize) break;
    // A reply with no request waiting under its number (late, or a second
    // copy) answers nothing.
    if (const auto waiting = answeredBy(header.number()); waiting != inFlight_.end()) {
      const uint32_t call = waiting->call;
      inFlight_.erase(waiting);
      firstNumber_ = 0;
      if (!finish(call, static_cast<status_t>(header.target), true, base + offset + sizeof header,
                  header.size)) {
        status = BAD_VALUE;
      }
    }
    offset += frameSize;
  }
  if (kept > 0) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(offset));
    in_.resize(used - offset);
  } else {
    in_.assign(base + offset, base + used);
  }
  if (in_.empty()) std::vector<uint8_t>().swap(in_);
  if (scratch.size() > 4 * kReadChunk) std::vector<uint8_t>().swap(scratch);
  return status;
}

void CallLane::count(Clock::time_point now, bool counting) {
  if (counting_ && now > countedAt_) waited_ += now - countedAt_;
  countedAt_ = now;
  counting_ = counting && !inFlight_.empty();
}

void CallLane::failAll(status_t status, bool rest, const Finish& finish) {
  std::vector<InFlight> waiting;
  waiting.swap(inFlight_);
  for (const InFlight& call : waiting) finish(call.call, status, false, nullptr, 0);
  if (rest) {
    connection_->restAfterTimeOut();
  } else {
    connection_->disconnect();
  }
  std::vector<uint8_t>().swap(out_);
  outSent_ = 0;
  std::vector<uint8_t>().swap(in_);
}

}  // namespace varnel
