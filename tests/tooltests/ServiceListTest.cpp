// `list` against a service manager that this test plays itself, for what a
// live daemon will not do on demand: answer in an order of its choosing, lose
// a service between the enumeration and its lookup, hold exactly one name,
// or hold names outside ASCII.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "QuarnCommandLine.h"
#include "ServiceList.h"
#include "varnel/LocalVarnel.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Parcel.h"
#include "varnel/TextOutput.h"

namespace quarn {
namespace {

using namespace varnel::test;
using varnel::Parcel;
using varnel::sp;
using varnel::String16;

class Named final : public varnel::LocalVarnel {
 public:
  explicit Named(const char* interfaceName) : LocalVarnel(String16(interfaceName)) {}
};

// Enumerates `names` in the given order; looks up only those in `objects`.
class ScriptedManager final : public varnel::LocalVarnel {
 public:
  ScriptedManager(std::vector<std::u16string> names,
                  std::map<std::u16string, sp<varnel::IVarnel>> objects)
      : LocalVarnel(String16(varnel::manager::kManagerInterface)),
        names_(std::move(names)),
        objects_(std::move(objects)) {}

 protected:
  varnel::status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                            const varnel::CallContext& context) override {
    if (!data.enforceInterface(interfaceName())) {
      return LocalVarnel::onInvoke(code, data, reply, context);
    }
    if (code == varnel::manager::ENUMERATE) {
      reply->writeInt32(static_cast<int32_t>(names_.size()));
      for (const std::u16string& name : names_) reply->writeString16(name.data(), name.size());
      return reply->writeInt32(0);
    }
    String16 name;
    data.readString16(&name);
    const auto found = objects_.find(std::u16string(name.view()));
    if (found == objects_.end()) return reply->writeStrongVarnel(nullptr);
    // An object is followed by its publisher's process and user ids; one in
    // the client's own process is reached without a connection to check.
    reply->writeStrongVarnel(found->second);
    reply->writeInt32(::getpid());
    return reply->writeInt32(static_cast<int32_t>(::getuid()));
  }

