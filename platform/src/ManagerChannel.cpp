// ManagerChannel: calls to the manager and the liveness of what it names.
#include "ManagerChannel.h"

#include "Liveness.h"
#include "RemoteVarnel.h"

namespace varnel {

status_t ManagerChannel::call(uint32_t code, const Parcel& request, Parcel* reply) {
  if (connection_ == nullptr) return manager_->invoke(code, request, reply);
  return RemoteVarnel::call(*connection_, 0, code, request, reply, 0, runtime_->mapping());
}

status_t ManagerChannel::callReceivingDescriptor(uint32_t code, const Parcel& request,
                                                 Parcel* reply, int* descriptor) {
  *descriptor = -1;
  if (connection_ == nullptr) return UNKNOWN_CODE;
  return connection_->invokeReceivingDescriptor(0, code, request, reply, descriptor);
}

sp<IVarnel> ManagerChannel::managerObject() {
  if (connection_ == nullptr) return manager_;
  return sp<IVarnel>(new RemoteVarnel(connection_, 0, runtime_->mapping()));
}

bool ManagerChannel::stillThere(const sp<IVarnel>& object, bool* managerGone) {
  *managerGone = false;
  if (connection_ == nullptr) return true;
  int fds[2] = {connection_->fd(), -1};
  if (RemoteVarnel* remote = object == nullptr ? nullptr : object->remoteVarnel();
      remote != nullptr) {
    // A holder whose backlog is full is not waited for here: the call that
    // follows the lookup waits, or fails, on its own.
    bool wouldWait = false;
    if (remote->connection()->connectWithoutWaiting(&wouldWait) != OK && !wouldWait) return false;
    fds[1] = remote->connection()->fd();
  }
  // Replies of calls still in flight (CallBatch) may wait on the holder's
  // socket: there only its hang-up tells that it has gone.
  const PeerSide sides[2] = {PeerSide::Server, PeerSide::Client};
  bool gone[2] = {false, false};
  if (fds[0] < 0 || !probePeers(runtime_->system(), fds, sides, 2, gone)) {
    *managerGone = true;
    return false;
  }
  *managerGone = gone[0];
  return !gone[0] && !gone[1];
}

}  // namespace varnel
