// LivePeers: a private varneld and demo-services for the micro-benchmarks,
// started from the directory the benchmark binary lives in, on an address of
// their own, and stopped when the object goes away.
#pragma once

#include <sys/types.h>

#include <string>

namespace varnel::bench {

class LivePeers {
 public:
  // Starts both with `extraServices` further echo services; on failure,
  // ok() is false and the reason was printed.
  explicit LivePeers(long extraServices);
  ~LivePeers();
  LivePeers(const LivePeers&) = delete;
  LivePeers& operator=(const LivePeers&) = delete;

  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

 private:
  pid_t startAndWait(const std::string& program, const char* const* args);

  std::string address_;
  pid_t manager_ = -1;
  pid_t services_ = -1;
  bool ok_ = false;
};

}  // namespace varnel::bench
