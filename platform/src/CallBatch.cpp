// CallBatch: the calls in order, the lanes they travel in, and their time.
#include "varnel/CallBatch.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "CallLane.h"
#include "DescriptorLimit.h"
#include "RemoteVarnel.h"

namespace varnel {
namespace {

using Clock = Deadline::Clock;

// Descriptors left for everything else when the limit decides.
constexpr size_t kSpareDescriptors = 64;
// What a call's `next` holds past the calls still queued.
constexpr uint32_t kNone = UINT32_MAX;  // the last one queued on its lane
constexpr uint32_t kAnswered = UINT32_MAX - 1;
constexpr uint32_t kFailed = UINT32_MAX - 2;
constexpr uint32_t kInFlight = UINT32_MAX - 3;

size_t connectionsTheLimitAllows() {
  const size_t descriptors = softDescriptorLimit();
  return descriptors > 2 * kSpareDescriptors ? descriptors - kSpareDescriptors : kSpareDescriptors;
}

}  // namespace

class CallBatch::Engine {
 public:
  Engine(uint32_t code, const Parcel& request, const Options& options)
      : code_(code),
        request_(request),
        options_(options),
        connections_(options.connections > 0 ? options.connections : connectionsTheLimitAllows()),
        finish_([this](uint32_t call, status_t status, bool answered, const uint8_t* bytes,
                       size_t size) { return finish(call, status, answered, bytes, size); }) {}

  ~Engine() {
    // Calls still in flight are abandoned: their connections close, so that
    // no late reply can answer a later call.
    for (const uint32_t index : active_) lanes_[index].lane->connection().disconnect();
  }

  void add(const sp<IVarnel>& object) {
    if (calls_.size() >= kInFlight) return;
    const auto call = static_cast<uint32_t>(calls_.size());
    calls_.emplace_back();
    RemoteVarnel* remote = object == nullptr ? nullptr : object->remoteVarnel();
    if (object == nullptr) {
      finish(call, DEAD_OBJECT, false, nullptr, 0);
      return;
    }
    if (remote == nullptr) {
      locals_.emplace(call, object);
      return;
    }
    if (system_ == nullptr) adoptRuntimeOf(*remote);
    if (requestStatus_ != OK) {
      finish(call, requestStatus_, false, nullptr, 0);
      return;
    }
    Connection* connection = remote->connection().get();
    if (connection->restsAt(system_->now())) {
      finish(call, TIMED_OUT, false, nullptr, 0);
      return;
    }
    auto [where, added] = laneOf_.try_emplace(connection, static_cast<uint32_t>(lanes_.size()));
    if (added) {
      lanes_.push_back(Lane{std::make_unique<CallLane>(remote->connection(), options_.perConnection)});
      active_.push_back(where->second);
    }
    Lane& lane = lanes_[where->second];
    if (cutOff(batchNow()) && !lane.lane->connection().isConnected()) {
      finish(call, TIMED_OUT, false, nullptr, 0);
      return;
    }
    Call& entry = calls_[call];
    entry.lane = where->second;
    entry.object = remote->objectNumber();
    if (lane.last == kNone) {
      lane.first = call;
    } else {
      calls_[lane.last].next = call;
    }
    lane.last = call;
  }

  bool next(Result* out) {
    if (taken_ == calls_.size()) return false;
    // The time the caller spent away (writing out the last result, say)
    // keeps nobody waiting: the batch's clock stands still meanwhile.
    if (system_ != nullptr && leftAt_.has_value()) away_ += system_->now() - *leftAt_;
    if (const auto local = locals_.find(taken_); local != locals_.end()) {
      Parcel reply;
      const status_t status = local->second->invoke(code_, request_, &reply, 0);
      locals_.erase(local);
      finish(taken_, status, true, reply.data(), reply.dataSize());
      ++sent_;
    }
    while (!calls_[taken_].done()) turn();
    const Call& head = calls_[taken_];
    out->status = head.status();
    out->answered = head.next == kAnswered;
    out->reply.clear();
    if (const auto reply = replies_.find(taken_); reply != replies_.end()) {
      held_ -= reply->second.dataSize();
      out->reply = std::move(reply->second);
      replies_.erase(reply);
      if (out->reply.holdsObjects() && mapping_.mapper != nullptr) {
        ObjectCrossing::bind(out->reply, mapping_);
      }
    }
    ++taken_;
    if (system_ != nullptr) leftAt_ = system_->now();
    return true;
  }

  size_t pending() const { return calls_.size() - taken_; }
  size_t sent() const { return sent_; }

 private:
  // A call, in three words: those waiting to be sent on one lane are
  // linked in order through `next`, which later tells what became of the
  // call; once it is done, `lane` holds its status.
  struct Call {
    uint32_t lane = kNone;
    uint32_t object = 0;
    uint32_t next = kNone;
    bool done() const { return next == kAnswered || next == kFailed; }
    status_t status() const { return static_cast<status_t>(lane); }
  };
  struct Lane {
    std::unique_ptr<CallLane> lane;  // null once dropped
    uint32_t first = kNone;          // calls not yet sent
    uint32_t last = kNone;
  };

