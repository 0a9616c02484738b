// AdmissionControl: connection caps and the descriptor limit behind them.
#include "AdmissionControl.h"

#include <sys/resource.h>

#include <algorithm>

namespace varnel {
namespace {

// Descriptors kept for the process itself (standard streams, epoll, the
// listening socket, shared memory, its own client connections) and for
// peers that are being turned away.
constexpr size_t kReservedDescriptors = 64;

}  // namespace

size_t raiseDescriptorLimit(DescriptorLimitChange* change) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      *change = DescriptorLimitChange{limit, true};
      limit = raised;
    }
  }
  // No process holds more than a million descriptors in practice, and the
  // limit must fit in size_t on a 32-bit device too.
  constexpr rlim_t kMostDescriptors = rlim_t{1} << 20;
  return static_cast<size_t>(limit.rlim_cur == RLIM_INFINITY
                                 ? kMostDescriptors
                                 : std::min(limit.rlim_cur, kMostDescriptors));
}

void undoDescriptorLimit(const DescriptorLimitChange& change) {
  if (change.changed) ::setrlimit(RLIMIT_NOFILE, &change.previous);
}

ConnectionCaps chooseConnectionCaps(size_t total, size_t perUser, size_t descriptors,
                                    uid_t ownUser) {
  ConnectionCaps caps;
  caps.total = total != 0 ? total
               : descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                          : std::max<size_t>(descriptors / 2, 1);
  caps.perUser = perUser != 0 ? perUser : std::max<size_t>(caps.total / 4, 1);
  // Even the smallest pool keeps a place that root can always have.
  caps.reserved = std::max<size_t>(caps.total / 16, 1);
  caps.ownUser = ownUser;
  return caps;
}

status_t AdmissionControl::admit(uid_t uid) {
  if (total_ >= caps_.total) return TOO_MANY_CONNECTIONS;
  const bool privileged = isPrivileged(uid);
  if (!privileged && unprivileged_ >= caps_.total - caps_.reserved) return TOO_MANY_CONNECTIONS;
  size_t& mine = perUser_[uid];
  if (mine >= caps_.perUser) return USER_CONNECTION_LIMIT;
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
