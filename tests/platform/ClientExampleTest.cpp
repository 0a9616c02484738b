// A small C++ client written against the platform headers (the program
// varnel-echo-client) looks up echo through the default service manager and
// gets its reply; without a manager it learns so at once.
#include <chrono>
#include <string>

#include "ExpectExit.h"
#include "LiveTest.h"

namespace varnel::platformtest {
namespace {

using namespace test;
using namespace std::chrono_literals;

test::ProcessResult runClient(const std::string& address, std::vector<std::string> args) {
  return runProgram("varnel-echo-client", args, {{"VARNEL_SERVICE_MANAGER", address}});
}

using ClientExample = LiveTest;

TEST_F(ClientExample, LooksUpEchoAndGetsItsReply) {
  startPlatform();
  expectExit(runClient(platform_.address(), {}),
             "status 0\nParcel(int32 1, token \"varnel.demo.IEcho\", int32 5)\n", "", 0);
}

TEST_F(ClientExample, TextFromTheCommandLineComesBack) {
  startPlatform();
  expectExit(runClient(platform_.address(), {"h\xc3\xa9llo \"x\""}),
             "status 0\nParcel(int32 1, token \"varnel.demo.IEcho\", int32 5, "
             "string16 \"h\\u00e9llo \\\"x\\\"\")\n",
             "", 0);
}

TEST_F(ClientExample, WithoutEchoSaysSo) {
  startPlatform({.services = false});
  expectExit(runClient(platform_.address(), {}), "", "echo-client: no service named echo\n", 10);
}

TEST(ClientExampleWithoutManager, GetsANullManagerAtOnce) {
  const std::string address = test::uniqueAddress();
  const auto start = std::chrono::steady_clock::now();
  const test::ProcessResult result = runClient(address, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  expectExit(result, "", "echo-client: no service manager at " + address + "\n", 20);
}

}  // namespace
}  // namespace varnel::platformtest
