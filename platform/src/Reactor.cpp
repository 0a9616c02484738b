// Reactor: epoll, admission and shares, signals, the watched descriptor, stall
// checks and the events told of them.
#include "Reactor.h"

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "AboveStandardStreams.h"
#include "Liveness.h"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;

// Event tags for the descriptors that are not peers; peers use their id.
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kSignalTag = 1;
constexpr uint64_t kWatchedTag = 2;
constexpr uint64_t kFirstPeerId = 16;

// Out of descriptors, accepting is tried again after this even if no peer
// has closed meanwhile (descriptors may have been freed elsewhere).
constexpr std::chrono::milliseconds kAcceptRetry{250};
// Connections over a cap that are being told so at one time; more are
// closed without a word.
constexpr size_t kMaxRefusing = 32;
// Connections that look idle but have bytes waiting, passed over before a
// newcomer is refused.
constexpr int kIdleLooks = 8;
// Connections taken per wake-up, so that a crowd at the door cannot keep the
// loop from its peers.
constexpr int kAcceptsPerWakeUp = 64;

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

}  // namespace

Reactor::Reactor(const Settings& settings)
    : settings_(settings),
      system_(*settings.system),
      budget_(settings.budget),
      admission_(settings.caps),
      nextPeerId_(kFirstPeerId),
      scratch_(std::make_unique<PeerConnection::Scratch>()) {
  budget_.setReclaimer([this](uint64_t id) { dropPeer(id, ServingEvent::What::BufferBytesTaken); });
}

Reactor::~Reactor() {
  peers_.clear();  // each closes its socket
  if (epollFd_ >= 0) ::close(epollFd_);
}

status_t Reactor::watch(int fd, uint64_t tag, uint32_t events, Failure* failure) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0) return OK;
  return fail(failure, errno == EBADF || errno == EPERM ? BAD_VALUE : NO_MEMORY, errno,
              "adding a descriptor to the event loop (epoll_ctl)");
}

status_t Reactor::start(Failure* failure) {
  epollFd_ = moveAboveStandardStreams(::epoll_create1(EPOLL_CLOEXEC));
  if (epollFd_ < 0) return fail(failure, NO_MEMORY, errno, "making the event loop (epoll_create1)");
  status_t status = OK;
  if (settings_.listenFd >= 0) status = watch(settings_.listenFd, kListenTag, EPOLLIN, failure);
  accepting_ = status == OK && settings_.listenFd >= 0;
  if (status == OK && settings_.stopOnSignals) {
    // Edge-triggered: the descriptor is shared by every loop and never
    // drained, and each signal is one more edge.
    status = stopSignals_.open(failure);
    if (status == OK) status = watch(stopSignals_.fd(), kSignalTag, EPOLLIN | EPOLLET, failure);
  }
  if (status == OK && settings_.watchedDescriptor >= 0) {
    // Only its hang-up is of interest: a reply read on it by the process's
    // own calls is not an event for the loop.
    status = watch(settings_.watchedDescriptor, kWatchedTag, EPOLLRDHUP, failure);
  }
  if (status != OK) {
    stopSignals_.close();
    ::close(epollFd_);
    epollFd_ = -1;
    accepting_ = false;
  }
  return status;
}

int Reactor::nextTimeout(Deadline::Clock::time_point now) const {
  Deadline next = stallCheck_;
  if (!accepting_ && settings_.listenFd >= 0) next = Deadline::sooner(next, acceptRetry_);
  return next.pollTimeoutAt(now);
}

status_t Reactor::run(Failure* failure) {
  if (epollFd_ < 0) return BAD_VALUE;
  for (;;) {
    switch (turn(-1, failure)) {
      case Turn::Continue: break;
      case Turn::Stopped: return OK;
      case Turn::WatchedGone: return DEAD_OBJECT;
      case Turn::Failed: return NO_MEMORY;
    }
  }
}

Reactor::Turn Reactor::turn(int maxWaitMs, Failure* failure) {
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  int wait = nextTimeout(system_.now());
  if (maxWaitMs >= 0 && (wait < 0 || maxWaitMs < wait)) wait = maxWaitMs;
  const int count = system_.epollWait(epollFd_, events, kBatch, wait);
  if (count < 0) {
    if (errno == EINTR) return Turn::Continue;
    fail(failure, NO_MEMORY, errno, "waiting for events (epoll_wait)");
    return Turn::Failed;
  }
  for (int i = 0; i < count; ++i) {
    const uint64_t tag = events[i].data.u64;
    if (tag == kListenTag) {
      acceptPeers();
    } else if (tag == kSignalTag) {
      if (stopSignals_.takeOne()) return Turn::Stopped;
    } else if (tag == kWatchedTag) {
      ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, settings_.watchedDescriptor, nullptr);
      return Turn::WatchedGone;
    } else {
      onPeerEvent(tag, events[i].events);
    }
  }
  const Deadline::Clock::time_point now = system_.now();
  if (!accepting_ && acceptRetry_.passedAt(now)) resumeAccepting();
  if (stallCheck_.passedAt(now)) dropStalledPeers();
  if (budget_.takeFreedNotice() && !waitingForMemory_.empty()) resumePeersWaitingForMemory();
  // Large buffers given back to the C library stay with the process unless
  // handed back; a peer that held megabytes must not leave them behind.
  // malloc_trim works on the whole process's heap, other threads' included.
  if (budget_.takeTrimRequest()) ::malloc_trim(0);
  return Turn::Continue;
}

