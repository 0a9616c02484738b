// ServingLoop: answers the transactions that other processes send to this
// process's objects. A process that publishes services runs one loop on one
// thread; it serves every connection at once without letting a slow or broken
// peer hold up the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>

#include "varnel/CallerInfo.h"
#include "varnel/Failure.h"
#include "varnel/IVarnel.h"
#include "varnel/RefBase.h"
#include "varnel/Runtime.h"
#include "varnel/ServingEvent.h"
#include "varnel/Status.h"

namespace varnel {

// A loop serves the objects of one Runtime at its endpoint, which the loop
// opens when it listens; a runtime has at most one loop listening. Handlers
// learn who calls from the CallContext they are given (LocalVarnel.h).
//
// Threading: every call below (and every handler it runs) happens on the
// thread that runs the loop. Other loops may run on other threads, each on
// its own runtime: they share only what belongs to the process (see
// listen), under a lock taken as a loop listens and goes. Failures are
// returned as statuses, with the cause in a Failure where one is asked for;
// none leaves the loop or the process half set up in a way a later call
// could trip over.
class ServingLoop {
 public:
  struct Options {
    // Listen here instead of at this process's own endpoint (the daemon).
    const char* listenAddress = nullptr;
    // Stop, with OK, on SIGINT or SIGTERM, whichever thread of the process
    // receives it (one that blocks them receives none). While a loop that
    // asks for this lives, the process handles the two signals: each one
    // stops every such loop once its current handler has returned (the
    // signal interrupts nothing but for a moment), and the program's own
    // handling (default, ignored or a handler) comes back when the last
    // such loop goes.
    bool stopOnSignals = true;
    // Stop, with DEAD_OBJECT, when this descriptor hangs up; -1 for none. A
    // process that publishes through the service manager passes its
    // connection to the manager (ServiceManager::connectionDescriptor()),
    // since its names go when that connection does. Not closed by the loop;
    // if its owner closes it, the loop simply stops watching it.
    int watchedDescriptor = -1;
    // The largest request accepted, in encoded parcel bytes; a request
    // declaring more is refused with FRAME_TOO_LARGE before it is read.
    size_t maxRequestSize = 16u * 1024 * 1024;
    // Connections served at once, in all and from one user (by the peer's
    // user id). 0 chooses: listen() raises the soft limit on open
    // descriptors to the hard limit, and the total stays 64 below it (half
    // of it under 128); one user may hold a quarter of the total. A
    // sixteenth of the total, and at least one place, is kept for root and
    // this process's own user: other users together hold at most the rest.
    // When a newcomer finds no room, a connection is closed to make it (its
    // client simply reconnects on its next call), never one kept by
    // keepConnection, nor root's or the own user's for another user:
    //  - when the user holding the most holds more than its fair share (the
    //    places of the pool that is full over the users holding places
    //    there, the newcomer's counted) and at least two more than the
    //    newcomer's user, its least recently active idle connection, or
    //    with none idle its least recently active one;
    //  - else, when the newcomer's user holds none and none of its
    //    connections was closed so in the last 10 s, the least recently
    //    active idle connection of anyone (one whose next request waits
    //    unread in its socket is not idle);
    //  - else, for root or the own user, the least recently active idle
    //    connection of anyone, or with none idle the least recently active
    //    one of the other user holding the most.
    // Otherwise the newcomer is sent one reply, TOO_MANY_CONNECTIONS or
    // (past its user's cap, where nothing is closed for it)
    // USER_CONNECTION_LIMIT, with an empty parcel, and closed. So a
    // newcomer is refused only when every connection is busy and no user
    // holds more than its share.
    size_t maxConnections = 0;
    size_t maxConnectionsPerUser = 0;
    // Bytes that the buffers of all peers may hold together: requests being
    // read and replies not yet taken. A peer is charged only for what it
    // makes the process hold: a frame not yet whole (a header's worth for a
    // byte of one, and as it arrives at most about twice what has arrived,
    // never the size it declares) and what the socket did not take of its
    // reply. The peers of one user hold at most userBufferBudget (0
    // chooses: a quarter of bufferBudget, or enough for one largest request
    // and 64 KiB besides, whichever is more). Root and this process's own
    // user have a reserve no one else can take: an eighth of bufferBudget,
    // or one largest request and 64 KiB when that is more, at most half.
    // Other users' bytes past a peer's first 64 KiB use at most three
    // quarters of it.
    // A request of at most 64 KiB that has arrived whole needs no room (it
    // is answered from the loop's own scratch buffer), and a reply goes out
    // at once as far as the socket takes it, only the rest being held; one
    // of at most 64 KiB to a peer that has read everything before always
    // goes whole. So small calls are served whatever the budget.
    // When a peer needs room that is not there, and its user would then
    // still hold less than the user holding the most, that user's peer
    // that has held bytes longest is dropped, and again, until there is
    // room or that no longer holds (never root's or the own user's bytes
    // for another user, nor a kept connection's). Without room a peer is
    // not read from (back-pressure); a reply that cannot be held is
    // answered with NO_MEMORY and an empty parcel instead (the request is
    // not run again). A request larger than one peer may hold is refused
    // as over maxRequestSize. With U users holding buffers, each can count
    // on about bufferBudget / U.
    size_t bufferBudget = 64u * 1024 * 1024;
    size_t userBufferBudget = 0;
    // A frame still incomplete, or a reply still partly unread, this long
    // after its first byte (or after the reply was made) has its peer
    // dropped, however the bytes trickle and whatever held them back (a
    // spent budget included).
    unsigned stallTimeoutMs = 10000;
  };

