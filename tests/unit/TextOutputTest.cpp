// Text streams: the << operators, the order in which aout and aerr reach
// a shared descriptor, checked byte for byte on a helper program's output,
// the error a stream keeps when writing fails, and the library's descriptors
// kept off the standard numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "AboveStandardStreams.h"
#include "DescriptorTextOutput.h"
#include "ProcessRunner.h"
#include "StringOutput.h"
#include "varnel/String16.h"
#include "varnel/String8.h"
#include "varnel/TextOutput.h"

#ifndef VARNEL_STREAM_ORDER_HELPER
#error "VARNEL_STREAM_ORDER_HELPER must name the helper program"
#endif

namespace varnel::unit {
namespace {

using namespace test;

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

int openDevice(const char* path) { return ::open(path, O_WRONLY | O_CLOEXEC); }
int pipeWithoutReader() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) ::close(ends[0]);
  return ends[1];
}

// A stream keeps the reason of its first failed write (text it still holds
// has not been tried); later writes, which meet a full device or, after the
// full device, a pipe without reader, do not change it.
TEST(DescriptorTextOutput, KeepsTheErrorOfItsFirstFailedWrite) {
  ::signal(SIGPIPE, SIG_IGN);
  const struct {
    int fd;
    int error;
  } cases[] = {{openDevice("/dev/full"), ENOSPC}, {pipeWithoutReader(), EPIPE},
               {openDevice("/dev/null"), 0}, {-1, EBADF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    DescriptorTextOutput out(c.fd, DescriptorTextOutput::LineFlush::OnTerminal);
    out << "held\n";
    EXPECT_EQ(out.firstWriteError(), 0);
    EXPECT_EQ(out.flush(), c.error == 0 ? OK : DEAD_OBJECT);
    EXPECT_EQ(out.firstWriteError(), c.error);
    const int next = c.error == ENOSPC ? pipeWithoutReader() : openDevice("/dev/full");
    if (c.fd >= 0) ::dup2(next, c.fd);
    ::close(next);
    EXPECT_EQ(out.writeText(std::string(20000, 'x').c_str(), 20000), DEAD_OBJECT);
    EXPECT_EQ(out.firstWriteError(), c.error == 0 ? ENOSPC : c.error);
    ::close(c.fd);
  }
  ::signal(SIGPIPE, SIG_DFL);
}

// Standard input stands for any standard number a new descriptor could get.
TEST(AboveStandardStreams, MovesADescriptorOffAStandardNumberOnly) {
  const int input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ::close(0);
  const int fd = moveAboveStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
  EXPECT_EQ(::fcntl(0, F_GETFD), -1);  // the standard number is free again
  ::dup2(input, 0);
  ::close(input);
  EXPECT_GE(fd, 3);
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(moveAboveStandardStreams(fd), fd);
  EXPECT_EQ(moveAboveStandardStreams(-1), -1);
  ::close(fd);
}

// What the helper's scenario gives on the two descriptors apart and merged
// (when `merged` is empty, the one after the other).
struct OrderCase {
  const char* scenario;
  std::string out;
  std::string err;
  int status = 0;
  std::string merged = {};
};

std::string largeMerged(bool wantOut, bool wantErr) {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    if (wantOut) text += std::string(static_cast<size_t>(i) * 577, static_cast<char>('a' + i % 26));
    if (wantErr && i % 7 == 0) {
      // Appended piece by piece: `"<" + std::to_string(i)` makes GCC 12 at
      // -O3 warn of overlapping copies.
      text += '<';
      text += std::to_string(i);
      text += '>';
    }
  }
  if (wantOut) text += std::string(40000, 'Z');
  if (wantErr) text += "end";
  return text;
}

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.scenario; }

class StreamOrder : public ::testing::TestWithParam<OrderCase> {
 protected:
  test::ProcessResult run(bool merged) {
    return test::runProcess(VARNEL_STREAM_ORDER_HELPER,
                            {.args = {GetParam().scenario}, .mergeOutput = merged});
  }
};

TEST_P(StreamOrder, SeparateDescriptorsGetTheirOwnText) {
  const test::ProcessResult result = run(false);
  ASSERT_EQ(result.exitStatus, GetParam().status) << result.describe();
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, GetParam().err);
}

TEST_P(StreamOrder, MergedDescriptorKeepsTheOrderOfWrites) {
  const OrderCase& c = GetParam();
  const test::ProcessResult result = run(true);
  ASSERT_EQ(result.exitStatus, c.status) << result.describe();
  EXPECT_EQ(result.out, c.merged.empty() ? c.out + c.err : c.merged);
  EXPECT_EQ(result.err, "");
}

const OrderCase kScenarios[] = {
    {"interleave", "one three\nfiveseven", "two four\nsix", 0, "one two three\nfour\nfivesixseven"},
    {"large", largeMerged(true, false), largeMerged(false, true), 0, largeMerged(true, true)},
    {"exit", "partialout", "err ", 3, "partialerr out"},
    {"atexit", "main late", ""},
    {"stdout-only", "no line end", ""},
    {"stderr-only", "", "no line end"}};
INSTANTIATE_TEST_SUITE_P(Scenarios, StreamOrder, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<OrderCase>& param) {
                           std::string name = param.param.scenario;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace varnel::unit