  void adoptRuntimeOf(RemoteVarnel& remote) {
    system_ = &remote.connection()->system();
    limit_ = std::chrono::milliseconds(remote.connection()->timeoutMs());
    mapping_ = remote.mapping();
    Parcel flattened;
    const Parcel* outgoing = &request_;
    if (request_.holdsObjects()) {
      requestStatus_ = ObjectCrossing::flatten(request_, *mapping_.mapper, &flattened);
      outgoing = &flattened;
    }
    requestBytes_.assign(outgoing->data(), outgoing->data() + outgoing->dataSize());
  }

  bool finish(uint32_t call, status_t status, bool answered, const uint8_t* bytes, size_t size) {
    Call& entry = calls_[call];
    if (entry.done()) return true;
    entry.next = answered ? kAnswered : kFailed;
    entry.lane = static_cast<uint32_t>(status);
    if (!answered || size == 0) return true;
    Parcel reply;
    if (reply.setData(bytes, size) != OK) {
      // A reply that does not decode: the call fails, and so does its lane.
      entry.next = kFailed;
      entry.lane = static_cast<uint32_t>(BAD_VALUE);
      return false;
    }
    held_ += size;
    replies_.emplace(call, std::move(reply));
    return true;
  }

  // The batch's clock: the system's, less the time the caller was away.
  Clock::time_point batchNow() const { return system_->now() - away_; }
  bool cutOff(Clock::time_point now) const {
    return firstSent_.has_value() && limit_.count() > 0 && now >= *firstSent_ + limit_;
  }

  void failQueued(Lane& lane, status_t status) {
    for (uint32_t call = lane.first; call != kNone;) {
      const uint32_t next = calls_[call].next;
      finish(call, status, false, nullptr, 0);
      call = next;
    }
    lane.first = lane.last = kNone;
  }

  // Fails every call of a lane and forgets it; a lane that ran out of time
  // makes its address rest.
  void drop(Lane& lane, status_t status, bool rest = false) {
    lane.lane->failAll(status, rest, finish_);
    failQueued(lane, status);
    laneOf_.erase(&lane.lane->connection());
    lane.lane.reset();
  }

  // Closes a lane with nothing left to do, so that its descriptor frees.
  void close(Lane& lane) {
    lane.lane->connection().disconnect();
    laneOf_.erase(&lane.lane->connection());
    lane.lane.reset();
  }

  void forgetDropped() {
    std::erase_if(active_, [this](uint32_t index) { return lanes_[index].lane == nullptr; });
  }

  // Connects the lanes that need it and sends what each may.
  void sendAll(Clock::time_point now, uint32_t headLane) {
    std::optional<size_t> open;  // counted when first needed
    for (const uint32_t index : active_) {
      Lane& lane = lanes_[index];
      if (lane.lane == nullptr || lane.first == kNone) continue;
      CallLane& wire = *lane.lane;
      if (!wire.connection().isConnected()) {
        if (now < wire.retryAt()) continue;
        if (!open.has_value()) {
          open = static_cast<size_t>(std::count_if(active_.begin(), active_.end(), [this](uint32_t i) {
            return lanes_[i].lane != nullptr && lanes_[i].lane->connection().isConnected();
          }));
        }
        // The head's lane may always connect: the lanes holding the slots
        // may be waiting for it to be taken.
        if (*open >= connections_ && index != headLane) continue;
        bool wouldWait = false;
        const status_t status = wire.tryConnect(now, &wouldWait);
        if (status == NO_MEMORY && *open > 0 && index != headLane) continue;
        if (status != OK) {
          if (!wouldWait) {
            drop(lane, status);
          } else if (limit_.count() > 0 && now >= wire.connectingSince() + limit_) {
            drop(lane, TIMED_OUT, true);
          }
          continue;
        }
        ++*open;
      }
      size_t taken = 0;
      while (lane.first != kNone && wire.canTake()) {
        const uint32_t call = lane.first;
        lane.first = calls_[call].next;
        if (lane.first == kNone) lane.last = kNone;
        calls_[call].next = kInFlight;
        wire.take(call, calls_[call].object, code_, requestBytes_);
        ++taken;
      }
      if (taken > 0 && !firstSent_.has_value()) firstSent_ = now;
      sent_ += taken;
      if (const status_t status = wire.write(); status != OK) drop(lane, status);
    }
    forgetDropped();
  }

  // Fails what has waited too long, and closes lanes with nothing left.
  void expire(Clock::time_point now) {
    const bool cut = cutOff(now);
    for (const uint32_t index : active_) {
      Lane& lane = lanes_[index];
      if (lane.lane == nullptr) continue;
      CallLane& wire = *lane.lane;
      wire.count(now, false);
      const bool busy = wire.hasInFlight() || lane.first != kNone;
      if (limit_.count() > 0 && busy && wire.waited() >= limit_) {
        drop(lane, TIMED_OUT, true);
        continue;
      }
      if (cut && lane.first != kNone && !wire.connection().isConnected()) {
        failQueued(lane, TIMED_OUT);
      }
      if (lane.first == kNone && !wire.hasInFlight()) close(lane);
    }
    forgetDropped();
  }

