// LocalEndpoint: this process's own listening socket and the table of its
// objects that other processes can reach. An object gets a number the first
// time a parcel holding it leaves the process; number 0 is the root object,
// which the service-manager daemon uses for the manager itself. The endpoint
// opens on first need, at a fresh abstract address unless the process chose
// one. It is also what turns object references into addresses and back for
// every parcel that crosses the process boundary.
//
// Threading: one thread per process; the table only grows, so a number once
// given keeps naming the same object.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ListeningSocket.h"
#include "ObjectAddress.h"
#include "varnel/IVarnel.h"
#include "varnel/ListenError.h"
#include "varnel/Parcel.h"

namespace varnel {

class LocalEndpoint final : public ObjectReferenceMapper {
 public:
  static LocalEndpoint& instance();

  // Listens at `address`. ALREADY_EXISTS when a process answers there; any
  // failure is described in `*error` when given (see ListeningSocket).
  status_t listenAt(const char* address, ListenError* error = nullptr) {
    return listening_.open(address, error);
  }
  // Listens at a fresh address unless already listening.
  status_t ensureListening(ListenError* error = nullptr) { return listening_.openFresh(error); }
  // Stops listening; a filesystem socket this process made is removed.
  void close() { listening_.close(); }

  // Gives `object` (a local object) a number, opening the endpoint if needed.
  // BAD_VALUE for anything but a local object; the endpoint's status when it
  // cannot open; LIMIT_EXCEEDED when the table is full.
  status_t exportObject(const sp<IVarnel>& object, ObjectAddress* out);
  // Makes `object` (a local object) number 0. BAD_VALUE otherwise.
  status_t setRootObject(const sp<IVarnel>& object);
  // The object numbered `number`, or null.
  sp<IVarnel> findObject(uint32_t number) const;

  // ObjectReferenceMapper: a proxy's own address, or this process's address
  // for a local object (exported); the object at an address through
  // resolveObjectAddress.
  status_t addressOf(const sp<IVarnel>& object, std::string* address, uint32_t* number) override;
  status_t objectAt(std::string_view address, uint32_t number, sp<IVarnel>* out) override;

  bool isOwnAddress(const std::string& address) const {
    return listening_.isOpen() && address == listening_.address();
  }
  int listenFd() const { return listening_.fd(); }
  const std::string& address() const { return listening_.address(); }

 private:
  ListeningSocket listening_;
  std::vector<sp<IVarnel>> objects_{sp<IVarnel>()};  // number 0: root, may be null
  std::unordered_map<const IVarnel*, uint32_t> numbers_;
};

}  // namespace varnel