void Reactor::pauseAccepting() {
  // Out of descriptors: the waiting connections stay queued in the kernel
  // until a peer closes or the retry time comes, instead of being met again
  // and again by a failing accept.
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, settings_.listenFd, nullptr);
  accepting_ = false;
  acceptRetry_ = Deadline::after(system_.now(), kAcceptRetry);
}

void Reactor::resumeAccepting() {
  if (accepting_ || settings_.listenFd < 0) return;
  if (watch(settings_.listenFd, kListenTag, EPOLLIN, nullptr) == OK) {
    accepting_ = true;
    acceptRetry_ = Deadline::never();
  } else {
    acceptRetry_ = Deadline::after(system_.now(), kAcceptRetry);
  }
}

void Reactor::acceptPeers() {
  for (int accepted = 0; accepted < kAcceptsPerWakeUp; ++accepted) {
    const int fd = moveAboveStandardStreams(
        ::accept4(settings_.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pauseAccepting();
      }
      return;  // EAGAIN: nobody else waiting
    }
    CallerInfo caller;
    caller.connectionId = nextPeerId_++;
    caller.socket = fd;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
      caller.uid = credentials.uid;
      caller.pid = credentials.pid;
      caller.gid = credentials.gid;
    } else {
      // Without credentials the peer is treated as an unknown user.
      caller.uid = static_cast<uid_t>(-1);
      caller.gid = static_cast<gid_t>(-1);
    }
    Peer peer;
    peer.connection = std::make_unique<PeerConnection>(fd, caller, &budget_,
                                                       settings_.maxRequestSize,
                                                       settings_.answerer, scratch_.get(),
                                                       system_.now());
    const status_t admitted = admit(caller.uid);
    if (admitted != OK) {
      tell(ServingEvent::What::Refused, caller, admitted);
      if (refusing_ >= kMaxRefusing) continue;  // closed unanswered
      peer.connection->refuseWith(admitted);
    }
    if (watch(fd, caller.connectionId, kReadEvents, nullptr) != OK) {
      if (admitted == OK) admission_.release(caller.uid);
      continue;
    }
    peer.interest = kReadEvents;
    peer.admitted = admitted == OK;
    if (!peer.admitted) {
      ++refusing_;
      scheduleStallCheck();
    }
    peers_.emplace(caller.connectionId, std::move(peer));
    if (admitted == OK) {
      shares_.add(caller.connectionId, caller.uid, admission_.isPrivileged(caller.uid));
    }
  }
}

status_t Reactor::admit(uid_t uid) {
  const status_t status = admission_.admit(uid);
  // Nothing is closed for a user at its own cap.
  if (status != TOO_MANY_CONNECTIONS || !admission_.mayHoldMore(uid)) return status;
  for (int looked = 0; looked < kIdleLooks; ++looked) {
    const ConnectionShares::Choice choice = shares_.chooseFor(uid, admission_, system_.now());
    if (choice.id == 0) break;
    // One that looks idle may have a request waiting unread in its socket,
    // which closing would lose: it is busy, and another is looked for.
    const PeerConnection& chosen = *peers_.at(choice.id).connection;
    int waiting = 0;
    if (choice.idle && ::ioctl(chosen.fd(), FIONREAD, &waiting) == 0 && waiting > 0) {
      shares_.touch(choice.id, true);
      continue;
    }
    const uid_t owner = chosen.caller().uid;
    using What = ServingEvent::What;
    dropPeer(choice.id, choice.rule == ConnectionShares::Rule::OverShare     ? What::OverConnectionShare
                        : choice.rule == ConnectionShares::Rule::LongestIdle ? What::LongestIdle
                                                                             : What::ForPrivileged);
    shares_.closedFor(choice, owner, system_.now());
    return admission_.admit(uid);
  }
  return status;
}

void Reactor::keepConnection(uint64_t id) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  shares_.remove(id);
  found->second.connection->keep();
}

void Reactor::onPeerEvent(uint64_t id, uint32_t events) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  Peer& peer = found->second;
  if ((events & EPOLLERR) != 0 || (peer.waitingForMemory && (events & EPOLLHUP) != 0)) {
    dropPeer(id);
    return;
  }
  const bool readable = (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0;
  const bool writable = (events & (EPOLLOUT | EPOLLHUP)) != 0;
  apply(id, peer, peer.connection->onReady(readable, writable, system_.now()));
  // Its activity: it moves to the end of its list, idle or busy as it now is.
  const auto still = peers_.find(id);
  if (still != peers_.end()) shares_.touch(id, still->second.connection->hasUnfinishedWork());
}

