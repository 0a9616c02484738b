// ServingLoop: the public face of the serving side. It opens the runtime's
// endpoint, chooses the caps, and leaves the serving to a Reactor.
#include "varnel/ServingLoop.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "AdmissionControl.h"
#include "ProcessEffects.h"
#include "Reactor.h"
#include "RequestDispatch.h"
#include "RuntimeParts.h"

namespace varnel {

class ServingLoop::Impl {
 public:
  explicit Impl(const sp<Runtime>& owner) : runtime(owner), dispatch(owner) {}
  ~Impl() {
    // The endpoint first: nobody may connect to a loop that no longer
    // serves, and a filesystem socket goes before the stop signals go
    // back to the program. What it served can no longer be reached, so the
    // runtime lets go of it (an object that holds a proxy, and through it
    // the runtime, would otherwise keep both alive for ever).
    RuntimeParts& parts = RuntimeAccess::partsOf(*runtime);
    if (reactor != nullptr) parts.endpoint().close();
    reactor.reset();
    parts.objects().clear();
    if (holdsDescriptorLimit) releaseDescriptorLimit();
  }

  sp<Runtime> runtime;
  RequestDispatch dispatch;
  std::unique_ptr<Reactor> reactor;
  std::function<void(uint64_t)> disconnectListener;
  std::function<void(const ServingEvent&)> eventListener;
  bool holdsDescriptorLimit = false;
};

ServingLoop::ServingLoop(const sp<Runtime>& runtime) : impl_(new Impl(runtime)) {}

ServingLoop::~ServingLoop() { delete impl_; }

status_t ServingLoop::setRootObject(const sp<IVarnel>& object) {
  return RuntimeAccess::partsOf(*impl_->runtime).objects().setRoot(object);
}

void ServingLoop::setDisconnectListener(std::function<void(uint64_t)> listener) {
  impl_->disconnectListener = std::move(listener);
  if (impl_->reactor != nullptr) impl_->reactor->disconnectListener = impl_->disconnectListener;
}

void ServingLoop::setEventListener(std::function<void(const ServingEvent&)> listener) {
  impl_->eventListener = std::move(listener);
  if (impl_->reactor != nullptr) impl_->reactor->eventListener = impl_->eventListener;
}

bool ServingLoop::isPeerConnected(uint64_t connectionId) const {
  return impl_->reactor != nullptr && impl_->reactor->isPeerConnected(connectionId);
}

void ServingLoop::keepConnection(uint64_t connectionId) {
  if (impl_->reactor != nullptr) impl_->reactor->keepConnection(connectionId);
}

void ServingLoop::noteMemoryFreed(size_t bytes) {
  if (impl_->reactor != nullptr) impl_->reactor->noteFreed(bytes);
}

status_t ServingLoop::listen(const Options& options, Failure* failure) {
  RuntimeParts& parts = RuntimeAccess::partsOf(*impl_->runtime);
  ListeningSocket& endpoint = parts.endpoint();
  if (impl_->reactor != nullptr || endpoint.isOpen()) {
    return fail(failure, ALREADY_EXISTS, 0, "listening", "this runtime already has a loop listening");
  }
  const status_t opened = options.listenAddress != nullptr
                              ? endpoint.open(options.listenAddress, parts.system(), failure)
                              : endpoint.openFresh(failure);
  if (opened != OK) return opened;

  Reactor::Settings settings;
  settings.listenFd = endpoint.fd();
  settings.watchedDescriptor = options.watchedDescriptor;
  settings.stopOnSignals = options.stopOnSignals;
  settings.maxRequestSize = std::min(options.maxRequestSize, Parcel::kMaxDataSize);
  const uid_t ownUser = ::geteuid();
  settings.caps = chooseConnectionCaps(options.maxConnections, options.maxConnectionsPerUser,
                                       holdDescriptorLimit(), ownUser);
  impl_->holdsDescriptorLimit = true;
  settings.budget = MemoryBudget::chooseLimits(options.bufferBudget, options.userBufferBudget,
                                               settings.maxRequestSize + sizeof(FrameHeader),
                                               ownUser);
  settings.stallTimeout = std::chrono::milliseconds(options.stallTimeoutMs);
  settings.answerer = &impl_->dispatch;
  settings.system = &parts.system();
  auto reactor = std::make_unique<Reactor>(settings);
  reactor->disconnectListener = impl_->disconnectListener;
  reactor->eventListener = impl_->eventListener;
  if (const status_t started = reactor->start(failure); started != OK) {
    endpoint.close();
    releaseDescriptorLimit();
    impl_->holdsDescriptorLimit = false;
    return started;
  }
  impl_->reactor = std::move(reactor);
  return OK;
}

status_t ServingLoop::run(Failure* failure) {
  return impl_->reactor != nullptr ? impl_->reactor->run(failure) : BAD_VALUE;
}

}  // namespace varnel
