// ConnectionShares: the lists by activity, and the choice made from them.
#include "ConnectionShares.h"

namespace varnel {

// A new id gets a default Entry, which is not busy, so place lists it at the back of its user's
// idle list and of idle_[privileged], as the most recently active.
void ConnectionShares::add(uint64_t id, uid_t uid, bool privileged) {
  Entry& entry = entries_[id];
  entry.uid = uid;
  entry.privileged = privileged;
  place(id, entry);
}

void ConnectionShares::remove(uint64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // The entry is taken off its lists before it is erased, because unplace needs its uid and both
  // list positions.
  unplace(found->second);
  entries_.erase(found);
}

void ConnectionShares::touch(uint64_t id, bool busy) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  // activity_ only grows, so a smaller lastActive always means a longer quiet, and the back of
  // each list is the most recently active.
  entry.lastActive = ++activity_;
  // Moved to the ends of its lists in place: a connection's every event
  // passes here, and splicing allocates nothing.
  UserLists& lists = users_.find(entry.uid)->second;
  Ids& from = entry.busy ? lists.busy : lists.idle;
  Ids& to = busy ? lists.busy : lists.idle;
  to.splice(to.end(), from, entry.inUser);
  Ids& idle = idle_[entry.privileged];
  // Four cases: idle to idle only moves to the back of idle_, idle to busy leaves idle_, busy to
  // idle joins its back, and busy to busy leaves idle_ alone.
  if (!entry.busy && !busy) {
    idle.splice(idle.end(), idle, entry.inIdle);
  } else if (!entry.busy) {
    idle.erase(entry.inIdle);
  } else if (!busy) {
    entry.inIdle = idle.insert(idle.end(), id);
  }
  entry.busy = busy;
}

void ConnectionShares::place(uint64_t id, Entry& entry) {
  entry.lastActive = ++activity_;
  // The first connection of a user creates that user's lists.
  UserLists& lists = users_[entry.uid];
  Ids& mine = entry.busy ? lists.busy : lists.idle;
  entry.inUser = mine.insert(mine.end(), id);
  if (!entry.busy) entry.inIdle = idle_[entry.privileged].insert(idle_[entry.privileged].end(), id);
}

void ConnectionShares::unplace(Entry& entry) {
  const auto lists = users_.find(entry.uid);
  (entry.busy ? lists->second.busy : lists->second.idle).erase(entry.inUser);
  if (!entry.busy) idle_[entry.privileged].erase(entry.inIdle);
  // A user's lists go once both are empty, so any user found in users_ has at least one connection
  // and front() at the choice is never taken on an empty list.
  if (lists->second.idle.empty() && lists->second.busy.empty()) users_.erase(lists);
}

bool ConnectionShares::atRest(uid_t uid, Clock::time_point now) const {
  const auto found = restUntil_.find(uid);
  // At exactly the rest's end the user no longer rests.
  return found != restUntil_.end() && now < found->second;
}

ConnectionShares::Choice ConnectionShares::chooseFor(uid_t newcomer,
                                                     const AdmissionControl& admission,
                                                     Clock::time_point now) const {
  const size_t newcomerHolds = admission.heldBy(newcomer);
  const auto [most, uid] = admission.mostHoldingFor(newcomer);
  const AdmissionControl::Pool pool = admission.fullPoolFor(newcomer);
  // Two ahead, so that two users never take turns displacing each other.
  if (most >= newcomerHolds + 2 && most * pool.users > pool.places) {
    const auto lists = users_.find(uid);
    if (lists != users_.end()) {
      const bool idle = !lists->second.idle.empty();
      return {(idle ? lists->second.idle : lists->second.busy).front(), Rule::OverShare, idle};
    }
  }
  const bool privilegedNewcomer = admission.isPrivileged(newcomer);
  const Rule rule = privilegedNewcomer ? Rule::ForPrivileged : Rule::LongestIdle;
  // A default Choice has id 0, which refuses the newcomer.
  if (!privilegedNewcomer && (newcomerHolds > 0 || atRest(newcomer, now))) return {};
  const Ids& others = idle_[0];
  const Ids& privileged = idle_[1];
  // A user who is not privileged may take only idle_[0]; a privileged one takes whichever idle
  // front is older, the lower lastActive.
  if (!privilegedNewcomer || privileged.empty()) {
    if (!others.empty()) return {others.front(), rule, true};
  } else if (others.empty() ||
             entries_.at(privileged.front()).lastActive < entries_.at(others.front()).lastActive) {
    return {privileged.front(), rule, true};
  } else {
    return {others.front(), rule, true};
  }
  // This point is reached with no idle connection for the newcomer.
  if (!privilegedNewcomer) return {};
  // None idle: the busy one of another user holding the most that has been
  // quiet longest. Users whose places are all kept are passed over.
  const auto& users = admission.usersByHolding();
  // usersByHolding() is walked from its end, and only busy lists can be left now, since a
  // privileged newcomer reaching this point found both idle lists empty.
  for (auto user = users.rbegin(); user != users.rend(); ++user) {
    const uid_t owner = user->second;
    if (admission.isPrivileged(owner)) continue;
    const auto lists = users_.find(owner);
    if (lists != users_.end() && !lists->second.busy.empty()) {
      return {lists->second.busy.front(), rule, false};
    }
  }
  return {};
}

void ConnectionShares::closedFor(const Choice& choice, uid_t owner, Clock::time_point now) {
  // Only rule 2 is one that users without a place could take in turn.
  if (choice.rule != Rule::LongestIdle) return;
  // Rests that are over are dropped from the front of resting_.
  while (!resting_.empty() && resting_.front().first <= now) {
    const auto found = restUntil_.find(resting_.front().second);
    // A deque entry erases the user's rest only if it has ended, because a later close may have
    // pushed restUntil_ further. Closes at 0 s and 5 s leave a rest until 15 s, so at 12 s the
    // entry for 10 s is popped while the user still rests.
    if (found != restUntil_.end() && found->second <= now) restUntil_.erase(found);
    resting_.pop_front();
  }
  restUntil_[owner] = now + kRest;
  resting_.emplace_back(now + kRest, owner);
}

}  // namespace varnel
