// LocalEndpoint: this process's listening socket and its object table.
#include "LocalEndpoint.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ConnectionPool.h"
#include "RemoteVarnel.h"
#include "varnel/LocalVarnel.h"

namespace varnel {

LocalEndpoint& LocalEndpoint::instance() {
  // Never destroyed, like the connection pool: objects may be released during
  // exit in any order.
  static LocalEndpoint* const endpoint = new LocalEndpoint();
  return *endpoint;
}

status_t LocalEndpoint::bindAndListen(const SocketAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return NO_MEMORY;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) < 0) {
    const int error = errno;
    ::close(fd);
    return error == EADDRINUSE ? ALREADY_EXISTS : BAD_VALUE;
  }
  if (!address.isAbstract) {
    // Any local user may reach the manager; what a caller may do is decided by
    // the manager from the caller's credentials.
    ::chmod(address.address.sun_path, 0666);
  }
  if (::listen(fd, SOMAXCONN) < 0) {
    ::close(fd);
    if (!address.isAbstract) ::unlink(address.address.sun_path);
    return NO_MEMORY;
  }
  listenFd_ = fd;
  address_ = address;
  removeOnClose_ = !address.isAbstract;
  return OK;
}

status_t LocalEndpoint::listenAt(const char* address) {
  if (listenFd_ >= 0) return ALREADY_EXISTS;
  SocketAddress parsed;
  if (address == nullptr || parseSocketAddress(address, &parsed) != OK) return BAD_VALUE;
  if (!parsed.isAbstract) {
    status_t status = OK;
    const int probe = connectToSocket(parsed, &status);
    if (probe >= 0) {
      ::close(probe);
      return ALREADY_EXISTS;
    }
    struct stat info{};
    if (::lstat(parsed.address.sun_path, &info) == 0) {
      // Nobody answers there: a socket left by a process that died can go,
      // but any other kind of file is not ours to remove.
      if (!S_ISSOCK(info.st_mode)) return BAD_VALUE;
      ::unlink(parsed.address.sun_path);
    }
  }
  return bindAndListen(parsed);
}

status_t LocalEndpoint::ensureListening() {
  if (listenFd_ >= 0) return OK;
  uint32_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof nonce)) {
    nonce = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&nonce));
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    char text[64];
    std::snprintf(text, sizeof text, "@varnel-endpoint-%d-%08x", static_cast<int>(::getpid()),
                  nonce + static_cast<uint32_t>(attempt));
    SocketAddress parsed;
    if (parseSocketAddress(text, &parsed) != OK) return BAD_VALUE;
    const status_t status = bindAndListen(parsed);
    if (status != ALREADY_EXISTS) return status;
  }
  return ALREADY_EXISTS;
}

void LocalEndpoint::close() {
  if (listenFd_ < 0) return;
  ::close(listenFd_);
  listenFd_ = -1;
  if (removeOnClose_) ::unlink(address_.address.sun_path);
  removeOnClose_ = false;
}

status_t LocalEndpoint::exportObject(const sp<IVarnel>& object, ObjectAddress* out) {
  if (object == nullptr || object->localVarnel() == nullptr) return BAD_VALUE;
  if (const status_t status = ensureListening(); status != OK) return status;
  uint32_t number;
  const auto known = numbers_.find(object.get());
  if (known != numbers_.end()) {
    number = known->second;
  } else {
    if (objects_.size() >= UINT32_MAX) return LIMIT_EXCEEDED;
    number = static_cast<uint32_t>(objects_.size());
    objects_.push_back(object);
    numbers_.emplace(object.get(), number);
  }
  out->address = address_.text;
  out->objectNumber = number;
  return OK;
}

status_t LocalEndpoint::setRootObject(const sp<IVarnel>& object) {
  if (object == nullptr || object->localVarnel() == nullptr) return BAD_VALUE;
  if (objects_[0] != nullptr) numbers_.erase(objects_[0].get());
  objects_[0] = object;
  numbers_[object.get()] = 0;
  return OK;
}

sp<IVarnel> LocalEndpoint::findObject(uint32_t number) const {
  return number < objects_.size() ? objects_[number] : nullptr;
}

status_t LocalEndpoint::addressOf(const sp<IVarnel>& object, std::string* address,
                                  uint32_t* number) {
  ObjectAddress where;
  if (object == nullptr) return BAD_VALUE;
  if (RemoteVarnel* remote = object->remoteVarnel(); remote != nullptr) {
    where = remote->objectAddress();
  } else if (const status_t status = exportObject(object, &where); status != OK) {
    return status;
  }
  *address = std::move(where.address);
  *number = where.objectNumber;
  return OK;
}

status_t LocalEndpoint::objectAt(std::string_view address, uint32_t number, sp<IVarnel>* out) {
  return resolveObjectAddress(ObjectAddress{std::string(address), number}, out);
}

status_t resolveObjectAddress(const ObjectAddress& where, sp<IVarnel>* out) {
  LocalEndpoint& endpoint = LocalEndpoint::instance();
  if (endpoint.isOwnAddress(where.address)) {
    sp<IVarnel> object = endpoint.findObject(where.objectNumber);
    if (object == nullptr) return NAME_NOT_FOUND;
    *out = object;
    return OK;
  }
  *out = sp<IVarnel>(
      new RemoteVarnel(ConnectionPool::instance().connectionFor(where.address), where.objectNumber));
  return OK;
}

}  // namespace varnel
