// PeerConnection: one connected peer of a serving process, as a state machine
// over its non-blocking socket. It cuts the byte stream into request frames,
// has each answered, and keeps at most one reply in flight: while the peer
// has not taken its reply, nothing more is read from it (back-pressure).
//
// A peer is charged in its own account of the process's MemoryBudget only
// for the bytes it makes the process hold: a frame not yet whole (a header's
// worth for a byte of one; as more arrives, at most about twice what has
// arrived, never by the size it declares) and the part of a reply it has not
// yet taken. A small request that has arrived whole is answered from the
// loop's scratch buffer, and a reply goes out at once as far as the socket
// takes it, so small calls need no room in the budget at all. Where room is
// needed and none is left, it stops reading instead of growing.
//
// It knows nothing of epoll: whoever drives it says what the socket is
// ready for and gets back what to wait for next, so a test can drive it over
// a socketpair. One thread; no locks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Answerer.h"
#include "Frame.h"
#include "MemoryBudget.h"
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

  // Why the peer is finished with, when it is for what it did rather than
  // its hang-up.
  enum class Verdict {
    None,
    FrameTooLarge,   // declared more than the cap (answered FRAME_TOO_LARGE first)
    MalformedFrame,  // bytes that are no request frame
    ReplyNotHeld,    // its reply went out in part, and the rest had no room
  };

  // A request of at most this many payload bytes is answered even while the
  // budget has no room, when it has arrived whole; so is a reply of at most
  // this size when the peer has read everything sent before (it fits in the
  // socket at once).
  static constexpr size_t kSmallFrame = 64 * 1024;
  // What one read of a wake-up takes in: a whole small request.
  using Scratch = std::array<uint8_t, sizeof(FrameHeader) + kSmallFrame>;

  // Takes ownership of the connected socket `fd`, which arrived at `now`.
  // Its buffers are counted under `caller.uid` in `budget` (the account
  // tagged with caller.connectionId), its requests answered by `answerer`,
  // and its reads go through `scratch`, which the connections of one loop
  // share (they run one at a time); all must outlive it. Requests larger
  // than `maxRequestSize`, or than the budget lets one peer of its user
  // hold, are refused with FRAME_TOO_LARGE unread.
  PeerConnection(int fd, const CallerInfo& caller, MemoryBudget* budget, size_t maxRequestSize,
                 Answerer* answerer, Scratch* scratch, Clock::time_point now);
  // Closes the socket and any descriptor not yet sent, and gives the
  // buffers back to the budget.
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Turns this peer away: its first request is answered with `status` and an
  // empty parcel, and the connection then closes.
  void refuseWith(status_t status);
  // Its bytes are never taken to make room for another user's.
  void keep() { account_.keep(); }

  // Does what the socket is ready for at `now`: reads and answers, or sends.
  Next onReady(bool readable, bool writable, Clock::time_point now);
  // After WaitForMemory: what to wait for now.
  Next resume();

  // Whether the peer owes the rest of a frame, has not taken all of its
  // reply, or awaits refusal: what a peer that stalls for ever would hold.
  bool hasUnfinishedWork() const {
    return inputEnd_ > inputStart_ || isWriting() || state_ == State::Refusing;
  }
  // Whether what is unfinished is a reply the peer has not taken.
  bool isSendingReply() const { return isWriting(); }
  // When the unfinished work began: the first byte of the frame being read,
  // or the reply being sent was made (or the peer arrived, for a refusal).
  // Meaningful while hasUnfinishedWork().
  Clock::time_point unfinishedSince() const { return unfinishedSince_; }
  // The bytes this peer's buffers hold in the budget.
  size_t held() const { return account_.held(); }
  Verdict verdict() const { return verdict_; }

  int fd() const { return fd_; }
  const CallerInfo& caller() const { return caller_; }

 private:
  enum class Read { More, Drained, Closed };
  bool readAndServe();
  // Reads into the scratch buffer and answers the frames found whole there.
  Read readIntoScratch(size_t* allowance);
  // Reads more of the unfinished frame into the peer's own buffer.
  Read readIntoHeld(size_t* allowance);
  // Answers the whole frames in the peer's own buffer.
  bool serveHeldFrames();
  // Checks the header at `bytes`: false when the peer is finished with
  // (a malformed frame, or one over the cap, which is refused).
  enum class Header { Good, Malformed, TooLarge };
  Header checkHeader(const uint8_t* bytes, FrameHeader* header);
  bool readRefused();
  // Answers a frame declaring more than the cap with FRAME_TOO_LARGE, unread,
  // and closes once that is out.
  bool refuseTooLarge(const FrameHeader& header);
  // Queues the last reply, `status` with an empty parcel, after which the
  // connection closes; and sends what it can of it.
  bool sendLastReply(status_t status);
  // Answers `request`, whose payload is at `payload`; the peer's own
  // buffer, when the request was its last bytes, goes back before the
  // reply is counted.
  bool answer(const FrameHeader& request, const uint8_t* payload, bool lastHeld);
  // Sends the reply at once as far as the socket takes it and keeps only
  // the rest; false when the peer is finished with.
  bool queueReply(status_t status, Parcel reply, int descriptor);
  enum class Sent { All, Partly, DescriptorRefused, Failed };
  Sent sendSome(const uint8_t* body, size_t bodySize);
  bool flush();
  void finishReply();
  void releaseOutput();
  // Moves `count` bytes at `bytes` into the peer's own buffer, which holds
  // nothing yet.
  bool hold(const uint8_t* bytes, size_t count);
  bool growInput(size_t capacity);
  void compactInput();
  void releaseInput();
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
  Scratch* scratch_;
  State state_ = State::Reading;
  status_t refusal_ = OK;  // what a Refusing peer is told
  Verdict verdict_ = Verdict::None;

  // Bytes held of frames not yet answered: [inputStart_, inputEnd_) of a
  // buffer whose whole capacity is counted in the budget.
  std::unique_ptr<uint8_t[]> input_;
  size_t inputCapacity_ = 0;
  size_t inputStart_ = 0;
  size_t inputEnd_ = 0;

  std::array<uint8_t, sizeof(FrameHeader)> replyHeader_{};
  size_t headerSent_ = 0;
  std::vector<uint8_t> unsentBody_;  // what the socket did not take at once, counted
  size_t bodySent_ = 0;              // of the body being sent
  size_t outputCharged_ = 0;
  int outputDescriptor_ = -1;  // goes with the first byte of the reply
  uint16_t replyNumber_ = 0;   // the number of the request being answered
  Clock::time_point now_;  // of the event being handled
  Clock::time_point unfinishedSince_;
};

}  // namespace varnel
