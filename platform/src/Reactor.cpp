// Reactor: epoll, admission, signals, the watched descriptor and stall checks.
#include "Reactor.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "AboveStandardStreams.h"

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
// Reclaimable peers of one user looked at for an idle one, least recently
// active first, before the user is passed over.
constexpr int kReclaimLooks = 16;
// Connections taken per wake-up, so that a crowd at the door cannot keep the
// loop from its peers.
constexpr int kAcceptsPerWakeUp = 64;

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(wait, 1 << 30));
}

}  // namespace

Reactor::Reactor(const Settings& settings)
    : settings_(settings),
      budget_(settings.budget),
      admission_(settings.caps),
      nextPeerId_(kFirstPeerId) {}

Reactor::~Reactor() {
  peers_.clear();  // each closes its socket
  if (signalFd_ >= 0) ::close(signalFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
}

status_t Reactor::watch(int fd, uint64_t tag, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0 ? OK : NO_MEMORY;
}

status_t Reactor::start() {
  epollFd_ = moveAboveStandardStreams(::epoll_create1(EPOLL_CLOEXEC));
  if (epollFd_ < 0) return NO_MEMORY;
  status_t status = OK;
  if (settings_.listenFd >= 0) {
    if ((status = watch(settings_.listenFd, kListenTag, EPOLLIN)) != OK) return status;
    accepting_ = true;
  }
  if (settings_.stopOnSignals) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return NO_MEMORY;
    signalFd_ = moveAboveStandardStreams(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signalFd_ < 0) return NO_MEMORY;
    if ((status = watch(signalFd_, kSignalTag, EPOLLIN)) != OK) return status;
  }
  if (settings_.watchedDescriptor >= 0) {
    // Only its hang-up is of interest: a reply read on it by the process's
    // own calls is not an event for the loop.
    if (watch(settings_.watchedDescriptor, kWatchedTag, EPOLLRDHUP) != OK) return BAD_VALUE;
  }
  return OK;
}

int Reactor::nextTimeout() const {
  if (accepting_ && !stallCheckDue_) return -1;
  const Clock::time_point now = Clock::now();
  int timeout = -1;
  if (!accepting_ && settings_.listenFd >= 0) timeout = millisecondsUntil(acceptRetryAt_, now);
  if (stallCheckDue_) {
    const int untilCheck = millisecondsUntil(stallCheckAt_, now);
    timeout = timeout < 0 ? untilCheck : std::min(timeout, untilCheck);
  }
  return timeout;
}

status_t Reactor::run() {
  if (epollFd_ < 0) return BAD_VALUE;
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  for (;;) {
    const int count = ::epoll_wait(epollFd_, events, kBatch, nextTimeout());
    if (count < 0) {
      if (errno == EINTR) continue;
      return NO_MEMORY;
    }
    for (int i = 0; i < count; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        acceptPeers();
      } else if (tag == kSignalTag) {
        signalfd_siginfo info;
        if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return OK;
      } else if (tag == kWatchedTag) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, settings_.watchedDescriptor, nullptr);
        return DEAD_OBJECT;
      } else {
        onPeerEvent(tag, events[i].events);
      }
    }
    if (!accepting_ || stallCheckDue_) {
      const Clock::time_point now = Clock::now();
      if (!accepting_ && now >= acceptRetryAt_) resumeAccepting();
      if (stallCheckDue_ && now >= stallCheckAt_) dropStalledPeers();
    }
    if (budget_.takeFreedNotice() && !waitingForMemory_.empty()) resumePeersWaitingForMemory();
    // Large buffers given back to the C library stay with the process unless
    // handed back; a peer that held megabytes must not leave them behind.
    if (budget_.takeTrimRequest()) ::malloc_trim(0);
  }
}

void Reactor::pauseAccepting() {
  // Out of descriptors: the waiting connections stay queued in the kernel
  // until a peer closes or the retry time comes, instead of being met again
  // and again by a failing accept.
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, settings_.listenFd, nullptr);
  accepting_ = false;
  acceptRetryAt_ = Clock::now() + kAcceptRetry;
}

void Reactor::resumeAccepting() {
  if (accepting_ || settings_.listenFd < 0) return;
  if (watch(settings_.listenFd, kListenTag, EPOLLIN) == OK) {
    accepting_ = true;
  } else {
    acceptRetryAt_ = Clock::now() + kAcceptRetry;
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
    peer.connection = std::make_unique<PeerConnection>(
        fd, caller, &budget_, settings_.maxRequestSize, settings_.answer, Clock::now());
    const status_t admitted = admit(caller.uid);
    if (admitted != OK) {
      if (refusing_ >= kMaxRefusing) continue;  // closed unanswered
      peer.connection->refuseWith(admitted);
    }
    if (watch(fd, caller.connectionId, kReadEvents) != OK) {
      if (admitted == OK) admission_.release(caller.uid);
      continue;
    }
    peer.interest = kReadEvents;
    peer.admitted = admitted == OK;
    if (!peer.admitted) {
      ++refusing_;
      scheduleStallCheck();
    }
    Peer& placed = peers_.emplace(caller.connectionId, std::move(peer)).first->second;
    if (placed.admitted) {
      std::list<uint64_t>& users = byActivity_[caller.uid];
      placed.activity = users.insert(users.end(), caller.connectionId);
      placed.onActivityList = true;
    }
  }
}

