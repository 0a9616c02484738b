// Reactor: the event loop of a serving process. One epoll set watches the
// listening socket, the stop signals, one descriptor whose hang-up ends the
// loop (the connection to the service manager, for a service) and every
// peer. It decides who may connect (AdmissionControl), closing an idle
// connection of the user holding the most to make room before it turns a
// newcomer away, stops accepting while the process is out of descriptors,
// drops peers whose unfinished work outlives the stall timeout, and hands
// each peer's readiness to its PeerConnection.
// One thread; no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "AdmissionControl.h"
#include "MemoryBudget.h"
#include "PeerConnection.h"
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
    PeerConnection::Answerer answer = nullptr;
  };

  explicit Reactor(const Settings& settings);
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  // Sets up epoll and the signals; NO_MEMORY when the system refuses.
  status_t start();
  // Serves until a stop signal (OK), the watched descriptor's hang-up
  // (DEAD_OBJECT) or a failure of epoll itself (NO_MEMORY).
  status_t run();
  // See ServingLoop::isPeerConnected.
  bool isPeerConnected(uint64_t id) const;
  // See ServingLoop::keepConnection.
  void keepConnection(uint64_t id);

  std::function<void(uint64_t connectionId)> disconnectListener;

 private:
  struct Peer {
    std::unique_ptr<PeerConnection> connection;
    uint32_t interest = 0;
    bool admitted = false;  // counted by admission control (not being refused)
    bool waitingForMemory = false;
    bool kept = false;      // never closed to make room (see keepConnection)
    // Its place in its user's byActivity_ list, while it is on it (admitted
    // and not kept).
    std::list<uint64_t>::iterator activity;
    bool onActivityList = false;
  };

  status_t watch(int fd, uint64_t tag, uint32_t events);
  void acceptPeers();
  // Admits a connection from `uid`, closing another user's idle one first
  // when the caps leave no room; the admission status.
  status_t admit(uid_t uid);
  // Closes an idle connection (nothing in flight, not kept) to make room for
  // one from `newcomer`: the least recently active of the user holding the
  // most connections, among users holding at least two more than
  // `newcomer`'s (so that users never take turns displacing each other)
  // whose place it may take. False when there is none.
  bool reclaimIdleConnection(uid_t newcomer);
  void takeOffActivityList(Peer& peer);
  void pauseAccepting();
  void resumeAccepting();
  void onPeerEvent(uint64_t id, uint32_t events);
  void apply(uint64_t id, Peer& peer, PeerConnection::Next next);
  void dropPeer(uint64_t id);
  void scheduleStallCheck();
  void dropStalledPeers();
  void resumePeersWaitingForMemory();
  int nextTimeout() const;

  Settings settings_;
  MemoryBudget budget_;
  AdmissionControl admission_;
  int epollFd_ = -1;
  int signalFd_ = -1;
  bool accepting_ = false;
  std::chrono::steady_clock::time_point acceptRetryAt_{};
  std::chrono::steady_clock::time_point stallCheckAt_{};
  bool stallCheckDue_ = false;
  size_t refusing_ = 0;
  uint64_t nextPeerId_;
  std::unordered_map<uint64_t, Peer> peers_;
  // Each user's reclaimable peers, least recently active first.
  std::unordered_map<uid_t, std::list<uint64_t>> byActivity_;
  std::vector<uint64_t> waitingForMemory_;
};

}  // namespace varnel
