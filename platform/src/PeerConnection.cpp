// PeerConnection: framing, back-pressure and the reply in flight for one peer.
#include "PeerConnection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace varnel {
namespace {

constexpr size_t kReadChunk = 16 * 1024;
// Reads per wake-up, so that a peer that floods cannot starve the others;
// level-triggered readiness brings the reactor back for the rest.
constexpr int kReadsPerWakeUp = 16;

ssize_t sendParts(int socket, iovec* parts, int count, int descriptor) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<size_t>(count);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  }
  return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

}  // namespace

PeerConnection::PeerConnection(int fd, const CallerInfo& caller, MemoryBudget* budget,
                               size_t maxRequestSize, Answerer* answerer, Clock::time_point now)
    : fd_(fd),
      caller_(caller),
      budget_(budget),
      account_(budget, caller.uid),
      // A frame must fit in what the budget lets one peer hold.
      maxRequestSize_(std::min(maxRequestSize, budget->largestFrame() > sizeof(FrameHeader)
                                                   ? budget->largestFrame() - sizeof(FrameHeader)
                                                   : 0)),
      answerer_(answerer),
      now_(now),
      unfinishedSince_(now) {}

PeerConnection::~PeerConnection() {
  ::close(fd_);
  if (outputDescriptor_ >= 0) ::close(outputDescriptor_);
}

void PeerConnection::refuseWith(status_t status) {
  refusal_ = status;
  enter(State::Refusing);
}

PeerConnection::Next PeerConnection::next() const {
  switch (state_) {
    case State::Reading:
    case State::Refusing: return Next::Read;
    case State::WaitingForMemory: return Next::WaitForMemory;
    case State::Writing:
    case State::WritingLast: return Next::Write;
    case State::Closed: break;
  }
  return Next::Close;
}

PeerConnection::Next PeerConnection::onReady(bool readable, bool writable,
                                             Clock::time_point now) {
  now_ = now;
  bool live = true;
  if (isWriting() && writable) {
    // Once the reply is out, answer what was already buffered behind it.
    live = flush() && (state_ != State::Reading || serveBufferedRequests());
  }
  if (live && readable && state_ == State::Refusing) live = readRefused();
  if (live && readable && state_ == State::Reading) live = readAndServe();
  if (!live) enter(State::Closed);
  return next();
}

PeerConnection::Next PeerConnection::resume() {
  if (state_ == State::WaitingForMemory) enter(State::Reading);
  return next();
}

bool PeerConnection::readRefused() {
  // What the peer sent is read and thrown away (a bounded amount), so that
  // closing does not turn the refusal into a reset on the peer's side.
  // The refusal repeats the number of the request it answers when the
  // first read brought that request's header.
  uint8_t scrap[4096];
  uint16_t number = 0;
  for (int reads = 0; reads < kReadsPerWakeUp; ++reads) {
    const ssize_t got = ::recv(fd_, scrap, sizeof scrap, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      break;
    }
    FrameHeader header;
    if (reads == 0 && static_cast<size_t>(got) >= sizeof header &&
        decodeFrameHeader(scrap, SIZE_MAX, &header) == OK &&
        header.frameKind() == FrameHeader::Request) {
      number = header.number();
    }
    if (static_cast<size_t>(got) < sizeof scrap) break;
  }
  replyNumber_ = number;
  return sendLastReply(refusal_);
}

bool PeerConnection::sendLastReply(status_t status) {
  queueReply(status, Parcel(), -1);
  enter(State::WritingLast);
  return flush();
}

bool PeerConnection::growInput(size_t target) {
  const size_t have = input_.capacity();
  if (target <= have) return true;
  if (!account_.grow(target - have)) return false;
  // Exactly `target` bytes, so that what is counted is what is held.
  std::vector<uint8_t> grown;
  grown.reserve(target);
  grown.resize(target);
  if (inputUsed_ > 0) std::memcpy(grown.data(), input_.data(), inputUsed_);
  input_.swap(grown);
  return true;
}

void PeerConnection::shrinkInputWhenIdle() {
  if (inputUsed_ != 0 || input_.empty()) return;
  // An idle peer keeps a small buffer for its next request, unless the
  // budget or its user's share is under pressure, or the buffer grew large.
  const MemoryBudget::Limits& limits = budget_->limits();
  const bool pressed = budget_->used() > limits.total / 2 ||
                       budget_->heldBy(caller_.uid) > limits.perUser / 2;
  if (!pressed && input_.capacity() <= kReadChunk) return;
  const size_t had = input_.capacity();
  std::vector<uint8_t>().swap(input_);
  account_.shrink(had);
}

