// The shares a serving process keeps per user: the buffer budget's rules and
// the connection caps, as tables of steps with exact outcomes; and, with a
// reactor serving in-process on a fake clock (peers of other users connect
// with this process's effective uid switched, so root only), which peer is
// closed to make room for a newcomer or for another user's bytes, that
// stalled frames are dropped by their age, and that bytes come back; and
// the daemon's log of those events, with its limits.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AdmissionControl.h"
#include "CaseNames.h"
#include "EventLog.h"
#include "FakeSystem.h"
#include "ListeningSocket.h"
#include "MemoryBudget.h"
#include "RawFrames.h"
#include "RawSockets.h"
#include "Reactor.h"
#include "SocketAddress.h"
#include "StringOutput.h"

namespace varnel::unit {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr size_t kKiB = 1024;

struct Grow {
  size_t account;  // index into the case's accounts
  size_t bytes;
  bool granted;
};

struct BudgetCase {
  const char* name;
  MemoryBudget::Limits limits;
  std::vector<uid_t> accounts;  // the user of each account
  std::vector<Grow> steps;
};

const BudgetCase kBudgetCases[] = {
    // Past each peer's working set, other users' bytes use three quarters
    // of the total.
    {"BulkUsesAtMostThreeQuarters", {1024 * kKiB, 1024 * kKiB, 0, 0}, {1000, 1000},
     {{0, 64 * kKiB, true}, {0, 768 * kKiB, true}, {0, 1, false}, {1, 64 * kKiB, true},
      {1, 1, false}}},
    {"OneUserHoldsAtMostItsShare", {1024 * kKiB, 256 * kKiB, 0, 0}, {1000, 1000, 1001},
     {{0, 200 * kKiB, true}, {1, 56 * kKiB, true}, {1, 1, false}, {2, 256 * kKiB, true}}},
    // Others together leave an eighth to root and the process's own user.
    {"TheReserveIsRootsAndTheOwnUsers", {1024 * kKiB, 1024 * kKiB, 128 * kKiB, 500},
     {1000, 1001, 1002, 0, 500, 0},
     {{0, 832 * kKiB, true}, {1, 64 * kKiB, true}, {2, 1, false}, {3, 64 * kKiB, true},
      {4, 64 * kKiB, true}, {5, 1, false}}},
    // However others fill theirs, root has room for its largest request.
    {"RootsReserveHoldsItsLargestRequest", MemoryBudget::chooseLimits(65536 * kKiB, 0, 16384 * kKiB + 24, 500),
     {1000, 1001, 1002, 0}, {{0, 16384 * kKiB, true}, {1, 16384 * kKiB, true}, {2, 16384 * kKiB, false},
      {2, 15360 * kKiB, true}, {3, 16384 * kKiB + 24, true}}},
};

class BudgetRules : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetRules, GrantExactly) {
  const BudgetCase& c = GetParam();
  MemoryBudget budget(c.limits);
  {
    std::vector<std::unique_ptr<MemoryBudget::Account>> accounts;
    for (const uid_t user : c.accounts) {
      accounts.push_back(std::make_unique<MemoryBudget::Account>(&budget, user));
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Grow& step = c.steps[i];
      EXPECT_EQ(accounts[step.account]->grow(step.bytes), step.granted) << "step " << i;
    }
  }
  EXPECT_EQ(budget.used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Budget, BudgetRules, ::testing::ValuesIn(kBudgetCases), caseName);

struct Admit {
  uid_t uid;
  status_t expected;
  bool releaseFirst = false;  // release one connection of `uid` instead
};

struct AdmissionCase {
  const char* name;
  ConnectionCaps caps;
  std::vector<Admit> steps;
};

const AdmissionCase kAdmissionCases[] = {
    {"PerUserCap", {10, 2, 1, 500},
     {{1000, OK}, {1000, OK}, {1000, USER_CONNECTION_LIMIT}, {1001, OK}}},
    // Others together leave the reserve to root and the process's own user.
    {"TheReserveIsRootsAndTheOwnUsers", {4, 3, 1, 500},
     {{1000, OK}, {1000, OK}, {1001, OK}, {1002, TOO_MANY_CONNECTIONS}, {0, OK},
      {500, TOO_MANY_CONNECTIONS}, {1000, OK, true}, {1002, OK}}},
};

class AdmissionRules : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionRules, AdmitExactly) {
  const AdmissionCase& c = GetParam();
  AdmissionControl admission(c.caps);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Admit& step = c.steps[i];
    if (step.releaseFirst) {
      admission.release(step.uid);
      continue;
    }
    EXPECT_EQ(admission.admit(step.uid), step.expected) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Admission, AdmissionRules, ::testing::ValuesIn(kAdmissionCases),
                         caseName);

