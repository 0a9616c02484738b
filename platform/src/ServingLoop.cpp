// ServingLoop: one thread, one epoll set, every connection non-blocking.
//
// Each connection has an input buffer that fills until a whole request frame
// is in, and at most one reply in flight: while a reply waits for the peer
// to read it, no further request is read from that peer. So a peer that
// stalls, sends half a frame or floods costs only its own buffers, which are
// bounded by the request size cap; it never blocks the others.
#include "varnel/ServingLoop.h"

#include <signal.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "DefaultManager.h"
#include "Frame.h"
#include "LocalEndpoint.h"
#include "RequestDispatch.h"
#include "varnel/Parcel.h"

namespace varnel {
namespace {

// Event tags for the descriptors that are not peers; peers use their id.
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kSignalTag = 1;
constexpr uint64_t kManagerTag = 2;
constexpr uint64_t kFirstPeerId = 16;

constexpr size_t kReadChunk = 16 * 1024;
// An idle connection gives back an input buffer grown past this.
constexpr size_t kKeptBuffer = 64 * 1024;

struct Peer {
  int fd = -1;
  CallerInfo caller;
  std::vector<uint8_t> input;
  size_t inputUsed = 0;
  std::vector<uint8_t> output;
  size_t outputSent = 0;
  bool closeWhenFlushed = false;
  bool waitingToWrite = false;
  int outputDescriptor = -1;  // goes with the first byte of the reply
  uint32_t interest = EPOLLIN | EPOLLRDHUP;  // what epoll watches for now
};

ssize_t sendWithDescriptor(int socket, const uint8_t* bytes, size_t size, int descriptor) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part{const_cast<uint8_t*>(bytes), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

}  // namespace

class ServingLoop::Impl {
 public:
  ~Impl() {
    for (auto& [id, peer] : peers_) {
      ::close(peer->fd);
      if (peer->outputDescriptor >= 0) ::close(peer->outputDescriptor);
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
    if (spareFd_ >= 0) ::close(spareFd_);
    if (ownsEndpoint_) LocalEndpoint::instance().close();
  }

  status_t listen(const ServingLoop::Options& options);
  status_t run();
  bool isPeerConnected(uint64_t id) const;

  std::function<void(uint64_t)> disconnectListener;

 private:
  status_t watch(int fd, uint64_t tag, uint32_t events);
  void acceptPeers();
  void onPeerEvent(uint64_t id, uint32_t events);
  // Reads what the peer sent and answers every complete request. Returns
  // false when the peer is to be dropped.
  bool readAndServe(Peer& peer);
  bool serveBufferedRequests(Peer& peer);
  void answer(Peer& peer, const FrameHeader& request, const uint8_t* payload);
  void queueReply(Peer& peer, status_t status, const Parcel& reply);
  bool flushOutput(Peer& peer);
  void updateInterest(uint64_t id, Peer& peer);
  void dropPeer(uint64_t id);

  Options options_;
  int epollFd_ = -1;
  int signalFd_ = -1;
  int spareFd_ = -1;
  int managerFd_ = -1;
  bool ownsEndpoint_ = false;
  uint64_t nextPeerId_ = kFirstPeerId;
  std::unordered_map<uint64_t, std::unique_ptr<Peer>> peers_;
};

status_t ServingLoop::Impl::watch(int fd, uint64_t tag, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0 ? OK : NO_MEMORY;
}

status_t ServingLoop::Impl::listen(const ServingLoop::Options& options) {
  options_ = options;
  if (options_.maxRequestSize > Parcel::kMaxDataSize) options_.maxRequestSize = Parcel::kMaxDataSize;
  // A peer that goes away while we write must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);

  LocalEndpoint& endpoint = LocalEndpoint::instance();
  status_t status = options.listenAddress != nullptr ? endpoint.listenAt(options.listenAddress)
                                                     : endpoint.ensureListening();
  if (status != OK) return status;
  ownsEndpoint_ = options.listenAddress != nullptr;

  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) return NO_MEMORY;
  if ((status = watch(endpoint.listenFd(), kListenTag, EPOLLIN)) != OK) return status;

  if (options.stopOnSignals) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return NO_MEMORY;
    signalFd_ = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) return NO_MEMORY;
    if ((status = watch(signalFd_, kSignalTag, EPOLLIN)) != OK) return status;
  }
  // Held in reserve so that running out of descriptors can still be met by
  // accepting and at once closing a connection, instead of spinning on it.
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return OK;
}

