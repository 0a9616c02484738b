// ServingLoop: the public face of the serving side. It opens the listening
// socket, chooses the caps, and leaves the serving to a Reactor.
#include "varnel/ServingLoop.h"

#include <signal.h>
#include <unistd.h>

#include <memory>

#include "AdmissionControl.h"
#include "LocalEndpoint.h"
#include "Reactor.h"
#include "RequestDispatch.h"

namespace varnel {

class ServingLoop::Impl {
 public:
  ~Impl() {
    reactor.reset();
    if (ownsEndpoint) LocalEndpoint::instance().close();
  }

  std::unique_ptr<Reactor> reactor;
  std::function<void(uint64_t)> disconnectListener;
  bool ownsEndpoint = false;
};

ServingLoop::ServingLoop() : impl_(new Impl()) {}

ServingLoop::~ServingLoop() { delete impl_; }

status_t ServingLoop::setRootObject(const sp<IVarnel>& object) {
  return LocalEndpoint::instance().setRootObject(object);
}

void ServingLoop::setDisconnectListener(std::function<void(uint64_t)> listener) {
  impl_->disconnectListener = std::move(listener);
  if (impl_->reactor != nullptr) impl_->reactor->disconnectListener = impl_->disconnectListener;
}

bool ServingLoop::isPeerConnected(uint64_t connectionId) const {
  return impl_->reactor != nullptr && impl_->reactor->isPeerConnected(connectionId);
}

void ServingLoop::keepConnection(uint64_t connectionId) {
  if (impl_->reactor != nullptr) impl_->reactor->keepConnection(connectionId);
}

status_t ServingLoop::listen(const Options& options, ListenError* error) {
  if (impl_->reactor != nullptr) {
    if (error != nullptr) *error = {ALREADY_EXISTS, 0, "this loop already listens"};
    return ALREADY_EXISTS;
  }
  // A peer that goes away while a handler writes must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);

  LocalEndpoint& endpoint = LocalEndpoint::instance();
  const status_t status = options.listenAddress != nullptr
                              ? endpoint.listenAt(options.listenAddress, error)
                              : endpoint.ensureListening(error);
  if (status != OK) return status;
  impl_->ownsEndpoint = options.listenAddress != nullptr;

  Reactor::Settings settings;
  settings.listenFd = endpoint.listenFd();
  settings.watchedDescriptor = options.watchedDescriptor;
  settings.stopOnSignals = options.stopOnSignals;
  settings.maxRequestSize = std::min(options.maxRequestSize, Parcel::kMaxDataSize);
  const uid_t ownUser = ::geteuid();
  settings.caps = chooseConnectionCaps(options.maxConnections, options.maxConnectionsPerUser,
                                       raiseDescriptorLimit(), ownUser);
  settings.budget = MemoryBudget::chooseLimits(
      options.bufferBudget, options.userBufferBudget,
      settings.maxRequestSize + sizeof(FrameHeader), ownUser);
  settings.stallTimeout = std::chrono::milliseconds(options.stallTimeoutMs);
  settings.answer = answerRequest;
  auto reactor = std::make_unique<Reactor>(settings);
  reactor->disconnectListener = impl_->disconnectListener;
  if (const status_t started = reactor->start(); started != OK) {
    if (error != nullptr) *error = {started, 0, "the system refused the event loop"};
    return started;
  }
  impl_->reactor = std::move(reactor);
  return OK;
}

status_t ServingLoop::run() {
  return impl_->reactor != nullptr ? impl_->reactor->run() : BAD_VALUE;
}

}  // namespace varnel
