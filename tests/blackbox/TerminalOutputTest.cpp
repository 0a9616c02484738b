// quarn list on a terminal shows each line as it is made: with the process
// serving the demo services (and fixtures) stopped, the listing stalls at
// the first interface-name query, and on a terminal the header has already
// reached the reader; to a pipe nothing has. The terminal is a pseudo-terminal that
// script(1) opens; both runs are killed at their deadline.
#include <gtest/gtest.h>
#include <signal.h>

#include "LivePlatform.h"

namespace quarn::blackbox {
namespace {

using namespace varnel::test;

TEST(TerminalOutputTest, ListShowsLinesBeforeAStalledServiceOnlyOnATerminal) {
  if (varnel::test::builtProgramsRunUnderEmulator()) {
    GTEST_SKIP() << "script cannot start a program built for another machine";
  }
  varnel::test::LivePlatform platform;
  ASSERT_TRUE(platform.start()) << platform.error();
  ASSERT_EQ(::kill(platform.services().pid(), SIGSTOP), 0);

  varnel::test::ProcessOptions options;
  options.env = platform.environment();
  options.deadline = std::chrono::milliseconds(2000);
  std::string command = "'";
  command += varnel::test::binaryPath("quarn");
  command += "' list";
  options.args = {"-qec", command, "/dev/null"};
  const varnel::test::ProcessResult terminal = varnel::test::runProcess("/usr/bin/script", options);
  options.args = {"list"};
  const varnel::test::ProcessResult pipe =
      varnel::test::runProcess(varnel::test::binaryPath("quarn"), options);
  ::kill(platform.services().pid(), SIGCONT);

  ASSERT_FALSE(terminal.startFailed) << terminal.error;
  EXPECT_TRUE(terminal.timedOut) << terminal.describe();
  EXPECT_EQ(terminal.out, "Found 5 services:\r\n");
  EXPECT_TRUE(pipe.timedOut) << pipe.describe();
  EXPECT_EQ(pipe.out, "");
}

}  // namespace
}  // namespace quarn::blackbox
