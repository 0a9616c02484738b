// The daemon's defences: who may reach a filesystem socket, names that one
// user cannot take from another, what a publish policy grants another user,
// mistakes in a policy file, frames over the manager's cap refused before
// their payload is read, and the attacks of a user the policy grants names.
// Cases with a second user run a program as "nobody" through setpriv, which
// needs root; elsewhere they are skipped.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ManagerRequests.h"
#include "QuarnCases.h"
#include "RawClient.h"
#include "RawSockets.h"
#include "RunAsUser.h"
#include "StringOutput.h"
#include "TempDir.h"

namespace varnel::faulttest {
namespace {

using namespace test;
using namespace std::chrono_literals;
using test::PrintTo;

// A policy file in a scratch directory of its own, which every user may
// enter.
class PolicyFile {
 public:
  explicit PolicyFile(const std::string& text) : path_(directory_.write("policy", text)) {}
  const std::string& path() const { return path_; }
  const std::string& directory() const { return directory_.path(); }

 private:
  const TempDir directory_{0755};
  const std::string path_;
};

// Starts `platform`: varneld with `policy` (and `options`) and
// demo-services as this user.
void startWithPolicy(LivePlatform& platform, const PolicyFile& policy,
                     std::vector<std::string> options = {}) {
  options.insert(options.end(), {"--policy", policy.path()});
  ASSERT_TRUE(platform.start({.fixtures = false, .daemonArgs = options})) << platform.error();
}

// Starts the faulty service as the other user, in its supplementary
// `groups` (none when empty), publishing `name` with `platform`; in mode
// "well" unless `modeAndPath` gives another mode (and a path to listen at).
bool startAsOtherUser(LivePlatform& platform, test::BackgroundProcess* process,
                      const std::string& groups, const std::string& name,
                      const std::vector<std::string>& modeAndPath = {"well"}) {
  std::vector<std::string> args = {modeAndPath[0], name};
  args.insert(args.end(), modeAndPath.begin() + 1, modeAndPath.end());
  return platform.startProgram(
      *process, "varnel-faulty-service",
      {.args = args, .wrapper = asUser(kOtherUser, groups), .mergeOutput = true}, 0s);
}

// The faulty service run to its end as `uid`, publishing `name` with `platform`.
ProcessResult publishAs(uid_t uid, const LivePlatform& platform, const char* name) {
  return runAsUser(uid, binaryPath("varnel-faulty-service"), {"well", name},
                   platform.environment());
}

const QuarnCase kEchoCall{"Echo", {"call", "echo", "1", "i32", "5"}, echoResult("1", "int32 5")};

// A filesystem socket is open to every local user (0666): anyone may list
// and call; what a caller may do is the manager's decision.
TEST(DaemonSocket, AFilesystemSocketLetsEveryLocalUserListAndCall) {
  const TempDir directory(0755);
  const std::string path = directory.path() + "/manager";
  LivePlatform platform(30s);
  ASSERT_TRUE(platform.start({.fixtures = false, .address = path})) << platform.error();

  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  const std::string why = whyNoOtherUsers();
  if (!why.empty()) GTEST_SKIP() << "the other user's calls: " << why;
  const Environment env = {{"VARNEL_SERVICE_MANAGER", path}};
  expectExit(runAsUser(kOtherUser, binaryPath("quarn"), {"list"}, env), kDemoListing, "", 0);
  expectExit(runAsUser(kOtherUser, binaryPath("quarn"), kEchoCall.args, env), kEchoCall.out, "", 0);
}

// A name belongs to the connection that published it, whoever asks to take
// it over: a live registration is never replaced, and there is no removal
// but the publisher's own hang-up.
TEST(DaemonNames, OneUsersNameCannotBeTakenByAnother) {
  if (const std::string why = whyNoOtherUsers(); !why.empty()) GTEST_SKIP() << why;
  // demo-services as this (root) user; the other user is granted both names.
  const PolicyFile policy("allow user nobody echo\nallow user 65534 theirs\n");
  LivePlatform platform(30s);
  ASSERT_NO_FATAL_FAILURE(startWithPolicy(platform, policy));

  // The other user cannot take root's name...
  expectExit(publishAs(kOtherUser, platform, "echo"), "",
             "varnel-faulty-service: cannot publish echo: already exists\n", 1);

  // ...and root cannot take the other user's.
  BackgroundProcess other;
  ASSERT_TRUE(startAsOtherUser(platform, &other, "", "theirs")) << other.error();
  ASSERT_TRUE(other.waitForLine("ready", 10s)) << other.error();
  expectExit(runProcess(binaryPath("varnel-faulty-service"),
                        {.args = {"well", "theirs"}, .env = platform.environment()}),
             "", "varnel-faulty-service: cannot publish theirs: already exists\n", 1);

  // Both names still lead to their own publishers.
  expectCase(kEchoCall, platform);
  expectCase({"Theirs", {"call", "theirs", "2", "i32", "5"}, faultyResult("2", "int32 5")},
             platform);
  other.stop();
  expectCase({"Gone", {"check", "theirs"}, "Service theirs: not found\n"}, platform);
}

// What another user may publish under a policy: only what a rule grants it,
// by user or group, name or number, exact name or prefix. A refusal reaches
// the publisher as PERMISSION_DENIED and leaves the name free; names
// published by others are untouched either way.
struct GrantCase {
  const char* name;
  const char* policy;
  const char* groups;   // the other user's supplementary groups
  const char* service;  // the name it asks for
  const char* refusal;  // what it says when refused, or null when granted
};

class PublishPolicyGrants : public ::testing::TestWithParam<GrantCase> {};

TEST_P(PublishPolicyGrants, ToAnotherUser) {
  if (const std::string why = whyNoOtherUsers(); !why.empty()) GTEST_SKIP() << why;
  const GrantCase& c = GetParam();
  const PolicyFile policy(c.policy);
  LivePlatform platform(30s);
  ASSERT_NO_FATAL_FAILURE(startWithPolicy(platform, policy));
  BackgroundProcess other;
  ASSERT_TRUE(startAsOtherUser(platform, &other, c.groups, c.service)) << other.error();
  if (c.refusal == nullptr) {
    ASSERT_TRUE(other.waitForLine("ready", 10s)) << other.error();
    expectCase({"Granted", {"call", c.service, "2", "i32", "5"}, faultyResult("2", "int32 5")},
               platform);
  } else {
    expectExit(other.wait(10s), c.refusal, "", 1);
    if (std::string(c.refusal).ends_with("permission denied\n")) {
      expectCase({"StaysFree", {"check", c.service}, "Service " + std::string(c.service) +
                                                       ": not found\n"},
                 platform);
    }
  }
  expectCase(kEchoCall, platform);
}

constexpr const char* kDenied = "varnel-faulty-service: cannot publish mine: permission denied\n";

const GrantCase kGrants[] = {
    {"NoRule", "# nothing granted\n", "", "mine", kDenied},
    {"UserByNumber", "allow user 65534 mine\n", "", "mine", nullptr},
    {"UserByName", "allow user nobody mine\n", "", "mine", nullptr},
    {"AnotherName", "allow user nobody mine2\nallow user 0 mine\n", "", "mine", kDenied},
    {"Prefix", "allow user nobody org.example.*\n", "", "org.example.mine", nullptr},
    {"OutsideThePrefix", "allow user nobody mi.*\n", "", "mine", kDenied},
    {"PrimaryGroup", "allow group nogroup mine\n", "", "mine", nullptr},
    {"SupplementaryGroup", "allow group 4242 mine\n", "4242", "mine", nullptr},
    {"GroupNotHeld", "allow group 4242 mine\n", "", "mine", kDenied},
    {"RootGroupNotHeld", "allow group 0 mine\n", "", "mine", kDenied},
    {"EveryNameButTakenOnes", "allow user nobody *\n", "", "echo",
     "varnel-faulty-service: cannot publish echo: already exists\n"}};
INSTANTIATE_TEST_SUITE_P(Rules, PublishPolicyGrants, ::testing::ValuesIn(kGrants),
                         caseName);

// A user granted names by the policy tries to turn one of them toward a
// socket only root may reach, by putting a link to it in place of its own
// socket after publishing, and to take more names than its quota (1 here);
// outcomes are exact, and not one byte reaches the root-only socket.
TEST(DaemonNames, AGrantedUserCanNeitherRedirectANameNorPassItsQuota) {
  if (const std::string why = whyNoOtherUsers(); !why.empty()) GTEST_SKIP() << why;
  const PolicyFile policy("allow user nobody evil.*\n");
  LivePlatform platform(60s);
  ASSERT_NO_FATAL_FAILURE(startWithPolicy(platform, policy, {"--max-user-names", "1"}));
  const TempDir base(0777);
  const std::string secret = base.path() + "/root/secret", own = base.path() + "/ep";
  ASSERT_EQ(::mkdir((base.path() + "/root").c_str(), 0700), 0);
  const Listener secretSocket(secret);
  BackgroundProcess evil;
  BackgroundProcess rootService;
  ASSERT_TRUE(startAsOtherUser(platform, &evil, "", "evil.svc", {"close-in-call", own}));
  ASSERT_TRUE(evil.waitForLine("ready", 10s)) << evil.error();
  ASSERT_EQ(::symlink(secret.c_str(), (own + ".new").c_str()) |
                ::rename((own + ".new").c_str(), own.c_str()),
            0);

  EXPECT_EQ(publishAs(kOtherUser, platform, "evil.b").err,
            "varnel-faulty-service: cannot publish evil.b: limit exceeded\n");
  EXPECT_TRUE(
      platform.startProgram(rootService, "varnel-faulty-service", {.args = {"well", "root.b"}}))
      << rootService.error();
  expectCase({"List", {"list"}, "Found 4 services:\n0\tcalculator: [varnel.demo.ICalculator]\n"
              "1\techo: [varnel.demo.IEcho]\n2\tevil.svc: []\n3\troot.b: [varnel.test.IFaulty]\n"},
             platform);
  expectCase({"Call", {"call", "evil.svc", "7", "s16", "secret-argument"}, "",
              "quarn: Service evil.svc does not exist\n", 10},
             platform);
  const auto [connections, bytes] = drainListener(secretSocket.fd);
  EXPECT_GT(connections, 0);
  EXPECT_EQ(bytes, 0u);
}

// Without a grant the demo services say, in words, that they may not publish.
TEST(DaemonNames, DemoServicesSayTheyAreNotAllowed) {
  if (const std::string why = whyNoOtherUsers(); !why.empty()) GTEST_SKIP() << why;
  // Without a rule the first name is refused; with every name granted but
  // a quota of one, the second is past the user's quota.
  const PolicyFile grantsAll("allow user nobody *\n");
  const struct {
    std::vector<std::string> daemonArgs;
    const char* err;
  } cases[] = {{{}, "demo-services: not allowed to publish \"echo\": no rule of the manager's "
                    "policy grants \"echo\" to the user or its groups\ndemo-services: ask the "
                    "administrator to grant it in varneld's policy file; see varneld(8), PUBLISH "
                    "POLICY\n"},
               {{"--policy", grantsAll.path(), "--max-user-names", "1"},
                "demo-services: cannot publish calculator: the user's quota of names is full "
                "(1)\n"}};
  for (const auto& c : cases) {
    LivePlatform platform(30s);
    ASSERT_TRUE(platform.start({.services = false, .daemonArgs = c.daemonArgs})) << platform.error();
    expectExit(platform.runServices({.wrapper = asUser(kOtherUser)}), "", c.err, 1);
    // Whatever it published went with it.
    expectCase({"Empty", {"list"}, "Found 0 services:\n"}, platform);
  }
}

// Each kind of mistake in a policy file, reported with its file and line by
// --check-policy and by a daemon started with it, which then refuses to run.
struct PolicyErrorCase {
  const char* name;
  std::string text;
  std::string error;  // after "varneld: FILE"
};

class PolicyErrors : public ::testing::TestWithParam<PolicyErrorCase> {};

TEST_P(PolicyErrors, NameTheFileAndLine) {
  const PolicyFile file(GetParam().text);
  const std::string expected = "varneld: " + file.path() + GetParam().error + "\n";
  for (const char* option : {"--check-policy", "--policy"}) {
    std::vector<std::string> args = {option, file.path(), test::uniqueAddress()};
    if (std::string(option) == "--check-policy") args.pop_back();
    SCOPED_TRACE(option);
    expectExit(runProgram("varneld", args), "", expected, 2);
  }
}

const PolicyErrorCase kPolicyMistakes[] = {
    {"TooFewFields", "# ok\n\nallow user nobody\n", ":3: expected \"allow user|group WHO NAME\""},
    {"TooManyFields", "allow user nobody a b\n", ":1: expected \"allow user|group WHO NAME\""},
    {"NotAllow", "grant user nobody echo\n", ":1: expected \"allow user|group WHO NAME\""},
    {"UnknownSubject", "allow person nobody echo\n",
     ":1: expected \"user\" or \"group\", not \"person\""},
    {"UnknownUser", "allow user no-such-user-q echo\n", ":1: no user named \"no-such-user-q\""},
    {"UnknownGroup", "allow group no-such-group-q echo\n",
     ":1: no group named \"no-such-group-q\""},
    {"IdOutOfRange", "allow user 4294967295 echo\n", ":1: user id out of range: 4294967295"},
    {"StarInside", "allow user nobody org.*.x\n", ":1: '*' may only end a pattern: \"org.*.x\""},
    {"InvisibleName", "allow user nobody ec\u200bho\n",
     ":1: not a valid service name: \"ec\u200bho\" (the name holds U+200B, a control or "
     "invisible character)"},
    {"MixedScripts", "allow user nobody p\u0430y\n",
     ":1: not a valid service name: \"p\u0430y\" (the label \"p\u0430y\" mixes the Latin and "
     "Cyrillic scripts)"},
    {"LookAlikesToTwoUsers", "allow user 7 pay\nallow user nobody pay\nallow user 7 pay.x\n"
     "allow user 7 \u0440\u0430\u0443\n",
     ":4: \"\u0440\u0430\u0443\" looks like \"pay\", granted to another user on line 2"},
    {"NotUtf8", "allow user nobody ech\xff\n", ":1: not valid UTF-8"},
    {"ControlCharacter", std::string("allow user nobody e\0cho\n", 24),
     ":1: holds a control character"},
    {"TooLarge", std::string(1024 * 1024 + 1, '#'), ": larger than 1048576 bytes"}};
INSTANTIATE_TEST_SUITE_P(Mistakes, PolicyErrors, ::testing::ValuesIn(kPolicyMistakes),
                         caseName);

TEST(PolicyFiles, MissingOrNotRegularAreRefused) {
  const PolicyFile file("");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {file.directory() + "/missing", ": cannot open: No such file or directory"},
      {file.directory(), ": not a regular file"},
  };
  for (const auto& c : cases) {
    expectExit(runProgram("varneld", {"--check-policy", c.path}), "",
               "varneld: " + c.path + c.error + "\n", 2);
  }
}

TEST(PolicyFiles, CheckPolicyPrintsTheRulesAsUnderstood) {
  const PolicyFile file(
      "# who may publish what\n"
      "allow user nobody org.example.*   # a prefix\n"
      "\n"
      "  allow\tgroup 65534 echo\n"
      "allow user 0100 *\n");
  const std::string& f = file.path();
  expectExit(runProgram("varneld", {"--check-policy", f}),
             "root and the manager's own user may publish any name\n" + f +
                 ":2: user nobody (uid 65534) may publish names beginning with \"org.example.\"\n" +
                 f + ":4: group 65534 may publish \"echo\"\n" + f +
                 ":5: user 0100 (uid 100) may publish any name\n",
             "", 0);
}

// The manager takes requests of at most 64 KiB. A frame declaring more is
// refused from its header alone, before any payload is sent; one at the cap
// is read and answered.
TEST(DaemonFrames, OverTheManagersCapIsRefusedFromTheHeaderAlone) {
  LivePlatform platform(30s);
  ASSERT_TRUE(platform.start()) << platform.error();
  constexpr size_t kCap = 64 * 1024;

  RawClient over(platform.address());
  ASSERT_TRUE(over.connected());
  ASSERT_TRUE(over.send(frameBytes(kFrameMagic, kRequestKind, kCap + 4, 0, manager::LOOKUP, {})));
  const std::optional<RawFrame> refusal = over.readFrame();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->status(), FRAME_TOO_LARGE);
  EXPECT_EQ(refusal->size, 0u);
  EXPECT_TRUE(over.waitForClose());

  // A lookup whose name fills the request to exactly the cap.
  const size_t units = (kCap - managerRequest().dataSize() - 8) / 2;
  const Parcel request = managerRequest(RawParcel().string16(std::u16string(units, u'n')));
  ASSERT_EQ(request.dataSize(), kCap);
  RawClient atCap(platform.address());
  ASSERT_TRUE(atCap.send(requestFrame(0, manager::LOOKUP, request)));
  const std::optional<RawFrame> answer = atCap.readFrame();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status(), OK);
  EXPECT_EQ(rendering(answer->parcel()), "Parcel(null)");
}

}  // namespace
}  // namespace varnel::faulttest
