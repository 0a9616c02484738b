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
#include <cstdlib>

#include "DescriptorTextOutput.h"
#include "varnel/TextOutput.h"

namespace varnel {
namespace {

using LineFlush = DescriptorTextOutput::LineFlush;

constinit DescriptorTextOutput gStandardOutput(1, LineFlush::OnTerminal);
constinit DescriptorTextOutput gStandardError(2, LineFlush::Always);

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
