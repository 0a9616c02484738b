// MemoryBudget: how many bytes a serving process's connection buffers (what
// peers sent that is not yet answered, and replies they have not yet read)
// may hold, in all and per user. Each peer holds its bytes through an
// Account, which gives them back when it goes. The rules, so that no user,
// however many connections or user ids it has, can take the room everyone
// else needs:
//
//  - all peers together hold at most `total`;
//  - the peers of one user (by peer uid) hold at most `perUser`;
//  - users other than root and the serving process's own user hold together
//    at most `total - reserved`, so those two always find room;
//  - a peer's bytes past its first kWorkingSet ("bulk") use at most three
//    quarters of `total`, so that large frames never take all of it.
//
// Bytes count as they are held, never by what a frame header declares.
// One thread; no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace varnel {

class MemoryBudget {
 public:
  // A peer's bytes up to this size are its working set, outside the bulk rule.
  static constexpr size_t kWorkingSet = 64 * 1024;
  // Freed bytes after which the heap is handed back to the system.
  static constexpr size_t kTrimAfterFreeing = 1024 * 1024;

  struct Limits {
    size_t total = 0;
    size_t perUser = 0;
    size_t reserved = 0;    // kept for root and `ownUser`
    uid_t ownUser = 0;      // the serving process's effective user
  };

  // The limits for a budget of `total` bytes in which a peer must be able to
  // hold one request of `largestRequest` bytes: one user may hold
  // `perUser` when it is not 0, else a quarter of the total or enough for
  // that request, whichever is more; an eighth is reserved.
  static Limits chooseLimits(size_t total, size_t perUser, size_t largestRequest, uid_t ownUser);

  explicit MemoryBudget(const Limits& limits) : limits_(limits) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The bytes one peer holds, counted under its user. Destroying it gives
  // them all back. The budget must outlive its accounts.
  class Account {
   public:
    Account(MemoryBudget* budget, uid_t user);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Whether the peer may hold `more` bytes besides what it holds; when
    // it may, they are counted until shrink(). Never overdraws any rule.
    bool grow(size_t more);
    // Gives back `less` of the bytes held (at most all of them).
    void shrink(size_t less);
    size_t held() const { return held_; }

   private:
    MemoryBudget* budget_;
    uid_t user_;
    bool privileged_;
    size_t held_ = 0;
  };

  const Limits& limits() const { return limits_; }
  size_t used() const { return used_; }
  // What the peers of `user` hold together.
  size_t heldBy(uid_t user) const;
  // The largest frame one peer can ever hold whole under these rules.
  size_t largestFrame() const;

  // Notes `bytes` freed that were never counted (a reply parcel copied
  // out), so that they count towards handing memory back.
  void noteFreed(size_t bytes) { freedSinceTrim_ += bytes; }
  // True once at least kTrimAfterFreeing bytes were freed since the last
  // call that returned true.
  bool takeTrimRequest();
  // Whether room was given back since the last call, so that peers waiting
  // for it may try again.
  bool takeFreedNotice();

 private:
  bool isPrivileged(uid_t user) const { return user == 0 || user == limits_.ownUser; }

  Limits limits_;
  size_t used_ = 0;
  size_t bulk_ = 0;
  size_t unprivileged_ = 0;
  std::unordered_map<uid_t, size_t> users_;
  size_t freedSinceTrim_ = 0;
  bool freedNotice_ = false;
};

}  // namespace varnel
