// The service manager and remote objects across real processes: publishing,
// lookup, enumeration, calls to the demo services with their statuses and
// replies, names vanishing with their process (even with a request of theirs
// unread), duplicate names, names refused, objects their publisher does not
// serve, and a missing manager.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "LiveTest.h"
#include "ManagerRequests.h"
#include "ProcFiles.h"
#include "RawClient.h"
#include "RawSockets.h"
#include "StringOutput.h"
#include "TempDir.h"
#include "varnel/String8.h"

namespace varnel::platformtest {
namespace {

using namespace test;
using namespace std::chrono_literals;
using test::PrintTo;

using ManagerTest = LiveTest;

// A PUBLISH request for `name` whose object is number 1 at `address`.
Parcel publishRequest(const char* name, const std::string& address) {
  // The body is the name as a string16 followed by an object reference numbered 1 at `address`.
  // managerRequest turns that body into the request the manager's PUBLISH expects. The tests below
  // pass either an address this process listens on or one it does not.
  return managerRequest(RawParcel().string16(String16(name).view()).object(1, address));
}

// Both forms of enumerateServices, the one that fills a vector and returns a status and the one
// that returns the vector, must give the same list. That list must equal fixtureNames() exactly,
// in the same order.
TEST_F(ManagerTest, EnumerateGivesExactlyThePublishedNamesInByteOrder) {
  ASSERT_NO_FATAL_FAILURE(openManager());
  Vector<String16> names;
  ASSERT_EQ(handle_->enumerateServices(&names), OK);
  EXPECT_EQ(namesOf(names), fixtureNames());
  EXPECT_EQ(namesOf(handle_->enumerateServices()), fixtureNames());
}

// With no services process the platform has nothing published. Enumeration still succeeds with OK,
// so an empty list is a normal answer and not an error.
TEST_F(ManagerTest, EnumerateWithoutServicesIsEmpty) {
  startPlatform({.services = false});
  Vector<String16> names;
  ASSERT_EQ(manager()->enumerateServices(&names), OK);
  EXPECT_TRUE(names.isEmpty());
}

TEST_F(ManagerTest, LookupFindsExactlyThePublishedNames) {
  ASSERT_NO_FATAL_FAILURE(openManager());
  for (const std::string& name : fixtureNames()) {
    EXPECT_NE(handle_->lookupService(String16(name.c_str())), nullptr) << name;
  }
  // Each absent name differs from a published one only slightly: case, a space at either end, a
  // prefix, an extra character, or a trailing NUL kept by the explicit length of 5. The rest are
  // the empty name, one character over kMaxNameLength, and the manager's own interface name.
  // Lookup therefore matches the whole UTF-16 content and length, never a prefix or a trimmed
  // form.
  const std::vector<std::u16string> absent = {
      u"Echo", u"echo ", u" echo", u"ech", u"echo2", std::u16string(u"echo\0", 5),
      u"", std::u16string(manager::kMaxNameLength + 1, u'e'), u"varnel.IServiceManager"};
  for (const std::u16string& name : absent) {
    // The name is converted through String8 only so that a failure message can show it.
    EXPECT_EQ(handle_->lookupService(String16(name)), nullptr) << String8(String16(name)).c_str();
  }
}

// A call to a demo service and what must come back.
struct CallCase {
  // Label of the case, passed to caseName for the generated test name.
  const char* name;
  const char* service;
  uint32_t code;
  RawParcel request;
  status_t status;  // 1 stands for any non-zero status
  // Expected rendering of the reply parcel after the call, compared whatever the status was.
  std::string reply;
};

class ServiceCall : public LiveTest, public ::testing::WithParamInterface<CallCase> {};

// One test body serves the query, echo, calculator and fixture tables through the instantiations
// below.
TEST_P(ServiceCall, StatusAndReplyReachTheCaller) {
  startPlatform();
  sp<IVarnel> object = service(GetParam().service);
  ASSERT_NE(object, nullptr);
  Parcel reply;
  // A stale int32 12345 is left in the reply so that a reply appended to old contents, instead of
  // replacing them, shows up in the rendering check.
  reply.writeInt32(12345);  // must be replaced by the reply
  const status_t status = object->invoke(GetParam().code, GetParam().request.parcel(), &reply);
  // The sentinel 1 accepts any failing status, for cases where only refusal matters and not its
  // exact code.
  if (GetParam().status == 1) {
    EXPECT_NE(status, OK);
  } else {
    EXPECT_EQ(status, GetParam().status) << statusToString(status);
  }
  // The reply is checked on failure too. For example the calculator's refused calls must leave
  // "Parcel()", with the 12345 gone, while failing must keep its string.
  EXPECT_EQ(rendering(reply), GetParam().reply);
  // The same object answers again on the same connection (mute never
  // answers this query).
  EXPECT_EQ(object->invoke(IVarnel::INTERFACE_NAME_QUERY, Parcel(), &reply) == OK,
            std::string(GetParam().service) != "mute");
}

// The interface-name query, answered by each service over the transport.
constexpr uint32_t kQuery = IVarnel::INTERFACE_NAME_QUERY;
// anonymous answers the query with an empty string. mute's query fails, yet its reply still
// renders its interface name, so a non-OK status does not discard the reply.
const CallCase kQueries[] = {
    {"echo", "echo", kQuery, {}, OK, "Parcel(string16 \"varnel.demo.IEcho\")"},
    {"calculator", "calculator", kQuery, {}, OK, "Parcel(string16 \"varnel.demo.ICalculator\")"},
    {"failing", "failing", kQuery, {}, OK, "Parcel(string16 \"varnel.demo.IFailing\")"},
    {"anonymous", "anonymous", kQuery, {}, OK, "Parcel(string16 \"\")"},
    {"mute", "mute", kQuery, {}, 1, "Parcel(string16 \"varnel.demo.IMute\")"}};
// The same instantiation pattern follows for each table, and caseName names each test after its
// case.
INSTANTIATE_TEST_SUITE_P(Queries, ServiceCall, ::testing::ValuesIn(kQueries), caseName);

// Requests that start with the echo's or the calculator's token.
RawParcel echo() { return RawParcel().token(u"varnel.demo.IEcho"); }
// AddWithOtherToken below pairs the calculator's codes with echo() to check that the token is
// compared, not merely present.
RawParcel calc() { return RawParcel().token(u"varnel.demo.ICalculator"); }

// Echo replies with the transaction code as an int32 and then every item of the request. The
// code's 32 bits are shown signed, so 0xFFFFFFFF renders as -1 and 0x80000000 as -2147483648. A
// character beyond the BMP renders as its two UTF-16 escapes.
const CallCase kEchoCalls[] = {
    {"TokenAndInt", "echo", 1, echo().int32(5), OK,
     "Parcel(int32 1, token \"varnel.demo.IEcho\", int32 5)"},
    {"EmptyRequest", "echo", 7, {}, OK, "Parcel(int32 7)"},
    {"CodeZero", "echo", 0, {}, OK, "Parcel(int32 0)"},
    {"CodeBitsAsSignedInt", "echo", 0xFFFFFFFF, {}, OK, "Parcel(int32 -1)"},
    {"CodeHighBit", "echo", 0x80000000, {}, OK, "Parcel(int32 -2147483648)"},
    {"EveryItemType", "echo", 3,
     RawParcel().token(u"other.Token").int32(INT32_MIN).string16(u"a\"b\\ \u00e9\U0001F600")
         .string16(u"").null().int32(INT32_MAX),
     OK,
     "Parcel(int32 3, token \"other.Token\", int32 -2147483648, "
     "string16 \"a\\\"b\\\\ \\u00e9\\ud83d\\ude00\", string16 \"\", null, int32 2147483647)"}};
INSTANTIATE_TEST_SUITE_P(Echo, ServiceCall, ::testing::ValuesIn(kEchoCalls), caseName);

// Code 1 adds two int32s with wraparound: INT32_MAX + 1 gives INT32_MIN, and INT32_MIN + -1 gives
// INT32_MAX. Code 2 concatenates two strings. An unknown code, a wrong operand count or type, or a
// missing or foreign token is refused with an empty reply.
const CallCase kCalculatorCalls[] = {
    {"Add", "calculator", 1, calc().int32(2).int32(3), OK, "Parcel(int32 5)"},
    {"AddNegative", "calculator", 1, calc().int32(-7).int32(3), OK, "Parcel(int32 -4)"},
    {"AddWraps", "calculator", 1, calc().int32(INT32_MAX).int32(1), OK,
     "Parcel(int32 -2147483648)"},
    {"AddWrapsDown", "calculator", 1, calc().int32(INT32_MIN).int32(-1), OK,
     "Parcel(int32 2147483647)"},
    {"Concatenate", "calculator", 2, calc().string16(u"ab").string16(u"c\u00e9"), OK,
     "Parcel(string16 \"abc\\u00e9\")"},
    {"ConcatenateEmpty", "calculator", 2, calc().string16(u"").string16(u""), OK,
     "Parcel(string16 \"\")"},
    {"UnknownCode", "calculator", 3, calc().int32(1).int32(2), 1, "Parcel()"},
    {"AddMissingOperand", "calculator", 1, calc().int32(1), 1, "Parcel()"},
    {"AddExtraOperand", "calculator", 1, calc().int32(1).int32(2).int32(3), 1, "Parcel()"},
    {"AddWithoutToken", "calculator", 1, RawParcel().int32(1).int32(2), 1, "Parcel()"},
    {"AddWithOtherToken", "calculator", 1, echo().int32(1).int32(2), 1, "Parcel()"},
    {"AddStrings", "calculator", 1, calc().string16(u"1").string16(u"2"), 1, "Parcel()"},
    {"ConcatenateInts", "calculator", 2, calc().int32(1).int32(2), 1, "Parcel()"}};
INSTANTIATE_TEST_SUITE_P(Calculator, ServiceCall, ::testing::ValuesIn(kCalculatorCalls),
                         caseName);

// failing returns FAILED_TRANSACTION with the string "failed" for any code, even with an empty
// request. anonymous's UNKNOWN_CODE for code 1 must reach the caller unchanged, not as a generic
// transport error.
const CallCase kFixtureCalls[] = {
    {"FailingKeepsItsReply", "failing", 1, RawParcel().token(u"varnel.demo.IFailing").int32(5),
     FAILED_TRANSACTION, "Parcel(string16 \"failed\")"},
    {"FailingAnyCode", "failing", 0xFFFFFFFF, {}, FAILED_TRANSACTION,
     "Parcel(string16 \"failed\")"},
    {"UnhandledCodeStatusCrosses", "anonymous", 1, {}, UNKNOWN_CODE, "Parcel()"}};
INSTANTIATE_TEST_SUITE_P(Fixtures, ServiceCall, ::testing::ValuesIn(kFixtureCalls), caseName);

TEST_F(ManagerTest, FailingReplyReadsAsItsFirstString) {
  startPlatform();
  sp<IVarnel> failing = service("failing");
  ASSERT_NE(failing, nullptr);
  Parcel reply;
  EXPECT_NE(failing->invoke(1, Parcel(), &reply), OK);
  // Reading the failed reply as a string shows its first item is the string itself, with no code
  // or status written before it.
  EXPECT_EQ(reply.readString16(), String16("failed"));
}

TEST_F(ManagerTest, LargeRequestsTravelWholeAndOneAtTheCapIsRefusedCleanly) {
  startPlatform();
  sp<IVarnel> echo = service("echo");
  ASSERT_NE(echo, nullptr);
  // The text is one unit over 3 MiB of char16s, far above a single small buffer.
  std::u16string text(3 * 1024 * 1024 + 1, u'\0');
  // Multiplying by 7919 modulo 0xFFFF spreads the units over 0 to 0xFFFE. Zeros and unpaired
  // surrogate units therefore travel too, and any reordering or loss changes the echoed text.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(i * 7919 % 0xFFFF);
  ASSERT_NO_FATAL_FAILURE(expectEchoed(echo, 9, text));

  // A request exactly at the cap gets there, but its echo would not fit.
  Parcel full;
  // The string adds 8 bytes to its characters, as the next assertion confirms. (kMaxDataSize - 8)
  // / 2 units therefore fill the parcel exactly to the cap.
  ASSERT_EQ(full.writeString16(String16(std::u16string((Parcel::kMaxDataSize - 8) / 2, u'x'))), OK);
  ASSERT_EQ(full.dataSize(), Parcel::kMaxDataSize);
  Parcel reply;
  // Echo puts an int32 code before the string, so its reply would exceed the cap and the call must
  // fail.
  EXPECT_NE(echo->invoke(1, full, &reply), OK);
  // The connection is still in step.
  ASSERT_EQ(echo->invoke(2, Parcel(), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 2)");
}

// A reference to the calculator travels inside a request to echo and comes back in echo's reply.
// It must still reach the calculator process.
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
  // The int32 code comes first in echo's reply, so it is read off before the reference.
  ASSERT_EQ(reply.readInt32(&code), OK);
  sp<IVarnel> back;
  ASSERT_EQ(reply.readStrongVarnel(&back), OK);
  ASSERT_NE(back, nullptr);
  // 40 + 2 rendered as 42 proves the returned reference reaches the real calculator, not echo.
  ASSERT_EQ(back->invoke(1, calc().int32(40).int32(2).parcel(), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 42)");
}

// --- Names and the life of their process ----------------------------------

class NamesVanish : public LiveTest, public ::testing::WithParamInterface<int> {};

// The parameter is the signal sent to the services process.
TEST_P(NamesVanish, WhenTheHostingProcessEnds) {
  ASSERT_NO_FATAL_FAILURE(openManager());
  test::BackgroundProcess& services = platform_.services();
  sp<IVarnel> echo = handle_->lookupService(String16("echo"));
  ASSERT_NE(echo, nullptr);
  Parcel reply;
  // A successful call first proves the connection to the services process is live before it is
  // ended.
  ASSERT_EQ(echo->invoke(1, Parcel(), &reply), OK);

  ASSERT_EQ(::kill(services.pid(), GetParam()), 0);
  const test::ProcessResult ended = services.wait(10s);
  ASSERT_FALSE(ended.timedOut) << ended.describe();
  // SIGKILL gives the process no chance to exit. Only after SIGTERM or SIGINT must it exit with
  // status 0.
  if (GetParam() != SIGKILL) {
    EXPECT_EQ(ended.exitStatus, 0) << ended.describe();
  }

  // Gone at once: the very first queries after its end no longer see it.
  for (const std::string& name : fixtureNames()) {
    EXPECT_EQ(handle_->lookupService(String16(name.c_str())), nullptr) << name;
  }
  EXPECT_EQ(namesOf(handle_->enumerateServices()), std::vector<std::string>{});
  // A reference held from before fails as a transport error, with no reply.
  reply.writeInt32(1);
  EXPECT_EQ(echo->invoke(1, Parcel(), &reply), DEAD_OBJECT);
  EXPECT_TRUE(reply.empty());
}

// signalName supplies the test name for each signal.
INSTANTIATE_TEST_SUITE_P(Signals, NamesVanish, ::testing::Values(SIGKILL, SIGTERM, SIGINT),
                         signalName);

TEST_F(ManagerTest, DuplicateNamesAreRefusedWhileTheHolderLivesAndFreeAfterwards) {
  ASSERT_NO_FATAL_FAILURE(openManager({.fixtures = false}));
  test::BackgroundProcess& holder = platform_.services();

  // This process cannot take the name either.
  sp<IVarnel> echoBefore = handle_->lookupService(String16("echo"));
  // The test process's own publish of a held name is refused. The lookup on the next line proves
  // the old holder's endpoint is still the one found.
  EXPECT_EQ(handle_->publishService(String16("echo"), sp<Unserved>::make()), ALREADY_EXISTS);
  EXPECT_EQ(endpointOf(handle_->lookupService(String16("echo"))), endpointOf(echoBefore));

  // A second demo-services is refused its first name and says so.
  const test::ProcessResult second = platform_.runServices({});
  EXPECT_EQ(second.exitStatus, 1) << second.describe();
  EXPECT_NE(second.err.find("echo"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("a live publisher holds the name"), std::string::npos) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(namesOf(handle_->enumerateServices()), (std::vector<std::string>{"calculator", "echo"}));

  // Once the holder is gone, the names can be published again.
  ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
  ASSERT_FALSE(holder.wait(10s).timedOut);
  ASSERT_TRUE(platform_.startServices()) << platform_.error();
  sp<IVarnel> echoAfter = handle_->lookupService(String16("echo"));
  ASSERT_NE(echoAfter, nullptr);
  EXPECT_NE(endpointOf(echoAfter), endpointOf(echoBefore));
  Parcel reply;
  EXPECT_EQ(echoAfter->invoke(4, Parcel(), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 4)");
}

// A second publish of the same name is refused whether the object is the same one or another. Only
// one entry appears in the list.
TEST_F(ManagerTest, OneConnectionCannotPublishANameTwice) {
  ASSERT_NO_FATAL_FAILURE(openManager({.services = false}));
  sp<IVarnel> object = sp<Unserved>::make();
  EXPECT_EQ(handle_->publishService(String16("twice"), object), OK);
  EXPECT_EQ(handle_->publishService(String16("twice"), object), ALREADY_EXISTS);
  EXPECT_EQ(handle_->publishService(String16("twice"), sp<Unserved>::make()), ALREADY_EXISTS);
  EXPECT_EQ(namesOf(handle_->enumerateServices()), std::vector<std::string>{"twice"});
}

struct PublishCase {
  const char* name;
  std::u16string serviceName;
  status_t status;
};

class PublishName : public LiveTest, public ::testing::WithParamInterface<PublishCase> {};

// With no services running, a successful publish leaves exactly that name listed and findable. A
// refusal must leave the list empty, so a refused name is never half stored.
TEST_P(PublishName, IsTakenOrRefused) {
  ASSERT_NO_FATAL_FAILURE(openManager({.services = false}));
  const String16 name(GetParam().serviceName);
  EXPECT_EQ(handle_->publishService(name, sp<Unserved>::make()), GetParam().status);
  const std::vector<std::string> listed = namesOf(handle_->enumerateServices());
  if (GetParam().status == OK) {
    EXPECT_EQ(listed, std::vector<std::string>{std::string(String8(name).c_str())});
    EXPECT_NE(handle_->lookupService(name), nullptr);
  } else {
    EXPECT_TRUE(listed.empty());
  }
}

// Length is accepted up to kMaxNameLength and refused one beyond. Control, C1, bidirectional,
// invisible format characters and lone surrogates are refused anywhere. Ordinary and no-break
// spaces are allowed inside a name but not at either end.
const PublishCase kPublishCases[] = {
    {"Plain", u"svc", OK},
    {"NonAscii", u"caf\u00e9.\U0001F600", OK},
    {"Longest", std::u16string(manager::kMaxNameLength, u'n'), OK},
    {"TooLong", std::u16string(manager::kMaxNameLength + 1, u'n'), BAD_VALUE},
    {"Empty", u"", BAD_VALUE},
    {"LineEnd", u"a\nb", BAD_VALUE},
    {"Nul", std::u16string(u"a\0b", 3), BAD_VALUE},
    {"Delete", u"a\x7f", BAD_VALUE},
    {"InnerSpace", u"my service", OK},
    {"InnerNoBreakSpace", u"my\u00a0service", OK},
    {"C1Escape", u"echo\u009b2J", BAD_VALUE},
    {"C1NextLine", u"a\u0085b", BAD_VALUE},
    {"RightToLeftOverride", u"\u202eohce", BAD_VALUE},
    {"FirstStrongIsolate", u"a\u2068b", BAD_VALUE},
    {"LeftToRightMark", u"echo\u200e", BAD_VALUE},
    {"ArabicLetterMark", u"a\u061cb", BAD_VALUE},
    {"ZeroWidthSpace", u"ec\u200bho", BAD_VALUE},
    {"ZeroWidthJoiner", u"ec\u200dho", BAD_VALUE},
    {"WordJoiner", u"ec\u2060ho", BAD_VALUE},
    {"ByteOrderMark", u"\ufeffecho", BAD_VALUE},
    {"SoftHyphen", u"ec\u00adho", BAD_VALUE},
    {"LineSeparator", u"a\u2028b", BAD_VALUE},
    {"TagCharacter", u"echo\U000E0041", BAD_VALUE},
    {"LeadingSpace", u" echo", BAD_VALUE},
    {"TrailingSpace", u"echo ", BAD_VALUE},
    {"TrailingNoBreakSpace", u"echo\u00a0", BAD_VALUE},
    {"LeadingEmSpace", u"\u2003echo", BAD_VALUE},
    {"TrailingIdeographicSpace", u"echo\u3000", BAD_VALUE},
    {"LoneHighSurrogate", std::u16string(u"a") + char16_t(0xD800), BAD_VALUE},
    {"LoneLowSurrogate", std::u16string(1, char16_t(0xDC00)) + u"a", BAD_VALUE},
    // Look-alikes of "tools", and blanks that read as gaps only inside.
    {"Tools", u"tools", OK},
    {"ShorthandOverlapAfter", u"tools\U0001BCA0", BAD_VALUE},
    {"ShorthandStepAfter", u"tools\U0001BCA3", BAD_VALUE},
    {"ReservedIgnorableAfter", u"tools\ufff0", BAD_VALUE},
    {"BrailleBlankAfter", u"tools\u2800", BAD_VALUE},
    {"HieroglyphFormatAfter", u"tools\U00013430", BAD_VALUE},
    {"ShorthandInside", u"to\U0001BCA1ols", BAD_VALUE},
    {"VisibleFormatInside", u"a\u0600b", BAD_VALUE},
    {"InnerBrailleBlank", u"to.\u2800.ols", OK},
    {"LeadingHalfFillSpace", u"\u303ftools", BAD_VALUE},
    {"TrailingHieroglyphBlank", u"tools\U00013441", BAD_VALUE},
    {"TrailingBlankSymbol", u"tools\u2422", OK},
    {"TrailingGapFiller", u"tools.\ua8f9", OK},
    {"SupplementaryLetter", u"tools.\U00010400", OK}};
// The "tools" group shows some look-alikes refused wherever they sit, while a braille blank passes
// only between visible characters. A visible symbol or letter at the end passes.
INSTANTIATE_TEST_SUITE_P(Names, PublishName, ::testing::ValuesIn(kPublishCases), caseName);

TEST_F(ManagerTest, PublishingANullObjectIsRefused) {
  ASSERT_NO_FATAL_FAILURE(openManager({.services = false}));
  // A null object is refused with BAD_VALUE before anything is stored, so nothing is listed.
  EXPECT_EQ(handle_->publishService(String16("null"), nullptr), BAD_VALUE);
  EXPECT_TRUE(handle_->enumerateServices().isEmpty());
}

// Requests to the manager object that a well-behaved client never sends.
struct ManagerRequestCase {
  // Label of the case, passed to caseName.
  const char* name;
  // Transaction code sent straight to the manager object.
  uint32_t code;
  // Body of the request, before any reference appended from managerObject.
  RawParcel request;
  // Then a reference to this object of the manager, at the manager's address.
  std::optional<uint32_t> managerObject = std::nullopt;
};

// The parameter is one malformed or forbidden manager request.
class HostileManagerRequest : public LiveTest,
                              public ::testing::WithParamInterface<ManagerRequestCase> {};

TEST_P(HostileManagerRequest, IsRefusedAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(openManager());
  // The request is copied so that appending a reference does not change the shared parameter
  // between runs.
  RawParcel request = GetParam().request;
  // Number 0 names the manager object itself, and 77 an object number given to nothing at the
  // manager's address.
  if (GetParam().managerObject) request.object(*GetParam().managerObject, platform_.address());
  Parcel reply;
  // The request goes straight to the manager object, skipping the handle's helpers that always
  // build well-formed requests.
  EXPECT_NE(handle_->managerObject()->invoke(GetParam().code, request.parcel(), &reply), OK);
  // After the refusal, the fixture list and the echo lookup prove the manager changed nothing.
  EXPECT_EQ(namesOf(handle_->enumerateServices()), fixtureNames());
  EXPECT_NE(handle_->lookupService(String16("echo")), nullptr);
}

// LookupWithIntName gives an int32 where a name belongs. EnumerateAfterWithoutName gives the int32
// 1 with no name after it. PublishTakenName offers echo at an address the test does not listen on.
const ManagerRequestCase kHostileRequests[] = {
    {"UnknownCode", 99, managerToken()},
    {"LookupWithoutToken", manager::LOOKUP, RawParcel().string16(u"echo")},
    {"LookupWithOtherToken", manager::LOOKUP, echo().string16(u"echo")},
    {"LookupWithoutName", manager::LOOKUP, managerToken()},
    {"LookupWithIntName", manager::LOOKUP, managerToken().int32(1)},
    {"EnumerateWithoutFlag", manager::ENUMERATE, managerToken()},
    {"EnumerateAfterWithoutName", manager::ENUMERATE, managerToken().int32(1)},
    {"PublishTakenName", manager::PUBLISH,
     managerToken().string16(u"echo").object(1, "@varnel-test-elsewhere")},
    {"PublishWithoutObject", manager::PUBLISH, managerToken().string16(u"new")},
    {"PublishNullObject", manager::PUBLISH, managerToken().string16(u"new").null()},
    {"PublishTheManagerItself", manager::PUBLISH, managerToken().string16(u"new"), 0},
    {"PublishUnknownManagerObject", manager::PUBLISH, managerToken().string16(u"new"), 77}};
INSTANTIATE_TEST_SUITE_P(Requests, HostileManagerRequest, ::testing::ValuesIn(kHostileRequests),
                         caseName);

TEST_F(ManagerTest, EnumerationAcrossManyPagesIsCompleteAndSorted) {
  ASSERT_NO_FATAL_FAILURE(openManager({.services = false}));
  // Names of the longest length fill a page quickly, so these take several.
  std::vector<std::string> expected;
  sp<IVarnel> object = sp<Unserved>::make();
  // Publishing from 1199 down to 0 means the sorted listing cannot come from insertion order.
  for (int i = 1199; i >= 0; --i) {
    // The letters cycle a, b, c through i % 3. With "." and a five-digit number from 10000 to
    // 11199, each name is exactly kMaxNameLength long.
    std::string name(manager::kMaxNameLength - 6, static_cast<char>('a' + i % 3));
    // Appended apart: "." + the number here makes GCC 12 at -O3 on armhf
    // warn of an overlapping copy.
    name.append(".").append(std::to_string(10000 + i));
    // Publishing the same object under 1200 names is allowed; only the names must be distinct.
    ASSERT_EQ(handle_->publishService(String16(name.c_str()), object), OK) << i;
    expected.push_back(name);
  }
  // std::string compares bytes, matching the byte order the manager must list in.
  std::sort(expected.begin(), expected.end());

  // The first page alone does not hold them all.
  Parcel page;
  // A raw ENUMERATE with int32 0 fetches only the first page, bypassing the handle's paging.
  ASSERT_EQ(handle_->managerObject()->invoke(manager::ENUMERATE,
                                             managerRequest(RawParcel().int32(0)), &page),
            OK);
  int32_t count = 0;
  ASSERT_EQ(page.readInt32(&count), OK);
  // A count between 1 and 1199 proves one page cannot hold the whole list.
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 1200);

  Vector<String16> names;
  // The handle must follow every page to return all 1200 names, sorted.
  ASSERT_EQ(handle_->enumerateServices(&names), OK);
  EXPECT_EQ(namesOf(names), expected);
}

TEST_F(ManagerTest, AThousandServicesAreListedInByteOrderAndShareOneConnection) {
  // With count 1000, one services process publishes echo.0 to echo.999 beside calculator and echo.
  ASSERT_NO_FATAL_FAILURE(openManager({.fixtures = false, .count = 1000}));
  std::vector<std::string> expected = {"calculator", "echo"};
  for (int i = 0; i < 1000; ++i) expected.push_back("echo." + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  // Byte order puts "echo" before "echo.0" as a prefix, and "echo.1" before "echo.10" before
  // "echo.2", not numeric order.
  ASSERT_EQ(expected[2], "echo.0");
  ASSERT_EQ(expected[3], "echo.1");
  ASSERT_EQ(expected[4], "echo.10");
  const Vector<String16> names = handle_->enumerateServices();
  ASSERT_EQ(namesOf(names), expected);

  // Every service answers, and all calls into the one serving process go
  // through one further connection of the handle's runtime.
  const size_t descriptorsBefore = openDescriptorCount();
  std::vector<sp<IVarnel>> services;
  for (const String16& name : names) {
    sp<IVarnel> object = handle_->lookupService(name);
    ASSERT_NE(object, nullptr) << String8(name).c_str();
    Parcel reply;
    ASSERT_EQ(object->invoke(IVarnel::INTERFACE_NAME_QUERY, Parcel(), &reply), OK);
    const String16 interface = reply.readString16();
    EXPECT_TRUE(interface == String16("varnel.demo.IEcho") ||
                interface == String16("varnel.demo.ICalculator"));
    services.push_back(object);
  }
  // Exactly one new descriptor for 1002 objects shows the runtime reuses one connection per
  // serving process.
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore + 1);
  Parcel reply;
  // echo.999 is an echo service, so code 999 comes back as its reply.
  ASSERT_EQ(handle_->lookupService(String16("echo.999"))->invoke(999, Parcel(), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 999)");
}

// --- No manager -------------------------------------------------------------

// An address where nothing answers, made ready in `directory`.
struct AbsentCase {
  const char* name;
  // Receives the temporary directory and returns the address to try, creating whatever the case
  // needs there.
  std::function<std::string(const std::string& directory)> prepare;
};

// No LivePlatform is involved, so no manager runs at any address these cases produce.
class NoManager : public ::testing::TestWithParam<AbsentCase> {
 protected:
  // An empty path means the temporary directory could not be made. Every path-based case would
  // then test the wrong thing.
  void SetUp() override { ASSERT_FALSE(directory_.path().empty()); }
  TempDir directory_;
};

// Both entry points are checked: an explicit address, and the default one read from
// VARNEL_SERVICE_MANAGER.
TEST_P(NoManager, GivesANullHandleWithoutWaiting) {
  const std::string address = GetParam().prepare(directory_.path());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connectServiceManager(address.c_str()), nullptr);
  // The third argument 1 overwrites any value left in the environment.
  ASSERT_EQ(::setenv("VARNEL_SERVICE_MANAGER", address.c_str(), 1), 0);
  // This shows defaultServiceManager below reads the address just set, not a cached one.
  EXPECT_EQ(Runtime::Options::fromEnvironment().managerAddress, address);
  EXPECT_EQ(defaultServiceManager(), nullptr);
  ::unsetenv("VARNEL_SERVICE_MANAGER");
  // The whole sequence must finish in under a second. A null result must come from a failed
  // connect, not from waiting out a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

const AbsentCase kAbsentCases[] = {
    {"UnusedAbstractName", [](const std::string&) { return test::uniqueAddress(); }},
    {"MissingPath", [](const std::string& dir) { return dir + "/missing"; }},
    {"RegularFile",
     [](const std::string& dir) {
       ::close(::creat((dir + "/file").c_str(), 0600));
       // creat makes an empty regular file with mode 0600, and the descriptor is closed at once.
       // The path exists but is not a socket.
       return dir + "/file";
     }},
    {"Directory", [](const std::string& dir) { return dir; }},
    // Listened on once, and closed: a socket file that nobody answers at.
    {"SocketNobodyListensOn",
     [](const std::string& dir) {
       ::close(listenAt(dir + "/stale"));
       // Closing the only listener leaves the socket file in place with nothing accepting at it,
       // so a connect is refused.
       return dir + "/stale";
     }},
    {"EmptyAbstractName", [](const std::string&) { return std::string("@"); }},
    {"PathTooLong", [](const std::string& dir) { return dir + "/" + std::string(120, 'p'); }}};
INSTANTIATE_TEST_SUITE_P(Addresses, NoManager, ::testing::ValuesIn(kAbsentCases), caseName);

// A null address must be handled without connecting, giving a null handle.
TEST(NoManagerHandle, NullAddressGivesNull) { EXPECT_EQ(connectServiceManager(nullptr), nullptr); }

TEST_F(ManagerTest, AHandleWhoseManagerIsGoneGivesEmptyResults) {
  ASSERT_NO_FATAL_FAILURE(openManager());
  ASSERT_EQ(namesOf(handle_->enumerateServices()), fixtureNames());
  // stop() ends the manager while the handle's connection to it is still open.
  platform_.stop();
  Vector<String16> names;
  // Enumeration reports DEAD_OBJECT and leaves the vector empty. Lookup gives null, and publish
  // gives DEAD_OBJECT, not OK.
  EXPECT_EQ(handle_->enumerateServices(&names), DEAD_OBJECT);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_EQ(handle_->lookupService(String16("echo")), nullptr);
  EXPECT_EQ(handle_->publishService(String16("late"), sp<Unserved>::make()), DEAD_OBJECT);
}

// The manager accepts a publish only when the object's address is one the publishing process
// itself listens on.
TEST_F(ManagerTest, APublishedObjectMustBeServedByItsPublisher) {
  ASSERT_NO_FATAL_FAILURE(openManager());
  const TempDir directory;
  const std::string& dir = directory.path();
  // Someone else's filesystem socket: a second manager's.
  LivePlatform other(&watchdog_);
  ASSERT_TRUE(other.start({.services = false, .address = dir + "/theirs"})) << other.error();
  const std::string pid = std::to_string(::getpid());
  // Both listeners belong to this test process: one filesystem path and one abstract name made
  // unique by the pid.
  const Listener ownPath(dir + "/mine"), ownAbstract("@varnel-test-own-" + pid);
  ASSERT_GE(ownPath.fd, 0);
  ASSERT_GE(ownAbstract.fd, 0);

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
  std::vector<std::string> expected = fixtureNames();
  // Each case is published straight through the manager object under its own label as the name. A
  // lookup finds it only when the status was OK.
  for (const auto& c : cases) {
    Parcel reply;
    EXPECT_EQ(handle_->managerObject()->invoke(manager::PUBLISH, publishRequest(c.name, c.address),
                                               &reply),
              c.status)
        << c.name;
    EXPECT_EQ(handle_->lookupService(String16(c.name)) != nullptr, c.status == OK) << c.name;
    if (c.status == OK) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  // The final list is the fixtures plus exactly own-file and own-abstract, sorted.
  EXPECT_EQ(namesOf(handle_->enumerateServices()), expected);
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
  // The daemon's pid is needed to stop and resume the manager process itself.
  const pid_t daemon = platform_.daemon().pid();
  const std::string own = "@varnel-test-dying-" + std::to_string(::getpid());
  // The endpoint is this process's own, so the "dying" publish passes the publisher check and is
  // taken.
  const Listener endpoint(own);
  ASSERT_GE(endpoint.fd, 0);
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
    // The raw client publishes and waits for OK, so the name is held before the race is set up.
    ASSERT_TRUE(publisher.send(requestFrame(0, manager::PUBLISH, publishRequest("dying", own))));
    ASSERT_EQ(publisher.readStatus(), OK);

    // The asker's connection is accepted before the manager stops.
    RawClient asker(platform_.address());
    // One exchange before the stop makes sure the manager has accepted the asker's connection. A
    // request on a not-yet-accepted connection could otherwise be served after the hang-up.
    ASSERT_TRUE(asker.send(requestFrame(0, manager::LOOKUP, publishRequest("none", own))));
    ASSERT_TRUE(asker.readFrame().has_value());

    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    int state = 0;
    // WUNTRACED makes waitpid return once the daemon has actually stopped, so all three sends
    // below land while it cannot read.
    ASSERT_EQ(::waitpid(daemon, &state, WUNTRACED), daemon);
    ASSERT_TRUE(asker.send(managerFrame(c.code, c.request)));
    // The publisher leaves a further request unread before closing, or before shutting only its
    // sending side. Its socket thus holds data and an end-of-stream together.
    ASSERT_TRUE(publisher.send(requestFrame(0, manager::LOOKUP, publishRequest("x", own))));
    c.halfCloses ? publisher.shutdownWrite() : publisher.close();
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);

    // A lookup of "dying" must give a null reference. The enumeration must list only the five
    // fixtures, ending in int32 0, with "dying" nowhere.
    const std::optional<RawFrame> answer = asker.readFrame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status(), OK);
    EXPECT_EQ(rendering(answer->parcel()), c.answer);
  }
}

}  // namespace
}  // namespace varnel::platformtest
