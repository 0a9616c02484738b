// DescriptorTextOutput: a buffered text stream on a file descriptor, the
// kind aout and aerr are (StandardStreams.cpp makes those two).
//
// Before it takes new text a stream hands on whatever its partner holds, so
// that two streams on one descriptor interleave exactly in the order of the
// writes. A stream made with LineFlush::Always is flushed at every line end;
// one made with LineFlush::OnTerminal is flushed when its buffer fills and,
// while its descriptor is a terminal, at every line end. Whether it is a
// terminal is asked once, and only when it first matters: when more text
// comes while a finished line is still held. Once set to write through, a
// stream holds nothing back.
//
// A write that fails drops the text it carried (it is not tried again) and
// gives DEAD_OBJECT; the stream keeps the system error of the first such
// failure for firstWriteError(). A descriptor that someone made
// non-blocking is waited on in poll.
//
// Threading: one thread; the streams take no locks.
#pragma once

#include <cstddef>

#include "varnel/TextOutput.h"

namespace varnel {

class DescriptorTextOutput final : public TextOutput {
 public:
  // When the stream is flushed at line ends.
  enum class LineFlush {
    Always,
    OnTerminal,  // only while the descriptor is a terminal
  };

  // `partner` (may be null) is the stream whose text is handed on before
  // this one takes any; `onFirstText` (may be null) is called once, before
  // the first text is taken.
  constexpr DescriptorTextOutput(int fd, LineFlush lineFlush,
                                 DescriptorTextOutput* partner = nullptr,
                                 void (*onFirstText)() = nullptr)
      : fd_(fd),
        terminal_(lineFlush == LineFlush::Always ? Terminal::Yes : Terminal::Unknown),
        partner_(partner),
        onFirstText_(onFirstText) {}

  void setWriteThrough() { writeThrough_ = true; }

  status_t writeText(const char* text, size_t len) override;
  status_t flush() override;
  int firstWriteError() const override { return firstWriteError_; }

 private:
  status_t writeAll(const char* text, size_t len);

  // Whether line ends flush: always for aerr; for aout, once known, only on
  // a terminal.
  enum class Terminal { Unknown, Yes, No };

  int fd_;
  Terminal terminal_;
  // A line end was written and the text is still in the buffer.
  bool holdsLineEnd_ = false;
  bool writeThrough_ = false;
  int firstWriteError_ = 0;
  DescriptorTextOutput* partner_ = nullptr;
  void (*onFirstText_)() = nullptr;
  size_t used_ = 0;
  char buffer_[16384] = {};
};

}  // namespace varnel
