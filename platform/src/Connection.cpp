// Connection: request/reply over one Unix stream socket, the caller's thread
// waiting under the call deadline.
#include "Connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "AboveStandardStreams.h"
#include "Frame.h"
#include "SocketAddress.h"
#include "varnel/Parcel.h"

namespace varnel {
namespace {

// Enough for the header and a typical reply, so most replies take one read.
constexpr size_t kInitialBuffer = 4096;
// Calls whose replies are awaited in poll before the connection switches to
// blocking reads under a receive timeout (two system calls, once): most
// connections carry one or two calls (each service in a listing, the
// manager in a single call), and for them waiting in poll is as cheap or
// cheaper; a connection that carries more pays nothing per call from then
// on.
constexpr uint32_t kPolledCalls = 2;

// One recvmsg that also accepts descriptors; keeps the first in
// `descriptor` and closes any others.
ssize_t receiveWithDescriptor(int fd, uint8_t* into, size_t room, int* descriptor, int flags) {
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  iovec part{into, room};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | flags);
  if (got <= 0) return got;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
      received = moveAboveStandardStreams(received);
      if (received < 0) continue;
      if (*descriptor < 0) {
        *descriptor = received;
      } else {
        ::close(received);
      }
    }
  }
  return got;
}

}  // namespace

Connection::Connection(std::string address, uint32_t timeoutMs, System& system)
    : address_(std::move(address)), timeoutMs_(timeoutMs), system_(system) {}

Connection::~Connection() { disconnect(); }

void Connection::enter(State state) {
  if (state == State::Closed || state == State::Resting) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    peer_.reset();
    buffered_ = 0;
    calls_ = 0;
    if (state == State::Resting) restUntil_ = system_.now() + kTimeOutRest;
  }
  state_ = state;
}

status_t Connection::ensureConnected(Failure* failure) {
  return connect(true, nullptr, failure);
}

status_t Connection::connectWithoutWaiting(bool* wouldWait, Failure* failure) {
  *wouldWait = false;
  return connect(false, wouldWait, failure);
}

status_t Connection::connect(bool mayWait, bool* wouldWait, Failure* failure) {
  switch (state_) {
    case State::AwaitingInPoll:
    case State::AwaitingInRead: return OK;
    case State::Resting:
      if (restsAt(system_.now())) {
        return fail(failure, TIMED_OUT, 0, ("connecting to " + address_).c_str(),
                    "it did not answer in time a moment ago");
      }
      enter(State::Closed);
      break;
    case State::Closed: break;
  }
  SocketAddress parsed;
  if (parseSocketAddress(address_, &parsed) != OK) {
    return fail(failure, DEAD_OBJECT, 0, ("connecting to " + address_).c_str(),
                "not a socket address");
  }
  Failure connectFailure;
  const Deadline deadline = mayWait ? Deadline::after(system_.now(), std::chrono::milliseconds(timeoutMs_))
                                    : Deadline::passed();
  fd_ = connectToSocket(parsed, deadline, system_, &connectFailure);
  if (fd_ < 0) {
    if (failure != nullptr) *failure = connectFailure;
    // Without a wait allowed, a full backlog is no time-out of the peer's.
    if (!mayWait && connectFailure.status == TIMED_OUT) {
      *wouldWait = true;
      return TIMED_OUT;
    }
    return restAfter(connectFailure.status);
  }
  enter(State::AwaitingInPoll);
  if (expected_.has_value() && !peerIsExpected()) {
    enter(State::Closed);
    return fail(failure, DEAD_OBJECT, 0, ("connecting to " + address_).c_str(),
                "another process listens there than the one that published it");
  }
  return OK;
}

uint16_t Connection::takeRequestNumber() {
  number_ = number_ == UINT16_MAX ? 1 : static_cast<uint16_t>(number_ + 1);
  return number_;
}

status_t Connection::restAfter(status_t status) {
  if (status == TIMED_OUT) enter(State::Resting);
  return status;
}

void Connection::expectPeer(const PeerIdentity& expected) {
  expected_ = expected;
  if (fd_ >= 0 && !peerIsExpected()) enter(State::Closed);
}

