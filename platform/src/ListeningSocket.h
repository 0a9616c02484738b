// ListeningSocket: the socket a serving process accepts connections on,
// opened at a given address or at a fresh abstract one. A failure comes back
// as a value that says why in words a person can act on.
#pragma once

#include <string>

#include "SocketAddress.h"
#include "System.h"
#include "varnel/Failure.h"
#include "varnel/Status.h"

namespace varnel {

class ListeningSocket {
 public:
  ListeningSocket() = default;
  ~ListeningSocket() { close(); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  // Listens at `address`. ALREADY_EXISTS when a process answers there (as
  // a connect through `system` finds, without waiting); on any failure
  // `*failure` (when given) holds the status, the system error and a reason
  // such as "No such file or directory". A socket left at a filesystem path
  // by a process that died is replaced; any other kind of file there is left
  // alone and refused. A filesystem socket is created with mode 0666,
  // whatever the umask, without the path being followed a second time and
  // without the process's umask changing for any thread.
  status_t open(const char* address, System& system, Failure* failure);
  // Listens at a fresh abstract address "@varnel-endpoint-PID-NONCE".
  status_t openFresh(Failure* failure);
  // Stops listening; a filesystem socket made by open() is removed.
  void close();

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& address() const { return address_.text; }

 private:
  status_t bindAndListen(const SocketAddress& address, Failure* failure);

  SocketAddress address_;
  int fd_ = -1;
  bool removeOnClose_ = false;
};

}  // namespace varnel
