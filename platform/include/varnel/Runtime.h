// Runtime: one program's use of the platform. It holds the objects of this
// process that other processes can reach and the endpoint they are reached
// at, the connections to other processes, and the call options. A program
// makes one and hands it to what needs it: connectServiceManager, the
// ServingLoop, and through them every proxy, which keeps it alive. Nothing
// of it is process-wide: two runtimes in one process share nothing but what
// their serving loops hold of the process itself (ServingLoop::listen).
//
// The endpoint opens only when a ServingLoop listens; until then an object
// of this process cannot be sent to another (a publish fails with
// NOT_SERVING), and nothing listens on the program's behalf.
//
// Making a runtime cannot fail. Threading: one thread, like everything
// reached through it; it takes no locks.
#pragma once

#include <cstdint>
#include <string>

#include "varnel/RefBase.h"

namespace varnel {

class RuntimeParts;

class Runtime final : public RefBase {
 public:
  struct Options {
    // Where the service manager listens: "@name" for a socket in the Linux
    // abstract namespace, anything else a filesystem path.
    std::string managerAddress = "@varnel-service-manager";
    // How long every connect and every call to another process may take,
    // in milliseconds; 0 waits for ever. Past it the call fails with
    // TIMED_OUT and an empty reply, and the process then leaves that
    // address alone for 30 seconds (calls to it fail at once with
    // TIMED_OUT), so that a stopped process costs one deadline, not one per
    // call.
    uint32_t callTimeoutMs = 25000;

    // The options the environment asks for: managerAddress from
    // VARNEL_SERVICE_MANAGER (unset or empty: the default above), and
    // callTimeoutMs from VARNEL_CALL_TIMEOUT_MS, a whole number of
    // milliseconds up to 2^31 - 1 (anything else, a sign or blank included,
    // leaves 25000). Read when called, not remembered.
    static Options fromEnvironment();
  };

  static sp<Runtime> make(const Options& options);
  ~Runtime() override;

  const Options& options() const { return options_; }

 private:
  friend class RuntimeAccess;
  explicit Runtime(const Options& options);

  Options options_;
  RuntimeParts* parts_;
};

}  // namespace varnel
