// Helpers for the real-process tests of the platform: a watchdog that ends a
// test's processes when the test overruns (so that a call blocked on a hung
// peer returns instead of hanging), a raw socket client that speaks frames
// byte by byte, and a fixture with a live daemon and demo services.
//
// Frames on a connection: a 24-byte header of six 32-bit words in host byte
// order (magic 0x314C4E56, kind 1 = request or 2 = reply, parcel size,
// object number or reply status, code, flags), then the encoded parcel.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LivePlatform.h"
#include "varnel/Parcel.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"

namespace varnel::platformtest {

using namespace std::chrono_literals;

inline constexpr uint32_t kFrameMagic = 0x314C4E56;
inline constexpr uint32_t kRequestKind = 1;
inline constexpr uint32_t kReplyKind = 2;
inline constexpr size_t kFrameHeaderSize = 24;

// Kills the processes it guards with SIGKILL once `limit` has passed, and
// fails the test. A call blocked on one of them then returns DEAD_OBJECT, so
// an overrunning test ends instead of hanging.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Adds a child process; one that has already been reaped is left alone.
  void guard(pid_t pid);
  bool expired() const { return expired_; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> expired_{false};
  std::vector<pid_t> pids_;
  std::thread thread_;
};

// One frame as read from a socket.
struct RawFrame {
  uint32_t magic = 0;
  uint32_t kind = 0;
  uint32_t size = 0;
  uint32_t target = 0;  // reply: the status
  uint32_t code = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> payload;

  status_t status() const { return static_cast<status_t>(target); }
  // The payload as a parcel; empty when it does not decode.
  Parcel parcel() const;
};

// The header and payload of a request frame, as bytes.
std::vector<uint8_t> requestFrame(uint32_t target, uint32_t code, const Parcel& data);
std::vector<uint8_t> frameBytes(uint32_t magic, uint32_t kind, uint32_t size, uint32_t target,
                                uint32_t code, const std::vector<uint8_t>& payload);

// A client that writes raw bytes to a serving process and reads what comes
// back, never waiting past a deadline.
class RawClient {
 public:
  explicit RawClient(const std::string& address);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes all of `bytes`; false when the connection is broken.
  bool send(const std::vector<uint8_t>& bytes);
  bool sendText(const std::string& text);
  // Writes requests without ever reading, until the socket takes no more
  // (or `limit` frames are out). Gives the number written whole.
  size_t flood(const std::vector<uint8_t>& frame, size_t limit);
  // The next whole frame, or nothing when none arrives by the deadline or
  // the connection closes first.
  std::optional<RawFrame> readFrame(std::chrono::milliseconds deadline = 5s);
  // True when the peer closes the connection by the deadline; anything that
  // arrives before the close is kept in `received()`.
  bool waitForClose(std::chrono::milliseconds deadline = 5s);
  // True when nothing arrives for `period` and the connection stays open.
  bool staysSilent(std::chrono::milliseconds period = 200ms);
  void shutdownWrite();
  void close();
  const std::vector<uint8_t>& received() const { return received_; }

 private:
  // Reads what is there within `deadline`: >0 bytes, 0 at the peer's close,
  // -1 on timeout or error.
  long readSome(std::chrono::milliseconds deadline);

  int fd_ = -1;
  std::vector<uint8_t> received_;
};

// Runs `program` with `args` and `env` as the user `uid` (and its group of
// the same number, with no other groups), through setpriv.
test::ProcessResult runAsUser(uid_t uid, const std::string& program,
                              const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::optional<std::string>>>& env);
// Why programs cannot be run as another user here (not root, no setpriv,
// the built programs run under an emulator), or empty when they can.
std::string whyNoOtherUsers();

// The names, as UTF-8, for comparing lists.
std::vector<std::string> namesOf(const Vector<String16>& names);
// The address of the serving process behind the proxy `object`, and the
// object's number there.
std::string endpointOf(const sp<IVarnel>& object, uint32_t* number = nullptr);
// The number of descriptors this process has open.
size_t openDescriptorCount();
// A socket of this process listening at `address` ("@name" or a path); -1
// when it cannot be had.
int listenAt(const std::string& address);
// Accepts every connection waiting at the listening socket `listenFd`, which
// it makes non-blocking, and reads what each sent: gives the number of
// connections and the bytes they sent in all.
std::pair<int, size_t> drainListener(int listenFd);

// A daemon with the demo services (and fixtures) on an address of their own,
// with a watchdog over both.
class LiveTest : public ::testing::Test {
 protected:
  // Starts the platform; a fatal failure when it does not come up.
  void startPlatform(const test::LivePlatform::Options& options);
  void startPlatform() { startPlatform(test::LivePlatform::Options()); }
  // A fresh handle on this platform's manager, whose runtime listens (so
  // that it may publish objects of this process) until the test ends.
  sp<ServiceManager> manager() const;
  // The service `name`, which must exist.
  sp<IVarnel> service(const char* name) const;

  test::LivePlatform platform_;
  Watchdog watchdog_{60s};
  mutable std::vector<std::unique_ptr<ServingLoop>> loops_;
};

// The fixtures' names and the demo services' names, in byte order.
const std::vector<std::string>& fixtureNames();

}  // namespace varnel::platformtest
