// PeerConnection: one connected peer of a serving process, as a state machine
// over its non-blocking socket. It cuts the byte stream into request frames,
// has each answered, and keeps at most one reply in flight: while the peer
// has not taken its reply, nothing more is read from it (back-pressure).
// Its buffers are counted in its own account of the process's MemoryBudget;
// when the budget has no room it stops reading instead of growing, except
// that a small request that has arrived whole is still answered (it needs no
// buffer of its own), so that small calls always find room. It knows nothing
// of epoll: whoever drives it says what the socket is ready for and gets
// back what to wait for next, so a test can drive it over a socketpair.
// One thread; no locks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Frame.h"
#include "MemoryBudget.h"
#include "RequestDispatch.h"
#include "varnel/CallerInfo.h"
#include "varnel/Parcel.h"
#include "varnel/Status.h"

namespace varnel {

class PeerConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // What the socket should be watched for next.
  enum class Next {
    Read,           // a request, or more of one
    Write,          // room to send the rest of the reply
    WaitForMemory,  // nothing: call resume() once the budget has room again
    Close,          // the peer is finished with: destroy this object
  };

  // A request of at most this many payload bytes is answered even while the
  // budget has no room, when it has arrived whole; so is a reply of at most
  // this size when the peer has read everything sent before (it fits in the
  // socket at once).
  static constexpr size_t kSmallFrame = 4096;

  // Takes ownership of the connected socket `fd`, which arrived at `now`.
  // Its buffers are counted under `caller.uid` in `budget`, and its
  // requests answered by `answerer`; both must outlive it. Requests larger
  // than `maxRequestSize`, or than the budget lets one peer hold, are
  // refused with FRAME_TOO_LARGE unread.
  PeerConnection(int fd, const CallerInfo& caller, MemoryBudget* budget, size_t maxRequestSize,
                 Answerer* answerer, Clock::time_point now);
  // Closes the socket and any descriptor not yet sent, and gives the
  // buffers back to the budget.
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Turns this peer away: its first request is answered with `status` and an
  // empty parcel, and the connection then closes.
  void refuseWith(status_t status);

  // Does what the socket is ready for at `now`: reads and answers, or sends.
  Next onReady(bool readable, bool writable, Clock::time_point now);
  // After WaitForMemory: what to wait for now.
  Next resume();

  // Whether the peer owes the rest of a frame, has not taken all of its
  // reply, or awaits refusal: what a peer that stalls for ever would hold.
  bool hasUnfinishedWork() const {
    return inputUsed_ > 0 || state_ == State::Writing || state_ == State::WritingLast ||
           state_ == State::Refusing;
  }
  // When the unfinished work began: the first byte of the frame being read,
  // or the reply being sent was made (or the peer arrived, for a refusal).
  // Meaningful while hasUnfinishedWork().
  Clock::time_point unfinishedSince() const { return unfinishedSince_; }
  // The bytes this peer's buffers hold in the budget.
  size_t held() const { return account_.held(); }

  int fd() const { return fd_; }
  const CallerInfo& caller() const { return caller_; }

 private:
  bool readAndServe();
  bool serveBufferedRequests();
  // With no room for a buffer: answers a small request that has arrived
  // whole, straight from the socket. False when the peer is finished with;
  // else `*outcome` says what was found.
  enum class Unbuffered { Served, NoneWaiting, NotWhole };
  bool serveWholeSmallRequest(Unbuffered* outcome);
  bool readRefused();
  // Answers a frame declaring more than the cap with FRAME_TOO_LARGE, unread,
  // and closes once that is out.
  bool refuseTooLarge(const FrameHeader& header);
  // Queues the last reply, `status` with an empty parcel, after which the
  // connection closes; and sends what it can of it.
  bool sendLastReply(status_t status);
  // Answers the request whose bytes end at `end` of the input, gives those
  // bytes back, and queues the reply.
  void answer(const FrameHeader& request, const uint8_t* payload, size_t end);
  void queueReply(status_t status, Parcel reply, int descriptor);
  bool flush();
  void releaseOutput();
  bool growInput(size_t target);
  void shrinkInputWhenIdle();
  Next next() const;

  // Where the peer is. Every change of state_ is made in enter().
  enum class State {
    Reading,           // waiting for a request, or the rest of one
    WaitingForMemory,  // no room for what it sent: nothing is read until resume()
    Writing,           // its reply is partly sent: nothing is read until it is out
    Refusing,          // turned away: its first read brings the refusal
    WritingLast,       // its last reply is partly sent; then it closes
    Closed,            // finished with
  };
  void enter(State state) { state_ = state; }
  bool isWriting() const { return state_ == State::Writing || state_ == State::WritingLast; }

  int fd_;
  CallerInfo caller_;
  MemoryBudget* budget_;
  MemoryBudget::Account account_;
  size_t maxRequestSize_;
  Answerer* answerer_;
  State state_ = State::Reading;
  status_t refusal_ = OK;  // what a Refusing peer is told

  std::vector<uint8_t> input_;  // size == capacity, all counted in the budget
  size_t inputUsed_ = 0;

  std::array<uint8_t, sizeof(FrameHeader)> replyHeader_{};
  Parcel smallBody_;                 // a reply body of up to kWorkingSet bytes
  std::vector<uint8_t> largeBody_;   // a larger one, stored at exactly its size
  size_t outputCharged_ = 0;
  size_t outputSent_ = 0;  // of header and body together
  int outputDescriptor_ = -1;  // goes with the first byte of the reply
  uint16_t replyNumber_ = 0;   // the number of the request being answered
  Clock::time_point now_;  // of the event being handled
  Clock::time_point unfinishedSince_;
};

}  // namespace varnel
