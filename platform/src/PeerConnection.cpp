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

constexpr size_t kHeader = sizeof(FrameHeader);
// Reads and bytes per wake-up, so that a peer that floods cannot starve the
// others; level-triggered readiness brings the reactor back for the rest.
constexpr int kReadsPerWakeUp = 16;
constexpr size_t kBytesPerWakeUp = 256 * 1024;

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

ssize_t receive(int socket, uint8_t* into, size_t size, int flags) {
  ssize_t got;
  do {
    got = ::recv(socket, into, size, flags);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

PeerConnection::PeerConnection(int fd, const CallerInfo& caller, MemoryBudget* budget,
                               size_t maxRequestSize, Answerer* answerer, Scratch* scratch,
                               Clock::time_point now)
    : fd_(fd),
      caller_(caller),
      budget_(budget),
      account_(budget, caller.uid, caller.connectionId),
      // A frame must fit in what the budget lets one peer of its user hold.
      maxRequestSize_(std::min(maxRequestSize, budget->largestFrame(caller.uid) > kHeader
                                                   ? budget->largestFrame(caller.uid) - kHeader
                                                   : 0)),
      answerer_(answerer),
      scratch_(scratch),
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
    // Once the reply is out, answer what was already held behind it.
    live = flush() && (state_ != State::Reading || serveHeldFrames());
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
    const ssize_t got = receive(fd_, scrap, sizeof scrap, 0);
    if (got == 0) return false;
    if (got < 0) {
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
  enter(State::WritingLast);
  return queueReply(status, Parcel(), -1);
}

PeerConnection::Header PeerConnection::checkHeader(const uint8_t* bytes, FrameHeader* header) {
  const status_t status = decodeFrameHeader(bytes, maxRequestSize_, header);
  if (status == BAD_VALUE || header->frameKind() != FrameHeader::Request) {
    verdict_ = Verdict::MalformedFrame;  // not our protocol: nothing sensible can be answered
    return Header::Malformed;
  }
  return status == FRAME_TOO_LARGE ? Header::TooLarge : Header::Good;
}

bool PeerConnection::readAndServe() {
  size_t allowance = kBytesPerWakeUp;
  for (int reads = 0; reads < kReadsPerWakeUp && allowance > 0 && state_ == State::Reading;
       ++reads) {
    const Read read =
        inputEnd_ > inputStart_ ? readIntoHeld(&allowance) : readIntoScratch(&allowance);
    if (read == Read::Closed) return false;
    if (read == Read::Drained) break;
  }
  return true;
}

PeerConnection::Read PeerConnection::readIntoScratch(size_t* allowance) {
  uint8_t* const bytes = scratch_->data();
  // With room for a scratchful, bytes leave the socket as they are read, and
  // what is not answered at once is held. Without, they are only looked at:
  // whole frames are answered and then taken, and the rest stays in the
  // socket until there is room for it.
  const bool take = account_.fits(scratch_->size());
  const size_t wanted = take ? std::min(scratch_->size(), *allowance) : scratch_->size();
  const ssize_t got = receive(fd_, bytes, wanted, take ? 0 : MSG_PEEK);
  if (got == 0) return Read::Closed;
  if (got < 0) return errno == EAGAIN ? Read::Drained : Read::Closed;
  const size_t end = static_cast<size_t>(got);
  *allowance -= std::min(*allowance, end);
  size_t answered = 0;
  while (state_ == State::Reading && end - answered >= kHeader) {
    FrameHeader header;
    const Header check = checkHeader(bytes + answered, &header);
    if (check == Header::Malformed) return Read::Closed;
    if (check == Header::TooLarge) return refuseTooLarge(header) ? Read::Drained : Read::Closed;
    const size_t size = kHeader + header.size;
    if (end - answered < size) break;
    replyNumber_ = header.number();
    if (take && end > answered + size) {
      // What came behind the frame is held before its reply may need room.
      if (!hold(bytes + answered + size, end - answered - size)) return Read::Closed;
      if (!answer(header, bytes + answered + kHeader, false) || !serveHeldFrames()) {
        return Read::Closed;
      }
      return end < wanted ? Read::Drained : Read::More;
    }
    if (!answer(header, bytes + answered + kHeader, false)) return Read::Closed;
    answered += size;
  }
  if (!take && answered > 0 && receive(fd_, bytes, answered, 0) != static_cast<ssize_t>(answered)) {
    return Read::Closed;
  }
  const size_t rest = end - answered;
  if (state_ == State::Reading && rest > 0) {
    if (take) {
      if (!hold(bytes + answered, rest)) return Read::Closed;
    } else if (!growInput(std::max(rest, kHeader))) {
      // No room for the unfinished frame, even made: it waits in the socket.
      enter(State::WaitingForMemory);
      return Read::Drained;
    } else {
      if (receive(fd_, input_.get(), rest, 0) != static_cast<ssize_t>(rest)) return Read::Closed;
      inputEnd_ = rest;
      unfinishedSince_ = now_;
    }
  }
  return end < wanted ? Read::Drained : Read::More;
}

PeerConnection::Read PeerConnection::readIntoHeld(size_t* allowance) {
  // The unfinished frame starts the buffer; its header, once whole, was
  // checked when it arrived.
  size_t frameSize = kHeader;
  if (inputEnd_ >= kHeader) {
    FrameHeader header;
    std::memcpy(&header, input_.get(), sizeof header);
    frameSize += header.size;
  }
  if (inputEnd_ == inputCapacity_ &&
      !growInput(std::min(frameSize, std::max(2 * inputEnd_, kHeader)))) {
    enter(State::WaitingForMemory);
    return Read::Drained;
  }
  // Never past the frame: what follows it is read through the scratch.
  const size_t wanted = std::min(std::min(inputCapacity_, frameSize) - inputEnd_, *allowance);
  const ssize_t got = receive(fd_, input_.get() + inputEnd_, wanted, 0);
  if (got == 0) return Read::Closed;
  if (got < 0) return errno == EAGAIN ? Read::Drained : Read::Closed;
  inputEnd_ += static_cast<size_t>(got);
  *allowance -= static_cast<size_t>(got);
  if (!serveHeldFrames()) return Read::Closed;
  return static_cast<size_t>(got) < wanted ? Read::Drained : Read::More;
}

bool PeerConnection::serveHeldFrames() {
  bool answered = false;
  while (state_ == State::Reading && inputEnd_ - inputStart_ >= kHeader) {
    FrameHeader header;
    const Header check = checkHeader(input_.get() + inputStart_, &header);
    if (check == Header::Malformed) return false;
    if (check == Header::TooLarge) return refuseTooLarge(header);
    const size_t size = kHeader + header.size;
    if (inputEnd_ - inputStart_ < size) break;
    const uint8_t* payload = input_.get() + inputStart_ + kHeader;
    inputStart_ += size;
    replyNumber_ = header.number();
    if (!answer(header, payload, inputStart_ == inputEnd_)) return false;
    answered = true;
  }
  compactInput();
  // Bytes of the next frame that came with an answered one start its time now.
  if (answered && inputEnd_ > inputStart_) unfinishedSince_ = now_;
  return true;
}

bool PeerConnection::refuseTooLarge(const FrameHeader& header) {
  // Refused unread; the rest of the stream cannot be followed, so the
  // connection closes once the refusal is out.
  replyNumber_ = header.number();
  verdict_ = Verdict::FrameTooLarge;
  releaseInput();
  return sendLastReply(FRAME_TOO_LARGE);
}

bool PeerConnection::answer(const FrameHeader& request, const uint8_t* payload, bool lastHeld) {
  Parcel reply;
  int descriptor = -1;
  status_t status = answerer_->answer(request, payload, caller_, &reply, &descriptor);
  // The request's bytes are done with: they go back before the reply is
  // counted, so that a peer's largest request and its reply never need
  // room at once.
  if (lastHeld) releaseInput();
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
  return queueReply(status, std::move(reply), descriptor);
}

bool PeerConnection::queueReply(status_t status, Parcel reply, int descriptor) {
  releaseOutput();
  if (outputDescriptor_ >= 0) ::close(outputDescriptor_);
  outputDescriptor_ = descriptor;
  size_t size = reply.dataSize();
  size_t charged = 0;
  if (size > 0) {
    // Held whole until the socket has taken it, unless it surely goes whole
    // at once: small, to a peer that has read everything before.
    int unread = -1;
    if (account_.fits(size) || size > kSmallFrame || ::ioctl(fd_, SIOCOUTQ, &unread) != 0 ||
        unread != 0) {
      if (account_.grow(size)) {
        charged = size;
      } else {
        // Never overdrawn: a reply with no room is not kept but answered
        // with NO_MEMORY and nothing else (the request is not run again).
        status = NO_MEMORY;
        budget_->noteFreed(size);
        reply = Parcel();  // its storage too, not only its contents
        size = 0;
        if (outputDescriptor_ >= 0) ::close(outputDescriptor_);
        outputDescriptor_ = -1;
      }
    }
  }
  outputCharged_ = charged;
  FrameHeader header;
  header.setKind(FrameHeader::Reply, replyNumber_);
  header.size = static_cast<uint32_t>(size);
  header.target = static_cast<uint32_t>(status);
  std::memcpy(replyHeader_.data(), &header, sizeof header);
  headerSent_ = 0;
  bodySent_ = 0;
  if (state_ != State::WritingLast) enter(State::Writing);
  unfinishedSince_ = now_;
  switch (sendSome(reply.data(), size)) {
    case Sent::Failed: return false;
    case Sent::DescriptorRefused:
      // The descriptor could not be handed over (the kernel's allowance
      // for descriptors in flight is spent, for one): nothing was sent, so
      // the reply becomes an error status, and the connection stays.
      return queueReply(LIMIT_EXCEEDED, Parcel(), -1);
    case Sent::All:
      if (size > MemoryBudget::kWorkingSet) budget_->noteFreed(size);
      finishReply();
      return true;
    case Sent::Partly: break;
  }
  // Only what the socket did not take is kept, at exactly its size, and
  // counted; where it cannot be, the peer goes rather than overdraw.
  const size_t rest = size - bodySent_;
  if (charged == 0 && rest > 0 && !account_.grow(rest)) {
    verdict_ = Verdict::ReplyNotHeld;
    return false;
  }
  if (charged > rest) account_.shrink(charged - rest);
  outputCharged_ = rest;
  unsentBody_.reserve(rest);
  unsentBody_.assign(reply.data() + bodySent_, reply.data() + size);
  bodySent_ = 0;
  if (size > MemoryBudget::kWorkingSet) budget_->noteFreed(size);
  return true;
}

PeerConnection::Sent PeerConnection::sendSome(const uint8_t* body, size_t bodySize) {
  while (headerSent_ < kHeader || bodySent_ < bodySize) {
    iovec parts[2];
    int count = 0;
    if (headerSent_ < kHeader) {
      parts[count++] = {replyHeader_.data() + headerSent_, kHeader - headerSent_};
    }
    if (bodySent_ < bodySize) {
      parts[count++] = {const_cast<uint8_t*>(body) + bodySent_, bodySize - bodySent_};
    }
    const ssize_t sent = sendParts(fd_, parts, count, outputDescriptor_);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return Sent::Partly;  // the rest when the peer makes room
      // A descriptor still waiting means nothing of the reply went yet.
      if (outputDescriptor_ >= 0 && errno != EPIPE && errno != ECONNRESET) {
        ::close(outputDescriptor_);
        outputDescriptor_ = -1;
        return Sent::DescriptorRefused;
      }
      return Sent::Failed;
    }
    if (sent > 0 && outputDescriptor_ >= 0) {
      ::close(outputDescriptor_);
      outputDescriptor_ = -1;
    }
    const size_t toHeader = std::min(static_cast<size_t>(sent), kHeader - headerSent_);
    headerSent_ += toHeader;
    bodySent_ += static_cast<size_t>(sent) - toHeader;
  }
  return Sent::All;
}

bool PeerConnection::flush() {
  if (!isWriting()) return true;
  switch (sendSome(unsentBody_.data(), unsentBody_.size())) {
    case Sent::Partly: return true;
    case Sent::Failed: return false;
    case Sent::DescriptorRefused: return queueReply(LIMIT_EXCEEDED, Parcel(), -1);
    case Sent::All: break;
  }
  finishReply();
  return true;
}

void PeerConnection::finishReply() {
  enter(state_ == State::WritingLast ? State::Closed : State::Reading);
  releaseOutput();
  // What was held behind the reply waited for it; its time starts now.
  if (inputEnd_ > inputStart_) unfinishedSince_ = now_;
}

void PeerConnection::releaseOutput() {
  std::vector<uint8_t>().swap(unsentBody_);
  bodySent_ = 0;
  account_.shrink(outputCharged_);
  outputCharged_ = 0;
}

bool PeerConnection::hold(const uint8_t* bytes, size_t count) {
  // A header's worth at least, so that a byte of one is all it costs.
  if (!growInput(std::max(count, kHeader))) return false;
  std::memcpy(input_.get(), bytes, count);
  inputStart_ = 0;
  inputEnd_ = count;
  unfinishedSince_ = now_;
  return true;
}

bool PeerConnection::growInput(size_t capacity) {
  if (capacity <= inputCapacity_) return true;
  if (!account_.grow(capacity - inputCapacity_)) return false;
  // Exactly `capacity` bytes, so that what is counted is what is held.
  std::unique_ptr<uint8_t[]> grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  const size_t held = inputEnd_ - inputStart_;
  if (held > 0) std::memcpy(grown.get(), input_.get() + inputStart_, held);
  input_ = std::move(grown);
  inputCapacity_ = capacity;
  inputStart_ = 0;
  inputEnd_ = held;
  return true;
}

void PeerConnection::compactInput() {
  const size_t held = inputEnd_ - inputStart_;
  if (held == 0) {
    releaseInput();
    return;
  }
  if (inputStart_ > 0) {
    std::memmove(input_.get(), input_.get() + inputStart_, held);
    inputStart_ = 0;
    inputEnd_ = held;
  }
  // A buffer left large by frames now answered is cut to what it holds.
  const size_t fitting = std::max(held, kHeader);
  if (inputCapacity_ > 2 * fitting) {
    std::unique_ptr<uint8_t[]> smaller = std::make_unique_for_overwrite<uint8_t[]>(fitting);
    std::memcpy(smaller.get(), input_.get(), held);
    input_ = std::move(smaller);
    account_.shrink(inputCapacity_ - fitting);
    inputCapacity_ = fitting;
  }
}

void PeerConnection::releaseInput() {
  input_.reset();
  account_.shrink(inputCapacity_);
  inputCapacity_ = 0;
  inputStart_ = 0;
  inputEnd_ = 0;
}

}  // namespace varnel