class EmptyAnswers final : public Answerer {
 public:
  status_t answer(const FrameHeader&, const uint8_t*, const CallerInfo& caller, Parcel*,
                  int* fd) override {
    *fd = -1;
    lastCaller = caller.connectionId;
    return OK;
  }
  uint64_t lastCaller = 0;
};

// A reactor on a fresh address, driven turn by turn by the test, with a
// clock that moves only when the test moves it.
class ServingReactor {
 public:
  ServingReactor(size_t budget, std::chrono::milliseconds stall,
                 MemoryBudget::Limits limits = {}, ConnectionCaps caps = {64, 64, 0, 0}) {
    EXPECT_EQ(listening_.openFresh(nullptr), OK);
    Reactor::Settings settings;
    settings.listenFd = listening_.fd();
    settings.stopOnSignals = false;
    settings.maxRequestSize = 16 * 1024 * kKiB;
    settings.caps = caps;
    settings.budget = limits.total != 0 ? limits : MemoryBudget::Limits{budget, budget, 0, 0};
    settings.stallTimeout = stall;
    settings.answerer = &answers;
    settings.system = &clock;
    reactor = std::make_unique<Reactor>(settings);
    reactor->eventListener = [this](const ServingEvent& event) { events.push_back(event); };
    EXPECT_EQ(reactor->start(nullptr), OK);
  }

  // Serves whatever is ready now (a few turns, so that a read that frees
  // memory and the resumption after it both happen).
  void serve() {
    for (int turn = 0; turn < 4; ++turn) reactor->turn(0, nullptr);
  }
  // A blocking client connection of `uid` (this process's for -1), accepted
  // unless `accept` is false.
  int connect(uid_t uid = static_cast<uid_t>(-1), bool accept = true) {
    SocketAddress address;
    EXPECT_EQ(parseSocketAddress(listening_.address(), &address), OK);
    const uid_t own = ::geteuid();
    EXPECT_EQ(::seteuid(uid != static_cast<uid_t>(-1) ? uid : own), 0);
    const int fd = connectToSocket(address, Deadline::passed(), realSystem(), nullptr);
    EXPECT_EQ(::seteuid(own), 0);
    int blocking = 0;
    ::ioctl(fd, FIONBIO, &blocking);
    if (accept) serve();
    return fd;
  }
  // Sends `bytes` as far as the reactor takes them, serving meanwhile.
  void feed(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t sent = 0, idle = 0; sent < bytes.size() && idle < 4; serve()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT);
      idle = n > 0 ? 0 : idle + 1;
      sent += n > 0 ? static_cast<size_t>(n) : 0;
    }
    serve();
  }
  // The status of the reply waiting on `fd`, or 1 when there is none.
  static status_t replyStatus(int fd) {
    FrameHeader reply;
    return ::recv(fd, &reply, sizeof reply, MSG_DONTWAIT) == sizeof reply
               ? static_cast<status_t>(reply.target)
               : 1;
  }

  FakeSystem clock;
  EmptyAnswers answers;
  std::vector<ServingEvent> events;
  std::unique_ptr<Reactor> reactor;

 private:
  ListeningSocket listening_;
};

// A request header declaring `size` bytes, and `sent` of them.
std::vector<uint8_t> frameDeclaring(uint32_t size, size_t sent) {
  return frameBytes(kFrameMagic, kRequestKind, size, 0, 0, std::vector<uint8_t>(sent));
}

