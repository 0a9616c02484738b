// The service manager and remote objects across real processes: publishing,
// lookup, enumeration, calls to the demo services with their statuses and
// replies, names vanishing with their process (even with a request of theirs
// unread), duplicate names, names refused, objects their publisher does not
// serve, and a missing manager.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "Descriptors.h"
#include "LivePlatform.h"
#include "RawClient.h"
#include "RawParcel.h"
#include "StringOutput.h"
#include "TempDir.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/String8.h"

namespace varnel::platformtest {
namespace {

using namespace test;
using namespace std::chrono_literals;
using test::PrintTo;

using ManagerTest = LiveTest;

// A PUBLISH request for `name` whose object is number 1 at `address`.
Parcel publishRequest(const char* name, const std::string& address) {
  Parcel request;
  request.writeInterfaceToken(String16(manager::kManagerInterface));
  request.writeString16(String16(name));
  request.appendItems(RawParcel().object(1, address).parcel());
  return request;
}

TEST_F(ManagerTest, EnumerateGivesExactlyThePublishedNamesInByteOrder) {
  startPlatform();
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  Vector<String16> names;
  ASSERT_EQ(handle->enumerateServices(&names), OK);
  EXPECT_EQ(namesOf(names), fixtureNames());
  EXPECT_EQ(namesOf(handle->enumerateServices()), fixtureNames());
}

TEST_F(ManagerTest, EnumerateWithoutServicesIsEmpty) {
  startPlatform({.services = false});
  Vector<String16> names;
  ASSERT_EQ(manager()->enumerateServices(&names), OK);
  EXPECT_TRUE(names.isEmpty());
}

TEST_F(ManagerTest, LookupFindsExactlyThePublishedNames) {
  startPlatform();
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  for (const std::string& name : fixtureNames()) {
    EXPECT_NE(handle->lookupService(String16(name.c_str())), nullptr) << name;
  }
  const std::vector<std::u16string> absent = {
      u"Echo", u"echo ", u" echo", u"ech", u"echo2", std::u16string(u"echo\0", 5),
      u"", std::u16string(manager::kMaxNameLength + 1, u'e'), u"varnel.IServiceManager"};
  for (const std::u16string& name : absent) {
    EXPECT_EQ(handle->lookupService(String16(name)), nullptr)
        << String8(String16(name)).c_str();
  }
}

// The interface-name query, answered by each service over the transport.
struct QueryCase {
  const char* name;
  bool succeeds;
  std::string reply;
};

class InterfaceQuery : public LiveTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(InterfaceQuery, ReplyAndStatusReachTheCaller) {
  startPlatform();
  sp<IVarnel> object = service(GetParam().name);
  ASSERT_NE(object, nullptr);
  Parcel reply;
  const status_t status = object->invoke(IVarnel::INTERFACE_NAME_QUERY, Parcel(), &reply);
  EXPECT_EQ(status == OK, GetParam().succeeds) << statusToString(status);
  EXPECT_EQ(rendering(reply), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Services, InterfaceQuery,
    ::testing::Values(QueryCase{"echo", true, "Parcel(string16 \"varnel.demo.IEcho\")"},
                      QueryCase{"calculator", true, "Parcel(string16 \"varnel.demo.ICalculator\")"},
                      QueryCase{"failing", true, "Parcel(string16 \"varnel.demo.IFailing\")"},
                      QueryCase{"anonymous", true, "Parcel(string16 \"\")"},
                      QueryCase{"mute", false, "Parcel(string16 \"varnel.demo.IMute\")"}),
    caseName);

// One request item: a token, an int32, a string16, a null reference, or a
// reference to object `value` at `text` (the manager's own address when
// `text` is null).
struct Item {
  enum Kind { Token, Int, Text, Null, Object } kind;
  int32_t value = 0;
  const char* text = nullptr;
};
Item token(const char* name) { return {Item::Token, 0, name}; }
Item i32(int32_t value) { return {Item::Int, value}; }
Item s16(const char* text) { return {Item::Text, 0, text}; }
Item null() { return {Item::Null}; }
Item object(uint32_t number, const char* address) {
  return {Item::Object, static_cast<int32_t>(number), address};
}

Parcel requestOf(const std::vector<Item>& items, const std::string& managerAddress = "") {
  Parcel request;
  for (const Item& item : items) {
    switch (item.kind) {
      case Item::Token: request.writeInterfaceToken(String16(item.text)); break;
      case Item::Int: request.writeInt32(item.value); break;
      case Item::Text: request.writeString16(String16(item.text)); break;
      case Item::Null: request.writeStrongVarnel(nullptr); break;
      case Item::Object:
        request.appendItems(RawParcel()
                                .object(static_cast<uint32_t>(item.value),
                                        item.text != nullptr ? item.text : managerAddress)
                                .parcel());
        break;
    }
  }
  return request;
}

// A call to a demo service and what must come back.
struct CallCase {
  const char* name;
  const char* service;
  uint32_t code;
  std::vector<Item> request;
  status_t status;  // 1 stands for any non-zero status
  std::string reply;
};

class ServiceCall : public LiveTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ServiceCall, StatusAndReplyReachTheCaller) {
  startPlatform();
  sp<IVarnel> object = service(GetParam().service);
  ASSERT_NE(object, nullptr);
  Parcel reply;
  reply.writeInt32(12345);  // must be replaced by the reply
  const status_t status = object->invoke(GetParam().code, requestOf(GetParam().request), &reply);
  if (GetParam().status == 1) {
    EXPECT_NE(status, OK);
  } else {
    EXPECT_EQ(status, GetParam().status) << statusToString(status);
  }
  EXPECT_EQ(rendering(reply), GetParam().reply);
  // The same object answers again on the same connection.
  EXPECT_EQ(object->invoke(IVarnel::INTERFACE_NAME_QUERY, Parcel(), &reply), OK);
}

constexpr const char* kEchoName = "varnel.demo.IEcho";
constexpr const char* kCalculatorName = "varnel.demo.ICalculator";
const String16 kCalculator(kCalculatorName);

INSTANTIATE_TEST_SUITE_P(
    Echo, ServiceCall,
    ::testing::Values(
        CallCase{"TokenAndInt", "echo", 1, {token(kEchoName), i32(5)}, OK,
                 "Parcel(int32 1, token \"varnel.demo.IEcho\", int32 5)"},
        CallCase{"EmptyRequest", "echo", 7, {}, OK, "Parcel(int32 7)"},
        CallCase{"CodeZero", "echo", 0, {}, OK, "Parcel(int32 0)"},
        CallCase{"CodeBitsAsSignedInt", "echo", 0xFFFFFFFF, {}, OK, "Parcel(int32 -1)"},
        CallCase{"CodeHighBit", "echo", 0x80000000, {}, OK, "Parcel(int32 -2147483648)"},
        CallCase{"EveryItemType", "echo", 3,
                 {token("other.Token"), i32(INT32_MIN), s16("a\"b\\ \xc3\xa9\xf0\x9f\x98\x80"), s16(""),
                  null(), i32(INT32_MAX)},
                 OK,
                 "Parcel(int32 3, token \"other.Token\", int32 -2147483648, "
                 "string16 \"a\\\"b\\\\ \\u00e9\\ud83d\\ude00\", string16 \"\", null, "
                 "int32 2147483647)"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Calculator, ServiceCall,
    ::testing::Values(
        CallCase{"Add", "calculator", 1, {token(kCalculatorName), i32(2), i32(3)}, OK,
                 "Parcel(int32 5)"},
        CallCase{"AddNegative", "calculator", 1, {token(kCalculatorName), i32(-7), i32(3)}, OK,
                 "Parcel(int32 -4)"},
        CallCase{"AddWraps", "calculator", 1, {token(kCalculatorName), i32(INT32_MAX), i32(1)}, OK,
                 "Parcel(int32 -2147483648)"},
        CallCase{"AddWrapsDown", "calculator", 1, {token(kCalculatorName), i32(INT32_MIN), i32(-1)},
                 OK, "Parcel(int32 2147483647)"},
        CallCase{"Concatenate", "calculator", 2,
                 {token(kCalculatorName), s16("ab"), s16("c\xc3\xa9")}, OK,
                 "Parcel(string16 \"abc\\u00e9\")"},
        CallCase{"ConcatenateEmpty", "calculator", 2, {token(kCalculatorName), s16(""), s16("")},
                 OK, "Parcel(string16 \"\")"},
        CallCase{"UnknownCode", "calculator", 3, {token(kCalculatorName), i32(1), i32(2)}, 1,
                 "Parcel()"},
        CallCase{"AddMissingOperand", "calculator", 1, {token(kCalculatorName), i32(1)}, 1,
                 "Parcel()"},
        CallCase{"AddExtraOperand", "calculator", 1, {token(kCalculatorName), i32(1), i32(2), i32(3)},
                 1, "Parcel()"},
        CallCase{"AddWithoutToken", "calculator", 1, {i32(1), i32(2)}, 1, "Parcel()"},
        CallCase{"AddWithOtherToken", "calculator", 1, {token(kEchoName), i32(1), i32(2)}, 1,
                 "Parcel()"},
        CallCase{"AddStrings", "calculator", 1, {token(kCalculatorName), s16("1"), s16("2")}, 1,
                 "Parcel()"},
        CallCase{"ConcatenateInts", "calculator", 2, {token(kCalculatorName), i32(1), i32(2)}, 1,
                 "Parcel()"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ServiceCall,
    ::testing::Values(CallCase{"FailingKeepsItsReply", "failing", 1,
                               {token("varnel.demo.IFailing"), i32(5)}, FAILED_TRANSACTION,
                               "Parcel(string16 \"failed\")"},
                      CallCase{"FailingAnyCode", "failing", 0xFFFFFFFF, {}, FAILED_TRANSACTION,
                               "Parcel(string16 \"failed\")"},
                      CallCase{"UnhandledCodeStatusCrosses", "anonymous", 1, {}, UNKNOWN_CODE,
                               "Parcel()"}),
    caseName);

TEST_F(ManagerTest, FailingReplyReadsAsItsFirstString) {
  startPlatform();
  sp<IVarnel> failing = service("failing");
  ASSERT_NE(failing, nullptr);
  Parcel reply;
  EXPECT_NE(failing->invoke(1, Parcel(), &reply), OK);
  EXPECT_EQ(reply.readString16(), String16("failed"));
}

TEST_F(ManagerTest, LargeRequestsTravelWholeAndOneAtTheCapIsRefusedCleanly) {
  startPlatform();
  sp<IVarnel> echo = service("echo");
  ASSERT_NE(echo, nullptr);
  std::u16string text(3 * 1024 * 1024 + 1, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(i * 7919 % 0xFFFF);
  Parcel request;
  ASSERT_EQ(request.writeString16(String16(text)), OK);
  Parcel reply;
  ASSERT_EQ(echo->invoke(9, request, &reply), OK);
  int32_t code = 0;
  ASSERT_EQ(reply.readInt32(&code), OK);
  EXPECT_EQ(code, 9);
  String16 back;
  ASSERT_EQ(reply.readString16(&back), OK);
  EXPECT_TRUE(back.view() == text) << "the echoed text differs";

  // A request exactly at the cap gets there, but its echo would not fit.
  Parcel full;
  ASSERT_EQ(full.writeString16(String16(std::u16string((Parcel::kMaxDataSize - 8) / 2, u'x'))), OK);
  ASSERT_EQ(full.dataSize(), Parcel::kMaxDataSize);
  EXPECT_NE(echo->invoke(1, full, &reply), OK);
  // The connection is still in step.
  ASSERT_EQ(echo->invoke(2, Parcel(), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 2)");
}

TEST_F(ManagerTest, ObjectReferencesTravelInRequestsAndReplies) {
  startPlatform();
  sp<IVarnel> echo = service("echo");
  sp<IVarnel> calculator = service("calculator");
  ASSERT_NE(echo, nullptr);
  ASSERT_NE(calculator, nullptr);
  Parcel request;
  ASSERT_EQ(request.writeStrongVarnel(calculator), OK);
  Parcel reply;
  ASSERT_EQ(echo->invoke(1, request, &reply), OK);
  int32_t code = 0;
  ASSERT_EQ(reply.readInt32(&code), OK);
  sp<IVarnel> back;
  ASSERT_EQ(reply.readStrongVarnel(&back), OK);
  ASSERT_NE(back, nullptr);
  Parcel sum;
  sum.writeInterfaceToken(kCalculator);
  sum.writeInt32(40);
  sum.writeInt32(2);
  ASSERT_EQ(back->invoke(1, sum, &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 42)");
}

// --- Names and the life of their process ----------------------------------

class NamesVanish : public LiveTest, public ::testing::WithParamInterface<int> {};

TEST_P(NamesVanish, WhenTheHostingProcessEnds) {
  startPlatform();
  test::BackgroundProcess& services = platform_.services();

  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  sp<IVarnel> echo = handle->lookupService(String16("echo"));
  ASSERT_NE(echo, nullptr);
  Parcel reply;
  ASSERT_EQ(echo->invoke(1, Parcel(), &reply), OK);

  ASSERT_EQ(::kill(services.pid(), GetParam()), 0);
  const test::ProcessResult ended = services.wait(10s);
  ASSERT_FALSE(ended.timedOut) << ended.describe();
  if (GetParam() != SIGKILL) {
    EXPECT_EQ(ended.exitStatus, 0) << ended.describe();
  }

  // Gone at once: the very first queries after its end no longer see it.
  for (const std::string& name : fixtureNames()) {
    EXPECT_EQ(handle->lookupService(String16(name.c_str())), nullptr) << name;
  }
  EXPECT_EQ(namesOf(handle->enumerateServices()), std::vector<std::string>{});
  // A reference held from before fails as a transport error, with no reply.
  reply.writeInt32(1);
  EXPECT_EQ(echo->invoke(1, Parcel(), &reply), DEAD_OBJECT);
  EXPECT_TRUE(reply.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, NamesVanish, ::testing::Values(SIGKILL, SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param == SIGKILL   ? "Kill"
                                              : param.param == SIGTERM ? "Term"
                                                                       : "Interrupt");
                         });

TEST_F(ManagerTest, DuplicateNamesAreRefusedWhileTheHolderLivesAndFreeAfterwards) {
  startPlatform({.fixtures = false});
  test::BackgroundProcess& holder = platform_.services();

  // This process cannot take the name either.
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  sp<IVarnel> echoBefore = handle->lookupService(String16("echo"));
  EXPECT_EQ(handle->publishService(String16("echo"), sp<IVarnel>(new Unserved())), ALREADY_EXISTS);
  EXPECT_EQ(endpointOf(handle->lookupService(String16("echo"))), endpointOf(echoBefore));

  // A second demo-services is refused its first name and says so.
  const test::ProcessResult second = platform_.runServices({});
  EXPECT_EQ(second.exitStatus, 1) << second.describe();
  EXPECT_NE(second.err.find("echo"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("already exists"), std::string::npos) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(namesOf(handle->enumerateServices()), (std::vector<std::string>{"calculator", "echo"}));

  // Once the holder is gone, the names can be published again.
  ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
  ASSERT_FALSE(holder.wait(10s).timedOut);
  ASSERT_TRUE(platform_.startServices()) << platform_.error();
  sp<IVarnel> echoAfter = handle->lookupService(String16("echo"));
  ASSERT_NE(echoAfter, nullptr);
  EXPECT_NE(endpointOf(echoAfter), endpointOf(echoBefore));
  Parcel reply;
  EXPECT_EQ(echoAfter->invoke(4, Parcel(), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 4)");
}

TEST_F(ManagerTest, OneConnectionCannotPublishANameTwice) {
  startPlatform({.services = false});
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  sp<IVarnel> object = sp<IVarnel>(new Unserved());
  EXPECT_EQ(handle->publishService(String16("twice"), object), OK);
  EXPECT_EQ(handle->publishService(String16("twice"), object), ALREADY_EXISTS);
  EXPECT_EQ(handle->publishService(String16("twice"), sp<IVarnel>(new Unserved())), ALREADY_EXISTS);
  EXPECT_EQ(namesOf(handle->enumerateServices()), std::vector<std::string>{"twice"});
}

struct PublishCase {
  const char* name;
  std::u16string serviceName;
  status_t status;
};

class PublishName : public LiveTest, public ::testing::WithParamInterface<PublishCase> {};

TEST_P(PublishName, IsTakenOrRefused) {
  startPlatform({.services = false});
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  const String16 name(GetParam().serviceName);
  EXPECT_EQ(handle->publishService(name, sp<IVarnel>(new Unserved())), GetParam().status);
  const std::vector<std::string> listed = namesOf(handle->enumerateServices());
  if (GetParam().status == OK) {
    EXPECT_EQ(listed, std::vector<std::string>{std::string(String8(name).c_str())});
    EXPECT_NE(handle->lookupService(name), nullptr);
  } else {
    EXPECT_TRUE(listed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PublishName,
    ::testing::Values(
        PublishCase{"Plain", u"svc", OK},
        PublishCase{"NonAscii", u"caf\u00e9.\U0001F600", OK},
        PublishCase{"Longest", std::u16string(manager::kMaxNameLength, u'n'), OK},
        PublishCase{"TooLong", std::u16string(manager::kMaxNameLength + 1, u'n'), BAD_VALUE},
        PublishCase{"Empty", u"", BAD_VALUE},
        PublishCase{"LineEnd", u"a\nb", BAD_VALUE},
        PublishCase{"Nul", std::u16string(u"a\0b", 3), BAD_VALUE},
        PublishCase{"Delete", u"a\x7f", BAD_VALUE},
        PublishCase{"InnerSpace", u"my service", OK},
        PublishCase{"InnerNoBreakSpace", u"my\u00a0service", OK},
        PublishCase{"C1Escape", u"echo\u009b2J", BAD_VALUE},
        PublishCase{"C1NextLine", u"a\u0085b", BAD_VALUE},
        PublishCase{"RightToLeftOverride", u"\u202eohce", BAD_VALUE},
        PublishCase{"FirstStrongIsolate", u"a\u2068b", BAD_VALUE},
        PublishCase{"LeftToRightMark", u"echo\u200e", BAD_VALUE},
        PublishCase{"ArabicLetterMark", u"a\u061cb", BAD_VALUE},
        PublishCase{"ZeroWidthSpace", u"ec\u200bho", BAD_VALUE},
        PublishCase{"ZeroWidthJoiner", u"ec\u200dho", BAD_VALUE},
        PublishCase{"WordJoiner", u"ec\u2060ho", BAD_VALUE},
        PublishCase{"ByteOrderMark", u"\ufeffecho", BAD_VALUE},
        PublishCase{"SoftHyphen", u"ec\u00adho", BAD_VALUE},
        PublishCase{"LineSeparator", u"a\u2028b", BAD_VALUE},
        PublishCase{"TagCharacter", u"echo\U000E0041", BAD_VALUE},
        PublishCase{"LeadingSpace", u" echo", BAD_VALUE},
        PublishCase{"TrailingSpace", u"echo ", BAD_VALUE},
        PublishCase{"TrailingNoBreakSpace", u"echo\u00a0", BAD_VALUE},
        PublishCase{"LeadingEmSpace", u"\u2003echo", BAD_VALUE},
        PublishCase{"TrailingIdeographicSpace", u"echo\u3000", BAD_VALUE},
        PublishCase{"LoneHighSurrogate", std::u16string(u"a") + char16_t(0xD800), BAD_VALUE},
        PublishCase{"LoneLowSurrogate", std::u16string(1, char16_t(0xDC00)) + u"a", BAD_VALUE},
        // Look-alikes of "tools", and blanks that read as gaps only inside.
        PublishCase{"Tools", u"tools", OK},
        PublishCase{"ShorthandOverlapAfter", u"tools\U0001BCA0", BAD_VALUE},
        PublishCase{"ShorthandStepAfter", u"tools\U0001BCA3", BAD_VALUE},
        PublishCase{"ReservedIgnorableAfter", u"tools\ufff0", BAD_VALUE},
        PublishCase{"BrailleBlankAfter", u"tools\u2800", BAD_VALUE},
        PublishCase{"HieroglyphFormatAfter", u"tools\U00013430", BAD_VALUE},
        PublishCase{"ShorthandInside", u"to\U0001BCA1ols", BAD_VALUE},
        PublishCase{"VisibleFormatInside", u"a\u0600b", BAD_VALUE},
        PublishCase{"InnerBrailleBlank", u"to\u2800ols", OK},
        PublishCase{"LeadingHalfFillSpace", u"\u303ftools", BAD_VALUE},
        PublishCase{"TrailingHieroglyphBlank", u"tools\U00013441", BAD_VALUE},
        PublishCase{"TrailingBlankSymbol", u"tools\u2422", OK},
        PublishCase{"TrailingGapFiller", u"tools\ua8f9", OK},
        PublishCase{"SupplementaryLetter", u"tools\U00010400", OK}),
    caseName);

TEST_F(ManagerTest, PublishingANullObjectIsRefused) {
  startPlatform({.services = false});
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->publishService(String16("null"), nullptr), BAD_VALUE);
  EXPECT_TRUE(handle->enumerateServices().isEmpty());
}

// Requests to the manager object that a well-behaved client never sends.
struct ManagerRequestCase {
  const char* name;
  uint32_t code;
  std::vector<Item> request;
};

class HostileManagerRequest : public LiveTest,
                              public ::testing::WithParamInterface<ManagerRequestCase> {};

TEST_P(HostileManagerRequest, IsRefusedAndChangesNothing) {
  startPlatform();
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  const Parcel request = requestOf(GetParam().request, platform_.address());
  Parcel reply;
  EXPECT_NE(handle->managerObject()->invoke(GetParam().code, request, &reply), OK);
  EXPECT_EQ(namesOf(handle->enumerateServices()), fixtureNames());
  EXPECT_NE(handle->lookupService(String16("echo")), nullptr);
}

const char* const kManagerName = manager::kManagerInterface;
const String16 kManagerToken(kManagerName);

INSTANTIATE_TEST_SUITE_P(
    Requests, HostileManagerRequest,
    ::testing::Values(
        ManagerRequestCase{"UnknownCode", 99, {token(kManagerName)}},
        ManagerRequestCase{"LookupWithoutToken", manager::LOOKUP, {s16("echo")}},
        ManagerRequestCase{"LookupWithOtherToken", manager::LOOKUP, {token(kEchoName), s16("echo")}},
        ManagerRequestCase{"LookupWithoutName", manager::LOOKUP, {token(kManagerName)}},
        ManagerRequestCase{"LookupWithIntName", manager::LOOKUP, {token(kManagerName), i32(1)}},
        ManagerRequestCase{"EnumerateWithoutFlag", manager::ENUMERATE, {token(kManagerName)}},
        ManagerRequestCase{"EnumerateAfterWithoutName", manager::ENUMERATE,
                           {token(kManagerName), i32(1)}},
        ManagerRequestCase{"PublishTakenName", manager::PUBLISH,
                           {token(kManagerName), s16("echo"), object(1, "@varnel-test-elsewhere")}},
        ManagerRequestCase{"PublishWithoutObject", manager::PUBLISH, {token(kManagerName), s16("new")}},
        ManagerRequestCase{"PublishNullObject", manager::PUBLISH,
                           {token(kManagerName), s16("new"), null()}},
        ManagerRequestCase{"PublishTheManagerItself", manager::PUBLISH,
                           {token(kManagerName), s16("new"), object(0, nullptr)}},
        ManagerRequestCase{"PublishUnknownManagerObject", manager::PUBLISH,
                           {token(kManagerName), s16("new"), object(77, nullptr)}}),
    caseName);

TEST_F(ManagerTest, EnumerationAcrossManyPagesIsCompleteAndSorted) {
  startPlatform({.services = false});
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  // Names of the longest length fill a page quickly, so these take several.
  std::vector<std::string> expected;
  sp<IVarnel> object = sp<IVarnel>(new Unserved());
  for (int i = 1199; i >= 0; --i) {
    std::string name(manager::kMaxNameLength - 6, static_cast<char>('a' + i % 3));
    // Appended apart: "." + the number here makes GCC 12 at -O3 on armhf
    // warn of an overlapping copy.
    name.append(".").append(std::to_string(10000 + i));
    ASSERT_EQ(handle->publishService(String16(name.c_str()), object), OK) << i;
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());

  // The first page alone does not hold them all.
  Parcel request;
  request.writeInterfaceToken(kManagerToken);
  request.writeInt32(0);
  Parcel page;
  ASSERT_EQ(handle->managerObject()->invoke(manager::ENUMERATE, request, &page), OK);
  int32_t count = 0;
  ASSERT_EQ(page.readInt32(&count), OK);
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 1200);

  Vector<String16> names;
  ASSERT_EQ(handle->enumerateServices(&names), OK);
  EXPECT_EQ(namesOf(names), expected);
}

TEST_F(ManagerTest, AThousandServicesAreListedInByteOrderAndShareOneConnection) {
  startPlatform({.fixtures = false, .count = 1000});
  std::vector<std::string> expected = {"calculator", "echo"};
  for (int i = 0; i < 1000; ++i) expected.push_back("echo." + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected[2], "echo.0");
  ASSERT_EQ(expected[3], "echo.1");
  ASSERT_EQ(expected[4], "echo.10");

  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  const Vector<String16> names = handle->enumerateServices();
  ASSERT_EQ(namesOf(names), expected);

  // Every service answers, and all calls into the one serving process go
  // through one further connection of the handle's runtime.
  const size_t descriptorsBefore = openDescriptorCount();
  std::vector<sp<IVarnel>> services;
  for (const String16& name : names) {
    sp<IVarnel> object = handle->lookupService(name);
    ASSERT_NE(object, nullptr) << String8(name).c_str();
    Parcel reply;
    ASSERT_EQ(object->invoke(IVarnel::INTERFACE_NAME_QUERY, Parcel(), &reply), OK);
    const String16 interface = reply.readString16();
    EXPECT_TRUE(interface == String16("varnel.demo.IEcho") || interface == kCalculator);
    services.push_back(object);
  }
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore + 1);
  Parcel reply;
  ASSERT_EQ(handle->lookupService(String16("echo.999"))->invoke(999, Parcel(), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 999)");
}

// --- No manager -------------------------------------------------------------

// An address where nothing answers, made ready in `directory`.
struct AbsentCase {
  const char* name;
  std::function<std::string(const std::string& directory)> prepare;
};

class NoManager : public ::testing::TestWithParam<AbsentCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(directory_.path().empty()); }
  TempDir directory_;
};

TEST_P(NoManager, GivesANullHandleWithoutWaiting) {
  const std::string address = GetParam().prepare(directory_.path());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connectServiceManager(address.c_str()), nullptr);
  ASSERT_EQ(::setenv("VARNEL_SERVICE_MANAGER", address.c_str(), 1), 0);
  EXPECT_EQ(Runtime::Options::fromEnvironment().managerAddress, address);
  EXPECT_EQ(defaultServiceManager(), nullptr);
  ::unsetenv("VARNEL_SERVICE_MANAGER");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NoManager,
    ::testing::Values(
        AbsentCase{"UnusedAbstractName", [](const std::string&) { return test::uniqueAddress(); }},
        AbsentCase{"MissingPath", [](const std::string& dir) { return dir + "/missing"; }},
        AbsentCase{"RegularFile",
                   [](const std::string& dir) {
                     const std::string path = dir + "/file";
                     const int fd = ::creat(path.c_str(), 0600);
                     if (fd >= 0) ::close(fd);
                     return path;
                   }},
        AbsentCase{"Directory", [](const std::string& dir) { return dir; }},
        AbsentCase{"SocketNobodyListensOn",
                   [](const std::string& dir) {
                     const std::string path = dir + "/stale";
                     sockaddr_un where{};
                     where.sun_family = AF_UNIX;
                     std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
                     const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                     ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
                     ::close(fd);  // bound but never listened on, and gone
                     return path;
                   }},
        AbsentCase{"EmptyAbstractName", [](const std::string&) { return std::string("@"); }},
        AbsentCase{"PathTooLong",
                   [](const std::string& dir) { return dir + "/" + std::string(120, 'p'); }}),
    caseName);

TEST(NoManagerHandle, NullAddressGivesNull) { EXPECT_EQ(connectServiceManager(nullptr), nullptr); }

TEST_F(ManagerTest, AHandleWhoseManagerIsGoneGivesEmptyResults) {
  startPlatform();
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(namesOf(handle->enumerateServices()), fixtureNames());
  platform_.stop();
  Vector<String16> names;
  EXPECT_EQ(handle->enumerateServices(&names), DEAD_OBJECT);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_EQ(handle->lookupService(String16("echo")), nullptr);
  EXPECT_EQ(handle->publishService(String16("late"), sp<IVarnel>(new Unserved())), DEAD_OBJECT);
}

TEST_F(ManagerTest, APublishedObjectMustBeServedByItsPublisher) {
  startPlatform();
  const TempDir directory;
  const std::string& dir = directory.path();
  // Someone else's filesystem socket: a second manager's.
  LivePlatform other(&watchdog_);
  ASSERT_TRUE(other.start({.services = false, .address = dir + "/theirs"})) << other.error();
  const std::string pid = std::to_string(::getpid());
  const int ownPath = listenAt(dir + "/mine");
  const int ownAbstract = listenAt("@varnel-test-own-" + pid);
  ASSERT_GE(ownPath, 0);
  ASSERT_GE(ownAbstract, 0);

  const struct {
    const char* name;
    std::string address;
    status_t status;
  } cases[] = {
      {"another-process", endpointOf(service("echo")), PERMISSION_DENIED},
      {"someone-elses-file", dir + "/theirs", PERMISSION_DENIED},
      {"nothing-listens", "@varnel-test-nobody-" + pid, PERMISSION_DENIED},
      {"missing-file", dir + "/missing", PERMISSION_DENIED},
      {"own-file", dir + "/mine", OK},
      {"own-abstract", "@varnel-test-own-" + pid, OK},
  };
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle, nullptr);
  std::vector<std::string> expected = fixtureNames();
  for (const auto& c : cases) {
    Parcel reply;
    EXPECT_EQ(handle->managerObject()->invoke(manager::PUBLISH, publishRequest(c.name, c.address),
                                              &reply),
              c.status)
        << c.name;
    EXPECT_EQ(handle->lookupService(String16(c.name)) != nullptr, c.status == OK) << c.name;
    if (c.status == OK) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesOf(handle->enumerateServices()), expected);
  ::close(ownPath);
  ::close(ownAbstract);
}

// A publisher that dies, or only shuts its sending side, with a request of
// its own still unread by the manager: the data waiting in its socket must
// not pass for a live peer.
// The manager is stopped while the asker's request and then the
// publisher's request and hang-up arrive, so that it reads the asker's
// first and has not yet read the hang-up when it answers; no lookup comes
// before an enumeration.
TEST_F(ManagerTest, APublisherThatDiedWithARequestUnreadIsNeitherFoundNorListed) {
  startPlatform();
  const pid_t daemon = platform_.daemon().pid();
  const std::string own = "@varnel-test-dying-" + std::to_string(::getpid());
  const int endpoint = listenAt(own);
  ASSERT_GE(endpoint, 0);
  const struct {
    const char* name;
    uint32_t code;
    RawParcel request;
    std::string answer;
    bool halfCloses = false;
  } cases[] = {
      {"Lookup", manager::LOOKUP, RawParcel().string16(u"dying"), "Parcel(null)"},
      {"Enumerate", manager::ENUMERATE, RawParcel().int32(0),
       "Parcel(int32 5, string16 \"anonymous\", string16 \"calculator\", string16 \"echo\", "
       "string16 \"failing\", string16 \"mute\", int32 0)"},
      {"LookupAfterAHalfClose", manager::LOOKUP, RawParcel().string16(u"dying"),
       "Parcel(null)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient publisher(platform_.address());
    ASSERT_TRUE(publisher.send(requestFrame(0, manager::PUBLISH, publishRequest("dying", own))));
    const std::optional<RawFrame> published = publisher.readFrame();
    ASSERT_TRUE(published.has_value());
    ASSERT_EQ(published->status(), OK);

    // The asker's connection is accepted before the manager stops.
    RawClient asker(platform_.address());
    ASSERT_TRUE(asker.send(requestFrame(0, manager::LOOKUP, publishRequest("none", own))));
    ASSERT_TRUE(asker.readFrame().has_value());

    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    int state = 0;
    ASSERT_EQ(::waitpid(daemon, &state, WUNTRACED), daemon);
    ASSERT_TRUE(asker.send(managerFrame(c.code, c.request)));
    ASSERT_TRUE(publisher.send(requestFrame(0, manager::LOOKUP, publishRequest("x", own))));
    c.halfCloses ? publisher.shutdownWrite() : publisher.close();
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);

    const std::optional<RawFrame> answer = asker.readFrame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status(), OK);
    EXPECT_EQ(rendering(answer->parcel()), c.answer);
  }
  ::close(endpoint);
}

}  // namespace
}  // namespace varnel::platformtest