  // A loop for the objects of `runtime`.
  explicit ServingLoop(const sp<Runtime>& runtime);
  // Closes the endpoint, and the runtime lets go of the objects the loop
  // served, the root object included: none can be reached any more.
  ~ServingLoop();
  ServingLoop(const ServingLoop&) = delete;
  ServingLoop& operator=(const ServingLoop&) = delete;

  // Makes `object` the one reached as object 0 at this loop's address (in
  // its runtime's table). BAD_VALUE for a null or non-local object.
  status_t setRootObject(const sp<IVarnel>& object);
  // Called with the connection's id each time a peer that was served
  // disconnects or is dropped, from within run().
  void setDisconnectListener(std::function<void(uint64_t connectionId)> listener);
  // Called, from within run(), with every connection the loop turns away
  // and every one it closes of its own accord (see ServingEvent); without
  // a listener the loop says nothing of them. It must not call back into
  // the loop.
  void setEventListener(std::function<void(const ServingEvent&)> listener);

  // Whether the peer is still connected: false once it has closed its end
  // or was dropped, whether or not the loop has read the hang-up yet. A
  // query only: it drops nothing; the loop drops the peer when it reads the
  // hang-up, and the disconnect listener runs then.
  bool isPeerConnected(uint64_t connectionId) const;
  // Marks the connection as carrying state that ends with it (for the
  // service manager: the names it published), so that it is never closed to
  // make room for a newcomer, nor to give its buffer bytes to another user
  // (the stall timeout still applies). Unknown ids are ignored.
  void keepConnection(uint64_t connectionId);
  // Memory that the program freed for its peers (the manager: the names of
  // a connection that closed), so that it counts towards handing the heap
  // back to the system, as the loop does after freeing a megabyte of
  // buffers. Handing back is malloc_trim, which trims the whole process's
  // heap, every thread's.
  void noteMemoryFreed(size_t bytes);

  // Opens the runtime's endpoint and sets up the loop. For the whole
  // process, it handles SIGINT and SIGTERM (with stopOnSignals) and raises
  // the soft descriptor limit (see maxConnections); these are counted over
  // every loop of the process, on any runtime and thread, and the last loop
  // to go puts back what the first found. On failure it undoes its part,
  // returns the status and, when `failure` is given, fills it with the
  // cause (for the daemon: ALREADY_EXISTS when another process answers at
  // the address, or when this runtime already has a loop listening); the
  // loop then cannot run. Call once.
  status_t listen(const Options& options, Failure* failure = nullptr);
  // Serves until stopped: returns OK after a stop signal, DEAD_OBJECT when
  // the watched descriptor hangs up, BAD_VALUE when listen() did not
  // succeed, NO_MEMORY when the system refuses the loop its events (the
  // cause in `*failure` when given).
  status_t run(Failure* failure = nullptr);

 private:
  class Impl;
  Impl* impl_;
};

}  // namespace varnel