bool Connection::peerIsExpected() {
  if (!peer_.has_value()) {
    PeerIdentity seen;
    if (!peerIdentityOf(fd_, &seen)) return false;
    peer_ = seen;
  }
  return *peer_ == *expected_;
}

void Connection::disconnect() {
  if (state_ != State::Resting) enter(State::Closed);
}

void Connection::awaitInRead() {
  // The receive timeout first: should clearing O_NONBLOCK then fail, the
  // socket simply stays as it was, and replies are awaited in poll.
  if (timeoutMs_ > 0) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeoutMs_ / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeoutMs_ % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return;
  }
  int nonBlocking = 0;
  if (::ioctl(fd_, FIONBIO, &nonBlocking) == 0) enter(State::AwaitingInRead);
}

status_t Connection::invoke(uint32_t objectNumber, uint32_t code, const Parcel& data,
                            Parcel* reply, uint32_t flags, bool* answered) {
  status_t answer = OK;
  const status_t status = exchange(objectNumber, code, data, reply, flags, nullptr, &answer);
  if (answered != nullptr) *answered = status == OK;
  return status == OK ? answer : status;
}

status_t Connection::invokeReceivingDescriptor(uint32_t objectNumber, uint32_t code,
                                               const Parcel& data, Parcel* reply,
                                               int* descriptor) {
  *descriptor = -1;
  status_t answer = OK;
  status_t status = exchange(objectNumber, code, data, reply, 0, descriptor, &answer);
  if (status == OK) status = answer;
  if (status != OK && *descriptor >= 0) {
    ::close(*descriptor);
    *descriptor = -1;
  }
  return status;
}

status_t Connection::exchange(uint32_t objectNumber, uint32_t code, const Parcel& data,
                              Parcel* reply, uint32_t flags, int* descriptor, status_t* answer) {
  if (reply != nullptr) reply->clear();
  if (data.dataSize() > Parcel::kMaxDataSize) return FRAME_TOO_LARGE;
  const Deadline deadline =
      Deadline::after(system_.now(), std::chrono::milliseconds(timeoutMs_));
  FrameHeader header;
  header.size = static_cast<uint32_t>(data.dataSize());
  header.target = objectNumber;
  header.code = code;
  header.flags = flags;
  bool firstRequest = false;
  bool blockFirstRead = false;
  // A connection whose peer hung up after its last reply fails the send
  // before a byte has gone; nobody has seen the request, so it may go once
  // more on a fresh connection (the manager may have been restarted at the
  // same address, or the peer closed this connection as idle).
  for (int attempt = 0;; ++attempt) {
    if (const status_t status = ensureConnected(); status != OK) return status;
    firstRequest = calls_ == 0;
    if (calls_ == kPolledCalls && state_ == State::AwaitingInPoll) awaitInRead();
    if (calls_ < UINT32_MAX) ++calls_;
    header.setKind(FrameHeader::Request, takeRequestNumber());
    size_t sent = 0;
    bool waited = false;
    const status_t status = sendRequest(&header, data, deadline, &sent, &waited);
    // The socket's receive timeout counts from when the read begins, so it
    // bounds the first read only when the request went out at once.
    blockFirstRead = state_ == State::AwaitingInRead && !waited;
    if (status == OK) break;
    disconnect();
    if (status != DEAD_OBJECT || sent > 0 || firstRequest || attempt > 0) {
      return restAfter(status);
    }
  }
  Parcel scratch;
  return receiveReply(reply != nullptr ? reply : &scratch, descriptor, firstRequest,
                      blockFirstRead, deadline, answer);
}

status_t Connection::waitFor(short events, Deadline deadline) const {
  pollfd waiter{fd_, events, 0};
  for (;;) {
    const Clock::time_point now = system_.now();
    if (deadline.passedAt(now)) return TIMED_OUT;
    const int ready = system_.poll(&waiter, 1, deadline.pollTimeoutAt(now));
    if (ready > 0) return OK;
    if (ready < 0 && errno != EINTR) return DEAD_OBJECT;
  }
}

