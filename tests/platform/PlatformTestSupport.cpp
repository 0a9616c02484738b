// Helpers for the real-process tests of the platform.
#include "PlatformTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "ObjectAddress.h"
#include "varnel/String8.h"

namespace varnel::platformtest {
namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

}  // namespace


// Starts the thread that waits up to `limit` for the destructor to set done_. On expiry it sets
// expired_, sends SIGKILL to each guarded child not yet reaped and records a non-fatal failure. It
// holds mutex_ throughout, so a guard() call made meanwhile waits until the kills are done.
Watchdog::Watchdog(std::chrono::milliseconds limit) {
  thread_ = std::thread([this, limit] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
    expired_ = true;
    for (const pid_t pid : pids_) {
      // Only a child that has not been reaped yet: its pid cannot have been
      // reused by anyone else.
      siginfo_t info{};
      // WNOHANG keeps this from blocking on a live child. WNOWAIT leaves an exited child waitable,
      // so the test's own wait still collects its status. A reaped pid fails with ECHILD and is
      // skipped.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        ::kill(pid, SIGKILL);
      }
    }
    ADD_FAILURE() << "the test overran its watchdog; its processes were killed";
  });
}

// done_ is set under the lock so the wait predicate cannot miss it. If the limit already passed,
// the thread has finished and join returns at once.
Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::guard(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Non-positive pids are dropped: kill() with 0 or -1 would signal a whole process group or every
  // permitted process.
  if (pid > 0) pids_.push_back(pid);
}

// Copies the payload bytes as they arrived into the parcel, without looking at the header.
Parcel RawFrame::parcel() const {
  Parcel parcel;
  parcel.setData(payload.data(), payload.size());
  return parcel;
}

// The size word is taken apart from the payload, so a test can send a header that disagrees with
// the bytes after it. Flags are always 0. For example, an 8-byte payload gives a 32-byte vector.
std::vector<uint8_t> frameBytes(uint32_t magic, uint32_t kind, uint32_t size, uint32_t target,
                                uint32_t code, const std::vector<uint8_t>& payload) {
  const uint32_t header[6] = {magic, kind, size, target, code, 0};
  // Sized once and filled with memcpy: appending to a vector that was just
  // sized to the header makes GCC 12 at -O3 warn of an out-of-bounds copy.
  std::vector<uint8_t> bytes(kFrameHeaderSize + payload.size());
  std::memcpy(bytes.data(), header, kFrameHeaderSize);
  if (!payload.empty()) std::memcpy(bytes.data() + kFrameHeaderSize, payload.data(), payload.size());
  return bytes;
}

// Unlike frameBytes, the size word here always equals the parcel's data size.
std::vector<uint8_t> requestFrame(uint32_t target, uint32_t code, const Parcel& data) {
  return frameBytes(kFrameMagic, kRequestKind, static_cast<uint32_t>(data.dataSize()), target,
                    code, std::vector<uint8_t>(data.data(), data.data() + data.dataSize()));
}

// fd_ stays -1 (connected() false) for an empty or over-long address or a failed socket or
// connect. With "@name", sun_path[0] stays the NUL from the zeroed struct and the name follows it.
// The length ends exactly at the name, because abstract names are length-delimited: "@ab" gives
// offset+3. A path passes the whole struct, zero-padded after the name.
RawClient::RawClient(const std::string& address) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (address.empty() || address.size() >= sizeof where.sun_path) return;
  socklen_t length;
  if (address[0] == '@') {
    std::memcpy(where.sun_path + 1, address.data() + 1, address.size() - 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  } else {
    std::memcpy(where.sun_path, address.data(), address.size());
    length = static_cast<socklen_t>(sizeof where);
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&where), length) != 0) close();
}

RawClient::~RawClient() { close(); }

