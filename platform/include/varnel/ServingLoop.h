// ServingLoop: answers the transactions that other processes send to this
// process's objects. A process that publishes services runs one loop on one
// thread; it serves every connection at once without letting a slow or broken
// peer hold up the others.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>

#include "varnel/IVarnel.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

// Who sent the transaction being handled.
struct CallerInfo {
  uint64_t connectionId = 0;  // unique for the life of the serving process
  uid_t uid = 0;              // from the socket's peer credentials
  pid_t pid = 0;
  gid_t gid = 0;              // the caller's primary group, likewise
};

// The caller of the transaction now being handled by a ServingLoop on this
// thread, or null outside of one (for example for an in-process call). Its
// ids come from the kernel (SO_PEERCRED at connect time), not from the
// request; the pointer is valid until the handler returns.
const CallerInfo* currentCaller();

// Sends a copy of the descriptor `fd` along with the reply to the transaction
// now being handled. BAD_VALUE outside of a ServingLoop's handler or for a bad
// descriptor. At most one per reply; a later call replaces an earlier one.
status_t attachDescriptorToReply(int fd);

class ServingLoop {
 public:
  struct Options {
    // Listen here instead of at this process's own endpoint (the daemon).
    const char* listenAddress = nullptr;
    // Stop, with OK, on SIGINT or SIGTERM.
    bool stopOnSignals = true;
    // Stop, with DEAD_OBJECT, when the connection to the service manager
    // closes (only for processes that publish through it).
    bool stopWhenManagerLost = true;
    // The largest request accepted, in encoded parcel bytes.
    size_t maxRequestSize = 16u * 1024 * 1024;
  };

  ServingLoop();
  ~ServingLoop();
  ServingLoop(const ServingLoop&) = delete;
  ServingLoop& operator=(const ServingLoop&) = delete;

  // Makes `object` the one reached as object 0 at this loop's address.
  status_t setRootObject(const sp<IVarnel>& object);
  // Called with the connection's id each time a peer disconnects.
  void setDisconnectListener(std::function<void(uint64_t connectionId)> listener);

  // False once the peer `connectionId` has closed its end or was dropped,
  // whether or not the loop has read the hang-up yet. A query only, it drops
  // nothing: the loop drops the peer when it reads the hang-up, and the
  // disconnect listener runs then.
  bool isPeerConnected(uint64_t connectionId) const;

  // Opens the listening socket. For the daemon, fails with ALREADY_EXISTS
  // when another process answers at the address.
  status_t listen(const Options& options);
  // Serves until stopped: returns OK after a stop signal, DEAD_OBJECT when the
  // service manager is lost, or another status on a fatal error.
  status_t run();

 private:
  class Impl;
  Impl* impl_;
};

}  // namespace varnel
