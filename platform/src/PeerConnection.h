// PeerConnection: one connected peer of a serving process, as a state machine
// over its non-blocking socket. It cuts the byte stream into request frames,
// has each answered, and keeps at most one reply in flight: while the peer
// has not taken its reply, nothing more is read from it (back-pressure).
// Its buffers are counted against the process's MemoryBudget; when the
// budget has no room, it stops reading instead of growing. It knows nothing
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
#include "varnel/Parcel.h"
#include "varnel/ServingLoop.h"
#include "varnel/Status.h"

namespace varnel {

class PeerConnection {
 public:
  using Clock = std::chrono::steady_clock;
  // Answers one request (see answerRequest in RequestDispatch.h).
  using Answerer = status_t (*)(const FrameHeader& header, const uint8_t* payload,
                                const CallerInfo& caller, Parcel* reply, int* replyDescriptor);

  // What the socket should be watched for next.
  enum class Next {
    Read,           // a request, or more of one
    Write,          // room to send the rest of the reply
    WaitForMemory,  // nothing: call resume() once the budget has room again
    Close,          // the peer is finished with: destroy this object
  };

  // Takes ownership of the connected socket `fd`.
  PeerConnection(int fd, const CallerInfo& caller, MemoryBudget* budget, size_t maxRequestSize,
                 Answerer answerer);
  // Closes the socket and any descriptor not yet sent, and gives the
  // buffers back to the budget.
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Turns this peer away: its first request is answered with `status` and an
  // empty parcel, and the connection then closes.
  void refuseWith(status_t status);

  // Does what the socket is ready for: reads and answers, or sends.
  Next onReady(bool readable, bool writable);
  // After WaitForMemory: what to wait for now.
  Next resume();

  // Whether the peer owes the rest of a frame, has not taken all of its
  // reply, or awaits refusal: what a peer that stalls for ever would hold.
  bool hasUnfinishedWork() const {
    return inputUsed_ > 0 || waitingToWrite_ || refusal_ != OK;
  }
  // When bytes last moved in either direction (or the peer arrived).
  Clock::time_point lastProgress() const { return lastProgress_; }

  int fd() const { return fd_; }
  const CallerInfo& caller() const { return caller_; }

 private:
  bool readAndServe();
  bool serveBufferedRequests();
  bool readRefused();
  void answer(const FrameHeader& request, const uint8_t* payload);
  void queueReply(status_t status, Parcel reply);
  bool flush();
  void releaseOutput();
  bool growInput(size_t target);
  void shrinkInputWhenIdle();
  size_t held() const { return input_.capacity() + outputCharged_; }
  Next next() const;

  int fd_;
  CallerInfo caller_;
  MemoryBudget* budget_;
  size_t maxRequestSize_;
  Answerer answer_;
  status_t refusal_ = OK;

  std::vector<uint8_t> input_;  // size == capacity, all counted in the budget
  size_t inputUsed_ = 0;

  std::array<uint8_t, sizeof(FrameHeader)> replyHeader_{};
  Parcel smallBody_;                 // a reply body of up to kWorkingSet bytes
  std::vector<uint8_t> largeBody_;   // a larger one, stored at exactly its size
  size_t outputCharged_ = 0;
  size_t outputSent_ = 0;  // of header and body together
  int outputDescriptor_ = -1;  // goes with the first byte of the reply
  uint16_t replyNumber_ = 0;   // the number of the request being answered
  bool waitingToWrite_ = false;
  bool closeWhenFlushed_ = false;
  bool waitingForMemory_ = false;
  Clock::time_point lastProgress_;
};

}  // namespace varnel