// Whether something (or the hang-up) is there to read now.
bool readable(int fd) {
  pollfd probe{fd, POLLIN, 0};
  return ::poll(&probe, 1, 0) == 1;
}

// However slowly its bytes keep coming, a frame not whole within the stall
// timeout of its first byte has its peer dropped, a quarter of the timeout
// late at most; and a silent peer that began later goes at its own age, by
// a sweep that comes again for it.
TEST(ServingReactor, DropsEachUnfinishedFrameByItsAge) {
  ServingReactor reactor(1024 * kKiB, 300ms);
  const auto t0 = reactor.clock.now();
  int fds[2];
  for (int& fd : fds) {
    if (&fd != fds) reactor.clock.advance(200ms);
    fd = reactor.connect();
    ASSERT_TRUE(sendAll(fd, frameDeclaring(1000, 0)));
    reactor.serve();
  }
  for (const int fd : fds) {
    while (!readable(fd) && reactor.clock.now() - t0 < 2s) {
      const uint8_t byte = 0;
      if (fd == fds[0]) ::send(fd, &byte, 1, MSG_NOSIGNAL);
      reactor.clock.advance(25ms);
      reactor.serve();
    }
    uint8_t scrap;
    EXPECT_EQ(::recv(fd, &scrap, 1, MSG_DONTWAIT), 0) << "the peer was not closed";
    ASSERT_FALSE(reactor.events.empty());
    EXPECT_EQ(reactor.events.back().what, ServingEvent::What::MessageNotWhole);
    const auto due = fd == fds[0] ? 300ms : 500ms;
    EXPECT_GE(reactor.clock.now() - t0, due);
    EXPECT_LE(reactor.clock.now() - t0, due + 75ms);
    ::close(fd);
  }
}