 private:
  std::vector<std::u16string> names_;
  std::map<std::u16string, sp<varnel::IVarnel>> objects_;
};

// Runs `list` and gives what it wrote to standard output.
std::string listing(std::vector<std::u16string> names,
                    std::map<std::u16string, sp<varnel::IVarnel>> objects) {
  CommandLine line({"quarn", "list"}, 1);
  line.state.serviceManager = sp<varnel::ServiceManager>::make(
      sp<varnel::IVarnel>(new ScriptedManager(std::move(names), std::move(objects))));
  std::FILE* captured = std::tmpfile();
  const int savedOut = ::dup(1);
  varnel::flushStandardStreams();
  ::dup2(::fileno(captured), 1);
  runList(line.state);
  varnel::flushStandardStreams();
  ::dup2(savedOut, 1);
  ::close(savedOut);
  std::string text;
  std::rewind(captured);
  for (int c; (c = std::fgetc(captured)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(captured);
  EXPECT_EQ(line.state.exitStatus, kExitSuccess);
  EXPECT_FALSE(line.state.usageRequested);
  return text;
}

TEST(ServiceListTest, OneServiceStillSaysServices) {
  EXPECT_EQ(listing({u"only"}, {{u"only", new Named("varnel.test.IOnly")}}),
            "Found 1 services:\n0\tonly: [varnel.test.IOnly]\n");
}

TEST(ServiceListTest, KeepsTheManagersOrderAndEmptyBracketsForALostService) {
  EXPECT_EQ(listing({u"zeta", u"gone", u"alpha"},
                    {{u"zeta", new Named("z.IZ")}, {u"alpha", new Named("a.IA")}}),
            "Found 3 services:\n"
            "0\tzeta: [z.IZ]\n"
            "1\tgone: []\n"
            "2\talpha: [a.IA]\n");
}

TEST(ServiceListTest, NamesOutsideAsciiArePrintedAsUtf8) {
  const std::u16string lone = u"x\xD800y";
  EXPECT_EQ(listing({u"caf\u00e9", u"\U0001F600", lone},
                    {{u"caf\u00e9", new Named("\xE2\x82\xAC.IEuro")},
                     {u"\U0001F600", new Named("smile")},
                     {lone, new Named("lone")}}),
            "Found 3 services:\n"
            "0\tcaf\xC3\xA9: [\xE2\x82\xAC.IEuro]\n"
            "1\t\xF0\x9F\x98\x80: [smile]\n"
            "2\tx\xEF\xBF\xBDy: [lone]\n");
}

// What another process says cannot end a line or drive the terminal: each
// control character is shown as \uXXXX, in the interface name and in the
// name alike, and nothing else changes.
TEST(ServiceListTest, ControlCharactersAreEscapedAndNothingElse) {
  const std::u16string forged = u"x\n1\tbank";
  EXPECT_EQ(listing({u"caf\u00e9", forged},
                    {{u"caf\u00e9", new Named("a.IA]\n1\tbank: [com.bank.ITrusted\r"
                                                "\x1b[2K\x1b]0;title\x07\xc2\x9b" "31m\x7f\xc3\xa9")},
                     {forged, new Named("\xc2\x80\xc2\x9f\xc2\xa0")}}),
            "Found 2 services:\n"
            "0\tcaf\xc3\xa9: [a.IA]\\u000a1\\u0009bank: [com.bank.ITrusted\\u000d"
            "\\u001b[2K\\u001b]0;title\\u0007\\u009b31m\\u007f\xc3\xa9]\n"
            "1\tx\\u000a1\\u0009bank: [\\u0080\\u009f\xc2\xa0]\n");
}

TEST(ServiceListTest, EmptyList) { EXPECT_EQ(listing({}, {}), "Found 0 services:\n"); }

// Counts the interface-name questions it is asked.
class Counted final : public varnel::LocalVarnel {
 public:
  explicit Counted(int* asked) : LocalVarnel(String16("i")), asked_(asked) {}

 protected:
  varnel::status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply,
                            const varnel::CallContext& context) override {
    ++*asked_;
    return LocalVarnel::onInvoke(code, data, reply, context);
  }

 private:
  int* asked_;
};

// Once output fails, no more questions go out: 1,000 lines of 34 bytes to
// a full device, of which aout's 16 KiB buffer takes about 480 before its
// first write fails. (In a child: aout keeps its failure for good.)
TEST(ServiceListTest, AFailedOutputStopsTheQuestions) {
  int counts[2];
  ASSERT_EQ(::pipe(counts), 0);
  if (::fork() == 0) {
    int asked = 0;
    std::vector<std::u16string> names;
    std::map<std::u16string, sp<varnel::IVarnel>> objects;
    for (int i = 1000; i < 2000; ++i) {
      names.push_back(u"service-with-a-longer-name-" + std::u16string(String16(std::to_string(i).c_str()).view()));
      objects.emplace(names.back(), sp<varnel::IVarnel>(new Counted(&asked)));
    }
    CommandLine line({"quarn", "list"}, 1);
    line.state.serviceManager = sp<varnel::ServiceManager>::make(
        sp<varnel::IVarnel>(new ScriptedManager(std::move(names), std::move(objects))));
    ::dup2(::open("/dev/full", O_WRONLY), 1);
    runList(line.state);
    ::write(counts[1], &asked, sizeof asked);
    ::_exit(0);
  }
  int asked = -1;
  EXPECT_EQ(::read(counts[0], &asked, sizeof asked), static_cast<ssize_t>(sizeof asked));
  ::wait(nullptr);
  EXPECT_GT(asked, 400);
  EXPECT_LE(asked, 16384 / 34 + 64);
}

}  // namespace
}  // namespace quarn