status_t ServingLoop::Impl::run() {
  if (epollFd_ < 0) return BAD_VALUE;
  if (options_.stopWhenManagerLost) {
    managerFd_ = defaultManagerConnectionFd();
    if (managerFd_ >= 0) {
      if (const status_t status = watch(managerFd_, kManagerTag, EPOLLIN | EPOLLRDHUP);
          status != OK) {
        return status;
      }
    }
  }
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  for (;;) {
    const int count = ::epoll_wait(epollFd_, events, kBatch, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return NO_MEMORY;
    }
    for (int i = 0; i < count; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        acceptPeers();
      } else if (tag == kSignalTag) {
        signalfd_siginfo info;
        if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return OK;
      } else if (tag == kManagerTag) {
        // The manager never speaks unasked, so any event here means the
        // connection closed or broke: the published names are gone.
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, managerFd_, nullptr);
        return DEAD_OBJECT;
      } else {
        onPeerEvent(tag, events[i].events);
      }
    }
  }
}

void ServingLoop::Impl::acceptPeers() {
  const int listenFd = LocalEndpoint::instance().listenFd();
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
        ::close(spareFd_);
        const int refused = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        continue;
      }
      return;  // EAGAIN: nothing more waiting
    }
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    const uint64_t id = nextPeerId_++;
    peer->caller.connectionId = id;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
      peer->caller.uid = credentials.uid;
      peer->caller.pid = credentials.pid;
      peer->caller.gid = credentials.gid;
    } else {
      // Without credentials the peer is treated as an unknown user.
      peer->caller.uid = static_cast<uid_t>(-1);
      peer->caller.gid = static_cast<gid_t>(-1);
    }
    if (watch(fd, id, EPOLLIN | EPOLLRDHUP) != OK) {
      ::close(fd);
      continue;
    }
    peers_.emplace(id, std::move(peer));
  }
}

void ServingLoop::Impl::onPeerEvent(uint64_t id, uint32_t events) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  Peer& peer = *found->second;
  bool keep = (events & EPOLLERR) == 0;
  if (keep && peer.waitingToWrite) {
    // Once the reply is out, answer what was already buffered behind it.
    keep = flushOutput(peer) && (peer.waitingToWrite || serveBufferedRequests(peer));
  }
  if (keep && !peer.waitingToWrite && !peer.closeWhenFlushed &&
      (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0) {
    keep = readAndServe(peer);
  }
  if (keep && peer.closeWhenFlushed && !peer.waitingToWrite) keep = false;
  if (!keep) {
    dropPeer(id);
    return;
  }
  updateInterest(id, peer);
}

