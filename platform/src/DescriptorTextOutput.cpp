// DescriptorTextOutput: buffering, flushing at line ends, and the partner's
// text handed on first.
#include "DescriptorTextOutput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnel {

status_t DescriptorTextOutput::writeText(const char* text, size_t len) {
  if (len == 0) return OK;
  if (onFirstText_ != nullptr) {
    // The hook is cleared before it is called, so that text it writes to this stream does not call
    // it again.
    void (*const first)() = onFirstText_;
    onFirstText_ = nullptr;
    first();
  }
  // The partner's text goes out first, so text on the shared descriptor keeps the order of the
  // writes.
  if (partner_ != nullptr) partner_->flush();
  status_t status = OK;
  if (holdsLineEnd_ && terminal_ == Terminal::Unknown) {
    terminal_ = ::isatty(fd_) == 1 ? Terminal::Yes : Terminal::No;
    // A held finished line is flushed before new text joins it.
    if (terminal_ == Terminal::Yes) status = flush();
  }
  // With 16000 bytes used, 1000 more bytes first flush and are then buffered, while 20000 bytes,
  // more than the whole buffer, are written directly.
  if (writeThrough_ || len > sizeof(buffer_) - used_) {
    status = flush();
    if (writeThrough_ || len > sizeof(buffer_)) {
      const status_t direct = writeAll(text, len);
      // The flush's error is preferred to that of the direct write.
      return status != OK ? status : direct;
    }
  }
  std::memcpy(buffer_ + used_, text, len);
  used_ += len;
  if (std::memchr(text, '\n', len) != nullptr) {
    if (terminal_ == Terminal::Yes) {
      const status_t flushed = flush();
      if (status == OK) status = flushed;
    } else {
      // Until the terminal question is answered, a line end is only remembered.
      holdsLineEnd_ = true;
    }
  }
  return status;
}

status_t DescriptorTextOutput::flush() {
  holdsLineEnd_ = false;
  if (used_ == 0) return OK;
  const size_t pending = used_;
  used_ = 0;  // a failed write drops the text rather than retrying forever
  return writeAll(buffer_, pending);
}

status_t DescriptorTextOutput::writeAll(const char* text, size_t len) {
  while (len > 0) {
    const ssize_t written = ::write(fd_, text, len);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // someone made the descriptor non-blocking
        pollfd waiter{fd_, POLLOUT, 0};
        ::poll(&waiter, 1, -1);
        continue;
      }
      // Only the first error is kept.
      if (firstWriteError_ == 0) firstWriteError_ = errno;
      return DEAD_OBJECT;
    }
    text += written;
    len -= static_cast<size_t>(written);
  }
  return OK;
}

}  // namespace varnel
