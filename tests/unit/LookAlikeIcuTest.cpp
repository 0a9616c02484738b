// The manager's own NFC check, skeleton and scripts against ICU's, for every
// code point: the generated tables and the code that reads them must give
// what ICU gives. Built only where ICU's development files are found.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <set>
#include <string>

#include "Confusables.h"
#include "Normalization.h"
#include "ScriptMix.h"

namespace varnel {
namespace {

icu::UnicodeString unitsOf(std::u32string_view text) {
  icu::UnicodeString out;
  for (const char32_t c : text) out.append(static_cast<UChar32>(c));
  return out;
}

std::u32string codePointsOf(const icu::UnicodeString& text) {
  std::u32string out;
  for (int32_t i = 0; i < text.length(); i += U16_LENGTH(text.char32At(i))) {
    out.push_back(static_cast<char32_t>(text.char32At(i)));
  }
  return out;
}

std::set<std::string> scriptNamesOf(const lookalike_tables::ScriptSet& set) {
  std::set<std::string> names;
  for (unsigned i = 0; i < 192; ++i) {
    if ((set.bits[i / 64] >> (i % 64) & 1) != 0) names.insert(scriptName(i));
  }
  return names;
}

// Each code point alone, its NFD, its NFD followed by U+0301, and between
// "a" and U+0301 (so that every pair that composes is composed once, and
// marks that block others are seen).
// Names the first code points where the two disagree, and what on.
TEST(LookAlikeTables, AgreeWithIcuForEveryCodePoint) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  USpoofChecker* spoof = uspoof_open(&status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::string disagreements;
  for (char32_t c = 0; c <= 0x10FFFF && disagreements.size() < 200; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u32string alone(1, c);
    std::u32string decomposed;
    appendNfd(alone, &decomposed);
    const icu::UnicodeString units = unitsOf(alone);
    bool nfcAgrees = true;
    for (const std::u32string& text :
         {alone, decomposed, decomposed + U"\u0301", U"a" + alone + U"\u0301"}) {
      nfcAgrees = nfcAgrees && isNfc(text) == static_cast<bool>(nfc->isNormalized(unitsOf(text), status));
    }
    UChar skeleton[256];
    const int32_t size = uspoof_getSkeleton(spoof, 0, units.getBuffer(), units.length(),
                                            skeleton, 256, &status);
    UScriptCode scripts[64];
    const int32_t count = uscript_getScriptExtensions(static_cast<UChar32>(c), scripts, 64, &status);
    std::set<std::string> expected;
    for (int32_t i = 0; i < count; ++i) {
      std::string name = uscript_getName(scripts[i]);
      std::replace(name.begin(), name.end(), '_', ' ');
      expected.insert(name);
    }
    const char* what = decomposed != codePointsOf(nfd->normalize(units, status)) ? "NFD"
                       : !nfcAgrees                                                ? "NFC"
                       : confusableSkeleton(alone) != codePointsOf(icu::UnicodeString(skeleton, size))
                           ? "skeleton"
                       : scriptNamesOf(scriptExtensionsOf(c)) != expected ? "scripts"
                                                                          : nullptr;
    if (what != nullptr) disagreements += std::to_string(c) + " " + what + "; ";
    ASSERT_TRUE(U_SUCCESS(status));
  }
  uspoof_close(spoof);
  EXPECT_EQ(disagreements, "");
}

}  // namespace
}  // namespace varnel
