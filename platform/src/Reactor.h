// Reactor: the event loop of a serving process. One epoll set watches the
// listening socket, the stop signals, one descriptor whose hang-up ends the
// loop (the connection to the service manager, for a service) and every
// peer. It decides who may connect (AdmissionControl), closing another
// connection to make room where the shares allow (ConnectionShares) before
// it turns a newcomer away, drops the peer whose buffer bytes make room for
// a user holding fewer (MemoryBudget), stops accepting while the process is
// out of descriptors, drops peers whose unfinished work outlives the stall
// timeout, hands each peer's readiness to its PeerConnection, and tells an
// event listener of every refusal and every drop of its own. Its clock and
// its waits are the System seam's, so a test can drive it turn by turn with
// a fake one. It acts on the whole process twice: through its hold on the
// stop signals (StopSignals), and by handing the heap back to the system
// (malloc_trim, every thread's heap) once a megabyte has been freed. One
// thread; no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "AdmissionControl.h"
#include "Answerer.h"
#include "ConnectionShares.h"
#include "Deadline.h"
#include "MemoryBudget.h"
#include "PeerConnection.h"
#include "StopSignals.h"
#include "System.h"
#include "varnel/Failure.h"
#include "varnel/ServingEvent.h"
#include "varnel/Status.h"

namespace varnel {

class Reactor {
 public:
  struct Settings {
    int listenFd = -1;
    int watchedDescriptor = -1;
    bool stopOnSignals = true;
    size_t maxRequestSize = 0;
    ConnectionCaps caps;
    MemoryBudget::Limits budget;
    // A frame still incomplete, or a reply still partly unread, this long
    // after it began has the peer dropped.
    std::chrono::milliseconds stallTimeout{10000};
    // Answers every request; must outlive the reactor.
    Answerer* answerer = nullptr;
    // The clock the timers run on and the waits go through; not null.
    System* system = nullptr;
  };

  // What one turn of the loop came to.
  enum class Turn {
    Continue,      // served what was ready; call again
    Stopped,       // a stop signal arrived
    WatchedGone,   // the watched descriptor hung up
    Failed,        // the event loop itself failed (see the Failure)
  };

  explicit Reactor(const Settings& settings);
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  // Sets up epoll and the signals; NO_MEMORY (or BAD_VALUE for a watched
  // descriptor that cannot be watched) when the system refuses, with the
  // cause in `*failure` when given. Nothing stays set up on failure.
  status_t start(Failure* failure);
  // Serves until a stop signal (OK), the watched descriptor's hang-up
  // (DEAD_OBJECT) or a failure of epoll itself (NO_MEMORY, the cause in
  // `*failure`). BAD_VALUE when start() did not succeed.
  status_t run(Failure* failure);
  // One turn: waits for events at most `maxWaitMs` (-1: as long as the
  // timers allow), serves them, and runs the timers that are due.
  Turn turn(int maxWaitMs, Failure* failure);
  // Freed memory that the budget did not count (the manager's names), so
  // that it counts towards handing the heap back.
  void noteFreed(size_t bytes) { budget_.noteFreed(bytes); }
  // See ServingLoop::isPeerConnected.
  bool isPeerConnected(uint64_t id) const;
  // See ServingLoop::keepConnection.
  void keepConnection(uint64_t id);

  std::function<void(uint64_t connectionId)> disconnectListener;
  std::function<void(const ServingEvent&)> eventListener;

 private:
  struct Peer {
    std::unique_ptr<PeerConnection> connection;
    uint32_t interest = 0;
    bool admitted = false;  // counted by admission control (not being refused)
    bool waitingForMemory = false;
  };

  status_t watch(int fd, uint64_t tag, uint32_t events, Failure* failure);
  void acceptPeers();
  // Admits a connection from `uid`, closing another first when the shares
  // allow and the caps leave no room; the admission status.
  status_t admit(uid_t uid);
  void pauseAccepting();
  void resumeAccepting();
  void onPeerEvent(uint64_t id, uint32_t events);
  void apply(uint64_t id, Peer& peer, PeerConnection::Next next);
  // Closes the peer; what its connection found, or else `why`, goes to the
  // event listener, unless it is nothing to tell (a hang-up: no `why`; a
  // peer being refused, whose refusal was told).
  void dropPeer(uint64_t id, std::optional<ServingEvent::What> why = std::nullopt);
  void tell(ServingEvent::What what, const CallerInfo& caller, status_t status = OK);
  void scheduleStallCheck();
  void dropStalledPeers();
  void resumePeersWaitingForMemory();
  int nextTimeout(Deadline::Clock::time_point now) const;

  Settings settings_;
  System& system_;
  MemoryBudget budget_;
  AdmissionControl admission_;
  int epollFd_ = -1;
  StopSignals stopSignals_;
  bool accepting_ = false;
  // While not accepting (out of descriptors), when to try again.
  Deadline acceptRetry_ = Deadline::never();
  // When to look for peers whose unfinished work is too old.
  Deadline stallCheck_ = Deadline::never();
  size_t refusing_ = 0;
  uint64_t nextPeerId_;
  std::unordered_map<uint64_t, Peer> peers_;
  ConnectionShares shares_;
  std::vector<uint64_t> waitingForMemory_;
  // Every wake-up reads through it, one peer at a time.
  std::unique_ptr<PeerConnection::Scratch> scratch_;
};

}  // namespace varnel
