// aout and aerr: buffered text streams on file descriptors 1 and 2.
//
// Each stream hands on what the other holds before taking new text, so the
// two interleave on a shared descriptor exactly in the order of the writes.
// aerr is flushed at every line end. aout is flushed when its buffer fills
// and, on a terminal, at every line end, so that a person sees each line as
// it is made. Whether descriptor 1 is a terminal is asked once, and only
// when it first matters: when more text comes while a finished line is still
// held. A run that writes one line and exits (a call) asks nothing, and to
// a pipe or a file every other run asks once. The first text either takes
// registers the flush at exit (atexit), after which both write straight
// through, so that text written by later exit handlers is not lost either;
// nothing runs before main, and a program that never writes to them gets
// no exit handler.
#include <cstdlib>

#include "DescriptorTextOutput.h"
#include "varnel/TextOutput.h"

namespace varnel {
namespace {

using LineFlush = DescriptorTextOutput::LineFlush;

void arrangeFlushAtExit();

// Linked to each other when the program is loaded: no constructor runs.
struct StandardStreams {
  DescriptorTextOutput out{1, LineFlush::OnTerminal, &err, arrangeFlushAtExit};
  DescriptorTextOutput err{2, LineFlush::Always, &out, arrangeFlushAtExit};
};
constinit StandardStreams gStreams;
bool gFlushArranged = false;

void flushAtExit() {
  flushStandardStreams();
  gStreams.out.setWriteThrough();
  gStreams.err.setWriteThrough();
}

void arrangeFlushAtExit() {
  if (gFlushArranged) return;
  gFlushArranged = true;
  // Without the handler nothing may be held at exit: both write through.
  if (std::atexit(flushAtExit) != 0) {
    gStreams.out.setWriteThrough();
    gStreams.err.setWriteThrough();
  }
}

}  // namespace

TextOutput& aout = gStreams.out;
TextOutput& aerr = gStreams.err;

void flushStandardStreams() {
  gStreams.out.flush();
  gStreams.err.flush();
}

}  // namespace varnel
