// Connection: the client side of one connection to a serving process. Every
// call to objects in that process goes through it, one at a time: the request
// is sent and the caller's thread blocks until the reply is in. It connects
// on first use and again after the peer went away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SocketAddress.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

class Parcel;

class Connection : public RefBase {
 public:
  explicit Connection(const std::string& address);
  ~Connection() override;

  // Connects now if not connected. OK, or DEAD_OBJECT when nothing answers.
  status_t ensureConnected();
  // Closes the socket if the peer has already hung up, so that the next use
  // connects afresh instead of finding out through a failed call.
  void dropIfPeerClosed();
  // Whether the connection is open and the peer has not hung up; one poll.
  bool peerStillConnected() const;
  // Whether both `first` and, unless null, `second` are still connected;
  // one poll for the two.
  static bool peersStillConnected(const Connection& first, const Connection* second);
  // Sends transaction `code` with `data` to object `objectNumber` and waits
  // for the reply. See IVarnel::invoke for the results.
  status_t invoke(uint32_t objectNumber, uint32_t code, const Parcel& data, Parcel* reply,
                  uint32_t flags);
  // As invoke, and takes a descriptor that the peer sent with its reply into
  // `descriptor` (-1 when none came). Descriptors sent with other replies are
  // never accepted: the kernel closes them.
  status_t invokeReceivingDescriptor(uint32_t objectNumber, uint32_t code, const Parcel& data,
                                     Parcel* reply, int* descriptor);

  const std::string& address() const { return address_; }
  // The socket, or -1 when not connected.
  int fd() const { return fd_; }

 private:
  void disconnect();
  status_t send(uint32_t objectNumber, uint32_t code, const Parcel& data, Parcel* reply,
                uint32_t flags, int* descriptor);
  status_t sendRequest(uint32_t objectNumber, uint32_t code, const Parcel& data, uint32_t flags);
  status_t receiveReply(Parcel* reply, int* descriptor);
  // Reads until `count` bytes are in buffer_; DEAD_OBJECT on end or error.
  // With `descriptor`, the first read also takes a descriptor sent along.
  status_t receiveAtLeast(size_t count, int* descriptor = nullptr);

  std::string address_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t buffered_ = 0;
};

}  // namespace varnel