void Reactor::apply(uint64_t id, Peer& peer, PeerConnection::Next next) {
  uint32_t wanted = kReadEvents;
  switch (next) {
    case PeerConnection::Next::Close: dropPeer(id); return;
    case PeerConnection::Next::Read: break;
    case PeerConnection::Next::Write: wanted = EPOLLOUT; break;
    case PeerConnection::Next::WaitForMemory:
      // Nothing is read until the budget has room; a hang-up is still
      // reported (EPOLLHUP always is).
      wanted = 0;
      if (!peer.waitingForMemory) waitingForMemory_.push_back(id);
      peer.waitingForMemory = true;
      break;
  }
  if (wanted != peer.interest) {
    epoll_event event{};
    event.data.u64 = id;
    event.events = wanted;
    // A peer whose interest cannot be changed could be neither served nor
    // noticed again: it goes.
    if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, peer.connection->fd(), &event) != 0) {
      dropPeer(id);
      return;
    }
    peer.interest = wanted;
  }
  if (peer.connection->hasUnfinishedWork()) scheduleStallCheck();
}

void Reactor::scheduleStallCheck() {
  if (!stallCheck_.isNever()) return;
  stallCheck_ = Deadline::after(system_.now(), settings_.stallTimeout);
}

void Reactor::dropStalledPeers() {
  const Clock::time_point now = system_.now();
  stallCheck_ = Deadline::never();
  std::vector<uint64_t> stalled;
  Clock::time_point earliest = Clock::time_point::max();
  for (const auto& [id, peer] : peers_) {
    if (!peer.connection->hasUnfinishedWork()) continue;
    const Clock::time_point due = peer.connection->unfinishedSince() + settings_.stallTimeout;
    if (due <= now) {
      stalled.push_back(id);
    } else {
      earliest = std::min(earliest, due);
    }
  }
  for (const uint64_t id : stalled) {
    const auto found = peers_.find(id);
    if (found == peers_.end()) continue;
    dropPeer(id, found->second.connection->isSendingReply() ? ServingEvent::What::ReplyNotTaken
                                                            : ServingEvent::What::MessageNotWhole);
  }
  if (earliest != Clock::time_point::max()) {
    // Not sooner than a quarter of the timeout, so that many peers stalling
    // at different times cost few sweeps.
    stallCheck_ = Deadline::at(std::max(earliest, now + settings_.stallTimeout / 4));
  }
}

void Reactor::resumePeersWaitingForMemory() {
  std::vector<uint64_t> waiting;
  waiting.swap(waitingForMemory_);
  for (const uint64_t id : waiting) {
    const auto found = peers_.find(id);
    if (found == peers_.end() || !found->second.waitingForMemory) continue;
    found->second.waitingForMemory = false;
    apply(id, found->second, found->second.connection->resume());
  }
}

void Reactor::dropPeer(uint64_t id, std::optional<ServingEvent::What> why) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  // Out of the map before it is destroyed, so that nothing its going sets
  // off (its bytes given back, the listeners) finds it half gone.
  Peer peer = std::move(found->second);
  peers_.erase(found);
  const PeerConnection& connection = *peer.connection;
  if (peer.admitted) {
    admission_.release(connection.caller().uid);
  } else {
    --refusing_;
  }
  shares_.remove(id);
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, connection.fd(), nullptr);
  if (peer.admitted) {
    // What the peer did outweighs why the loop closed it.
    using What = ServingEvent::What;
    switch (connection.verdict()) {
      case PeerConnection::Verdict::FrameTooLarge: why = What::FrameTooLarge; break;
      case PeerConnection::Verdict::MalformedFrame: why = What::MalformedFrame; break;
      case PeerConnection::Verdict::ReplyNotHeld: why = What::ReplyNotHeld; break;
      case PeerConnection::Verdict::None: break;
    }
    if (why.has_value()) tell(*why, connection.caller());
  }
  peer.connection.reset();  // closes the socket, gives its bytes back
  // A descriptor is free again: accept whoever waits.
  if (!accepting_) resumeAccepting();
  if (peer.admitted && disconnectListener) disconnectListener(id);
}

void Reactor::tell(ServingEvent::What what, const CallerInfo& caller, status_t status) {
  if (!eventListener) return;
  ServingEvent event;
  event.what = what;
  event.status = status;
  event.uid = caller.uid;
  event.pid = caller.pid;
  event.connectionId = caller.connectionId;
  eventListener(event);
}

bool Reactor::isPeerConnected(uint64_t id) const {
  const auto found = peers_.find(id);
  if (found == peers_.end() || !found->second.admitted) return false;
  // The hang-up shows whatever the peer left unread in the socket, where a
  // peek at the data would take a dead peer's last request for life.
  const int fd = found->second.connection->fd();
  bool gone = false;
  if (!probePeers(system_, &fd, 1, PeerSide::Client, &gone)) return true;  // unknown: claim nothing
  return !gone;
}

}  // namespace varnel
