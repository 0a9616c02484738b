// Connection: blocking request/reply over one Unix stream socket, under the
// call deadline.
#include "Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CallDeadline.h"
#include "Frame.h"
#include "SocketAddress.h"
#include "varnel/Parcel.h"

namespace varnel {
namespace {

// Enough for the header and a typical reply, so most replies take one read.
constexpr size_t kInitialBuffer = 4096;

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

Connection::Connection(std::string address) : address_(std::move(address)) {}

Connection::~Connection() { disconnect(); }

status_t Connection::ensureConnected() {
  if (fd_ >= 0) return OK;
  SocketAddress parsed;
  if (parseSocketAddress(address_, &parsed) != OK) return DEAD_OBJECT;
  status_t status = OK;
  fd_ = connectToSocket(parsed, &status, callTimeoutMs());
  if (fd_ < 0) return status == NO_MEMORY || status == TIMED_OUT ? status : DEAD_OBJECT;
  buffered_ = 0;
  used_ = false;
  quietSinceReply_ = false;
  return OK;
}

void Connection::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_ = 0;
  used_ = false;
  quietSinceReply_ = false;
}

bool Connection::peersStillConnected(const Connection& first, const Connection* second) {
  if (first.fd_ < 0 || (second != nullptr && second->fd_ < 0)) return false;
  // Between calls nothing is due from a peer, so anything readable at all
  // means it has hung up or is out of step, which ends the same way.
  pollfd waiters[2] = {{first.fd_, POLLIN | POLLRDHUP, 0},
                       {second != nullptr ? second->fd_ : -1, POLLIN | POLLRDHUP, 0}};
  const nfds_t count = second != nullptr ? 2 : 1;
  if (::poll(waiters, count, 0) != 0) return false;
  first.quietSinceReply_ = true;
  if (second != nullptr) second->quietSinceReply_ = true;
  return true;
}

void Connection::dropIfPeerClosed() {
  if (fd_ < 0) return;
  pollfd waiter{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&waiter, 1, 0) != 0) disconnect();
}

void Connection::dropIfOutOfStep() {
  // A fresh connection has sent nothing, so what waits on it (a refusal sent
  // as the connection was taken) is the answer to its first request. And a
  // poll since the last reply that found the socket quiet saves this one.
  if (fd_ < 0 || !used_ || quietSinceReply_) return;
  pollfd waiter{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&waiter, 1, 0) != 0) disconnect();
}

status_t Connection::invoke(uint32_t objectNumber, uint32_t code, const Parcel& data,
                            Parcel* reply, uint32_t flags) {
  return exchange(objectNumber, code, data, reply, flags, nullptr);
}

status_t Connection::invokeReceivingDescriptor(uint32_t objectNumber, uint32_t code,
                                               const Parcel& data, Parcel* reply,
                                               int* descriptor) {
  *descriptor = -1;
  const status_t status = exchange(objectNumber, code, data, reply, 0, descriptor);
  if (status != OK && *descriptor >= 0) {
    ::close(*descriptor);
    *descriptor = -1;
  }
  return status;
}

status_t Connection::exchange(uint32_t objectNumber, uint32_t code, const Parcel& data,
                              Parcel* reply, uint32_t flags, int* descriptor) {
  if (reply != nullptr) reply->clear();
  if (data.dataSize() > Parcel::kMaxDataSize) return FRAME_TOO_LARGE;
  dropIfOutOfStep();
  if (const status_t status = ensureConnected(); status != OK) return status;
  const Clock::time_point start = Clock::now();
  used_ = true;
  quietSinceReply_ = false;
  sentInParts_ = false;
  if (const status_t status = sendRequest(objectNumber, code, data, flags, start);
      status != OK) {
    disconnect();
    return status;
  }
  Parcel scratch;
  return receiveReply(reply != nullptr ? reply : &scratch, descriptor, start);
}

