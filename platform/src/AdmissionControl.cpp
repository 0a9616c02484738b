// AdmissionControl: connection caps.
#include "AdmissionControl.h"

#include <algorithm>

namespace varnel {
namespace {

// Descriptors kept for the process itself (standard streams, epoll, the
// listening socket, shared memory, its own client connections) and for
// peers that are being turned away.
constexpr size_t kReservedDescriptors = 64;

}  // namespace

ConnectionCaps chooseConnectionCaps(size_t total, size_t perUser, size_t descriptors,
                                    uid_t ownUser) {
  ConnectionCaps caps;
  // A given total wins; otherwise 1024 descriptors give 1024 - 64 = 960, while 100 descriptors
  // (not above 2 x 64) give 100 / 2 = 50, and 0 or 1 descriptors still give 1.
  caps.total = total != 0 ? total
               : descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                          : std::max<size_t>(descriptors / 2, 1);
  // A quarter of the total, never 0: a total of 960 gives 240 per user.
  caps.perUser = perUser != 0 ? perUser : std::max<size_t>(caps.total / 4, 1);
  // Even the smallest pool keeps a place that root can always have.
  caps.reserved = std::max<size_t>(caps.total / 16, 1);
  caps.ownUser = ownUser;
  return caps;
}

status_t AdmissionControl::admit(uid_t uid) {
  // Every refusal comes before any count changes, so a refused uid leaves the totals as they were.
  if (total_ >= caps_.total) return TOO_MANY_CONNECTIONS;
  const bool privileged = isPrivileged(uid);
  // Other users share only total - reserved places: with 960 and 60, the 901st unprivileged
  // connection is refused while root still gets in.
  if (!privileged && unprivileged_ >= caps_.total - caps_.reserved) return TOO_MANY_CONNECTIONS;
  size_t& mine = perUser_[uid];
  if (mine >= caps_.perUser) return USER_CONNECTION_LIMIT;
  // byHolding_ is ordered by (count, uid), so the old pair goes out before the count grows and the
  // new one goes in after.
  if (mine > 0) byHolding_.erase({mine, uid});
  ++mine;
  byHolding_.insert({mine, uid});
  ++total_;
  if (!privileged) ++unprivileged_;
  return OK;
}

void AdmissionControl::release(uid_t uid) {
  const auto found = perUser_.find(uid);
  if (found == perUser_.end()) return;
  byHolding_.erase({found->second, uid});
  // A user whose count reaches zero leaves both maps, so perUser_.size() counts only users holding
  // places.
  if (--found->second == 0) {
    perUser_.erase(found);
  } else {
    byHolding_.insert({found->second, uid});
  }
  --total_;
  if (!isPrivileged(uid)) --unprivileged_;
}

AdmissionControl::Pool AdmissionControl::fullPoolFor(uid_t uid) const {
  const bool newcomerHolds = perUser_.contains(uid);
  Pool pool;
  // The same test as admit's reserve check; root (uid 0) and the own user are then left out of the
  // users counted.
  if (!isPrivileged(uid) && unprivileged_ >= caps_.total - caps_.reserved) {
    pool.places = caps_.total - caps_.reserved;
    pool.users = perUser_.size() - perUser_.count(0) -
                 (caps_.ownUser != 0 ? perUser_.count(caps_.ownUser) : 0);
  } else {
    pool.places = caps_.total;
    pool.users = perUser_.size();
  }
  if (!newcomerHolds) ++pool.users;
  return pool;
}

std::pair<size_t, uid_t> AdmissionControl::mostHoldingFor(uid_t uid) const {
  const bool mayTakePrivileged = isPrivileged(uid);
  // From the largest count down; between equal counts the higher uid comes first.
  for (auto user = byHolding_.rbegin(); user != byHolding_.rend(); ++user) {
    if (mayTakePrivileged || !isPrivileged(user->second)) return *user;
  }
  return {0, 0};
}

size_t AdmissionControl::heldBy(uid_t uid) const {
  const auto found = perUser_.find(uid);
  return found == perUser_.end() ? 0 : found->second;
}

}  // namespace varnel
