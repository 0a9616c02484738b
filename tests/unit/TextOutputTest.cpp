// Text streams: the << operators, and the order in which aout and aerr reach
// a shared descriptor, checked byte for byte on a helper program's output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>

#include "ProcessRunner.h"
#include "UnitTestSupport.h"
#include "varnel/String16.h"
#include "varnel/String8.h"
#include "varnel/TextOutput.h"

#ifndef VARNEL_STREAM_ORDER_HELPER
#error "VARNEL_STREAM_ORDER_HELPER must name the helper program"
#endif

namespace varnel::unit {
namespace {

TEST(TextOutputOperators, WriteDecimalsAndStrings) {
  StringOutput out;
  out << "a" << 0 << " " << INT_MIN << " " << INT_MAX << " " << UINT_MAX << " " << LONG_MIN << " "
      << ULONG_MAX << " " << LLONG_MIN << " " << ULLONG_MAX << " " << -1 << "\n";
  EXPECT_EQ(out.text(),
            "a0 -2147483648 2147483647 4294967295 " + std::to_string(LONG_MIN) + " " +
                std::to_string(ULONG_MAX) +
                " -9223372036854775808 18446744073709551615 -1\n");
}

TEST(TextOutputOperators, NullTextWritesNothingAndStringsGoOutAsUtf8) {
  StringOutput out;
  out << static_cast<const char*>(nullptr) << "" << String8("narrow") << "|"
      << String16("caf\xc3\xa9") << "|" << String16(u"\xd83d\xde00\xd800", 3);
  EXPECT_EQ(out.text(), "narrow|caf\xc3\xa9|\xf0\x9f\x98\x80\xef\xbf\xbd");
}

// What the helper's scenario gives on the two descriptors apart and merged.
struct OrderCase {
  const char* scenario;
  std::string out;
  std::string err;
  int status = 0;
};

std::string largeMerged(bool wantOut, bool wantErr) {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    if (wantOut) text += std::string(static_cast<size_t>(i) * 577, static_cast<char>('a' + i % 26));
    if (wantErr && i % 7 == 0) text += "<" + std::to_string(i) + ">";
  }
  if (wantOut) text += std::string(40000, 'Z');
  if (wantErr) text += "end";
  return text;
}

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.scenario; }

class StreamOrder : public ::testing::TestWithParam<OrderCase> {
 protected:
  test::ProcessResult run(bool merged) {
    test::ProcessOptions options;
    options.args = {GetParam().scenario};
    options.mergeOutput = merged;
    options.deadline = std::chrono::seconds(10);
    return test::runProcess(VARNEL_STREAM_ORDER_HELPER, options);
  }
};

TEST_P(StreamOrder, SeparateDescriptorsGetTheirOwnText) {
  const test::ProcessResult result = run(false);
  ASSERT_EQ(result.exitStatus, GetParam().status) << result.describe();
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, GetParam().err);
}

TEST_P(StreamOrder, MergedDescriptorKeepsTheOrderOfWrites) {
  const test::ProcessResult result = run(true);
  ASSERT_EQ(result.exitStatus, GetParam().status) << result.describe();
  std::string merged;
  if (std::string(GetParam().scenario) == "large") {
    merged = largeMerged(true, true);
  } else if (std::string(GetParam().scenario) == "interleave") {
    merged = "one two three\nfour\nfivesixseven";
  } else if (std::string(GetParam().scenario) == "exit") {
    merged = "partialerr out";
  } else {
    merged = GetParam().out + GetParam().err;
  }
  EXPECT_EQ(result.out, merged);
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, StreamOrder,
    ::testing::Values(OrderCase{"interleave", "one three\nfiveseven", "two four\nsix"},
                      OrderCase{"large", largeMerged(true, false), largeMerged(false, true)},
                      OrderCase{"exit", "partialout", "err ", 3},
                      OrderCase{"atexit", "main late", ""},
                      OrderCase{"stdout-only", "no line end", ""},
                      OrderCase{"stderr-only", "", "no line end"}),
    [](const ::testing::TestParamInfo<OrderCase>& param) {
      std::string name = param.param.scenario;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// What the helper's "lines-then-wait" wrote to standard output: `held` by the
// time it said it was waiting, `total` by its end.
struct WaitingOutput {
  std::string held;
  std::string total;
  int exitStatus = -1;
};

// Reads from `fd` into `text` until it ends, `enough` bytes are in, or
// `deadline` passes. A pseudo-terminal's master reports the end as EIO.
void readFor(int fd, std::string* text, size_t enough, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (text->size() < enough) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd waiter{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiter, 1, static_cast<int>(left.count())) <= 0) return;
    char chunk[256];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return;
    text->append(chunk, static_cast<size_t>(got));
  }
}

// Runs the helper with standard output on a pseudo-terminal in raw mode (so
// bytes pass unchanged) or on a pipe; every wait is bounded, and the helper
// is killed if it outlives them.
WaitingOutput runLinesThenWait(bool onTerminal) {
  WaitingOutput result;
  int outRead = -1;
  int outWrite = -1;
  int errPipe[2];
  int inPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) return result;
  if (onTerminal) {
    if (::openpty(&outRead, &outWrite, nullptr, nullptr, nullptr) != 0) return result;
    termios mode{};
    ::tcgetattr(outWrite, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(outWrite, TCSANOW, &mode);
    ::fcntl(outRead, F_SETFD, FD_CLOEXEC);
    ::fcntl(outWrite, F_SETFD, FD_CLOEXEC);
  } else {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    outRead = outPipe[0];
    outWrite = outPipe[1];
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outWrite, 1);
    ::dup2(errPipe[1], 2);
    ::execl(VARNEL_STREAM_ORDER_HELPER, VARNEL_STREAM_ORDER_HELPER, "lines-then-wait", nullptr);
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outWrite);
  ::close(errPipe[1]);
  std::string waiting;
  readFor(errPipe[0], &waiting, 8, std::chrono::seconds(10));
  if (waiting == "waiting\n") {
    // A pipe holds what was written at once; a terminal passes it on a
    // moment later, so it gets until the two lines are in.
    readFor(outRead, &result.held, onTerminal ? 13 : 1,
            std::chrono::milliseconds(onTerminal ? 5000 : 0));
  }
  result.total = result.held;
  ::close(inPipe[1]);
  readFor(outRead, &result.total, SIZE_MAX, std::chrono::seconds(10));
  int status = 0;
  for (int tries = 0; tries < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++tries) {
    ::usleep(10000);
  }
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  ::close(outRead);
  ::close(errPipe[0]);
  return result;
}

// On a terminal each whole line reaches the reader while the program still
// runs; to a pipe nothing does until the end (or a full buffer).
TEST(StandardOutputFlushing, LineByLineOnATerminalBlockWiseToAPipe) {
  const WaitingOutput terminal = runLinesThenWait(true);
  EXPECT_EQ(terminal.held, "first\nsecond\n");
  EXPECT_EQ(terminal.total, "first\nsecond\nthird");
  EXPECT_EQ(terminal.exitStatus, 0);
  const WaitingOutput pipe = runLinesThenWait(false);
  EXPECT_EQ(pipe.held, "");
  EXPECT_EQ(pipe.total, "first\nsecond\nthird");
  EXPECT_EQ(pipe.exitStatus, 0);
}

}  // namespace
}  // namespace varnel::unit
