// aout and aerr: buffered text streams on file descriptors 1 and 2.
//
// Each stream hands on what the other holds before taking new text, so the
// two interleave on a shared descriptor exactly in the order of the writes.
// aerr is flushed at every line end. aout is flushed when its buffer fills
// and, on a terminal, at every line end, so that a person sees each line as
// it is made. Whether descriptor 1 is a terminal is asked once, and only
// when it first matters: when more text comes while a finished line is still
// held. A run that writes one line and exits (a call) asks nothing, and to
// a pipe or a file every other run asks once. Both are flushed at exit,
// after which they write straight through, so that text written by late
// exit handlers is not lost either.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "varnel/TextOutput.h"

namespace varnel {
namespace {

// When a stream is flushed at line ends.
enum class LineFlush {
  Always,
  OnTerminal,  // only while the descriptor is a terminal
};

class FdTextOutput final : public TextOutput {
 public:
  constexpr FdTextOutput(int fd, LineFlush lineFlush)
      : fd_(fd), terminal_(lineFlush == LineFlush::Always ? Terminal::Yes : Terminal::Unknown) {}

  void setPartner(FdTextOutput* partner) { partner_ = partner; }
  void setWriteThrough() { writeThrough_ = true; }

  status_t writeText(const char* text, size_t len) override {
    if (len == 0) return OK;
    if (partner_ != nullptr) partner_->flush();
    status_t status = OK;
    if (holdsLineEnd_ && terminal_ == Terminal::Unknown) {
      terminal_ = ::isatty(fd_) == 1 ? Terminal::Yes : Terminal::No;
      if (terminal_ == Terminal::Yes) status = flush();
    }
    if (writeThrough_ || len > sizeof(buffer_) - used_) {
      status = flush();
      if (writeThrough_ || len > sizeof(buffer_)) {
        const status_t direct = writeAll(text, len);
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
        holdsLineEnd_ = true;
      }
    }
    return status;
  }

  status_t flush() override {
    holdsLineEnd_ = false;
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

  // Whether line ends flush: always for aerr; for aout, once known, only on
  // a terminal.
  enum class Terminal { Unknown, Yes, No };

  int fd_;
  Terminal terminal_;
  // A line end was written and the text is still in the buffer.
  bool holdsLineEnd_ = false;
  bool writeThrough_ = false;
  FdTextOutput* partner_ = nullptr;
  size_t used_ = 0;
  char buffer_[16384] = {};
};

constinit FdTextOutput gStandardOutput(1, LineFlush::OnTerminal);
constinit FdTextOutput gStandardError(2, LineFlush::Always);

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
