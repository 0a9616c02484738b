// ServiceManager: the process's handle to the service manager, which maps
// service names to objects. Services publish themselves under a name; clients
// look names up and enumerate them.
//
// A handle belongs to a Runtime, whose options say where the manager is
// and how long a call may take (Runtime.h), and keeps it alive; so do the
// objects it gives out.
//
// Threading: one thread, like its runtime.
#pragma once

#include <memory>

#include "varnel/Failure.h"
#include "varnel/IVarnel.h"
#include "varnel/NameList.h"
#include "varnel/RefBase.h"
#include "varnel/Runtime.h"
#include "varnel/Status.h"
#include "varnel/String16.h"
#include "varnel/Vector.h"

namespace varnel {

class ManagerChannel;
class SharedRegistryView;

class ServiceManager : public RefBase {
 public:
  // A handle on the manager object `manager` itself (one in this process,
  // say), with no runtime: lookups go by transaction, and nothing of the
  // manager's is mapped.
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
  // As above, into a compact list, for listings of many names.
  status_t enumerateServices(NameList* names) const;
  // Publishes `service` under `name` for as long as this process lives (more
  // precisely, for as long as its connection to the manager stays open).
  // ALREADY_EXISTS when a live registration holds the name, BAD_VALUE for an
  // empty or over-long name, LIMIT_EXCEEDED past the manager's caps,
  // PERMISSION_DENIED when its policy refuses, NOT_SERVING for an object of
  // this process while the runtime's serving loop does not listen yet.
  status_t publishService(const String16& name, const sp<IVarnel>& service);
  // As above; on failure, `*failure` (when not null) holds the status and,
  // as its reason, the manager's own account of a refusal ("the name is not
  // in Unicode Normalization Form C"), shown as printable text and cut to
  // manager::kMaxNameLength code units, or the status's text when the
  // manager gave none.
  status_t publishService(const String16& name, const sp<IVarnel>& service, Failure* failure);

  // The manager as an ordinary object.
  sp<IVarnel> managerObject() const;
  // The runtime this handle belongs to; null for a handle on an object.
  const sp<Runtime>& runtime() const { return runtime_; }
  // The descriptor of this handle's connection to the manager, for a
  // serving loop to watch (ServingLoop::Options::watchedDescriptor): it
  // hangs up when the manager goes, and the names published through it go
  // with it. -1 when not connected. Owned by the handle: do not read,
  // write or close it.
  int connectionDescriptor() const;
  // Lets go of the memory that lookups have made resident (the pages of the
  // manager's shared registry they read), for a client that looks up very
  // many names; later lookups work as before. No effect when nothing is
  // mapped.
  void releaseLookupMemory() const;

 private:
  friend sp<ServiceManager> connectServiceManager(const sp<Runtime>& runtime, Failure* failure);
  ServiceManager(const sp<Runtime>& runtime, std::unique_ptr<ManagerChannel> channel);

  status_t lookupByTransaction(const String16& name, sp<IVarnel>* out) const;
  // True when the shared registry settled the lookup, with the answer in `out`.
  bool lookupInSharedRegistry(const String16& name, sp<IVarnel>* out) const;
  void mapSharedRegistry() const;

  sp<Runtime> runtime_;
  std::unique_ptr<ManagerChannel> channel_;
  mutable std::unique_ptr<SharedRegistryView> sharedRegistry_;
  mutable unsigned lookups_ = 0;
  mutable bool sharedRegistryRefused_ = false;
};

// The service manager at `runtime`'s manager address, or null when nothing
// answers there, with the cause in `*failure` when given (DEAD_OBJECT when
// nobody listens, PERMISSION_DENIED when the socket may not be reached,
// TIMED_OUT, NO_MEMORY). It does not wait for a manager to appear.
sp<ServiceManager> connectServiceManager(const sp<Runtime>& runtime, Failure* failure = nullptr);
// The same at `address` (the syntax of Runtime::Options::managerAddress), on
// a runtime of its own with the environment's other options.
sp<ServiceManager> connectServiceManager(const char* address);

// The service manager for a runtime made from the environment
// (Runtime::Options::fromEnvironment), for a program that needs nothing
// else; null when nothing answers. Each call makes a new runtime and
// connection: call it once.
sp<ServiceManager> defaultServiceManager();

}  // namespace varnel