// Can be called more than once: fd_ is reset to -1 after the first close.
void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Half-closes: the peer reads end-of-stream while replies can still be read here.
void RawClient::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Loops over partial writes and retries EINTR. MSG_NOSIGNAL turns a broken pipe into an EPIPE
// error instead of a SIGPIPE that would kill the test. A write of 0 also counts as failure.
bool RawClient::send(const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool RawClient::sendText(const std::string& text) {
  return send(std::vector<uint8_t>(text.begin(), text.end()));
}

// Non-blocking sends. EAGAIN between frames ends the flood. EAGAIN partway through a frame waits
// up to 2 s for room and carries on. Example: with limit 1000 and the buffer full 40 bytes into
// frame 301, the frame is finished and counted, then frame 302 gets EAGAIN at once and 301 is
// returned. A poll timeout returns with a partial frame on the wire.
size_t RawClient::flood(const std::vector<uint8_t>& frame, size_t limit) {
  size_t whole = 0;
  while (whole < limit) {
    size_t sent = 0;
    while (sent < frame.size()) {
      const ssize_t n =
          ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && sent > 0) {
        // Finish the frame in progress, so the stream stays well formed.
        pollfd out{fd_, POLLOUT, 0};
        if (::poll(&out, 1, 2000) > 0) continue;
      }
      return whole;
    }
    ++whole;
  }
  return whole;
}

// Each pass recomputes the time left, so retrying after EINTR never extends the deadline. One recv
// of at most 64 KiB is appended to received_. An orderly close (n == 0) and ECONNRESET are both
// reported as 0.
long RawClient::readSome(std::chrono::milliseconds deadline) {
  if (fd_ < 0) return -1;
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd in{fd_, POLLIN, 0};
    // Time already spent is clamped to 0, which polls without waiting.
    const int ready = ::poll(&in, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    uint8_t buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ECONNRESET ? 0 : -1;
    received_.insert(received_.end(), buffer, buffer + n);
    return n;
  }
}

// Frames already buffered are served before reading again, so one read that brought several frames
// serves several calls. Word 2 of the header is the payload length. Example: 40 bytes buffered
// with size 10 yield a 34-byte frame, and 6 bytes remain for the next call. Gives nothing on
// deadline, close or error, leaving partial bytes in received_.
std::optional<RawFrame> RawClient::readFrame(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (received_.size() >= kFrameHeaderSize) {
      uint32_t header[6];
      std::memcpy(header, received_.data(), kFrameHeaderSize);
      if (received_.size() >= kFrameHeaderSize + header[2]) {
        RawFrame frame{header[0], header[1], header[2], header[3], header[4], header[5], {}};
        const auto payloadEnd = received_.begin() + static_cast<long>(kFrameHeaderSize + header[2]);
        frame.payload.assign(received_.begin() + kFrameHeaderSize, payloadEnd);
        received_.erase(received_.begin(), payloadEnd);
        return frame;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || readSome(left) <= 0) return std::nullopt;
  }
}

// Keeps reading, and storing, until readSome reports the close. A timeout or error gives false.
bool RawClient::waitForClose(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const long got = readSome(left);
    if (got == 0) return true;
    if (got < 0) return false;
  }
}

bool RawClient::staysSilent(std::chrono::milliseconds period) {
  const size_t before = received_.size();
  const long got = readSome(period);
  // readSome gives -1 for a timeout and for an error alike. So silence also requires that no bytes
  // were added and the descriptor is still open.
  return got < 0 && received_.size() == before && fd_ >= 0;
}

// setpriv sets the real and effective uid and gid to the same number and drops supplementary
// groups before running `program`. Callers check whyNoOtherUsers() first.
test::ProcessResult runAsUser(uid_t uid, const std::string& program,
                              const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  test::ProcessOptions options;
  options.args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                  "--clear-groups", program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = env;
  return test::runProcess(kSetpriv, options);
}

// The checks run in order, and the first one that fails gives the reason.
std::string whyNoOtherUsers() {
  if (::geteuid() != 0) return "running a program as another user needs root";
  if (::access(kSetpriv, X_OK) != 0) return std::string(kSetpriv) + " is missing";
  if (test::builtProgramsRunUnderEmulator()) return "setpriv cannot start a program built for another machine";
  return "";
}