status_t Connection::waitFor(short events, Clock::time_point start) const {
  const uint32_t timeoutMs = callTimeoutMs();
  int waitMs = -1;
  if (timeoutMs > 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (spent >= timeoutMs) return TIMED_OUT;
    waitMs = static_cast<int>(timeoutMs - static_cast<uint32_t>(spent));
  }
  pollfd waiter{fd_, events, 0};
  for (;;) {
    const int ready = ::poll(&waiter, 1, waitMs);
    if (ready > 0) return OK;
    if (ready == 0) return TIMED_OUT;
    if (errno != EINTR) return DEAD_OBJECT;
  }
}

status_t Connection::sendRequest(uint32_t objectNumber, uint32_t code, const Parcel& data,
                                 uint32_t flags, Clock::time_point start) {
  FrameHeader header;
  header.kind = FrameHeader::Request;
  header.size = static_cast<uint32_t>(data.dataSize());
  header.target = objectNumber;
  header.code = code;
  header.flags = flags;
  iovec parts[2] = {{&header, sizeof header},
                    {const_cast<uint8_t*>(data.data()), data.dataSize()}};
  int partCount = data.dataSize() > 0 ? 2 : 1;
  iovec* next = parts;
  while (partCount > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<size_t>(partCount);
    // Never blocking in the send itself: a request that does not fit in the
    // socket's buffer goes out in parts as the peer reads, and the wait for
    // room counts against the same deadline as the reply.
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return DEAD_OBJECT;
      sentInParts_ = true;
      if (const status_t status = waitFor(POLLOUT, start); status != OK) return status;
      continue;
    }
    // Step past what went out.
    auto remaining = static_cast<size_t>(sent);
    while (partCount > 0 && remaining >= next->iov_len) {
      remaining -= next->iov_len;
      ++next;
      --partCount;
    }
    if (partCount > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + remaining;
      next->iov_len -= remaining;
      sentInParts_ = true;
      if (const status_t status = waitFor(POLLOUT, start); status != OK) return status;
    }
  }
  return OK;
}

status_t Connection::receiveAtLeast(size_t count, int* descriptor, Clock::time_point start) {
  if (buffer_.size() < count) buffer_.resize(count < kInitialBuffer ? kInitialBuffer : count);
  // After a request that went out in parts, time has been spent already.
  bool firstRead = buffered_ == 0 && !sentInParts_;
  while (buffered_ < count) {
    // The first read blocks, bounded by the socket's receive timeout; a
    // reply that takes more reads waits for each against the total deadline,
    // so that a peer sending a byte at a time cannot stretch it.
    int flags = 0;
    if (!firstRead) {
      if (const status_t status = waitFor(POLLIN, start); status != OK) return status;
      flags = MSG_DONTWAIT;
    }
    ssize_t got;
    if (descriptor != nullptr && buffered_ == 0) {
      got = receiveWithDescriptor(fd_, buffer_.data(), buffer_.size(), descriptor, flags);
    } else {
      got = ::recv(fd_, buffer_.data() + buffered_, buffer_.size() - buffered_, flags);
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (firstRead) return TIMED_OUT;
      continue;
    }
    if (got <= 0) return DEAD_OBJECT;
    buffered_ += static_cast<size_t>(got);
    firstRead = false;
  }
  return OK;
}

status_t Connection::receiveReply(Parcel* reply, int* descriptor, Clock::time_point start) {
  status_t status = receiveAtLeast(sizeof(FrameHeader), descriptor, start);
  FrameHeader header;
  if (status == OK) {
    status = decodeFrameHeader(buffer_.data(), Parcel::kMaxDataSize, &header);
    if (status == OK && header.kind != FrameHeader::Reply) status = BAD_VALUE;
  }
  const size_t frameSize = sizeof header + header.size;
  if (status == OK) status = receiveAtLeast(frameSize, nullptr, start);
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
    return status;
  }
  return static_cast<status_t>(header.target);
}

}  // namespace varnel
