// `quarn call` and its intent record, run as a program against the live demo
// services. echo replies the code and a copy of the request, so each
// "Result: " line shows exactly what was sent.
#include <string>

#include "QuarnCases.h"

namespace quarn::blackbox {
namespace {

using namespace varnel::test;
using CallTest = LiveQuarnTest;
// Each instantiation below runs this test once per QuarnCase, named by caseName; runCase, from the
// LiveQuarnTest fixture, runs quarn with the case's arguments and compares output, errors and exit
// status.
TEST_P(CallTest, Run) { runCase(); }

// A call whose argument walk failed: the result of what was sent so far,
// then the usage text; the error on stderr; status 10.
QuarnCase argumentError(std::string name, std::vector<std::string> args, std::string result,
                        std::string error) {
  // Stdout is the partial result followed by the usage text, the error goes to stderr, and the
  // status is 10, the same status the other call errors below expect.
  return QuarnCase{std::move(name), std::move(args), std::move(result) + kUsage, std::move(error),
                   10};
}

// Each word after the code opens a group (i32, s16 or null), and the next word is always taken as
// that group's value, so "-5" is no option and "i32" can be a string, while a word that is not a
// number under i32 reads as 0. The calculator adds integers and joins strings; an unknown code (9)
// or a failing service still prints its reply with status 0.
const QuarnCase kArguments[] = {
    {"TokenOnly", {"call", "echo", "1"}, echoResult("1")},
    {"Int32", {"call", "echo", "3", "i32", "5"}, echoResult("3", "int32 5")},
    {"NegativeInt32IsNoOption", {"call", "echo", "1", "i32", "-5"}, echoResult("1", "int32 -5")},
    {"String16", {"call", "echo", "1", "s16", "hello world"},
     echoResult("1", "string16 \"hello world\"")},
    {"KeywordAsString", {"call", "echo", "1", "s16", "i32"}, echoResult("1", "string16 \"i32\"")},
    {"KeywordAsInteger", {"call", "echo", "1", "i32", "s16"}, echoResult("1", "int32 0")},
    {"EmptyString", {"call", "echo", "1", "s16", ""}, echoResult("1", "string16 \"\"")},
    {"Null", {"call", "echo", "1", "null"}, echoResult("1", "null")},
    {"GroupsInOrder", {"call", "echo", "2", "null", "s16", "a", "i32", "7", "null"},
     echoResult("2", "null, string16 \"a\", int32 7, null")},
    {"QuotesAndBackslash", {"call", "echo", "1", "s16", "a\"b\\c"},
     echoResult("1", "string16 \"a\\\"b\\\\c\"")},
    {"Utf8String", {"call", "echo", "1", "s16", "\xc3\xa9\xf0\x9f\x98\x80"},
     echoResult("1", "string16 \"\\u00e9\\ud83d\\ude00\"")},
    {"InvalidUtf8String", {"call", "echo", "1", "s16", "a\xff" "b"},
     echoResult("1", "string16 \"a\\ufffdb\"")},
    {"ControlCharacters", {"call", "echo", "1", "s16", "\t\n"},
     echoResult("1", "string16 \"\\u0009\\u000a\"")},
    {"Calculator", {"call", "calculator", "1", "i32", "2", "i32", "40"},
     "Result: Parcel(int32 42)\n"},
    {"CalculatorStrings", {"call", "calculator", "2", "s16", "ab", "s16", "cd"},
     "Result: Parcel(string16 \"abcd\")\n"},
    {"FailedTransactionIsNotAnError", {"call", "calculator", "9"}, "Result: Parcel()\n"},
    {"FailedTransactionShowsItsReply", {"call", "failing", "1", "i32", "1"},
     "Result: Parcel(string16 \"failed\")\n"}};
// The suite prefix "Arguments" keeps these names apart from the cases of the same fixture
// instantiated below.
INSTANTIATE_TEST_SUITE_P(Arguments, CallTest, ::testing::ValuesIn(kArguments), caseName);

// The code and every i32 value are read leniently: leading blanks and a sign are skipped, reading
// stops at the first non-digit (so "0x10" is 0), no digits give 0, and only the low 32 bits are
// kept, so 4294967295 gives -1. Values past the 64-bit range clamp to 2^63-1 and -2^63, whose low
// 32 bits are all ones (-1) and all zeros (0).
const QuarnCase kNumbers[] = {
    {"CodeNotANumber", {"call", "echo", "abc"}, echoResult("0")},
    {"CodeWithTrailingText", {"call", "echo", " +12xyz"}, echoResult("12")},
    {"CodeAllBitsSet", {"call", "echo", "4294967295"}, echoResult("-1")},
    {"CodeNegative", {"call", "echo", "-2"}, echoResult("-2")},
    {"Int32Limits", {"call", "echo", "1", "i32", "2147483647", "i32", "-2147483648"},
     echoResult("1", "int32 2147483647, int32 -2147483648")},
    {"Int32KeepsLowBits", {"call", "echo", "1", "i32", "4294967295", "i32", "2147483648"},
     echoResult("1", "int32 -1, int32 -2147483648")},
    {"Int32Saturates",
     {"call", "echo", "1", "i32", "99999999999999999999", "i32", "-99999999999999999999"},
     echoResult("1", "int32 -1, int32 0")},
    {"Int32AtoiReading", {"call", "echo", "1", "i32", "0x10", "i32", " \t-7z", "i32", "x"},
     echoResult("1", "int32 0, int32 -7, int32 0")}};
INSTANTIATE_TEST_SUITE_P(Numbers, CallTest, ::testing::ValuesIn(kNumbers), caseName);

// A call to a service that does not exist for quarn: the error alone, status 10.
QuarnCase noService(std::string name, std::vector<std::string> args) {
  // The name is read from args[1] before args is moved on the next line, because the moved-from
  // vector cannot be relied on; it is the name as typed, raw bytes included.
  const std::string error = "quarn: Service " + args[1] + " does not exist\n";
  return {std::move(name), std::move(args), "", error, 10};
}

// A missing service or code gives usage on stdout and the error on stderr. "mute" fails its
// interface query and "anonymous" answers with an empty interface, and both count as absent. The
// walk stops at the first bad word, so only earlier groups are sent; in CodeIsPositional "i32" is
// read as the code (0) and "5" becomes the unknown word.
const QuarnCase kErrors[] = {
    {"NoService", {"call"}, kUsage, "quarn: No service specified for call\n", 10},
    {"NoCode", {"call", "echo"}, kUsage, "quarn: No code specified for call\n", 10},
    {"NoCodeForUnknownService", {"call", "nosuch"}, kUsage,
     "quarn: No code specified for call\n", 10},
    noService("UnknownService", {"call", "nosuch", "1", "i32"}),
    noService("FailedQueryMeansNoService", {"call", "mute", "1"}),
    noService("EmptyInterfaceMeansNoService", {"call", "anonymous", "1"}),
    noService("ServiceNameAsTyped", {"call", "\xff" "echo", "1"}),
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
                  "quarn: unknown option 5\n")};
INSTANTIATE_TEST_SUITE_P(Errors, CallTest, ::testing::ValuesIn(kErrors), caseName);

// After an argument error the writes come in order: the error line, the
// result line, the usage text.
const QuarnCase kWriteOrder[] = {
    {"MissingInteger", {"call", "echo", "1", "i32"},
     "quarn: no integer supplied for 'i32'\n" + echoResult("1") + kUsage, "", 10, true},
    {"UnknownWord", {"call", "echo", "5", "s16", "x", "what"},
     "quarn: unknown option what\n" + echoResult("5", "string16 \"x\"") + kUsage, "", 10,
     true},
    {"NoCode", {"call", "echo"}, "quarn: No code specified for call\n" + kUsage, "", 10, true},
    {"Success", {"call", "echo", "1", "i32", "5"}, echoResult("1", "int32 5"), "", 0, true},
    {"NoReorderingUnderPosixlyCorrect", {"call", "echo", "1", "i32", "-5"},
     echoResult("1", "int32 -5"), "", 0, true, {{"POSIXLY_CORRECT", "1"}}}};
// These cases expect the error text inside the output and none apart, so both streams are checked
// as one in the order written; the last case sets POSIXLY_CORRECT and still expects "-5" to be
// taken as a value, not an option.
INSTANTIATE_TEST_SUITE_P(WriteOrder, CallTest, ::testing::ValuesIn(kWriteOrder), caseName);

// `call echo 1 intent WORDS`, which must succeed with the record's `items`.
QuarnCase intent(std::string name, std::vector<std::string> words, const std::string& items) {
  // Prepending the fixed words keeps each case to its intent words. The case gives only an output,
  // so it expects status 0 and nothing on stderr.
  words.insert(words.begin(), {"call", "echo", "1", "intent"});
  return {std::move(name), std::move(words), echoResult("1", items)};
}

// Expected rules: an empty or missing value leaves a key absent, and a bare key clears an earlier
// value. The last value given wins. Empty pieces between equals signs are skipped and text after
// the value's piece is dropped. Keys are case-sensitive and unknown keys are ignored. launchFlags
// reads like i32 and categories are never carried. After "intent" every word is a key, so "i32"
// ends no record; only an empty word or one of equals signs alone stops the walk.
const QuarnCase kIntent[] = {
    intent("Defaults", {}, kDefaultIntent),
    intent("AllKeys", {"action=act", "data=dat", "type=typ", "launchFlags=7", "component=com"},
           intentItems("act", "dat", "typ", 7, "com")),
    intent("KeysInAnyOrder", {"component=c", "action=a"},
           intentItems("a", nullptr, nullptr, 0, "c")),
    intent("EmptyValueIsAbsent", {"action=", "data"}, kDefaultIntent),
    intent("LaterKeyWins", {"type=a", "type=b", "action=x", "action"},
           intentItems(nullptr, nullptr, "b")),
    intent("ValueEndsAtSecondEquals", {"action=b=c", "data==d", "==type=t"},
           intentItems("b", "d", "t")),
    intent("UnknownKeysIgnored", {"flags=3", "Action=x"}, kDefaultIntent),
    intent("KeywordsAreKeysAfterIntent", {"action=a", "i32", "5"}, intentItems("a")),
    {"GroupsBeforeIntent", {"call", "echo", "1", "i32", "9", "null", "intent"},
     echoResult("1", "int32 9, null, " + kDefaultIntent)},
    intent("LaunchFlagsAtoi", {"launchFlags=0x10"}, kDefaultIntent),
    intent("LaunchFlagsNegative", {"launchFlags=-3"}, intentItems(nullptr, nullptr, nullptr, -3)),
    intent("LaunchFlagsLowBits", {"launchFlags=4294967295"},
           intentItems(nullptr, nullptr, nullptr, -1)),
    intent("LaunchFlagsWithoutValue", {"launchFlags=5", "launchFlags"}, kDefaultIntent),
    intent("LaunchFlagsEmptyValue", {"launchFlags=5", "launchFlags="}, kDefaultIntent),
    intent("CategoriesNotCarried", {"categories=a,,b,c"}, kDefaultIntent),
    intent("ManyCategories",
           {"categories=a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,,,,,,last", "action=x"},
           intentItems("x")),
    intent("CategoriesWithoutValue", {"categories", "categories=,,,"}, kDefaultIntent),
    intent("Utf8Value", {"action=\xc3\xa9\xff"}, intentItems("\\u00e9\\ufffd")),
    argumentError("EmptyArgumentEndsRecord", {"call", "echo", "1", "intent", "action=a", "", "x=y"},
                  echoResult("1", intentItems("a")), "quarn: unknown option \n"),
    argumentError("OnlyEqualsEndsRecord", {"call", "echo", "1", "intent", "==="},
                  echoResult("1", kDefaultIntent), "quarn: unknown option ===\n")};
INSTANTIATE_TEST_SUITE_P(Intent, CallTest, ::testing::ValuesIn(kIntent), caseName);

// Command lines at the edges. 100,000 arguments in all: i32 groups and a
// last null.
QuarnCase hundredThousandArguments() {
  QuarnCase c{"HundredThousandArguments", {"call", "echo", "1"}};
  std::string items;
  // The bound is on args, not on i: args starts at 3 and grows by 2, so the loop stops at 99999
  // after 49998 groups with values -20000 to 29997, and the null below makes 100000.
  for (int i = 0; c.args.size() < 99999; ++i) {
    c.args.push_back("i32");
    c.args.push_back(std::to_string(i - 20000));
    // Every item ends with ", ", so the closing "null" follows the last integer directly.
    items += "int32 " + std::to_string(i - 20000) + ", ";
  }
  c.args.push_back("null");
  c.out = echoResult("1", items + "null");
  return c;
}

// Eight strings of the longest text one argument can carry (128 KiB less
// its NUL; execve refuses a longer one), 1 MiB in all.
QuarnCase largestStrings() {
  QuarnCase c{"LargestStrings", {"call", "echo", "1"}};
  std::string items;
  for (size_t i = 0; i < 8; ++i) {
    // Each string is 131071 bytes; eight of them make 1048568 bytes, 8 short of 1 MiB.
    std::string text(128 * 1024 - 1, '\0');
    // The letters cycle from 'a' to 'z', shifted by i so no two strings match; with no quote,
    // backslash or control byte in them, echo's text is the raw text inside quotes.
    for (size_t j = 0; j < text.size(); ++j) text[j] = static_cast<char>('a' + (i + j) % 26);
    c.args.push_back("s16");
    c.args.push_back(text);
    // The separator goes before every item but the first, so the list has no trailing comma.
    items += (i > 0 ? ", " : "") + std::string("string16 \"") + text + "\"";
  }
  c.out = echoResult("1", items);
  return c;
}

// Both cases are built when the test program starts, since this array lives at namespace scope,
// and each holds about 1 MiB of arguments.
const QuarnCase kEdges[] = {
    hundredThousandArguments(),
    largestStrings()};
INSTANTIATE_TEST_SUITE_P(Edges, CallTest, ::testing::ValuesIn(kEdges), caseName);

}  // namespace
}  // namespace quarn::blackbox
