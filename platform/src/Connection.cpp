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

void Connection::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_ = 0;
}

status_t Connection::invoke(uint32_t objectNumber, uint32_t code, const Parcel& data,
                            Parcel* reply, uint32_t flags) {
  if (reply != nullptr) reply->clear();
  if (data.dataSize() > Parcel::kMaxDataSize) return FRAME_TOO_LARGE;
  if (const status_t status = ensureConnected(); status != OK) return status;
  if (const status_t status = sendRequest(objectNumber, code, data, flags); status != OK) {
    disconnect();
    return status;
  }
  Parcel scratch;
  return receiveReply(reply != nullptr ? reply : &scratch);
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

status_t Connection::receiveAtLeast(size_t count) {
  if (buffer_.size() < count) buffer_.resize(count < kInitialBuffer ? kInitialBuffer : count);
  while (buffered_ < count) {
    const ssize_t got =
        ::recv(fd_, buffer_.data() + buffered_, buffer_.size() - buffered_, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return DEAD_OBJECT;
    buffered_ += static_cast<size_t>(got);
  }
  return OK;
}

status_t Connection::receiveReply(Parcel* reply) {
  status_t status = receiveAtLeast(sizeof(FrameHeader));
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
