// Connection: the client side of one connection to a serving process, and
// the one place where such a connection's life is decided: connecting under a
// deadline, keeping it in step (each request is numbered and only the reply
// that repeats the number answers it), noticing the peer's hang-up, and
// dropping it. Every call to objects in that process goes through it, one at
// a time: the request is sent and the caller's thread blocks until the reply
// is in or the call deadline has passed. It connects on first use and again
// after it was dropped. It knows nothing of the pool that shares it.
//
// A connection may be told who must be listening at its address
// (expectPeer): then the peer's process and user ids are read once per
// connect and compared before anything is written, and a socket that
// another process serves is closed unwritten.
//
// On failure a call leaves the reply empty, and whenever the stream can no
// longer be trusted to be in step (a broken or timed-out reply, a reply that
// does not decode, more than one reply in one read) the socket is closed, so
// the next call starts on a fresh connection. A reply carrying another
// request's number (a late or second copy) answers nothing and is skipped.
// A connect or call that runs out of time (a stopped or stalled peer) makes
// the address rest for kTimeOutRest: meanwhile every connect and call fails
// at once with TIMED_OUT, so a listing that meets a stopped process pays its
// deadline once, not once per object there. Only the time ends the rest.
//
// Threading: one thread; a Connection is never used from two threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Deadline.h"
#include "PeerIdentity.h"
#include "System.h"
#include "varnel/Failure.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

class Parcel;

class Connection : public RefBase {
 public:
  using Clock = Deadline::Clock;
  static constexpr std::chrono::seconds kTimeOutRest{30};

  // Waits up to `timeoutMs` milliseconds (0: for ever) for a connect and for
  // each call, on `system`'s clock, which must outlive it.
  Connection(std::string address, uint32_t timeoutMs, System& system);
  ~Connection() override;

  // Connects now if not connected, waiting at most the call deadline. OK;
  // else the status, with the cause in `*failure` when given: DEAD_OBJECT
  // when nothing answers (or the address is unusable, or the listener is
  // not the expected peer: the socket is then closed with nothing written);
  // PERMISSION_DENIED when the socket may not be reached; TIMED_OUT when the
  // listener takes no connection in time, or at once while the address
  // rests; NO_MEMORY when descriptors run out.
  status_t ensureConnected(Failure* failure = nullptr);
  // As ensureConnected, but tries once without waiting: when the listener's
  // backlog is full it gives TIMED_OUT with `*wouldWait` set, and the
  // address does not rest (the caller tries again when it likes).
  status_t connectWithoutWaiting(bool* wouldWait, Failure* failure = nullptr);
  // From now on only a listener with exactly `expected` process and user ids
  // is written to. An open connection is checked at once and closed if its
  // peer differs; every later connect is checked before its first byte.
  void expectPeer(const PeerIdentity& expected);
  const std::optional<PeerIdentity>& expectedPeer() const { return expected_; }
  // Closes the socket (if open); the next use connects afresh.
  void disconnect();
  bool isConnected() const { return fd_ >= 0; }
  // Whether the address still rests at `now` after a time-out.
  bool restsAt(Clock::time_point now) const { return state_ == State::Resting && now < restUntil_; }
  // Closes the socket and makes the address rest from now, as after a call
  // that ran out of time: for a caller that keeps its own deadlines on this
  // connection's socket (CallBatch).
  void restAfterTimeOut() { enter(State::Resting); }
  // The number for the next request on this connection: 1 to 65535, then 1
  // again. Every request sent on the socket takes one, whoever sends it.
  uint16_t takeRequestNumber();

