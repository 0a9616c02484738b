// Writes services/varneld/LookAlikeTables.cpp from the ICU it is linked
// with; scripts/generate-lookalike-tables.sh builds and runs it. For every
// code point it asks ICU for the canonical decomposition (NFD), combining
// class, the primary composite of each two-character decomposition, the
// confusable skeleton of the character alone, whether it is a nonspacing or
// enclosing mark, and its Script_Extensions. The tables' form is in
// services/varneld/LookAlikeTables.h.
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr UChar32 kLast = 0x10FFFF;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "lookalike-tables: %s\n", what);
  std::exit(1);
}

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) die(what);
}

bool isHangulSyllable(UChar32 c) { return c >= 0xAC00 && c <= 0xD7A3; }

std::u32string codePointsOf(const icu::UnicodeString& text) {
  std::u32string out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

// The flat text that mappings point into; equal texts are stored once.
struct TextPool {
  std::u32string text;
  std::map<std::u32string, uint32_t> offsets;
  uint32_t add(const std::u32string& piece) {
    const auto found = offsets.find(piece);
    if (found != offsets.end()) return found->second;
    const auto offset = static_cast<uint32_t>(text.size());
    text += piece;
    offsets.emplace(piece, offset);
    return offset;
  }
};

struct Mapping {
  UChar32 codePoint;
  uint32_t offset;
  size_t length;
};

// Prints "{...}," items four to a line.
class Rows {
 public:
  explicit Rows(const char* head) { std::printf("%s = {", head); }
  void add(const std::string& item) {
    std::printf("%s%s,", column_ % 4 == 0 ? "\n    " : " ", item.c_str());
    ++column_;
  }
  ~Rows() { std::printf("\n};\n\n"); }

 private:
  int column_ = 0;
};

std::string hex(UChar32 c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(c));
  return text;
}

std::string mappingItem(const Mapping& mapping) {
  return "{" + hex(mapping.codePoint) + ", " + std::to_string(mapping.offset) + ", " +
         std::to_string(mapping.length) + "}";
}

}  // namespace

