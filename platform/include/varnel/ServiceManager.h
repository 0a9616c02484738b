// ServiceManager: the process's handle to the service manager, which maps
// service names to objects. Services publish themselves under a name; clients
// look names up and enumerate them.
//
// The service manager is found at the address in the environment variable
// VARNEL_SERVICE_MANAGER: a value beginning with '@' names a socket in the
// Linux abstract namespace, anything else a filesystem path. Unset or empty,
// the address is "@varnel-service-manager".
//
// Every connect and every call to another process, the manager's included,
// waits at most VARNEL_CALL_TIMEOUT_MS milliseconds: a whole number, 0 for no
// deadline; unset or anything else, 25000. Past it the call fails with
// TIMED_OUT and an empty reply. The variable is read once per process.
//
// Threading: one thread per process, like the rest of the library.
#pragma once

#include <memory>

#include "varnel/IVarnel.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"
#include "varnel/String16.h"
#include "varnel/Vector.h"

namespace varnel {

class SharedRegistryView;

class ServiceManager : public RefBase {
 public:
  // Wraps the manager object `manager`.
  explicit ServiceManager(const sp<IVarnel>& manager);
  ~ServiceManager() override;

  // The object published under exactly `name`, or null when there is none or
  // the manager cannot be reached. A handle that looks up more than one name
  // maps the manager's shared registry and answers from it where it can, so
  // that a lookup costs no round trip; a name whose holder has gone is never
  // returned either way. Calls on the object reach only the process that
  // published it: a socket that anyone else has put at its address since is
  // closed before anything is written, and the call fails with DEAD_OBJECT.
  // (This needs the manager and its clients to share one process-id and
  // user-id namespace.)
  sp<IVarnel> lookupService(const String16& name) const;
  // As above, with the outcome as a status: OK with a null `*out` when no
  // such name is published (or the name could never be published); the
  // status of the failure when the manager could not be asked or gave an
  // answer that is not one (then `*out` is null too).
  status_t lookupService(const String16& name, sp<IVarnel>* out) const;
  // The names of all published services, sorted by code unit; empty when the
  // manager cannot be reached or its answer is refused (see below).
  Vector<String16> enumerateServices() const;
  // As above, with the outcome as a status; on failure `*names` is empty.
  // The names come in the manager's order. Its pages are checked as they
  // come: BAD_VALUE for a malformed page, a name that is empty or longer than
  // manager::kMaxNameLength, a name of a later page that is not strictly
  // after the last name of the page before (in code-unit order, so a
  // manager that repeats itself cannot keep the listing going), or a page
  // that promises more but brings no name; LIMIT_EXCEEDED once the names
  // would pass manager::kMaxNames; the transport's status when the manager
  // cannot be asked.
  status_t enumerateServices(Vector<String16>* names) const;
  // Publishes `service` under `name` for as long as this process lives (more
  // precisely, for as long as its connection to the manager stays open).
  // ALREADY_EXISTS when a live registration holds the name, BAD_VALUE for an
  // empty or over-long name, LIMIT_EXCEEDED past the manager's caps.
  status_t publishService(const String16& name, const sp<IVarnel>& service);

  // The manager as an ordinary object.
  const sp<IVarnel>& managerObject() const { return manager_; }
  // The descriptor of this handle's connection to the manager, for a
  // serving loop to watch (ServingLoop::Options::watchedDescriptor): it
  // hangs up when the manager goes, and the names published through it go
  // with it. -1 when not connected. Owned by the handle: do not read,
  // write or close it.
  int connectionDescriptor() const;

 private:
  status_t lookupByTransaction(const String16& name, sp<IVarnel>* out) const;
  // True when the shared registry settled the lookup, with the answer in `out`.
  bool lookupInSharedRegistry(const String16& name, sp<IVarnel>* out) const;
  void mapSharedRegistry() const;

  sp<IVarnel> manager_;
  mutable std::unique_ptr<SharedRegistryView> sharedRegistry_;
  mutable unsigned lookups_ = 0;
  mutable bool sharedRegistryRefused_ = false;
};

// The service manager at the configured address, or null when nothing answers
// there. It does not wait for a manager to appear. Once obtained, the same
// handle is returned by later calls.
sp<ServiceManager> defaultServiceManager();

// The service manager at `address` (same syntax as VARNEL_SERVICE_MANAGER), or
// null when nothing answers there. Not cached.
sp<ServiceManager> connectServiceManager(const char* address);

// The address defaultServiceManager() uses.
const char* serviceManagerAddress();

}  // namespace varnel