bool ServingLoop::Impl::readAndServe(Peer& peer) {
  // A bounded number of reads per wake-up, so that a peer that floods cannot
  // starve the others; level-triggered epoll brings us back for the rest.
  for (int reads = 0; reads < 16; ++reads) {
    if (peer.waitingToWrite || peer.closeWhenFlushed) return true;
    // Room for the frame in progress grows with what has arrived, never past
    // the declared size, which was checked against the cap before any of the
    // payload got room.
    size_t wanted = sizeof(FrameHeader);
    if (peer.inputUsed >= sizeof(FrameHeader)) {
      FrameHeader header;
      std::memcpy(&header, peer.input.data(), sizeof header);
      wanted = sizeof header + header.size;
    }
    size_t target = peer.inputUsed + kReadChunk;
    if (wanted > target) target = std::min(wanted, std::max(target, 2 * peer.inputUsed));
    if (peer.input.size() < target) peer.input.resize(target);
    const size_t room = peer.input.size() - peer.inputUsed;
    const ssize_t got = ::recv(peer.fd, peer.input.data() + peer.inputUsed, room, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    peer.inputUsed += static_cast<size_t>(got);
    if (!serveBufferedRequests(peer)) return false;
    // A short read emptied the socket; epoll reports anything that follows.
    if (static_cast<size_t>(got) < room) return true;
  }
  return true;
}

bool ServingLoop::Impl::serveBufferedRequests(Peer& peer) {
  size_t consumed = 0;
  while (!peer.waitingToWrite && !peer.closeWhenFlushed &&
         peer.inputUsed - consumed >= sizeof(FrameHeader)) {
    const uint8_t* frame = peer.input.data() + consumed;
    FrameHeader header;
    const status_t status = decodeFrameHeader(frame, options_.maxRequestSize, &header);
    if (status == BAD_VALUE || (status == OK && header.kind != FrameHeader::Request)) {
      return false;  // not our protocol: nothing sensible can be answered
    }
    if (status == FRAME_TOO_LARGE) {
      // Refused unread; the rest of the stream cannot be followed, so the
      // connection closes once the refusal is out.
      queueReply(peer, FRAME_TOO_LARGE, Parcel());
      peer.closeWhenFlushed = true;
      peer.inputUsed = 0;
      return flushOutput(peer);
    }
    if (peer.inputUsed - consumed < sizeof header + header.size) break;
    answer(peer, header, frame + sizeof header);
    consumed += sizeof header + header.size;
    if (!flushOutput(peer)) return false;
  }
  if (consumed > 0) {
    std::memmove(peer.input.data(), peer.input.data() + consumed, peer.inputUsed - consumed);
    peer.inputUsed -= consumed;
  }
  if (peer.inputUsed == 0 && peer.input.size() > kKeptBuffer) {
    std::vector<uint8_t>().swap(peer.input);
  }
  return true;
}

void ServingLoop::Impl::answer(Peer& peer, const FrameHeader& request, const uint8_t* payload) {
  Parcel reply;
  int descriptor = -1;
  const status_t status = answerRequest(request, payload, peer.caller, &reply, &descriptor);
  if (descriptor >= 0) {
    if (peer.outputDescriptor >= 0) ::close(peer.outputDescriptor);
    peer.outputDescriptor = descriptor;
  }
  queueReply(peer, status, reply);
}

void ServingLoop::Impl::queueReply(Peer& peer, status_t status, const Parcel& reply) {
  FrameHeader header;
  header.kind = FrameHeader::Reply;
  header.size = static_cast<uint32_t>(reply.dataSize());
  header.target = static_cast<uint32_t>(status);
  const size_t total = sizeof header + reply.dataSize();
  peer.output.resize(total);
  std::memcpy(peer.output.data(), &header, sizeof header);
  if (reply.dataSize() > 0) {
    std::memcpy(peer.output.data() + sizeof header, reply.data(), reply.dataSize());
  }
  peer.outputSent = 0;
  peer.waitingToWrite = true;
}

bool ServingLoop::Impl::flushOutput(Peer& peer) {
  while (peer.outputSent < peer.output.size()) {
    ssize_t sent;
    if (peer.outputDescriptor >= 0) {
      sent = sendWithDescriptor(peer.fd, peer.output.data(), peer.output.size(),
                                peer.outputDescriptor);
      if (sent > 0) {
        ::close(peer.outputDescriptor);
        peer.outputDescriptor = -1;
      }
    } else {
      sent = ::send(peer.fd, peer.output.data() + peer.outputSent,
                    peer.output.size() - peer.outputSent, MSG_NOSIGNAL);
    }
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;  // wait for EPOLLOUT
      return false;
    }
    peer.outputSent += static_cast<size_t>(sent);
  }
  peer.waitingToWrite = false;
  peer.outputSent = 0;
  if (peer.output.capacity() > kKeptBuffer) {
    std::vector<uint8_t>().swap(peer.output);
  } else {
    peer.output.clear();
  }
  return true;
}

void ServingLoop::Impl::updateInterest(uint64_t id, Peer& peer) {
  const uint32_t wanted = peer.waitingToWrite ? EPOLLOUT : (EPOLLIN | EPOLLRDHUP);
  if (wanted == peer.interest) return;
  epoll_event event{};
  event.data.u64 = id;
  event.events = wanted;
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, peer.fd, &event);
  peer.interest = wanted;
}

bool ServingLoop::Impl::isPeerConnected(uint64_t id) const {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return false;
  // The hang-up shows whatever is still unread in the socket.
  pollfd probe{found->second->fd, POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&probe, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready <= 0 || (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

void ServingLoop::Impl::dropPeer(uint64_t id) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, found->second->fd, nullptr);
  ::close(found->second->fd);
  if (found->second->outputDescriptor >= 0) ::close(found->second->outputDescriptor);
  peers_.erase(found);
  if (disconnectListener) disconnectListener(id);
}

ServingLoop::ServingLoop() : impl_(new Impl()) {}

ServingLoop::~ServingLoop() { delete impl_; }

status_t ServingLoop::setRootObject(const sp<IVarnel>& object) {
  return LocalEndpoint::instance().setRootObject(object);
}

void ServingLoop::setDisconnectListener(std::function<void(uint64_t)> listener) {
  impl_->disconnectListener = std::move(listener);
}

status_t ServingLoop::listen(const Options& options) { return impl_->listen(options); }

status_t ServingLoop::run() { return impl_->run(); }

bool ServingLoop::isPeerConnected(uint64_t connectionId) const {
  return impl_->isPeerConnected(connectionId);
}

}  // namespace varnel
