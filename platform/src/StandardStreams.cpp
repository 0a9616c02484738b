// aout and aerr: buffered text streams on file descriptors 1 and 2.
//
// Each stream hands on what the other holds before taking new text, so the
// two interleave on a shared descriptor exactly in the order of the writes.
// aout is flushed when its buffer fills; aerr at every line end. Both are
// flushed at exit, after which they write straight through, so that text
// written by late exit handlers is not lost either.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "varnel/TextOutput.h"

namespace varnel {
namespace {

class FdTextOutput final : public TextOutput {
 public:
  constexpr FdTextOutput(int fd, bool flushAtLineEnd)
      : fd_(fd), flushAtLineEnd_(flushAtLineEnd) {}

  void setPartner(FdTextOutput* partner) { partner_ = partner; }
  void setWriteThrough() { writeThrough_ = true; }

  status_t writeText(const char* text, size_t len) override {
    if (len == 0) return OK;
    if (partner_ != nullptr) partner_->flush();
    status_t status = OK;
    if (writeThrough_ || len > sizeof(buffer_) - used_) {
      status = flush();
      if (writeThrough_ || len > sizeof(buffer_)) {
        const status_t direct = writeAll(text, len);
        return status != OK ? status : direct;
      }
    }
    std::memcpy(buffer_ + used_, text, len);
    used_ += len;
    if (flushAtLineEnd_ && text[len - 1] == '\n') status = flush();
    return status;
  }

  status_t flush() override {
    if (used_ == 0) return OK;
    const size_t pending = used_;
    used_ = 0;  // a failed write drops the text rather than retrying forever
    return writeAll(buffer_, pending);
  }

 private:
  status_t writeAll(const char* text, size_t len) {
    while (len > 0) {
      const ssize_t written = ::write(fd_, text, len);
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {  // someone made the descriptor non-blocking
          pollfd waiter{fd_, POLLOUT, 0};
          ::poll(&waiter, 1, -1);
          continue;
        }
        return DEAD_OBJECT;
      }
      text += written;
      len -= static_cast<size_t>(written);
    }
    return OK;
  }

  int fd_;
  bool flushAtLineEnd_;
  bool writeThrough_ = false;
  FdTextOutput* partner_ = nullptr;
  size_t used_ = 0;
  char buffer_[16384] = {};
};

constinit FdTextOutput gStandardOutput(1, false);
constinit FdTextOutput gStandardError(2, true);

void flushAtExit() {
  flushStandardStreams();
  gStandardOutput.setWriteThrough();
  gStandardError.setWriteThrough();
}

// Links the two streams and arranges the flush at exit, before main runs.
struct StreamSetup {
  StreamSetup() {
    gStandardOutput.setPartner(&gStandardError);
    gStandardError.setPartner(&gStandardOutput);
    std::atexit(flushAtExit);
  }
};
const StreamSetup gStreamSetup;

}  // namespace

TextOutput& aout = gStandardOutput;
TextOutput& aerr = gStandardError;

void flushStandardStreams() {
  gStandardOutput.flush();
  gStandardError.flush();
}

}  // namespace varnel