status_t Reactor::admit(uid_t uid) {
  const status_t status = admission_.admit(uid);
  if (status != TOO_MANY_CONNECTIONS || !reclaimIdleConnection(uid)) return status;
  return admission_.admit(uid);
}

bool Reactor::reclaimIdleConnection(uid_t newcomer) {
  // Only another unprivileged user's place frees room in the unprivileged
  // share; root and the process's own user may take anyone's.
  const bool mayTakePrivileged = admission_.isPrivileged(newcomer);
  const size_t newcomerHolds = admission_.heldBy(newcomer);
  const auto& users = admission_.usersByHolding();
  for (auto user = users.rbegin(); user != users.rend(); ++user) {
    const auto [holds, uid] = *user;
    if (holds < newcomerHolds + 2) break;
    if (!mayTakePrivileged && admission_.isPrivileged(uid)) continue;
    const auto listed = byActivity_.find(uid);
    if (listed == byActivity_.end()) continue;
    // The least recently active first; a few busy ones are passed over.
    int looked = 0;
    for (const uint64_t id : listed->second) {
      if (++looked > kReclaimLooks) break;
      if (!peers_.at(id).connection->hasUnfinishedWork()) {
        dropPeer(id);
        return true;
      }
    }
  }
  return false;
}

void Reactor::takeOffActivityList(Peer& peer) {
  if (!peer.onActivityList) return;
  const auto listed = byActivity_.find(peer.connection->caller().uid);
  listed->second.erase(peer.activity);
  if (listed->second.empty()) byActivity_.erase(listed);
  peer.onActivityList = false;
}

void Reactor::keepConnection(uint64_t id) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  found->second.kept = true;
  takeOffActivityList(found->second);
}

void Reactor::onPeerEvent(uint64_t id, uint32_t events) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  Peer& peer = found->second;
  if ((events & EPOLLERR) != 0 || (peer.waitingForMemory && (events & EPOLLHUP) != 0)) {
    dropPeer(id);
    return;
  }
  if (peer.onActivityList) {
    std::list<uint64_t>& users = byActivity_[peer.connection->caller().uid];
    users.splice(users.end(), users, peer.activity);
  }
  const bool readable = (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0;
  const bool writable = (events & (EPOLLOUT | EPOLLHUP)) != 0;
  apply(id, peer, peer.connection->onReady(readable, writable, Clock::now()));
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
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, peer.connection->fd(), &event);
    peer.interest = wanted;
  }
  if (peer.connection->hasUnfinishedWork()) scheduleStallCheck();
}

void Reactor::scheduleStallCheck() {
  if (stallCheckDue_) return;
  stallCheckDue_ = true;
  stallCheckAt_ = Clock::now() + settings_.stallTimeout;
}

void Reactor::dropStalledPeers() {
  const Clock::time_point now = Clock::now();
  stallCheckDue_ = false;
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
  for (const uint64_t id : stalled) dropPeer(id);
  if (earliest != Clock::time_point::max()) {
    // Not sooner than a quarter of the timeout, so that many peers stalling
    // at different times cost few sweeps.
    stallCheckDue_ = true;
    stallCheckAt_ = std::max(earliest, now + settings_.stallTimeout / 4);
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

void Reactor::dropPeer(uint64_t id) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  const bool admitted = found->second.admitted;
  if (admitted) {
    admission_.release(found->second.connection->caller().uid);
  } else {
    --refusing_;
  }
  takeOffActivityList(found->second);
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, found->second.connection->fd(), nullptr);
  peers_.erase(found);  // closes the socket
  // A descriptor is free again: accept whoever waits.
  if (!accepting_) resumeAccepting();
  if (admitted && disconnectListener) disconnectListener(id);
}

bool Reactor::isPeerConnected(uint64_t id) const {
  const auto found = peers_.find(id);
  if (found == peers_.end() || !found->second.admitted) return false;
  // The hang-up shows whatever the peer left unread in the socket, where a
  // peek at the data would take a dead peer's last request for life.
  pollfd probe{found->second.connection->fd(), POLLRDHUP, 0};
  if (::poll(&probe, 1, 0) < 0) return true;  // unknown: claim nothing
  return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace varnel