status_t Connection::sendRequest(const void* header, const Parcel& data, Deadline deadline,
                                 size_t* sent, bool* waited) {
  iovec parts[2] = {{const_cast<void*>(header), sizeof(FrameHeader)},
                    {const_cast<uint8_t*>(data.data()), data.dataSize()}};
  int partCount = data.dataSize() > 0 ? 2 : 1;
  iovec* next = parts;
  while (partCount > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<size_t>(partCount);
    // A request that does not fit in the socket's buffer goes out in parts
    // as the peer reads, and the wait for room counts against the same
    // deadline as the reply.
    const ssize_t written = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return DEAD_OBJECT;
      *waited = true;
      if (const status_t status = waitFor(POLLOUT, deadline); status != OK) return status;
      continue;
    }
    *sent += static_cast<size_t>(written);
    // Step past what went out.
    auto remaining = static_cast<size_t>(written);
    while (partCount > 0 && remaining >= next->iov_len) {
      remaining -= next->iov_len;
      ++next;
      --partCount;
    }
    if (partCount > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + remaining;
      next->iov_len -= remaining;
      *waited = true;
      if (const status_t status = waitFor(POLLOUT, deadline); status != OK) return status;
    }
  }
  return OK;
}

status_t Connection::receiveAtLeast(size_t count, int* descriptor, bool* blockFirstRead,
                                    Deadline deadline) {
  if (buffer_.size() < count) buffer_.resize(count < kInitialBuffer ? kInitialBuffer : count);
  while (buffered_ < count) {
    // The first read of a reply may block under the socket's receive
    // timeout; every other read waits in poll for what remains of the
    // deadline, so a peer that sends a byte at a time cannot stretch it.
    const bool blocking = *blockFirstRead;
    *blockFirstRead = false;
    const int flags = blocking ? 0 : MSG_DONTWAIT;
    if (!blocking) {
      if (const status_t status = waitFor(POLLIN, deadline); status != OK) return status;
    }
    ssize_t got;
    if (descriptor != nullptr && buffered_ == 0) {
      got = receiveWithDescriptor(fd_, buffer_.data(), buffer_.size(), descriptor, flags);
    } else {
      got = ::recv(fd_, buffer_.data() + buffered_, buffer_.size() - buffered_, flags);
    }
    if (got < 0 && blocking && (errno == EAGAIN || errno == EWOULDBLOCK)) return TIMED_OUT;
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return DEAD_OBJECT;
    buffered_ += static_cast<size_t>(got);
  }
  return OK;
}

status_t Connection::receiveReply(Parcel* reply, int* descriptor, bool firstRequest,
                                  bool blockFirstRead, Deadline deadline, status_t* answer) {
  status_t status = OK;
  FrameHeader header;
  size_t frameSize = 0;
  for (;;) {
    status = receiveAtLeast(sizeof(FrameHeader), descriptor, &blockFirstRead, deadline);
    if (status == OK) {
      status = decodeFrameHeader(buffer_.data(), Parcel::kMaxDataSize, &header);
      if (status == OK && header.frameKind() != FrameHeader::Reply) status = BAD_VALUE;
    }
    if (status != OK) break;
    frameSize = sizeof header + header.size;
    status = receiveAtLeast(frameSize, nullptr, &blockFirstRead, deadline);
    if (status != OK) break;
    // A frame waiting on a fresh connection unnumbered (a refusal sent as
    // the connection was taken) answers its first request.
    if (header.number() == number_ || (header.number() == 0 && firstRequest)) break;
    // Another request's reply, late or a second copy: it answers nothing.
    // A descriptor must come with its own reply, so a hand-over behind one
    // is refused.
    if (descriptor != nullptr) {
      status = BAD_VALUE;
      break;
    }
    buffered_ -= frameSize;
    std::memmove(buffer_.data(), buffer_.data() + frameSize, buffered_);
  }
  // The peer sent more than one reply for one request.
  if (status == OK && buffered_ > frameSize) status = BAD_VALUE;
  if (status == OK) {
    buffered_ = 0;
    status = reply->setData(buffer_.data() + sizeof header, header.size);
  }
  if (buffer_.size() > 64 * kInitialBuffer) {
    // Do not keep a large reply's buffer for the life of the connection.
    std::vector<uint8_t>().swap(buffer_);
  }
  if (status != OK) {
    // The stream can no longer be trusted to be in step: start afresh.
    reply->clear();
    disconnect();
    return restAfter(status);
  }
  *answer = static_cast<status_t>(header.target);
  return OK;
}

}  // namespace varnel
