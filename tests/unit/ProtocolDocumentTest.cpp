// docs/protocol.md and the code agree: each row of the document's tables of
// constants has the code's value, each such constant of the code has a row,
// and the worked examples are the bytes the library sends.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConnectionShares.h"
#include "Frame.h"
#include "ParcelFormat.h"
#include "PeerConnection.h"
#include "ProbeAllowance.h"
#include "RawFrames.h"
#include "ServiceRegistry.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Runtime.h"
#include "varnel/ServingLoop.h"

namespace varnel {
namespace {

// Turns a code constant into its decimal text with std::to_string, so that code values and
// document cells compare as strings.
template <typename Number>
std::string text(Number value) {
  return std::to_string(value);
}

// The code's constants by the document's names. Statuses, item type words
// and frame kinds are grouped, so that the test can ask the code for all
// of them.
#define STATUS(name) {#name, {text(name), 'S'}}
// The item type is cast to uint32_t because std::to_string takes no scoped enum.
#define ITEM(name, type) {name, {text(static_cast<uint32_t>(Parcel::ItemType::type)), 'I'}}
// Maps each document name to the code's value as text and a group tag: 'S' for a status, 'I' for
// an item type word, 'K' for a frame kind, ' ' for an ungrouped constant. MANAGER_INTERFACE is a
// string, so it is compared as is, without to_string.
const std::map<std::string, std::pair<std::string, char>> kCode = {
    {"MAX_ADDRESS_BYTES", {text(Parcel::kMaxAddressLength), ' '}},
    {"FRAME_MAGIC", {text(FrameHeader::kMagic), ' '}},
    {"KIND_REQUEST", {text(FrameHeader::Request), 'K'}},
    {"KIND_REPLY", {text(FrameHeader::Reply), 'K'}},
    {"FRAME_HEADER_BYTES", {text(sizeof(FrameHeader)), ' '}},
    {"MAX_REQUEST_NUMBER",
     {text(std::numeric_limits<decltype(FrameHeader{}.number())>::max()), ' '}},
    ITEM("ITEM_INTERFACE_TOKEN", InterfaceToken), ITEM("ITEM_INT32", Int32),
    ITEM("ITEM_STRING16", String16), ITEM("ITEM_NULL_OBJECT", NullObject),
    ITEM("ITEM_OBJECT", Object),
    {"INTERFACE_NAME_QUERY", {text(IVarnel::INTERFACE_NAME_QUERY), ' '}},
    {"MANAGER_INTERFACE", {manager::kManagerInterface, ' '}},
    {"LOOKUP", {text(manager::LOOKUP), ' '}},
    {"ENUMERATE", {text(manager::ENUMERATE), ' '}},
    {"PUBLISH", {text(manager::PUBLISH), ' '}},
    {"SHARE_REGISTRY", {text(manager::SHARE_REGISTRY), ' '}},
    STATUS(OK), STATUS(PERMISSION_DENIED), STATUS(NAME_NOT_FOUND), STATUS(NO_MEMORY),
    STATUS(ALREADY_EXISTS), STATUS(BAD_VALUE), STATUS(TOO_MANY_CONNECTIONS),
    STATUS(LIMIT_EXCEEDED), STATUS(DEAD_OBJECT), STATUS(UNKNOWN_CODE), STATUS(NOT_ENOUGH_DATA),
    STATUS(BAD_TYPE), STATUS(FRAME_TOO_LARGE), STATUS(NOT_SERVING), STATUS(TIMED_OUT), STATUS(USER_CONNECTION_LIMIT),
    STATUS(FAILED_TRANSACTION),
    {"MAX_PARCEL_BYTES", {text(Parcel::kMaxDataSize), ' '}},
    {"MAX_MANAGER_REQUEST_BYTES", {text(kMaxManagerRequest), ' '}},
    {"ENUMERATE_PAGE_BYTES", {text(manager::kEnumeratePageBytes), ' '}},
    {"MAX_NAME_UNITS", {text(manager::kMaxNameLength), ' '}},
    {"MAX_NAMES_PER_CONNECTION", {text(manager::kMaxNamesPerConnection), ' '}},
    {"MAX_NAMES", {text(manager::kMaxNames), ' '}},
    {"MAX_NAMES_PER_USER", {text(kDefaultMaxUserNames), ' '}},
    {"MAX_NAMES_OF_OTHER_USERS", {text(manager::kMaxUnprivilegedNames), ' '}},
    {"MAX_BYTES_OF_OTHER_USERS", {text(kMaxPooledNameBytes), ' '}},
    {"NAME_BYTES_OVERHEAD", {text(kPooledNameOverhead), ' '}},
    {"REFUSED_PROBES_AT_ONCE", {text(ProbeAllowance::kBurst), ' '}},
    {"REFUSED_PROBES_PER_SECOND", {text(ProbeAllowance::kPerSecond), ' '}},
    {"STALL_TIMEOUT_MS", {text(ServingLoop::Options{}.stallTimeoutMs), ' '}},
    {"WHOLE_REQUEST_BYTES", {text(PeerConnection::kSmallFrame), ' '}},
    {"MAKE_ROOM_REST_MS",
     {text(std::chrono::duration_cast<std::chrono::milliseconds>(ConnectionShares::kRest).count()),
      ' '}},
    {"DEFAULT_CALL_TIMEOUT_MS", {text(Runtime::Options{}.callTimeoutMs), ' '}},
};
#undef STATUS
#undef ITEM

// The document's rows of tables headed "| Name | Value |" (name and value
// without backticks, numbers in decimal; a row seen twice is kept twice),
// and the bytes of the lines starting "0x" in each ```text block.
struct Document {
  // A multimap keeps a name that is documented twice as two entries, so the test can catch the
  // duplicate.
  std::multimap<std::string, std::string> rows;
  // Holds one byte vector for each ```text block, in document order.
  std::vector<std::vector<uint8_t>> blocks;
};

// Reads up to the next bar and trims spaces and backticks from both ends, so " `FOO` " becomes
// "FOO" and an all-blank cell becomes "".
std::string cell(std::istringstream& row) {
  std::string part;
  std::getline(row, part, '|');
  const size_t first = part.find_first_not_of(" `"), last = part.find_last_not_of(" `");
  return first == std::string::npos ? "" : part.substr(first, last - first + 1);
}

Document readDocument() {
  Document document;
  // If the file cannot be opened, the loop reads nothing, and every constant of kCode then fails
  // for lack of a row.
  std::ifstream in(VARNEL_PROTOCOL_DOCUMENT);
  bool inTable = false, inBlock = false;
  for (std::string line; std::getline(in, line);) {
    // A line starting with ``` sets inBlock to true only when it is exactly "```text". A closing
    // fence or a fence for another language clears it. Each "```text" fence starts a fresh byte
    // vector.
    if (line.rfind("```", 0) == 0 && (inBlock = line == "```text")) document.blocks.emplace_back();
    // A table begins at its "| Name | Value |" header and runs over the following lines that start
    // with a bar. The first line without a bar ends it.
    inTable = line.rfind("| Name | Value |", 0) == 0 || (inTable && line.rfind("|", 0) == 0);
    std::istringstream words(line);
    // Skips the header row and the "|--" separator row, so that only data rows are parsed.
    if (inTable && line.rfind("|--", 0) != 0 && line.rfind("| Name ", 0) != 0) {
      cell(words);  // before the first bar
      const std::string name = cell(words), value = cell(words);
      char* end = nullptr;
      // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, so "0x1000" is stored as
      // "4096".
      const long long number = std::strtoll(value.c_str(), &end, 0);
      // A value written in backticks is kept as text even if it parses as a number.
      const bool backticked = line.find("| `" + value) != std::string::npos;
      // A value counts as a number only if strtoll used all of it, so "12 bytes" and "" stay text.
      const bool numeric = !backticked && !value.empty() && *end == '\0';
      document.rows.emplace(name, numeric ? text(number) : value);
    } else if (inBlock && line.rfind("0x", 0) == 0) {
      std::string word;
      words >> word;  // the offset
      // Reads two-hex-digit words until the first word that is not one, so trailing text after the
      // bytes is ignored.
      while (words >> word && word.size() == 2 &&
             std::isxdigit(static_cast<unsigned char>(word[0])) &&
             std::isxdigit(static_cast<unsigned char>(word[1]))) {
        document.blocks.back().push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
      }
    }
  }
  return document;
}

TEST(ProtocolDocument, TablesHoldTheCodesConstantsAndNothingElse) {
  const std::multimap<std::string, std::string> rows = readDocument().rows;
  std::map<char, std::set<std::string>> listed;
  for (const auto& [name, value] : kCode) {
    std::vector<std::string> documented;
    // Collects every documented value for the name and compares them with the single code value,
    // so a missing row, a duplicate row or a wrong value each fail.
    for (auto [row, end] = rows.equal_range(name); row != end; ++row) {
      documented.push_back(row->second);
    }
    EXPECT_EQ(documented, std::vector<std::string>{value.first})
        << name << " in " << VARNEL_PROTOCOL_DOCUMENT;
    listed[value.second].insert(value.first);
  }
  // Checks the other direction: a row whose name is not in kCode fails.
  for (const auto& row : rows) {
    EXPECT_TRUE(kCode.contains(row.first)) << "not in the code: " << row.first;
  }

  // Every status the code describes, item type word a parcel takes and frame
  // kind a header takes is listed.
  std::map<char, std::set<std::string>> inCode;
  // The text statusToString gives for 1 << 20 serves as the marker for a status the code does not
  // describe.
  const std::string unknown = statusToString(1 << 20);
  // Asks the code which values in 0..4096 it accepts. Statuses are tried as the negated value, so
  // 0 stands for OK.
  for (uint32_t value = 0; value <= 4096; ++value) {
    if (statusToString(-static_cast<status_t>(value)) != unknown) {
      inCode['S'].insert(text(-static_cast<long long>(value)));
    }
    // A three-word item whose first word is the candidate type word and whose other two words are
    // zero. The word is counted if decodeItem accepts it.
    const uint32_t item[3] = {value, 0, 0};
    parcel_format::ItemView view;
    if (parcel_format::decodeItem(reinterpret_cast<const uint8_t*>(item), sizeof item, 0, &view)) {
      inCode['I'].insert(text(value));
    }
    FrameHeader header, decoded;
    header.kind = value;
    if (decodeFrameHeader(reinterpret_cast<const uint8_t*>(&header), 0, &decoded) == OK) {
      inCode['K'].insert(text(value));
    }
  }
  // Per group, the values the code accepts must equal the values kCode lists. Together with the
  // row checks above, the document's statuses, item types and kinds are then complete.
  for (const char group : {'S', 'I', 'K'}) EXPECT_EQ(inCode[group], listed[group]) << group;
}

// The examples are of a lookup numbered 1 and its answer.
TEST(ProtocolDocument, ExamplesAreTheBytesTheLibrarySends) {
  Parcel lookup;
  lookup.writeInterfaceToken(String16(manager::kManagerInterface));
  lookup.writeString16(String16("hello"));
  Parcel nothingThere;
  nothingThere.writeStrongVarnel(nullptr);
  // The document must hold exactly these two text blocks, request first. An extra block, even an
  // empty one, fails the comparison.
  const std::vector<std::vector<uint8_t>> expected = {
      test::requestFrame(0, manager::LOOKUP, lookup, 1),
      test::replyFrame(1, OK, test::bytesOf(nothingThere))};
  EXPECT_EQ(readDocument().blocks, expected);
}

}  // namespace
}  // namespace varnel
