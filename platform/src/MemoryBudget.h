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
//  - the bytes of those other users past each peer's first kWorkingSet
//    ("bulk") use at most three quarters of `total`, so that large frames
//    never take all of it;
//  - when a peer needs room that is not there, and its user would then
//    still hold less than the user holding the most, that user's peer that
//    has held bytes longest is dropped (through the reclaimer) to make it,
//    and again while both hold. Root's and the process's own user's bytes
//    are never taken for another user, nor a kept account's.
//
// Bytes count as they are held, never by what a frame header declares.
// Every change costs O(log users). One thread; no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>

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
  // that request and a working set, whichever is more; reserved is an
  // eighth, or that request and a working set when more, and at most half.
  static Limits chooseLimits(size_t total, size_t perUser, size_t largestRequest, uid_t ownUser);

  explicit MemoryBudget(const Limits& limits) : limits_(limits) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The bytes one peer holds, counted under its user. Destroying it gives
  // them all back. The budget must outlive its accounts.
  class Account {
   public:
    // `owner` is what the reclaimer is given to drop this account's peer.
    Account(MemoryBudget* budget, uid_t user, uint64_t owner = 0);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Whether the peer may hold `more` bytes besides what it holds, making
    // room by reclaiming where the rules allow; when it may, they are
    // counted until shrink(). Never overdraws any rule.
    bool grow(size_t more);
    // Whether grow(more) would succeed now without reclaiming anything.
    bool fits(size_t more) const;
    // Gives back `less` of the bytes held (at most all of them).
    void shrink(size_t less);
    // From now on, never reclaimed for another user.
    void keep();
    size_t held() const { return held_; }
    uid_t user() const { return user_; }

   private:
    friend class MemoryBudget;
    void linkAsNewest();
    void unlink();

    MemoryBudget* budget_;
    uid_t user_;
    uint64_t owner_;
    bool privileged_;
    bool kept_ = false;
    size_t held_ = 0;
    // Its place among its user's holding accounts, oldest first, while it
    // holds bytes and is not kept.
    Account* older_ = nullptr;
    Account* newer_ = nullptr;
    bool linked_ = false;
  };

  // Drops the peer whose account was made with `owner`, which gives its
  // bytes back. Called from within Account::grow() of another user's peer.
  void setReclaimer(std::function<void(uint64_t owner)> reclaimer) {
    reclaimer_ = std::move(reclaimer);
  }

  const Limits& limits() const { return limits_; }
  size_t used() const { return used_; }
  // What the peers of `user` hold together.
  size_t heldBy(uid_t user) const;
  // The largest frame one peer of `user` can ever hold whole under these
  // rules.
  size_t largestFrame(uid_t user) const;
  bool isPrivileged(uid_t user) const { return user == 0 || user == limits_.ownUser; }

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
  struct UserHolding {
    size_t bytes = 0;
    Account* oldest = nullptr;  // of its accounts holding bytes, not kept
    Account* newest = nullptr;
  };
  enum class Fit { Fits, OverOwnShare, NoRoom };
  Fit fit(const Account& account, size_t more) const;
  // The account to drop so that `needing` may have `more`, or null.
  Account* holderToDrop(const Account& needing, size_t more) const;
  void setUserBytes(uid_t user, UserHolding& holding, size_t bytes);

  Limits limits_;
  size_t used_ = 0;
  size_t bulk_ = 0;
  size_t unprivileged_ = 0;
  std::map<uid_t, UserHolding> users_;
  // (bytes, uid) of every user holding bytes, fewest first.
  std::set<std::pair<size_t, uid_t>> byBytes_;
  std::function<void(uint64_t)> reclaimer_;
  size_t freedSinceTrim_ = 0;
  bool freedNotice_ = false;
};

}  // namespace varnel
