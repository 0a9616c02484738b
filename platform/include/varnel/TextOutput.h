// Text streams. TextOutput is anything that text can be written to; aout and
// aerr are the process's standard output and standard error.
//
// aout buffers. Before either stream takes new text it hands on whatever the
// other one holds, and both are flushed when the process exits, so that on a
// merged descriptor (2>&1) text appears in exactly the order it was written.
// That flush is an exit handler (atexit) which the first text written to
// either stream registers; nothing is done before main, and a program that
// never writes to them gets no handler.
// aerr is flushed at every line end, so a diagnostic is never held back.
// aout is flushed at every line end too when standard output is a terminal,
// so a person sees each line as it is made; to a pipe or a file it is
// flushed only when its buffer fills. Which of the two applies is found out
// once, when text follows a finished line that aout still holds (a run that
// writes one line and exits never asks). A write that fails drops the text
// it carried and gives DEAD_OBJECT, and the stream keeps the system's reason
// for the first such failure (firstWriteError): since aout holds text back,
// a program that must know whether its output arrived flushes aout and then
// asks. The streams are for the process's one thread; they take no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnel/Status.h"

namespace varnel {

class String8;
class String16;

class TextOutput {
 public:
  // Writes `len` bytes of `text`.
  virtual status_t writeText(const char* text, size_t len) = 0;
  // Hands buffered text on to its destination; a no-op for unbuffered streams.
  virtual status_t flush() { return OK; }
  // The errno of the first write to the destination that failed (EBADF,
  // ENOSPC, EPIPE...), or 0 while none has. Once set it stays, whatever
  // later writes do. Text still held in a buffer has not been tried yet:
  // flush first. Streams that cannot fail give 0.
  virtual int firstWriteError() const { return 0; }

 protected:
  TextOutput() = default;
  // Streams are never deleted through this interface.
  ~TextOutput() = default;
  TextOutput(const TextOutput&) = default;
  TextOutput& operator=(const TextOutput&) = default;
};

// Standard output and standard error, usable for the whole life of the process.
extern TextOutput& aout;
extern TextOutput& aerr;

// Flushes aout and aerr. Called at exit by the handler described above.
void flushStandardStreams();

// Writes strlen(text) bytes; a null pointer writes nothing.
TextOutput& operator<<(TextOutput& out, const char* text);
// Integers are written in decimal.
TextOutput& operator<<(TextOutput& out, int value);
TextOutput& operator<<(TextOutput& out, unsigned value);
TextOutput& operator<<(TextOutput& out, long value);
TextOutput& operator<<(TextOutput& out, unsigned long value);
TextOutput& operator<<(TextOutput& out, long long value);
TextOutput& operator<<(TextOutput& out, unsigned long long value);
// Writes the string's text (up to its first NUL).
TextOutput& operator<<(TextOutput& out, const String8& text);
// Writes the string as UTF-8.
TextOutput& operator<<(TextOutput& out, const String16& text);

}  // namespace varnel
