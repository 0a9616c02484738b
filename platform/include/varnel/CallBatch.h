// CallBatch: many calls to objects in other processes at once, their
// results given back in the order the calls were added. One thread asks
// every process it needs at the same time, so the whole costs about the
// slowest answer instead of the sum of all of them.
//
// Every call of a batch is the same transaction (a listing asks every
// service the same question), so a call waiting to be sent costs a few words.
// Calls to one serving process share that process's one connection of the
// runtime's pool, with at most Options::perConnection requests in flight on
// it (numbered as on every connection; only the reply that repeats a
// request's number answers it). A connection is opened when its first call
// is to be sent (the expected publisher is checked before anything is
// written), without blocking the others: a listener whose backlog is full is
// tried again at growing intervals. Once nothing is left to send or to wait
// for on a connection, it is closed, so that its descriptor frees; at most
// Options::connections are open at once.
//
// Time, with D the runtime's call deadline (0: no limit at all), counted on
// the batch's own clock, which stands still while the caller is away
// between results (writing one out, say: answers that came meanwhile wait
// in their sockets and are still taken):
// - Each connection may keep the batch waiting one deadline in all: the
//   time it has requests in flight while the batch waits adds up (a reply
//   trickled a byte at a time, or one answer just inside each deadline,
//   buys nothing), and once it reaches D every call still waiting on that
//   connection fails with TIMED_OUT, the connection closes and its address
//   rests (Connection::kTimeOutRest), for later calls in this process too.
// - Once D has passed since the batch sent its first request, a call whose
//   connection is not open (it waits for a free descriptor, or for a full
//   backlog) fails at once with TIMED_OUT.
// So a batch waits about one deadline however many processes never answer,
// answer slowly or cannot be reached.
// An address that rests fails its calls at once with TIMED_OUT. A
// connection that is not read because of the budget below keeps nobody
// waiting meanwhile.
//
// Memory: answers that arrived ahead of the one to be taken are kept up to
// Options::aheadBytes; past it only the connection that carries the next
// call in order is read, so a hostile service's huge answer waits in its
// socket instead of in this process.
//
// Results keep the service's status apart from the transport's: a service
// that answers TIMED_OUT is not a time-out, and makes nothing rest.
//
// Threading: one thread, the runtime's. Not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"

namespace varnel {

class CallBatch {
 public:
  struct Options {
    // Requests in flight on one connection at most; far below the 65,535
    // request numbers, so those in flight are always distinct.
    size_t perConnection = 64;
    // Bytes of answers kept ahead of the next call in order.
    size_t aheadBytes = 1024 * 1024;
    // Connections open at once; 0: as many as the descriptor limit leaves
    // room for (its soft value, less 64 for everything else).
    size_t connections = 0;
  };

  struct Result {
    // What the object answered (`answered`), or else the transport's status:
    // the call was not carried, or its answer did not arrive whole and in
    // time, and `reply` is empty.
    status_t status = OK;
    bool answered = false;
    Parcel reply;
  };

  // Every call of the batch is transaction `code` with `request`. The
  // calls' runtime (its pool, clock and deadline) is that of the first
  // object in another process added; all such objects must share it.
  CallBatch(uint32_t code, const Parcel& request);
  CallBatch(uint32_t code, const Parcel& request, const Options& options);
  ~CallBatch();
  CallBatch(const CallBatch&) = delete;
  CallBatch& operator=(const CallBatch&) = delete;

  // Adds a call to `object`, to be sent as soon as its connection allows;
  // it costs a few words until then. An object of this process is called
  // when its result is taken; a null one fails at once with DEAD_OBJECT, and
  // so does every call when the request's objects cannot be sent (with that
  // status). Never waits.
  void add(const sp<IVarnel>& object);
  // Waits for the result of the oldest call not yet taken, sending and
  // receiving for all the others meanwhile, and takes it into `*out`. False
  // when no call is left.
  bool next(Result* out);
  // Calls added and not yet taken.
  size_t pending() const;
  // Requests written out so far (local calls included).
  size_t sent() const;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace varnel
