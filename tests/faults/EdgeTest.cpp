// A string value of 1 MiB in one argument. No program can be started with
// an argument that long (execve refuses any over 128 KiB; the black-box
// tests run quarn with the longest that passes), so quarn's argument walk
// builds the request in-process here, and it travels to the live echo
// service and back.
#include <string>

#include "CallCommand.h"
#include "LiveTest.h"
#include "QuarnCommandLine.h"

namespace varnel::faulttest {
namespace {

using namespace test;
using CommandLineEdges = LiveTest;

TEST_F(CommandLineEdges, AOneMebibyteStringValueTravelsWhole) {
  ASSERT_NO_FATAL_FAILURE(startPlatform({.fixtures = false}));

  // "a", U+00E9 and an invalid byte, 262,144 times: 1 MiB of UTF-8 that
  // becomes 786,432 code units, every third one U+FFFD.
  std::string value;
  for (int i = 0; i < 262144; ++i) value += "a\xc3\xa9\xff";
  ASSERT_EQ(value.size(), 1u << 20);
  CommandLine line({"s16", value}, 0);
  Parcel request;
  request.writeInterfaceToken(String16("varnel.demo.IEcho"));
  quarn::writeCallArguments(request, line.state);
  ASSERT_EQ(line.state.exitStatus, quarn::kExitSuccess);
  ASSERT_EQ(line.state.cursor, 2);

  sp<IVarnel> echo = service("echo");
  ASSERT_NE(echo, nullptr);
  Parcel reply;
  ASSERT_EQ(echo->invoke(1, request, &reply), OK);
  int32_t code = 0;
  String16 token;
  String16 text;
  ASSERT_EQ(reply.readInt32(&code), OK);
  ASSERT_EQ(reply.readInterfaceToken(&token), OK);
  ASSERT_EQ(reply.readString16(&text), OK);
  EXPECT_EQ(reply.nextItemType(), Parcel::ItemType::None);
  ASSERT_EQ(text.size(), 786432u);
  size_t wrong = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t expected = i % 3 == 0 ? u'a' : i % 3 == 1 ? u'\u00e9' : u'\ufffd';
    if (text[i] != expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace varnel::faulttest