int main() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  check(status, "no NFD normalizer");
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  check(status, "no NFC normalizer");
  USpoofChecker* spoof = uspoof_open(&status);
  check(status, "no spoof checker");

  // The scripts in a fixed order first (LookAlikeTables.h), then the others
  // as ICU numbers them.
  std::vector<UScriptCode> scripts = {USCRIPT_COMMON,   USCRIPT_INHERITED, USCRIPT_LATIN,
                                      USCRIPT_HAN,      USCRIPT_HIRAGANA,  USCRIPT_KATAKANA,
                                      USCRIPT_BOPOMOFO, USCRIPT_HANGUL};
  std::map<UScriptCode, unsigned> scriptIndex;
  for (unsigned i = 0; i < scripts.size(); ++i) scriptIndex[scripts[i]] = i;

  TextPool pool;
  std::vector<Mapping> decompositions;
  std::vector<Mapping> prototypes;
  std::vector<std::string> combiningClasses;
  std::vector<std::array<UChar32, 3>> compositions;
  std::vector<std::string> marks;
  std::vector<std::vector<uint64_t>> sets;
  std::map<std::vector<uint64_t>, unsigned> setIndex;
  std::vector<std::string> scriptRanges;

  int combiningFirst = -1;
  unsigned combiningClass = 0;
  int markFirst = -1;
  int lastSet = -1;
  for (UChar32 c = 0; c <= kLast + 1; ++c) {
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Combining classes and marks as ranges; kLast + 1 closes the last one.
    const unsigned ccc = c <= kLast ? u_getCombiningClass(c) : 0;
    if (combiningFirst >= 0 && ccc != combiningClass) {
      combiningClasses.push_back("{" + hex(combiningFirst) + ", " + hex(c - 1) + ", " +
                                 std::to_string(combiningClass) + "}");
      combiningFirst = -1;
    }
    if (ccc != 0 && combiningFirst < 0) {
      combiningFirst = c;
      combiningClass = ccc;
    }
    const int8_t type = c <= kLast ? u_charType(c) : int8_t{U_UNASSIGNED};
    const bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
    if (markFirst >= 0 && !mark) {
      marks.push_back("{" + hex(markFirst) + ", " + hex(c - 1) + "}");
      markFirst = -1;
    }
    if (mark && markFirst < 0) markFirst = c;
    if (c > kLast) break;

    // Script_Extensions, as a set of our indices.
    UScriptCode found[64];
    status = U_ZERO_ERROR;
    const int32_t count = uscript_getScriptExtensions(c, found, 64, &status);
    check(status, "Script_Extensions");
    std::vector<uint64_t> bits(3, 0);
    for (int32_t i = 0; i < count; ++i) {
      auto [at, added] = scriptIndex.try_emplace(found[i], static_cast<unsigned>(scripts.size()));
      if (added) scripts.push_back(found[i]);
      if (at->second >= 192) die("more than 192 scripts");
      bits[at->second / 64] |= uint64_t{1} << (at->second % 64);
    }
    const auto [setAt, newSet] = setIndex.try_emplace(bits, static_cast<unsigned>(sets.size()));
    if (newSet) sets.push_back(bits);
    if (static_cast<int>(setAt->second) != lastSet) {
      scriptRanges.push_back("{" + hex(c) + ", " + std::to_string(setAt->second) + "}");
      lastSet = static_cast<int>(setAt->second);
    }
    if (surrogate || isHangulSyllable(c)) continue;

    icu::UnicodeString decomposed;
    if (nfd->getDecomposition(c, decomposed)) {
      const std::u32string points = codePointsOf(decomposed);
      decompositions.push_back({c, pool.add(points), points.size()});
      // A primary composite: two characters that NFC puts back together.
      icu::UnicodeString raw;
      if (nfc->getRawDecomposition(c, raw)) {
        const std::u32string pair = codePointsOf(raw);
        if (pair.size() == 2 && nfc->composePair(static_cast<UChar32>(pair[0]),
                                                 static_cast<UChar32>(pair[1])) == c) {
          compositions.push_back(
              {static_cast<UChar32>(pair[0]), static_cast<UChar32>(pair[1]), c});
        }
      }
      continue;
    }
    // NFD leaves c alone, so its skeleton is its prototype, in NFD.
    UChar units[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(units, length, c);
    UChar skeleton[256];
    status = U_ZERO_ERROR;
    const int32_t size = uspoof_getSkeleton(spoof, 0, units, length, skeleton, 256, &status);
    check(status, "skeleton");
    const std::u32string prototype = codePointsOf(icu::UnicodeString(skeleton, size));
    if (prototype != std::u32string(1, static_cast<char32_t>(c))) {
      prototypes.push_back({c, pool.add(prototype), prototype.size()});
    }
  }
  std::sort(compositions.begin(), compositions.end());
  uspoof_close(spoof);

  std::printf(
      "// Generated by scripts/generate-lookalike-tables.sh from ICU %s (Unicode\n"
      "// %s); do not edit, run the generator again. See LookAlikeTables.h.\n"
      "#include \"LookAlikeTables.h\"\n\n"
      "namespace varnel::lookalike_tables {\n"
      "namespace {\n\n",
      U_ICU_VERSION, U_UNICODE_VERSION);
  {
    Rows rows("constexpr char32_t kTextPoints[]");
    for (const char32_t point : pool.text) rows.add(hex(static_cast<UChar32>(point)));
  }
  {
    Rows rows("constexpr Mapping kDecompositionRows[]");
    for (const Mapping& mapping : decompositions) rows.add(mappingItem(mapping));
  }
  {
    Rows rows("constexpr CombiningClassRange kCombiningClassRows[]");
    for (const std::string& item : combiningClasses) rows.add(item);
  }
  {
    Rows rows("constexpr Composition kCompositionRows[]");
    for (const auto& [first, second, composite] : compositions) {
      rows.add("{" + hex(first) + ", " + hex(second) + ", " + hex(composite) + "}");
    }
  }
  {
    Rows rows("constexpr Mapping kPrototypeRows[]");
    for (const Mapping& mapping : prototypes) rows.add(mappingItem(mapping));
  }
  {
    Rows rows("constexpr MarkRange kMarkRows[]");
    for (const std::string& item : marks) rows.add(item);
  }
  {
    Rows rows("constexpr ScriptRange kScriptRangeRows[]");
    for (const std::string& item : scriptRanges) rows.add(item);
  }
  {
    Rows rows("constexpr ScriptSet kScriptSetRows[]");
    for (const std::vector<uint64_t>& bits : sets) {
      char item[80];
      std::snprintf(item, sizeof item, "{{0x%llx, 0x%llx, 0x%llx}}",
                    static_cast<unsigned long long>(bits[0]),
                    static_cast<unsigned long long>(bits[1]),
                    static_cast<unsigned long long>(bits[2]));
      rows.add(item);
    }
  }
  {
    Rows rows("constexpr const char* kScriptNameRows[]");
    for (const UScriptCode script : scripts) {
      std::string name = uscript_getName(script);
      std::replace(name.begin(), name.end(), '_', ' ');
      rows.add("\"" + name + "\"");
    }
  }
  std::printf(
      "}  // namespace\n\n"
      "const char* const kUnicodeVersion = \"%s\";\n"
      "const std::span<const char32_t> kText(kTextPoints);\n"
      "const std::span<const Mapping> kDecompositions(kDecompositionRows);\n"
      "const std::span<const CombiningClassRange> kCombiningClasses(kCombiningClassRows);\n"
      "const std::span<const Composition> kCompositions(kCompositionRows);\n"
      "const std::span<const Mapping> kPrototypes(kPrototypeRows);\n"
      "const std::span<const MarkRange> kStackingMarks(kMarkRows);\n"
      "const std::span<const ScriptRange> kScriptRanges(kScriptRangeRows);\n"
      "const std::span<const ScriptSet> kScriptSets(kScriptSetRows);\n"
      "const std::span<const char* const> kScriptNames(kScriptNameRows);\n\n"
      "}  // namespace varnel::lookalike_tables\n",
      U_UNICODE_VERSION);
  return 0;
}