bool PeerConnection::readAndServe() {
  for (int reads = 0; reads < kReadsPerWakeUp; ++reads) {
    if (state_ != State::Reading) return true;
    // Room for the frame in progress grows with what has arrived, never past
    // the declared size, which was checked against the cap before any of the
    // payload got room.
    size_t wanted = sizeof(FrameHeader);
    if (inputUsed_ >= sizeof(FrameHeader)) {
      FrameHeader header;
      std::memcpy(&header, input_.data(), sizeof header);
      wanted = sizeof header + header.size;
    }
    size_t target = inputUsed_ + kReadChunk;
    if (wanted > target) target = std::min(wanted, std::max(target, 2 * inputUsed_));
    // Short of room for a whole chunk, room for the rest of this frame (or
    // header) alone will do.
    const bool grown = growInput(target) || growInput(std::min(target, wanted));
    if (!grown && inputUsed_ == input_.size()) {
      Unbuffered outcome = Unbuffered::NotWhole;
      if (inputUsed_ == 0 && !serveWholeSmallRequest(&outcome)) return false;
      if (outcome == Unbuffered::Served) continue;
      // The budget is spent: leave the rest unread.
      if (outcome == Unbuffered::NotWhole) enter(State::WaitingForMemory);
      return true;
    }
    const size_t room = input_.size() - inputUsed_;
    const ssize_t got = ::recv(fd_, input_.data() + inputUsed_, room, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    if (inputUsed_ == 0) unfinishedSince_ = now_;
    inputUsed_ += static_cast<size_t>(got);
    if (!serveBufferedRequests()) return false;
    // A short read emptied the socket; readiness reports anything after it.
    if (static_cast<size_t>(got) < room) return true;
  }
  return true;
}

bool PeerConnection::serveWholeSmallRequest(Unbuffered* outcome) {
  // Looked at in place first: taken from the socket only when it is whole,
  // so nothing needs holding if it is not.
  uint8_t frame[sizeof(FrameHeader) + kSmallFrame];
  ssize_t got;
  do {
    got = ::recv(fd_, frame, sizeof frame, MSG_PEEK);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  if (got < 0) {
    *outcome = Unbuffered::NoneWaiting;
    return errno == EAGAIN;
  }
  FrameHeader header;
  if (static_cast<size_t>(got) < sizeof header) return true;
  const status_t status = decodeFrameHeader(frame, maxRequestSize_, &header);
  if (status != OK || header.frameKind() != FrameHeader::Request) {
    return status == FRAME_TOO_LARGE && header.frameKind() == FrameHeader::Request &&
           refuseTooLarge(header);
  }
  const size_t size = sizeof header + header.size;
  if (size > static_cast<size_t>(got)) return true;
  if (::recv(fd_, frame, size, 0) != static_cast<ssize_t>(size)) return false;
  *outcome = Unbuffered::Served;
  replyNumber_ = header.number();
  answer(header, frame + sizeof header, 0);
  return flush();
}

bool PeerConnection::refuseTooLarge(const FrameHeader& header) {
  // Refused unread; the rest of the stream cannot be followed, so the
  // connection closes once the refusal is out.
  replyNumber_ = header.number();
  inputUsed_ = 0;
  return sendLastReply(FRAME_TOO_LARGE);
}

bool PeerConnection::serveBufferedRequests() {
  bool answered = false;
  while (state_ == State::Reading && inputUsed_ >= sizeof(FrameHeader)) {
    FrameHeader header;
    const status_t status = decodeFrameHeader(input_.data(), maxRequestSize_, &header);
    if (status == BAD_VALUE || header.frameKind() != FrameHeader::Request) {
      return false;  // not our protocol: nothing sensible can be answered
    }
    if (status == FRAME_TOO_LARGE) return refuseTooLarge(header);
    const size_t size = sizeof header + header.size;
    if (inputUsed_ < size) break;
    replyNumber_ = header.number();
    answer(header, input_.data() + sizeof header, size);
    answered = true;
    if (!flush()) return false;
  }
  // Bytes of the next frame that came with an answered one start its time now.
  if (answered && inputUsed_ > 0) unfinishedSince_ = now_;
  shrinkInputWhenIdle();
  return true;
}

void PeerConnection::answer(const FrameHeader& request, const uint8_t* payload, size_t end) {
  Parcel reply;
  int descriptor = -1;
  status_t status = answerer_->answer(request, payload, caller_, &reply, &descriptor);
  // The request's bytes are done with: they go back before the reply is
  // counted, so that a peer's largest request and its reply never need
  // room at once.
  if (end > 0) {
    std::memmove(input_.data(), input_.data() + end, inputUsed_ - end);
    inputUsed_ -= end;
    shrinkInputWhenIdle();
  }
  if (descriptor >= 0) {
    // One descriptor in flight per peer: another goes only once the peer
    // has read everything sent before, so a peer that asks again and again
    // without reading cannot fill the kernel's allowance for descriptors in
    // flight, which is shared by everyone this process sends to.
    int unread = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unread) != 0 || unread > 0) {
      ::close(descriptor);
      descriptor = -1;
      status = LIMIT_EXCEEDED;
      reply.clear();
    }
  }
  queueReply(status, std::move(reply), descriptor);
}