// One peer waits for memory that another holds; once that one goes, the
// waiting one is read and answered at once, not at its stall timeout.
TEST(ServingReactor, ServesAPeerWaitingForMemoryOnceMemoryIsBack) {
  ServingReactor reactor(256 * kKiB, 5000ms);
  const int holder = reactor.connect();
  ASSERT_TRUE(sendAll(holder, frameDeclaring(200 * kKiB, 190 * kKiB)));
  reactor.serve();
  const int waiting = reactor.connect();
  ASSERT_TRUE(sendAll(waiting, frameDeclaring(100 * kKiB, 100 * kKiB)));
  reactor.serve();
  EXPECT_FALSE(readable(waiting)) << "answered although the budget was spent";
  ::close(holder);
  reactor.serve();
  ASSERT_TRUE(readable(waiting));
  FrameHeader reply;
  ASSERT_EQ(::recv(waiting, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
  EXPECT_EQ(reply.frameKind(), FrameHeader::Reply);
  EXPECT_EQ(static_cast<status_t>(reply.target), OK);
  ::close(waiting);
}

// A peer's bytes go back as its frames are answered: after many frames of a
// megabyte, the bulk room (three quarters of 4 MiB) takes one of 3 MiB.
TEST(ServingReactor, GivesBulkBackAsFramesGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "peers of another user need root";
  ServingReactor reactor(0, 5000ms, {4096 * kKiB, 4096 * kKiB, 0, 500});
  const int fd = reactor.connect(1000);
  for (const size_t size : {1024 * kKiB, 1024 * kKiB, 1024 * kKiB, 1024 * kKiB, 1024 * kKiB,
                            1024 * kKiB, 3072 * kKiB}) {
    reactor.feed(fd, frameDeclaring(static_cast<uint32_t>(size), size));
    EXPECT_EQ(ServingReactor::replyStatus(fd), OK) << size;
  }
  ::close(fd);
}

constexpr uid_t kA = 1001, kB = 1002, kC = 1003, kD = 1004;

// A peer present before the newcomer: 'i' idle, 'b' busy (a frame begun),
// 'k' kept by keepConnection; each connects, and is kept or busy, in turn.
struct Holder {
  uid_t uid;
  char state;
};

struct ReclaimCase {
  const char* name;
  size_t total;  // places, with the reserve chosen for it
  std::vector<Holder> holders;
  std::vector<size_t> active;  // idle holders that then make a call, in turn
  uid_t newcomer;
  int closed;  // the holder closed for the newcomer, or -1
  ServingEvent::What what;  // the one event told
};

using What = ServingEvent::What;
const ReclaimCase kReclaimCases[] = {
    // Over its share and two ahead: A's least recently active idle one,
    // not B's, which is idle longer.
    {"OverShareLosesItsLeastRecentlyActiveIdle", 5, {{kB, 'i'}, {kA, 'i'}, {kA, 'i'}, {kA, 'i'}},
     {1}, kC, 2, What::OverConnectionShare},
    {"AKeptOneNever", 5, {{kB, 'i'}, {kA, 'k'}, {kA, 'k'}, {kA, 'i'}}, {}, kC, 3,
     What::OverConnectionShare},
    {"ABusyOneWhenNoneIsIdle", 5, {{kB, 'i'}, {kA, 'b'}, {kA, 'b'}, {kA, 'b'}}, {}, kC, 1,
     What::OverConnectionShare},
    {"OnlyOneAheadKeepsIt", 4, {{kA, 'i'}, {kA, 'i'}, {kB, 'i'}}, {}, kB, -1, What::Refused},
    // A holds 3 of 9 with root and B: its share, not more.
    {"AtItsShareKeepsIt", 9, {{0, 'i'}, {0, 'i'}, {0, 'i'}, {0, 'i'}, {0, 'i'}, {kA, 'i'},
      {kA, 'i'}, {kA, 'i'}, {kB, 'i'}}, {}, kB, -1, What::Refused},
    // A newcomer holding none: the least recently active idle of anyone.
    {"ANewcomerTakesTheLongestIdle", 4, {{kA, 'i'}, {kB, 'b'}, {kC, 'i'}}, {0}, kD, 2,
     What::LongestIdle},
    {"RootsNeverForAnotherUser", 5, {{0, 'i'}, {0, 'i'}, {0, 'i'}, {kA, 'b'}, {kB, 'b'}}, {}, kC,
     -1, What::Refused},
    // Root, whose services' publishing connections hold the reserve already,
    // takes another user's least recently active idle place, or else a
    // busy one of the other user holding the most, never its own.
    {"RootHoldingAPlaceTakesAnIdleOne", 3, {{0, 'k'}, {kA, 'i'}, {kB, 'i'}}, {1}, 0, 2,
     What::ForPrivileged},
    {"RootTakesABusyOneWhenNoneIsIdle", 7,
     {{0, 'k'}, {0, 'b'}, {0, 'b'}, {0, 'b'}, {kA, 'b'}, {kB, 'b'}, {kB, 'b'}}, {}, 0, 5,
     What::ForPrivileged},
    // A reserve at every cap: 14 of 15 places, none of 1.
    {"ReserveAtFifteen", 15, {{kA, 'b'}, {kA + 1, 'b'}, {kA + 2, 'b'}, {kA + 3, 'b'}, {kA + 4, 'b'},
      {kA + 5, 'b'}, {kA + 6, 'b'}, {kA + 7, 'b'}, {kA + 8, 'b'}, {kA + 9, 'b'}, {kA + 10, 'b'},
      {kA + 11, 'b'}, {kA + 12, 'b'}, {kA + 13, 'b'}}, {}, kA + 14, -1, What::Refused},
    {"ReserveAtOne", 1, {}, {}, kA, -1, What::Refused},
};

class Reclaim : public ::testing::TestWithParam<ReclaimCase> {};

TEST_P(Reclaim, ClosesExactlyThisOneForTheNewcomer) {
  const ReclaimCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "peers of other users need root";
  ServingReactor reactor(1024 * kKiB, 5000ms, {},
                         chooseConnectionCaps(c.total, c.total, 0, 500));
  const std::vector<uint8_t> call = frameDeclaring(0, 0);
  std::vector<int> fds;
  for (const Holder& holder : c.holders) {
    fds.push_back(reactor.connect(holder.uid));
    if (holder.state != 'i') reactor.feed(fds.back(), holder.state == 'k' ? call : frameDeclaring(8, 0));
    if (holder.state == 'k') {
      reactor.reactor->keepConnection(reactor.answers.lastCaller);
      ServingReactor::replyStatus(fds.back());
    }
  }
  for (const size_t active : c.active) {
    reactor.feed(fds[active], call);
    ServingReactor::replyStatus(fds[active]);
  }
  reactor.events.clear();
  const int newcomer = reactor.connect(c.newcomer);
  reactor.feed(newcomer, call);
  EXPECT_EQ(ServingReactor::replyStatus(newcomer), c.closed >= 0 || c.what != What::Refused
                                                       ? OK
                                                       : TOO_MANY_CONNECTIONS);
  for (size_t i = 0; i < fds.size(); ++i) {
    EXPECT_EQ(readable(fds[i]), static_cast<int>(i) == c.closed) << "holder " << i;
    ::close(fds[i]);
  }
  ASSERT_EQ(reactor.events.size(), 1u);
  EXPECT_EQ(reactor.events[0].what, c.what);
  EXPECT_EQ(reactor.events[0].uid, c.closed >= 0 ? c.holders[static_cast<size_t>(c.closed)].uid : c.newcomer);
  EXPECT_EQ(reactor.events[0].pid, ::getpid());
  ::close(newcomer);
}

INSTANTIATE_TEST_SUITE_P(Shares, Reclaim, ::testing::ValuesIn(kReclaimCases), caseName);

// A user whose connection made room for another's rests before it may take
// one in turn, so that users without a place cannot chase each other round.
TEST(ServingReactor, AUserWhoseConnectionMadeRoomRests) {
  if (::geteuid() != 0) GTEST_SKIP() << "peers of other users need root";
  ServingReactor reactor(1024 * kKiB, 5000ms, {}, chooseConnectionCaps(3, 3, 0, 500));
  const int a = reactor.connect(kA), b = reactor.connect(kB), c = reactor.connect(kC);
  const int again = reactor.connect(kA);
  reactor.feed(again, frameDeclaring(0, 0));
  EXPECT_TRUE(readable(a));
  EXPECT_FALSE(readable(b));
  EXPECT_EQ(ServingReactor::replyStatus(again), TOO_MANY_CONNECTIONS);
  reactor.clock.advance(10s);
  const int later = reactor.connect(kA);
  reactor.feed(later, frameDeclaring(0, 0));
  EXPECT_EQ(ServingReactor::replyStatus(later), OK);
  EXPECT_TRUE(readable(b));
  for (const int fd : {a, b, c, again, later}) ::close(fd);
}

// A connection whose request waits unread in its socket is not idle: it is
// answered, and the next longest idle one makes room.
TEST(ServingReactor, PassesOverAConnectionWithARequestWaiting) {
  if (::geteuid() != 0) GTEST_SKIP() << "peers of other users need root";
  ServingReactor reactor(1024 * kKiB, 5000ms, {}, chooseConnectionCaps(3, 3, 0, 500));
  const int a = reactor.connect(kA), b = reactor.connect(kB), c = reactor.connect(kC, false);
  ASSERT_TRUE(sendAll(a, frameDeclaring(0, 0)));
  reactor.serve();
  EXPECT_EQ(ServingReactor::replyStatus(a), OK);
  EXPECT_TRUE(readable(b));
  for (const int fd : {a, b, c}) ::close(fd);
}

struct BytesCase {
  const char* name;
  std::vector<std::pair<uid_t, size_t>> holders;  // each holds a frame of this many KiB, unfinished
  std::pair<uid_t, size_t> needing;                 // sends a whole frame of this many KiB
  std::vector<int> dropped;
  int kept = -1;  // a holder kept by keepConnection before its frame, or halfway through
  bool keptHalfway = false;
};

const BytesCase kBytesCases[] = {
    // C would hold less than A: A's peer that held longest goes.
    {"TheLongestHolderOfTheUserHoldingMost", {{kA, 300}, {kB, 100}, {kA, 300}}, {kC, 400}, {0}},
    {"RootsNeverForAnotherUser", {{0, 300}, {kB, 100}, {0, 300}}, {kC, 400}, {}},
    {"NoneWhenItsUserHoldsMost", {{kA, 200}, {kC, 300}, {kB, 200}}, {kC, 400}, {}},
    {"AKeptOneNever", {{kA, 300}, {kB, 100}, {kA, 300}}, {kC, 400}, {2}, 0},
    {"AKeptOneNeverThoughItHeldBytesWhenKept", {{kA, 300}, {kB, 100}, {kA, 300}}, {kC, 400}, {2}, 0,
     true},
};

class BytesForOthers : public ::testing::TestWithParam<BytesCase> {};

TEST_P(BytesForOthers, DropExactlyThese) {
  const BytesCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "peers of other users need root";
  ServingReactor reactor(0, 5000ms, {1024 * kKiB, 1024 * kKiB, 128 * kKiB, 500});
  std::vector<int> fds;
  for (const auto& [uid, kib] : c.holders) {
    fds.push_back(reactor.connect(uid));
    const bool kept = static_cast<int>(fds.size()) - 1 == c.kept;
    if (kept) {
      reactor.feed(fds.back(), frameDeclaring(0, 0));
      ServingReactor::replyStatus(fds.back());
    }
    const std::vector<uint8_t> frame = frameDeclaring(static_cast<uint32_t>(kib * kKiB), kib * kKiB - 4);
    const long half = kept && c.keptHalfway ? static_cast<long>(frame.size() / 2) : 0;
    reactor.feed(fds.back(), {frame.begin(), frame.begin() + half});
    if (kept) reactor.reactor->keepConnection(reactor.answers.lastCaller);
    reactor.feed(fds.back(), {frame.begin() + half, frame.end()});
  }
  const int needing = reactor.connect(c.needing.first);
  reactor.feed(needing, frameDeclaring(static_cast<uint32_t>(c.needing.second * kKiB),
                                       c.needing.second * kKiB));
  EXPECT_EQ(ServingReactor::replyStatus(needing), c.dropped.empty() ? 1 : OK);
  std::vector<int> dropped;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (readable(fds[i])) dropped.push_back(static_cast<int>(i));
    ::close(fds[i]);
  }
  EXPECT_EQ(dropped, c.dropped);
  for (const ServingEvent& event : reactor.events) EXPECT_EQ(event.what, What::BufferBytesTaken);
  EXPECT_EQ(reactor.events.size(), c.dropped.size());
  ::close(needing);
}

INSTANTIATE_TEST_SUITE_P(Shares, BytesForOthers, ::testing::ValuesIn(kBytesCases), caseName);

// varneld's log of such events: one user floods, then twenty others: the user's lines stop after five,
// everyone's after twenty, and each line let through after some were left
// out follows one that says how many (the others' first; a minute on, a
// user of its own).
TEST(EventLog, LimitsOneUserAndAllUsersAndSaysWhatItLeftOut) {
  test::StringOutput out;
  EventLog log(out, 10000);
  const auto at = EventLog::Clock::time_point(1h);
  const auto note = [&log](uid_t uid, EventLog::Clock::time_point when) {
    log.note({ServingEvent::What::MessageNotWhole, OK, uid, 4242, 16}, when);
  };
  for (int i = 0; i < 7; ++i) note(1000, at);
  for (uid_t uid = 2000; uid < 2020; ++uid) note(uid, at);
  note(1000, at + 59s);
  note(3000, at + 60s);
  const std::string& text = out.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5 + 1 + 15 + 1 + 1);
  EXPECT_TRUE(text.starts_with("varneld: closed a connection of uid 1000 (pid 4242): its message "
                               "was not whole 10000 ms after its first byte\n"));
  EXPECT_TRUE(text.ends_with("varneld: 6 more lines about refused or closed connections were left "
                             "out\nvarneld: closed a connection of uid 3000 (pid 4242): its message "
                             "was not whole 10000 ms after its first byte\n"));
}

}  // namespace
}  // namespace varnel::unit