  // One turn: expire, send, wait for what comes, and read it.
  void turn() {
    const Clock::time_point now = batchNow();
    const uint32_t headLane = calls_[taken_].lane;
    expire(now);
    sendAll(now, headLane);
    if (calls_[taken_].done()) return;
    size_t buffered = held_;
    for (const uint32_t index : active_) buffered += lanes_[index].lane->bufferedBytes();
    const bool roomAhead = buffered < options_.aheadBytes;
    waiters_.clear();
    waiting_.clear();
    Clock::time_point wakeAt = Clock::time_point::max();
    const bool timed = limit_.count() > 0;
    for (const uint32_t index : active_) {
      CallLane& wire = *lanes_[index].lane;
      const bool queued = lanes_[index].first != kNone;
      if (wire.connection().isConnected()) {
        short events = wire.wantsToWrite() ? POLLOUT : 0;
        // A lane left unread for the budget keeps nobody waiting.
        const bool read = wire.hasInFlight() && (roomAhead || index == headLane);
        wire.count(now, read);
        if (read) {
          events |= POLLIN;
          if (timed) wakeAt = std::min(wakeAt, now + (limit_ - wire.waited()));
        }
        if (events != 0) {
          waiters_.push_back(pollfd{wire.connection().fd(), events, 0});
          waiting_.push_back(index);
        }
      } else if (queued && wire.connecting()) {
        wakeAt = std::min(wakeAt, std::max(wire.retryAt(), now));
        if (timed) wakeAt = std::min(wakeAt, wire.connectingSince() + limit_);
      }
      if (queued && timed && firstSent_.has_value() && !cutOff(now) &&
          !wire.connection().isConnected()) {
        wakeAt = std::min(wakeAt, *firstSent_ + limit_);
      }
    }
    if (waiters_.empty() && wakeAt == Clock::time_point::max()) {
      // Nothing could ever answer the head: fail it rather than wait for ever.
      if (headLane != kNone && lanes_[headLane].lane != nullptr) {
        drop(lanes_[headLane], NO_MEMORY);
        forgetDropped();
      }
      finish(taken_, DEAD_OBJECT, false, nullptr, 0);
      return;
    }
    const int timeout =
        wakeAt == Clock::time_point::max() ? -1 : Deadline::at(wakeAt).pollTimeoutAt(now);
    if (system_->poll(waiters_.data(), waiters_.size(), timeout) <= 0) return;
    for (size_t i = 0; i < waiters_.size(); ++i) {
      Lane& lane = lanes_[waiting_[i]];
      if (waiters_[i].revents == 0 || lane.lane == nullptr) continue;
      CallLane& wire = *lane.lane;
      status_t status = OK;
      if (waiters_[i].revents & POLLOUT) status = wire.write();
      if (status == OK && (waiters_[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
          (waiters_[i].events & POLLIN)) {
        status = wire.receive(scratch_, finish_);
      } else if (status == OK && (waiters_[i].revents & (POLLHUP | POLLERR))) {
        status = DEAD_OBJECT;
      }
      if (status != OK) drop(lane, status);
    }
    forgetDropped();
  }

  const uint32_t code_;
  const Parcel request_;
  const Options options_;
  const size_t connections_;
  const CallLane::Finish finish_;
  // From the first object in another process: its runtime's clock, deadline,
  // object mapping and the request as it goes out.
  System* system_ = nullptr;
  std::chrono::milliseconds limit_{0};
  ObjectMapping mapping_;
  status_t requestStatus_ = OK;
  std::vector<uint8_t> requestBytes_;

  std::deque<Call> calls_;
  uint32_t taken_ = 0;
  std::vector<Lane> lanes_;
  std::vector<uint32_t> active_;  // the lanes not yet dropped or closed
  std::unordered_map<Connection*, uint32_t> laneOf_;
  std::unordered_map<uint32_t, sp<IVarnel>> locals_;  // called when their turn comes
  std::unordered_map<uint32_t, Parcel> replies_;  // answers in, not yet taken
  size_t held_ = 0;                               // their bytes
  std::optional<Clock::time_point> firstSent_;  // on the batch's clock
  Clock::duration away_{};                      // the caller's time between results
  std::optional<Clock::time_point> leftAt_;     // on the system's clock
  size_t sent_ = 0;
  std::vector<uint8_t> scratch_;
  std::vector<pollfd> waiters_;
  std::vector<uint32_t> waiting_;
};

CallBatch::CallBatch(uint32_t code, const Parcel& request)
    : CallBatch(code, request, Options()) {}
CallBatch::CallBatch(uint32_t code, const Parcel& request, const Options& options)
    : engine_(std::make_unique<Engine>(code, request, options)) {}
CallBatch::~CallBatch() = default;

void CallBatch::add(const sp<IVarnel>& object) { engine_->add(object); }
bool CallBatch::next(Result* out) { return engine_->next(out); }
size_t CallBatch::pending() const { return engine_->pending(); }
size_t CallBatch::sent() const { return engine_->sent(); }

}  // namespace varnel