void PeerConnection::queueReply(status_t status, Parcel reply, int descriptor) {
  releaseOutput();
  if (outputDescriptor_ >= 0) ::close(outputDescriptor_);
  outputDescriptor_ = descriptor;
  size_t charged = reply.dataSize();
  if (charged > 0 && !account_.grow(charged)) {
    int unread = -1;
    if (charged <= kSmallFrame && ::ioctl(fd_, SIOCOUTQ, &unread) == 0 && unread == 0) {
      // It goes out whole at once: the peer has read everything before.
      charged = 0;
    } else {
      // Never overdrawn: a reply with no room is not kept but answered with
      // NO_MEMORY and nothing else (the request is not run a second time).
      status = NO_MEMORY;
      budget_->noteFreed(reply.dataSize());
      reply = Parcel();  // its storage too, not only its contents
      charged = 0;
      if (outputDescriptor_ >= 0) ::close(outputDescriptor_);
      outputDescriptor_ = -1;
    }
  }
  outputCharged_ = charged;
  FrameHeader header;
  header.setKind(FrameHeader::Reply, replyNumber_);
  header.size = static_cast<uint32_t>(reply.dataSize());
  header.target = static_cast<uint32_t>(status);
  std::memcpy(replyHeader_.data(), &header, sizeof header);
  if (reply.dataSize() > MemoryBudget::kWorkingSet) {
    // A large parcel may have grown its storage to twice its size; what is
    // kept is exactly what was counted.
    largeBody_.reserve(reply.dataSize());
    largeBody_.assign(reply.data(), reply.data() + reply.dataSize());
    budget_->noteFreed(reply.dataSize());
  } else {
    smallBody_ = std::move(reply);
  }
  outputSent_ = 0;
  if (state_ != State::WritingLast) enter(State::Writing);
  unfinishedSince_ = now_;
}

bool PeerConnection::flush() {
  while (isWriting()) {
    // Read afresh each time: the reply may have been replaced below.
    const uint8_t* body = largeBody_.empty() ? smallBody_.data() : largeBody_.data();
    const size_t bodySize = largeBody_.empty() ? smallBody_.dataSize() : largeBody_.size();
    if (outputSent_ >= replyHeader_.size() + bodySize) break;
    iovec parts[2];
    int count = 0;
    if (outputSent_ < replyHeader_.size()) {
      parts[count++] = {replyHeader_.data() + outputSent_, replyHeader_.size() - outputSent_};
    }
    const size_t bodySent = outputSent_ > replyHeader_.size() ? outputSent_ - replyHeader_.size() : 0;
    if (bodySent < bodySize) {
      parts[count++] = {const_cast<uint8_t*>(body) + bodySent, bodySize - bodySent};
    }
    const ssize_t sent = sendParts(fd_, parts, count, outputDescriptor_);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;  // wait until the peer makes room
      if (outputDescriptor_ >= 0 && errno != EPIPE && errno != ECONNRESET) {
        // The descriptor could not be handed over (the kernel's allowance
        // for descriptors in flight is spent, for one): nothing was sent,
        // so the reply becomes an error status, and the connection stays.
        ::close(outputDescriptor_);
        outputDescriptor_ = -1;
        queueReply(LIMIT_EXCEEDED, Parcel(), -1);
        continue;
      }
      return false;
    }
    if (sent > 0 && outputDescriptor_ >= 0) {
      ::close(outputDescriptor_);
      outputDescriptor_ = -1;
    }
    outputSent_ += static_cast<size_t>(sent);
  }
  if (!isWriting()) return true;
  enter(state_ == State::WritingLast ? State::Closed : State::Reading);
  releaseOutput();
  // What was read behind the reply waited for it; its time starts now.
  if (inputUsed_ > 0) unfinishedSince_ = now_;
  return true;
}

void PeerConnection::releaseOutput() {
  smallBody_ = Parcel();
  std::vector<uint8_t>().swap(largeBody_);
  account_.shrink(outputCharged_);
  outputCharged_ = 0;
}

}  // namespace varnel
