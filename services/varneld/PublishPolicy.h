// PublishPolicy: who may publish which names with the manager. Root and the
// manager's own user may publish any name; everyone else only what a rule
// grants. A rule grants a user or a group one exact name or every name that
// begins with a prefix. Rules come from a policy file, one per line:
//
//   allow user  alice  org.example.*     # a user, by name or number
//   allow group 1001   echo              # a group, by name or number
//
// A pattern ending in '*' is a prefix ("*" alone: every name); any other is
// an exact name, which must itself be a name that may be published. Fields are
// separated by blanks, so a pattern holds none; '#' at the start of a field
// begins a comment that runs to the end of the line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "varnel/Status.h"
#include "varnel/String16.h"

namespace varnel {

// The largest policy file read, in bytes, and the most rules it may hold.
inline constexpr size_t kMaxPolicyBytes = 1024 * 1024;
inline constexpr size_t kMaxPolicyRules = 65536;

// A name that a user rule grants by its exact text.
struct ExactGrant {
  String16 name;
  uid_t uid = 0;
};

// Who is publishing, as the manager knows it from the peer credentials.
struct Publisher {
  uid_t uid = 0;
  gid_t gid = 0;                 // primary group
  std::vector<gid_t> groups;     // supplementary groups
};

class PublishPolicy {
 public:
  // With no rules: only root and `managerUser` may publish.
  explicit PublishPolicy(uid_t managerUser) : managerUser_(managerUser) {}

  // Reads the rules of the file at `path`, resolving user and group names
  // now. On failure returns BAD_VALUE, keeps no rule and sets `*error` to
  // "PATH:LINE: what is wrong" (or "PATH: ..." for the file as a whole).
  // Exact names that look alike (Confusables.h) granted to different users
  // are such a mistake: only one of them could ever be published.
  status_t load(const char* path, std::string* error);

  // Whether `publisher` may publish `name`.
  bool allows(const Publisher& publisher, const String16& name) const;
  // Whether `uid` is root or the manager's own user, who may publish any name.
  bool alwaysAllowed(uid_t uid) const { return uid == 0 || uid == managerUser_; }
  // Whether any rule grants by group, so that supplementary groups matter.
  bool hasGroupRules() const { return hasGroupRules_; }
  // The names that user rules grant by their exact text, in file order.
  std::vector<ExactGrant> exactUserGrants() const;

  // The rules as understood, one line each ("PATH:LINE: user alice (uid
  // 1000) may publish names beginning with \"org.example.\""), after a
  // first line saying who may always publish.
  std::string describe() const;

 private:
  struct Rule {
    bool isGroup = false;
    unsigned id = 0;          // uid or gid
    std::string who;          // as written
    bool isPrefix = false;
    String16 pattern;         // the name, or the prefix without its '*'
    std::string patternText;  // likewise, as UTF-8
    size_t line = 0;
  };

  // Parses one line; false with `*error` set when it is malformed.
  bool parseLine(const std::string& text, size_t line, std::string* error);
  // False, with `*error` set, when two users are granted exact names that
  // look alike.
  bool checkExactGrants(std::string* error) const;

  uid_t managerUser_;
  std::string path_;
  std::vector<Rule> rules_;
  bool hasGroupRules_ = false;
};

}  // namespace varnel
