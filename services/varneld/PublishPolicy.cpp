// Reading a publish policy and applying it; see PublishPolicy.h.
#include "PublishPolicy.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "AboveStandardStreams.h"
#include "Confusables.h"
#include "ServiceName.h"
#include "varnel/WholeNumber.h"
#include "varnel/Unicode.h"

namespace varnel {
namespace {

// The error for a non-empty line that is not four fields starting with "allow".
constexpr const char* kRuleForm = "expected \"allow user|group WHO NAME\"";

// Reads at most `cap` + 1 bytes of the regular file at `path`.
bool readFile(const char* path, size_t cap, std::string* out, std::string* error) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold up the
  // start; only regular files are read.
  const int fd =
      moveAboveStandardStreams(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // The message carries the path and errno's text.
  if (fd < 0) {
    *error = std::string(path) + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat info{};
  // fstat works on the open descriptor, so the check applies to the very file that is read; a FIFO
  // or directory is refused here and the descriptor closed.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = std::string(path) + ": not a regular file";
    ::close(fd);
    return false;
  }
  out->clear();
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A read cut short by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string(path) + ": cannot read: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    out->append(chunk, static_cast<size_t>(got));
    // Checked after each chunk: a file of exactly cap bytes passes, and one byte more fails once
    // that byte is appended.
    if (out->size() > cap) {
      *error = std::string(path) + ": larger than " + std::to_string(cap) + " bytes";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// The fields of `line`, split at blanks, up to a field that begins with '#'.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    // Space, tab and carriage return separate fields, so a CRLF line's trailing '\r' is dropped.
    at = line.find_first_not_of(" \t\r", at);
    // '#' starts a comment only at the start of a field: "a#b" stays one field.
    if (at == std::string::npos || line[at] == '#') break;
    // With no blank after the field, find_first_of gives npos and min clamps it to the line's end.
    const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// `text` as a decimal id; false when it is not one. (unsigned)-1 means "no
// id" to the system, so it is out of range too.
bool parseId(const std::string& text, unsigned* id, bool* outOfRange) {
  uint64_t value = 0;
  // The cap makes "4294967295" TooLarge, the value the system takes for "no id".
  const WholeNumber read = readWholeNumber(text, 0xFFFFFFFEull, &value);
  *outOfRange = read == WholeNumber::TooLarge;
  if (read == WholeNumber::Read) *id = static_cast<unsigned>(value);
  // A number out of range still returns true, with *id untouched, so the caller can tell a bad id
  // from a name.
  return read != WholeNumber::NotANumber;
}

// Text is taken as valid only when converting it to UTF-16 and back gives the very same bytes.
bool isValidUtf8(const std::string& text) {
  std::u16string units;
  appendUtf8AsUtf16(text, &units);
  std::string back;
  appendUtf16AsUtf8(units, &back);
  return back == text;
}

}  // namespace

status_t PublishPolicy::load(const char* path, std::string* error) {
  // State is cleared first, so nothing from an earlier load survives this one, even when it fails.
  rules_.clear();
  hasGroupRules_ = false;
  path_ = path;
  std::string text;
  if (!readFile(path, kMaxPolicyBytes, &text, error)) return BAD_VALUE;
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    // A last line without '\n' is still read: find gives npos and min takes the text's end; a
    // trailing '\n' adds no empty line.
    const size_t end = std::min(text.find('\n', at), text.size());
    ++line;
    // The first bad line ends the load; its message gains the path and the 1-based line number, as
    // in "policy:3: no user named ...".
    if (!parseLine(text.substr(at, end - at), line, error)) {
      *error = path_ + ":" + std::to_string(line) + ": " + *error;
      // Rules from the lines before are dropped too: a load takes the whole file or none of it.
      rules_.clear();
      hasGroupRules_ = false;
      return BAD_VALUE;
    }
    at = end + 1;
  }
  // Look-alike clashes can span lines, so they are checked once every line is read; the error
  // already begins with a line number.
  if (!checkExactGrants(error)) {
    *error = path_ + ":" + *error;
    rules_.clear();
    hasGroupRules_ = false;
    return BAD_VALUE;
  }
  return OK;
}

bool PublishPolicy::checkExactGrants(std::string* error) const {
  // One name may go to several users, and names that look alike to one
  // user; but look-alikes to different users could not all be published.
  // The first rule of each skeleton, and the first after it that differs
  // from it in name, and in user: each agrees with the first in the other.
  struct Seen {
    const Rule* first;
    const Rule* otherName = nullptr;
    const Rule* otherUser = nullptr;
  };
  std::map<std::u32string, Seen> bySkeleton;
  for (const Rule& rule : rules_) {
    // Group and prefix rules are left out of this check.
    if (rule.isGroup || rule.isPrefix) continue;
    // try_emplace keeps the first rule seen of each skeleton; a later rule of that skeleton is
    // compared against it.
    auto [at, added] = bySkeleton.try_emplace(confusableSkeleton(rule.pattern.view()), Seen{&rule});
    if (added) continue;
    Seen& seen = at->second;
    const bool newName = seen.first->pattern != rule.pattern;
    const bool newUser = seen.first->id != rule.id;
    const Rule* clash = newName && newUser ? seen.first
                        : newUser          ? seen.otherName
                        : newName          ? seen.otherUser
                                           : nullptr;
    if (clash != nullptr) {
      *error = std::to_string(rule.line) + ": \"" + rule.patternText + "\" looks like \"" +
               clash->patternText + "\", granted to another user on line " +
               std::to_string(clash->line);
      return false;
    }
    // Only the first rule differing in each way is kept; a later one agrees with the first rule in
    // the other field and gives no new clash to find.
    if (newName && seen.otherName == nullptr) seen.otherName = &rule;
    if (newUser && seen.otherUser == nullptr) seen.otherUser = &rule;
  }
  return true;
}

// The exact user rules in file order, duplicates included.
std::vector<ExactGrant> PublishPolicy::exactUserGrants() const {
  std::vector<ExactGrant> grants;
  for (const Rule& rule : rules_) {
    if (!rule.isGroup && !rule.isPrefix) grants.push_back(ExactGrant{rule.pattern, rule.id});
  }
  return grants;
}

bool PublishPolicy::parseLine(const std::string& text, size_t line, std::string* error) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab and carriage return may stand; any other C0 control character or DEL refuses the line,
    // before the UTF-8 check.
    if ((byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7F) {
      *error = "holds a control character";
      return false;
    }
  }
  if (!isValidUtf8(text)) {
    *error = "not valid UTF-8";
    return false;
  }
  const std::vector<std::string> fields = fieldsOf(text);
  // A blank or comment-only line adds no rule.
  if (fields.empty()) return true;
  if (fields.size() != 4 || fields[0] != "allow") {
    *error = kRuleForm;
    return false;
  }
  // The cap is checked before the rule is parsed, so a rule past kMaxPolicyRules fails even when
  // well formed.
  if (rules_.size() >= kMaxPolicyRules) {
    *error = "more than ";
    *error += std::to_string(kMaxPolicyRules);
    *error += " rules";
    return false;
  }
  Rule rule;
  rule.line = line;
  rule.who = fields[2];
  if (fields[1] != "user" && fields[1] != "group") {
    *error = "expected \"user\" or \"group\", not \"";
    *error += fields[1];
    *error += "\"";
    return false;
  }
  rule.isGroup = fields[1] == "group";
  bool outOfRange = false;
  // A field that reads as a decimal number is taken as the id with no lookup, so "1000" means id
  // 1000 even if an account has that name.
  if (parseId(rule.who, &rule.id, &outOfRange)) {
    if (outOfRange) {
      *error = fields[1] + " id out of range: " + rule.who;
      return false;
    }
  } else if (rule.isGroup) {
    // Names are turned into ids once, at load; a later change to the user or group database does
    // not reach loaded rules.
    const group* found = ::getgrnam(rule.who.c_str());
    if (found == nullptr) {
      *error = "no group named \"" + rule.who + "\"";
      return false;
    }
    rule.id = found->gr_gid;
  } else {
    const passwd* found = ::getpwnam(rule.who.c_str());
    if (found == nullptr) {
      *error = "no user named \"" + rule.who + "\"";
      return false;
    }
    rule.id = found->pw_uid;
  }
  const std::string& pattern = fields[3];
  const size_t star = pattern.find('*');
  // Only one '*', at the end: "net.*" gives the prefix "net.", while "a*b" and "**" fail.
  if (star != std::string::npos && star + 1 != pattern.size()) {
    *error = "'*' may only end a pattern: \"" + pattern + "\"";
    return false;
  }
  rule.isPrefix = star != std::string::npos;
  rule.patternText = rule.isPrefix ? pattern.substr(0, star) : pattern;
  // The pattern is kept as UTF-8 text, for messages, and as String16, for matching.
  rule.pattern = String16(rule.patternText.c_str());
  // A prefix need only be made of characters a name may hold; an exact
  // name must be one that may be published.
  const std::string why = rule.isPrefix ? (rule.pattern.empty() || isValidServiceName(rule.pattern)
                                               ? std::string()
                                               : std::string("not a name"))
                                        : whyNameIsRefused(rule.pattern);
  // A bare "*" gives an empty prefix, which passes and matches every name; only an exact name gets
  // the refusal's reason in the error.
  if (!why.empty()) {
    *error = "not a valid service name: \"" + rule.patternText + "\"";
    if (!rule.isPrefix) *error += " (" + why + ")";
    return false;
  }
  hasGroupRules_ = hasGroupRules_ || rule.isGroup;
  rules_.push_back(std::move(rule));
  return true;
}

bool PublishPolicy::allows(const Publisher& publisher, const String16& name) const {
  // Users for whom alwaysAllowed holds pass before any rule is read.
  if (alwaysAllowed(publisher.uid)) return true;
  for (const Rule& rule : rules_) {
    // A group rule matches the primary gid or any supplementary group; a user rule matches only
    // the uid.
    const bool subject =
        rule.isGroup ? (publisher.gid == rule.id ||
                        std::find(publisher.groups.begin(), publisher.groups.end(), rule.id) !=
                            publisher.groups.end())
                     : publisher.uid == rule.id;
    if (!subject) continue;
    const std::u16string_view wanted = rule.pattern.view();
    // A prefix matches by starts_with, so an empty prefix matches every name; an exact rule needs
    // the whole name equal. Any one match allows.
    if (rule.isPrefix ? name.view().starts_with(wanted) : name.view() == wanted) return true;
  }
  return false;
}

std::string PublishPolicy::describe() const {
  std::string text = "root and the manager's own user may publish any name\n";
  for (const Rule& rule : rules_) {
    text += path_ + ":" + std::to_string(rule.line) + ": " + (rule.isGroup ? "group " : "user ") +
            rule.who;
    // The id is added only when the rule named its subject by name: "user 1000" gets nothing more,
    // a named user gets " (uid N)".
    if (std::to_string(rule.id) != rule.who) {
      text += std::string(rule.isGroup ? " (gid " : " (uid ") + std::to_string(rule.id) + ")";
    }
    text += " may publish ";
    if (!rule.isPrefix) {
      text += "\"" + rule.patternText + "\"";
    } else if (rule.patternText.empty()) {
      text += "any name";
    } else {
      text += "names beginning with \"" + rule.patternText + "\"";
    }
    text += "\n";
  }
  return text;
}

}  // namespace varnel