  // Sends transaction `code` with `data` to object `objectNumber` and waits
  // for the reply. See IVarnel::invoke for the results; TIMED_OUT when the
  // deadline passed first. With `answered`, tells whether the status is the
  // one the object answered (true) or the transport's (false: the call was
  // not carried, and the reply is empty); only the transport's time-out
  // makes the address rest, never a service's TIMED_OUT.
  status_t invoke(uint32_t objectNumber, uint32_t code, const Parcel& data, Parcel* reply,
                  uint32_t flags, bool* answered = nullptr);
  // As invoke, and takes a descriptor that the peer sent with its reply into
  // `descriptor` (-1 when none came, or when the call failed). Descriptors
  // sent with other replies are never accepted: the kernel closes them.
  status_t invokeReceivingDescriptor(uint32_t objectNumber, uint32_t code, const Parcel& data,
                                     Parcel* reply, int* descriptor);

  const std::string& address() const { return address_; }
  // The socket, or -1 when not connected.
  int fd() const { return fd_; }
  // The call deadline in milliseconds (0: none), and the clock it runs on.
  uint32_t timeoutMs() const { return timeoutMs_; }
  System& system() const { return system_; }

 private:
  // What the connection is doing between calls; its transitions are made
  // in enter() alone.
  enum class State {
    Closed,          // no socket; the next use connects
    Resting,         // no socket; until restUntil_ every use fails at once
    AwaitingInPoll,  // connected; each reply is awaited in poll
    AwaitingInRead,  // connected; the first read of each reply blocks,
                     // bounded by the socket's receive timeout
  };
  void enter(State state);

  // Rests the address when `status` is TIMED_OUT; gives `status`.
  status_t restAfter(status_t status);
  // The transport's status; on OK, the object's own is in `*answer`.
  status_t exchange(uint32_t objectNumber, uint32_t code, const Parcel& data, Parcel* reply,
                    uint32_t flags, int* descriptor, status_t* answer);
  // Connects, waiting at most the call deadline when `mayWait`, else not at
  // all (a full backlog then sets `*wouldWait`).
  status_t connect(bool mayWait, bool* wouldWait, Failure* failure);
  // Sends the whole request frame. DEAD_OBJECT with nothing sent when the
  // peer had already hung up, so the request may go on a fresh connection.
  // `*waited` tells whether it had to wait for room.
  status_t sendRequest(const void* header, const Parcel& data, Deadline deadline, size_t* sent,
                       bool* waited);
  // From the next call on, the first read of each reply blocks under the
  // socket's receive timeout instead of waiting in poll first; the
  // connection stays as it is when the socket refuses.
  void awaitInRead();
  // The transport's status; on OK, the object's own is in `*answer`.
  status_t receiveReply(Parcel* reply, int* descriptor, bool firstRequest, bool blockFirstRead,
                        Deadline deadline, status_t* answer);
  // Reads until `count` bytes are in buffer_. DEAD_OBJECT on end or error,
  // TIMED_OUT past the deadline. With `descriptor`, a read into an empty
  // buffer also takes a descriptor sent along. `*blockFirstRead` lets the
  // first read block (and is then cleared).
  status_t receiveAtLeast(size_t count, int* descriptor, bool* blockFirstRead, Deadline deadline);
  // Waits for `events` on the socket until `deadline`; OK, TIMED_OUT, or
  // DEAD_OBJECT.
  status_t waitFor(short events, Deadline deadline) const;
  // Whether the open socket's peer is the expected one (reading its
  // credentials on the first ask after a connect).
  bool peerIsExpected();

  std::string address_;
  uint32_t timeoutMs_;
  System& system_;
  State state_ = State::Closed;
  int fd_ = -1;
  std::optional<PeerIdentity> expected_;
  std::optional<PeerIdentity> peer_;  // the open socket's, once read
  // Requests sent since the connect: after kPolledCalls of them the
  // connection awaits its replies in read.
  uint32_t calls_ = 0;
  // The number of the latest request; never 0, which marks an unnumbered
  // frame such as a refusal.
  uint16_t number_ = 0;
  std::vector<uint8_t> buffer_;
  size_t buffered_ = 0;
  Clock::time_point restUntil_{};
};

}  // namespace varnel
