// Connection: blocking request/reply over one Unix stream socket.
#include "Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ConnectionPool.h"
#include "Frame.h"
#include "varnel/Parcel.h"

namespace varnel {
namespace {

// Enough for the header and a typical reply, so most replies take one read.
constexpr size_t kInitialBuffer = 4096;

// One recvmsg that also accepts descriptors; keeps the first in
// `descriptor` and closes any others.
ssize_t receiveWithDescriptor(int fd, uint8_t* into, size_t room, int* descriptor) {
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  iovec part{into, room};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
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

Connection::Connection(const std::string& address) : address_(address) {}

Connection::~Connection() {
  disconnect();
  ConnectionPool::instance().forget(this);
}

status_t Connection::ensureConnected() {
  if (fd_ >= 0) return OK;
  SocketAddress parsed;
  if (parseSocketAddress(address_, &parsed) != OK) return DEAD_OBJECT;
  status_t status = OK;
  fd_ = connectToSocket(parsed, &status);
  if (fd_ < 0) return status == NO_MEMORY ? NO_MEMORY : DEAD_OBJECT;
  buffered_ = 0;
  // A used connection stays open for the life of the process, so that later
  // calls to the same process need no new connect.
  ConnectionPool::instance().keepOpen(this);
  return OK;
}

void Connection::dropIfPeerClosed() {
  if (fd_ < 0) return;
  pollfd waiter{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&waiter, 1, 0) > 0 && (waiter.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
    disconnect();
  }
}

bool Connection::peerStillConnected() const { return peersStillConnected(*this, nullptr); }

bool Connection::peersStillConnected(const Connection& first, const Connection* second) {
  if (first.fd_ < 0 || (second != nullptr && second->fd_ < 0)) return false;
  // Between calls nothing is due from a peer, so anything readable at all
  // means it has hung up (or broke the protocol, which ends the same way).
  pollfd waiters[2] = {{first.fd_, POLLIN | POLLRDHUP, 0},
                       {second != nullptr ? second->fd_ : -1, POLLIN | POLLRDHUP, 0}};
  return ::poll(waiters, second != nullptr ? 2 : 1, 0) == 0;
}

void Connection::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_ = 0;
}

status_t Connection::invoke(uint32_t objectNumber, uint32_t code, const Parcel& data,
                            Parcel* reply, uint32_t flags) {
  return send(objectNumber, code, data, reply, flags, nullptr);
}

status_t Connection::invokeReceivingDescriptor(uint32_t objectNumber, uint32_t code,
                                               const Parcel& data, Parcel* reply,
                                               int* descriptor) {
  *descriptor = -1;
  const status_t status = send(objectNumber, code, data, reply, 0, descriptor);
  if (status != OK && *descriptor >= 0) {
    ::close(*descriptor);
    *descriptor = -1;
  }
  return status;
}

status_t Connection::send(uint32_t objectNumber, uint32_t code, const Parcel& data, Parcel* reply,
                          uint32_t flags, int* descriptor) {
  if (reply != nullptr) reply->clear();
  if (data.dataSize() > Parcel::kMaxDataSize) return FRAME_TOO_LARGE;
  if (const status_t status = ensureConnected(); status != OK) return status;
  if (const status_t status = sendRequest(objectNumber, code, data, flags); status != OK) {
    disconnect();
    return status;
  }
  Parcel scratch;
  return receiveReply(reply != nullptr ? reply : &scratch, descriptor);
}

status_t Connection::sendRequest(uint32_t objectNumber, uint32_t code, const Parcel& data,
                                 uint32_t flags) {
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
    ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return DEAD_OBJECT;
    }
    // Step past what went out; a large request may take several writes.
    auto remaining = static_cast<size_t>(sent);
    while (partCount > 0 && remaining >= next->iov_len) {
      remaining -= next->iov_len;
      ++next;
      --partCount;
    }
    if (partCount > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + remaining;
      next->iov_len -= remaining;
    }
  }
  return OK;
}

status_t Connection::receiveAtLeast(size_t count, int* descriptor) {
  if (buffer_.size() < count) buffer_.resize(count < kInitialBuffer ? kInitialBuffer : count);
  while (buffered_ < count) {
    ssize_t got;
    if (descriptor != nullptr && buffered_ == 0) {
      got = receiveWithDescriptor(fd_, buffer_.data(), buffer_.size(), descriptor);
    } else {
      got = ::recv(fd_, buffer_.data() + buffered_, buffer_.size() - buffered_, 0);
    }
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return DEAD_OBJECT;
    buffered_ += static_cast<size_t>(got);
  }
  return OK;
}

status_t Connection::receiveReply(Parcel* reply, int* descriptor) {
  status_t status = receiveAtLeast(sizeof(FrameHeader), descriptor);
  if (status != OK) {
    disconnect();
    return status;
  }
  FrameHeader header;
  status = decodeFrameHeader(buffer_.data(), Parcel::kMaxDataSize, &header);
  if (status == OK && header.kind != FrameHeader::Reply) status = BAD_VALUE;
  if (status != OK) {
    // The stream can no longer be trusted to be in step: start afresh.
    disconnect();
    return status;
  }
  const size_t frameSize = sizeof header + header.size;
  status = receiveAtLeast(frameSize);
  if (status != OK) {
    disconnect();
    return status;
  }
  if (buffered_ > frameSize) {
    // The peer sent more than one reply for one request.
    disconnect();
    return BAD_VALUE;
  }
  buffered_ = 0;
  status = reply->setData(buffer_.data() + sizeof header, header.size);
  if (buffer_.size() > 64 * kInitialBuffer) {
    // Do not keep a large reply's buffer for the life of the connection.
    std::vector<uint8_t>().swap(buffer_);
  }
  if (status != OK) return status;
  return static_cast<status_t>(header.target);
}

}  // namespace varnel
