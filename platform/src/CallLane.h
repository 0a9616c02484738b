// CallLane: the part of a CallBatch that goes over one connection: its
// requests in flight, written and read without ever blocking, each whole
// reply handed to the call whose number it repeats. The batch keeps the
// calls still to be sent, their order across lanes, the budget and the
// deadlines; the lane reports the times they are counted from.
//
// On failure the lane stops: the batch fails what it holds (failAll) and
// drops it. Calls are named by the batch's numbers. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Connection.h"
#include "Deadline.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

class CallLane {
 public:
  using Clock = Deadline::Clock;
  // A call's end: its status, whether the object answered it, and the reply
  // parcel's bytes (valid during the call only). Gives false when the bytes
  // do not make a parcel: the lane then stops.
  using Finish = std::function<bool(uint32_t call, status_t status, bool answered,
                                    const uint8_t* bytes, size_t size)>;

  // At most `window` requests in flight on `connection`.
  CallLane(const sp<Connection>& connection, size_t window);

  Connection& connection() { return *connection_; }
  bool hasInFlight() const { return !inFlight_.empty(); }
  bool wantsToWrite() const { return outSent_ < out_.size(); }
  // Whether another request may be numbered now: the window has room, and
  // (so that requests go out many to a write) at most half of it is taken
  // or a refill has begun.
  bool canTake() const;
  // Bytes of a reply read in part.
  size_t bufferedBytes() const { return in_.size(); }

  // One try to connect, without waiting. OK once connected; TIMED_OUT with
  // `*wouldWait` while the listener's backlog is full (try again at
  // retryAt()); else the connection's status.
  status_t tryConnect(Clock::time_point now, bool* wouldWait);
  Clock::time_point retryAt() const { return retryAt_; }
  // Whether a connect was tried and would have waited.
  bool connecting() const { return connecting_; }
  // When the first try to connect was made (while not connected).
  Clock::time_point connectingSince() const { return connectingSince_; }

  // Numbers a request for `call` (transaction `code` to object `object`
  // with the encoded parcel `request`) into the output; canTake() must hold.
  void take(uint32_t call, uint32_t object, uint32_t code, const std::vector<uint8_t>& request);
  // Writes what the socket takes. DEAD_OBJECT when the peer has gone.
  status_t write();
  // Reads what has arrived (one read, through `scratch`, which the lanes
  // share) and finishes each call whose reply is whole. OK, or the status
  // that stops the lane.
  status_t receive(std::vector<uint8_t>& scratch, const Finish& finish);

  // How long this lane has kept the batch waiting: the time it had
  // requests in flight while the batch waited and read it. count() adds the
  // time since the last call when the lane was counting then, and says
  // whether it counts from `now` on (it does only with requests in flight).
  void count(Clock::time_point now, bool counting);
  Clock::duration waited() const { return waited_; }

  // Finishes every call in flight with `status`, unanswered, and closes the
  // connection, which then rests when `rest` says so.
  void failAll(status_t status, bool rest, const Finish& finish);

 private:
  struct InFlight {
    uint32_t call;
    uint16_t number;
  };
  // The request that the reply numbered `number` answers, or end().
  std::vector<InFlight>::iterator answeredBy(uint16_t number);

  sp<Connection> connection_;
  size_t window_;
  std::vector<InFlight> inFlight_;
  bool refilling_ = false;
  // The first request's number on this socket: an unnumbered reply (a
  // refusal as the connection was taken) answers it alone.
  uint16_t firstNumber_ = 0;
  bool wroteOnSocket_ = false;
  bool resent_ = false;
  std::vector<uint8_t> out_;
  size_t outSent_ = 0;
  std::vector<uint8_t> in_;  // a reply's part, until the rest comes
  Clock::duration waited_{};
  Clock::time_point countedAt_{};
  bool counting_ = false;
  Clock::time_point retryAt_{};
  Clock::time_point connectingSince_{};
  bool connecting_ = false;
  int pauseMs_ = 1;
};

}  // namespace varnel
