// varnel-stream-order: writes a fixed sequence of text to aout and aerr, so
// that a test can run it with both streams on one pipe and compare the bytes.
//
//   varnel-stream-order SCENARIO
//
// Every scenario ends without flushing by hand: what reaches the descriptors
// has to get there through the streams' own flushing and the flush at exit.
#include <cstdlib>
#include <cstring>
#include <string>

#include "varnel/TextOutput.h"

using namespace varnel;

namespace {

// Alternating short writes, some ending a line and some not.
void interleave() {
  aout << "one ";
  aerr << "two ";
  aout << "three\n";
  aerr << "four\n";
  aout << "five";
  aerr << "six";
  aout << "seven";
}

// Output larger than any buffer, in pieces of many sizes, with aerr between.
void large() {
  for (int i = 0; i < 60; ++i) {
    const std::string piece(static_cast<size_t>(i) * 577, static_cast<char>('a' + i % 26));
    aout << piece.c_str();
    if (i % 7 == 0) aerr << "<" << i << ">";
  }
  const std::string whole(40000, 'Z');
  aout << whole.c_str();
  aerr << "end";
}

void exitFromInside() {
  aout << "partial";
  aerr << "err ";
  aout << "out";
  std::exit(3);
}

void lateWriter() { aout << " late"; }

}  // namespace

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "";
  if (std::strcmp(scenario, "interleave") == 0) {
    interleave();
  } else if (std::strcmp(scenario, "large") == 0) {
    large();
  } else if (std::strcmp(scenario, "exit") == 0) {
    exitFromInside();
  } else if (std::strcmp(scenario, "atexit") == 0) {
    std::atexit(lateWriter);
    aout << "main";
  } else if (std::strcmp(scenario, "stdout-only") == 0) {
    aout << "no line end";
  } else if (std::strcmp(scenario, "stderr-only") == 0) {
    aerr << "no line end";
  } else {
    aerr << "varnel-stream-order: unknown scenario\n";
    return 2;
  }
  return 0;
}
