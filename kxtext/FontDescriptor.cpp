/*
 * Holds the identity of a font as plain values and supplies the two ways of comparing it. Equality
 * and Hash go together, so that descriptors can be keys in hashed containers, while MatchScore
 * grades how near two unequal descriptors are. The constructors differ in how much they know: the
 * shorter ones reuse the family and style as local names and leave the full name empty.
 */
#include "kxtext/FontDescriptor.h"

#include <unicode/uchar.h>

#include <utility>

namespace kxtext {
namespace {

// Mixes in the running seed, so the order of calls matters and must stay fixed. Overflow simply
// wraps, as the type is unsigned.
void Combine(uint64_t& seed, uint64_t value) {
    seed ^= value + 2654435769ull + (seed << 6) + (seed >> 2);
}

uint64_t HashOf(const icu::UnicodeString& text) {
    // hashCode is a signed 32-bit value; going through uint32_t keeps a negative one from filling
    // the upper half with sign bits.
    return static_cast<uint64_t>(static_cast<uint32_t>(text.hashCode()));
}

}  // namespace

FontDescriptor::FontDescriptor(const icu::UnicodeString& family, const icu::UnicodeString& style,
                               const icu::UnicodeString& postScriptName)
    : FontDescriptor(family, style, postScriptName, 400, 5, false, 0) {}

// The full name stays empty and equality compares it, so a descriptor made here never equals one
// that has a full name.
FontDescriptor::FontDescriptor(const icu::UnicodeString& family, const icu::UnicodeString& style,
                               const icu::UnicodeString& postScriptName, int32_t weight,
                               int32_t width, bool italic, int32_t instanceIndex)
    : family_(family),
      style_(style),
      localFamily_(family),
      localStyle_(style),
      postScriptName_(postScriptName),
      weight_(weight),
      width_(width),
      italic_(italic),
      instanceIndex_(instanceIndex) {}

FontDescriptor::FontDescriptor(const icu::UnicodeString& family, const icu::UnicodeString& style,
                               const icu::UnicodeString& localFamily,
                               const icu::UnicodeString& localStyle,
                               const icu::UnicodeString& fullName,
                               const icu::UnicodeString& postScriptName,
                               std::vector<icu::UnicodeString> otherPostScriptNames, int32_t weight,
                               int32_t width, bool italic, int32_t instanceIndex,
                               StyleWords styleWords)
    : family_(family),
      style_(style),
      localFamily_(localFamily),
      localStyle_(localStyle),
      fullName_(fullName),
      postScriptName_(postScriptName),
      otherPostScriptNames_(std::move(otherPostScriptNames)),
      weight_(weight),
      width_(width),
      italic_(italic),
      instanceIndex_(instanceIndex),
      styleWords_(std::move(styleWords)) {}

// The local family is left as it was, so GetDisplayName may still show the old name. Equality and
// hash do change: alter a copy, not a descriptor in use as a key.
FontDescriptor& FontDescriptor::SetFamilyName(const icu::UnicodeString& family) {
    family_ = family;
    return *this;
}

FontDescriptor& FontDescriptor::SetPostScriptName(const icu::UnicodeString& name) {
    postScriptName_ = name;
    return *this;
}

icu::UnicodeString FontDescriptor::GetDisplayName() const {
    if (localFamily_.isEmpty() && localStyle_.isEmpty())
        return fullName_.isEmpty() ? postScriptName_ : fullName_;
    icu::UnicodeString name(localFamily_);
    name.append(u' ').append(localStyle_);
    // Trimming removes the joining space when only one of the two names is present.
    return name.trim();
}

bool FontDescriptor::operator==(const FontDescriptor& other) const {
    // UnicodeString equality already treats a bogus string as equal only to a bogus one.
    return family_ == other.family_ && style_ == other.style_ && fullName_ == other.fullName_ &&
           postScriptName_ == other.postScriptName_ && weight_ == other.weight_ &&
           width_ == other.width_ && italic_ == other.italic_ && styleWords_ == other.styleWords_;
}

uint64_t FontDescriptor::Hash() const {
    uint64_t seed = 0;
    Combine(seed, HashOf(family_));
    Combine(seed, HashOf(style_));
    Combine(seed, HashOf(fullName_));
    Combine(seed, HashOf(postScriptName_));
    Combine(seed, std::hash<int32_t>{}(weight_));
    Combine(seed, std::hash<int32_t>{}(width_));
    Combine(seed, std::hash<bool>{}(italic_));
    // A std::set iterates in sorted order, so equal sets hash alike however they were filled.
    for (const auto& word : styleWords_)
        Combine(seed, HashOf(word));
    return seed;
}

// Example: "Bold", 700, width 5, upright, instance 0 against "bold" with the same values but
// instance 1 scores 4.
int32_t FontDescriptor::MatchScore(const FontDescriptor& other) const {
    int32_t score = 0;
    if (style_.caseCompare(other.style_, U_FOLD_CASE_DEFAULT) == 0)
        ++score;
    if (width_ == other.width_)
        ++score;
    // Only an exact weight earns the point: for a request of 400, 500 is no better than 900.
    // FontLibrary::SelectBestFont ranks by distance itself when no candidate has the exact weight.
    if (weight_ == other.weight_)
        ++score;
    if (italic_ == other.italic_)
        ++score;
    if (instanceIndex_ == other.instanceIndex_)
        ++score;
    return score;
}

}  // namespace kxtext
