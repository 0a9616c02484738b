// `quarn call` and its intent record, run as a program against the live demo
// services. echo replies the code and a copy of the request, so each
// "Result: " line shows exactly what was sent.
#include <string>

#include "QuarnCases.h"

namespace quarn::blackbox {
namespace {

using namespace varnel::test;
using CallTest = LiveQuarnTest;
TEST_P(CallTest, Run) { runCase(); }

// A call that succeeds: the result line alone on stdout, status 0.
QuarnCase ok(std::string name, std::vector<std::string> args, std::string out) {
  return QuarnCase{std::move(name), std::move(args), std::move(out), "", 0};
}

// A call whose argument walk failed: the result of what was sent so far,
// then the usage text; the error on stderr; status 10.
QuarnCase argumentError(std::string name, std::vector<std::string> args, std::string result,
                        std::string error) {
  return QuarnCase{std::move(name), std::move(args), std::move(result) + kUsage, std::move(error),
                   10};
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CallTest,
    ::testing::Values(
        ok("TokenOnly", {"call", "echo", "1"}, echoResult("1")),
        ok("Int32", {"call", "echo", "3", "i32", "5"}, echoResult("3", "int32 5")),
        ok("NegativeInt32IsNoOption", {"call", "echo", "1", "i32", "-5"},
           echoResult("1", "int32 -5")),
        ok("String16", {"call", "echo", "1", "s16", "hello world"},
           echoResult("1", "string16 \"hello world\"")),
        ok("KeywordAsString", {"call", "echo", "1", "s16", "i32"}, echoResult("1", "string16 \"i32\"")),
        ok("KeywordAsInteger", {"call", "echo", "1", "i32", "s16"}, echoResult("1", "int32 0")),
        ok("EmptyString", {"call", "echo", "1", "s16", ""}, echoResult("1", "string16 \"\"")),
        ok("Null", {"call", "echo", "1", "null"}, echoResult("1", "null")),
        ok("GroupsInOrder", {"call", "echo", "2", "null", "s16", "a", "i32", "7", "null"},
           echoResult("2", "null, string16 \"a\", int32 7, null")),
        ok("QuotesAndBackslash", {"call", "echo", "1", "s16", "a\"b\\c"},
           echoResult("1", "string16 \"a\\\"b\\\\c\"")),
        ok("Utf8String", {"call", "echo", "1", "s16", "\xc3\xa9\xf0\x9f\x98\x80"},
           echoResult("1", "string16 \"\\u00e9\\ud83d\\ude00\"")),
        ok("InvalidUtf8String", {"call", "echo", "1", "s16", "a\xff" "b"},
           echoResult("1", "string16 \"a\\ufffdb\"")),
        ok("ControlCharacters", {"call", "echo", "1", "s16", "\t\n"},
           echoResult("1", "string16 \"\\u0009\\u000a\"")),
        ok("Calculator", {"call", "calculator", "1", "i32", "2", "i32", "40"},
           "Result: Parcel(int32 42)\n"),
        ok("CalculatorStrings", {"call", "calculator", "2", "s16", "ab", "s16", "cd"},
           "Result: Parcel(string16 \"abcd\")\n"),
        ok("FailedTransactionIsNotAnError", {"call", "calculator", "9"}, "Result: Parcel()\n"),
        ok("FailedTransactionShowsItsReply", {"call", "failing", "1", "i32", "1"},
           "Result: Parcel(string16 \"failed\")\n")),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Numbers, CallTest,
    ::testing::Values(
        ok("CodeNotANumber", {"call", "echo", "abc"}, echoResult("0")),
        ok("CodeWithTrailingText", {"call", "echo", " +12xyz"}, echoResult("12")),
        ok("CodeAllBitsSet", {"call", "echo", "4294967295"}, echoResult("-1")),
        ok("CodeNegative", {"call", "echo", "-2"}, echoResult("-2")),
        ok("Int32Limits", {"call", "echo", "1", "i32", "2147483647", "i32", "-2147483648"},
           echoResult("1", "int32 2147483647, int32 -2147483648")),
        ok("Int32KeepsLowBits", {"call", "echo", "1", "i32", "4294967295", "i32", "2147483648"},
           echoResult("1", "int32 -1, int32 -2147483648")),
        ok("Int32Saturates",
           {"call", "echo", "1", "i32", "99999999999999999999", "i32", "-99999999999999999999"},
           echoResult("1", "int32 -1, int32 0")),
        ok("Int32AtoiReading", {"call", "echo", "1", "i32", "0x10", "i32", " \t-7z", "i32", "x"},
           echoResult("1", "int32 0, int32 -7, int32 0"))),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Errors, CallTest,
    ::testing::Values(
        QuarnCase{"NoService", {"call"}, kUsage, "quarn: No service specified for call\n", 10},
        QuarnCase{"NoCode", {"call", "echo"}, kUsage, "quarn: No code specified for call\n", 10},
        QuarnCase{"NoCodeForUnknownService", {"call", "nosuch"}, kUsage,
                  "quarn: No code specified for call\n", 10},
        QuarnCase{"UnknownService", {"call", "nosuch", "1", "i32"}, "",
                  "quarn: Service nosuch does not exist\n", 10},
        QuarnCase{"FailedQueryMeansNoService", {"call", "mute", "1"}, "",
                  "quarn: Service mute does not exist\n", 10},
        QuarnCase{"EmptyInterfaceMeansNoService", {"call", "anonymous", "1"}, "",
                  "quarn: Service anonymous does not exist\n", 10},
        QuarnCase{"ServiceNameAsTyped", {"call", "\xff" "echo", "1"}, "",
                  "quarn: Service \xff" "echo does not exist\n", 10},
        argumentError("MissingInteger", {"call", "echo", "1", "i32"}, echoResult("1"),
                      "quarn: no integer supplied for 'i32'\n"),
        argumentError("MissingString", {"call", "echo", "1", "i32", "4", "s16"},
                      echoResult("1", "int32 4"), "quarn: no string supplied for 's16'\n"),
        argumentError("UnknownWordStopsTheWalk", {"call", "echo", "1", "i32", "7", "bogus", "i32", "8"},
                      echoResult("1", "int32 7"), "quarn: unknown option bogus\n"),
        argumentError("KeywordsAreCaseSensitive", {"call", "echo", "1", "I32", "5"}, echoResult("1"),
                      "quarn: unknown option I32\n"),
        argumentError("OptionAfterCode", {"call", "echo", "1", "-h"}, echoResult("1"),
                      "quarn: unknown option -h\n"),
        argumentError("EmptyWord", {"call", "echo", "1", ""}, echoResult("1"),
                      "quarn: unknown option \n"),
        argumentError("CodeIsPositional", {"call", "echo", "i32", "5"}, echoResult("0"),
                      "quarn: unknown option 5\n")),
    caseName);

// After an argument error the writes come in order: the error line, the
// result line, the usage text.
INSTANTIATE_TEST_SUITE_P(
    WriteOrder, CallTest,
    ::testing::Values(
        QuarnCase{"MissingInteger", {"call", "echo", "1", "i32"},
                  "quarn: no integer supplied for 'i32'\n" + echoResult("1") + kUsage, "", 10, true},
        QuarnCase{"UnknownWord", {"call", "echo", "5", "s16", "x", "what"},
                  "quarn: unknown option what\n" + echoResult("5", "string16 \"x\"") + kUsage, "", 10,
                  true},
        QuarnCase{"NoCode", {"call", "echo"}, "quarn: No code specified for call\n" + kUsage, "", 10,
                  true},
        QuarnCase{"Success", {"call", "echo", "1", "i32", "5"}, echoResult("1", "int32 5"), "", 0, true},
        QuarnCase{"NoReorderingUnderPosixlyCorrect", {"call", "echo", "1", "i32", "-5"},
                  echoResult("1", "int32 -5"), "", 0, true, {{"POSIXLY_CORRECT", "1"}}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Intent, CallTest,
    ::testing::Values(
        ok("Defaults", {"call", "echo", "1", "intent"}, echoResult("1", kDefaultIntent)),
        ok("AllKeys",
           {"call", "echo", "1", "intent", "action=act", "data=dat", "type=typ", "launchFlags=7",
            "component=com"},
           echoResult("1", intentItems("act", "dat", "typ", 7, "com"))),
        ok("KeysInAnyOrder", {"call", "echo", "1", "intent", "component=c", "action=a"},
           echoResult("1", intentItems("a", nullptr, nullptr, 0, "c"))),
        ok("EmptyValueIsAbsent", {"call", "echo", "1", "intent", "action=", "data"},
           echoResult("1", kDefaultIntent)),
        ok("LaterKeyWins", {"call", "echo", "1", "intent", "type=a", "type=b", "action=x", "action"},
           echoResult("1", intentItems(nullptr, nullptr, "b"))),
        ok("ValueEndsAtSecondEquals",
           {"call", "echo", "1", "intent", "action=b=c", "data==d", "==type=t"},
           echoResult("1", intentItems("b", "d", "t"))),
        ok("UnknownKeysIgnored", {"call", "echo", "1", "intent", "flags=3", "Action=x"},
           echoResult("1", kDefaultIntent)),
        ok("KeywordsAreKeysAfterIntent", {"call", "echo", "1", "intent", "action=a", "i32", "5"},
           echoResult("1", intentItems("a"))),
        ok("GroupsBeforeIntent", {"call", "echo", "1", "i32", "9", "null", "intent"},
           echoResult("1", "int32 9, null, " + kDefaultIntent)),
        ok("LaunchFlagsAtoi", {"call", "echo", "1", "intent", "launchFlags=0x10"},
           echoResult("1", kDefaultIntent)),
        ok("LaunchFlagsNegative", {"call", "echo", "1", "intent", "launchFlags=-3"},
           echoResult("1", intentItems(nullptr, nullptr, nullptr, -3))),
        ok("LaunchFlagsLowBits", {"call", "echo", "1", "intent", "launchFlags=4294967295"},
           echoResult("1", intentItems(nullptr, nullptr, nullptr, -1))),
        ok("LaunchFlagsWithoutValue", {"call", "echo", "1", "intent", "launchFlags=5", "launchFlags"},
           echoResult("1", kDefaultIntent)),
        ok("LaunchFlagsEmptyValue", {"call", "echo", "1", "intent", "launchFlags=5", "launchFlags="},
           echoResult("1", kDefaultIntent)),
        ok("CategoriesNotCarried", {"call", "echo", "1", "intent", "categories=a,,b,c"},
           echoResult("1", kDefaultIntent)),
        ok("ManyCategories",
           {"call", "echo", "1", "intent",
            "categories=a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,,,,,,last", "action=x"},
           echoResult("1", intentItems("x"))),
        ok("CategoriesWithoutValue", {"call", "echo", "1", "intent", "categories", "categories=,,,"},
           echoResult("1", kDefaultIntent)),
        ok("Utf8Value", {"call", "echo", "1", "intent", "action=\xc3\xa9\xff"},
           echoResult("1", intentItems("\\u00e9\\ufffd"))),
        argumentError("EmptyArgumentEndsRecord",
                      {"call", "echo", "1", "intent", "action=a", "", "x=y"},
                      echoResult("1", intentItems("a")), "quarn: unknown option \n"),
        argumentError("OnlyEqualsEndsRecord", {"call", "echo", "1", "intent", "==="},
                      echoResult("1", kDefaultIntent), "quarn: unknown option ===\n")),
    caseName);

// Command lines at the edges. 100,000 arguments in all: i32 groups and a
// last null.
QuarnCase hundredThousandArguments() {
  QuarnCase c{"HundredThousandArguments", {"call", "echo", "1"}, "", "", 0};
  std::string items;
  for (int i = 0; c.args.size() < 99999; ++i) {
    c.args.push_back("i32");
    c.args.push_back(std::to_string(i - 20000));
    items += "int32 " + std::to_string(i - 20000) + ", ";
  }
  c.args.push_back("null");
  c.out = echoResult("1", items + "null");
  return c;
}

// Eight strings of the longest text one argument can carry (128 KiB less
// its NUL; execve refuses a longer one), 1 MiB in all.
QuarnCase largestStrings() {
  QuarnCase c{"LargestStrings", {"call", "echo", "1"}, "", "", 0};
  std::string items;
  for (size_t i = 0; i < 8; ++i) {
    std::string text(128 * 1024 - 1, '\0');
    for (size_t j = 0; j < text.size(); ++j) text[j] = static_cast<char>('a' + (i + j) % 26);
    c.args.push_back("s16");
    c.args.push_back(text);
    items += (i > 0 ? ", " : "") + std::string("string16 \"") + text + "\"";
  }
  c.out = echoResult("1", items);
  return c;
}

INSTANTIATE_TEST_SUITE_P(Edges, CallTest,
                         ::testing::Values(hundredThousandArguments(), largestStrings()), caseName);

}  // namespace
}  // namespace quarn::blackbox