std::vector<std::string> namesOf(const Vector<String16>& names) {
  std::vector<std::string> result;
  // Each name goes through String8 and is taken as a C string, ending at its first NUL.
  for (const String16& name : names) result.emplace_back(String8(name).c_str());
  return result;
}

// Gives "" and leaves *number untouched when addressOfRemote cannot place the object.
std::string endpointOf(const sp<IVarnel>& object, uint32_t* number) {
  ObjectAddress where;
  if (!addressOfRemote(object, &where)) return "";
  if (number != nullptr) *number = where.objectNumber;
  return where.address;
}

// Unlike RawClient, this copies the '@' too and then overwrites it with NUL. A path's length
// includes its terminating NUL, an abstract one's does not. Example: "@ab" gives offset+3 with
// bytes "\0ab"; "/t/s" gives offset+5. Any failed step closes the socket.
int listenAt(const std::string& address) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (address.empty() || address.size() >= sizeof where.sun_path) return -1;
  const bool abstract = address[0] == '@';
  std::memcpy(where.sun_path, address.data(), address.size());
  if (abstract) where.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                             (abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0 ||
      ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// With a non-blocking listener, accept4 fails once the queue is empty instead of waiting. Accepted
// sockets are non-blocking too, so each recv loop stops when no buffered bytes remain, not at the
// peer's close.
std::pair<int, size_t> drainListener(int listenFd) {
  std::pair<int, size_t> drained{0, 0};
  ::fcntl(listenFd, F_SETFL, O_NONBLOCK);
  for (int fd; (fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
    ++drained.first;
    char bytes[256];
    for (ssize_t got; (got = ::recv(fd, bytes, sizeof bytes, 0)) > 0;) {
      drained.second += static_cast<size_t>(got);
    }
    ::close(fd);
  }
  return drained;
}

// Skips "." and "..". Gives 0 when /proc/self/fd cannot be opened.
size_t openDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count - 1;  // the directory's own descriptor
}

void LiveTest::startPlatform(const test::LivePlatform::Options& options) {
  // ASSERT_TRUE returns from this function on failure, so pids are guarded only after a successful
  // start.
  ASSERT_TRUE(platform_.start(options)) << platform_.error();
  watchdog_.guard(platform_.daemon().pid());
  watchdog_.guard(platform_.services().pid());
}

// Each call connects afresh. The serving loop is kept in loops_ (mutable for this const method),
// so its listener lasts until the fixture is destroyed. A failed listen is only a non-fatal
// expectation, and the handle is still returned.
sp<ServiceManager> LiveTest::manager() const {
  sp<ServiceManager> handle = connectServiceManager(platform_.address().c_str());
  if (handle == nullptr) return handle;
  // Objects of this process are reached at the endpoint that a serving loop
  // opens; the manager's ownership probe needs only its listener, so the
  // loop is never run.
  auto loop = std::make_unique<ServingLoop>(handle->runtime());
  ServingLoop::Options options;
  options.stopOnSignals = false;
  EXPECT_EQ(loop->listen(options), OK);
  loops_.push_back(std::move(loop));
  return handle;
}

// Failures are non-fatal and give nullptr, which callers must check.
sp<IVarnel> LiveTest::service(const char* name) const {
  sp<ServiceManager> handle = manager();
  if (handle == nullptr) {
    ADD_FAILURE() << "no service manager at " << platform_.address();
    return nullptr;
  }
  sp<IVarnel> found = handle->lookupService(String16(name));
  if (found == nullptr) ADD_FAILURE() << "no service " << name;
  return found;
}

// Built once, on first call. The names are listed in byte order.
const std::vector<std::string>& fixtureNames() {
  static const std::vector<std::string> names = {"anonymous", "calculator", "echo", "failing",
                                                 "mute"};
  return names;
}

}  // namespace varnel::platformtest
