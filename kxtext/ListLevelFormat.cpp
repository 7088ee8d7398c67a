/*
 * Builds the marker text of a list level from a prefix, a bullet or number, and a suffix, and
 * reads those parts back from a format text. Setters that affect the text recompose it at once, so
 * it follows the parts. SetFormatText works the other way: it stores the text as given and takes
 * the parts from it if a bullet is found. FormatMarker composes afresh from the parts and does not
 * use the stored text.
 */
#include "kxtext/ListLevelFormat.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <limits>
#include <map>
#include <memory>

#include "kxtext/UnicodeText.h"
#include "kxtext/rtf/ListNumberFormat.h"

namespace kxtext {
namespace {

// The position in this table is the bullet index that SetBullet takes and SetFormatText finds, so
// reordering it changes the meaning of indices already in use. Index 2, for example, is U+2022.
constexpr char16_t kBullets[ListLevelFormat::kBulletCount] = {
    u'-',      u'\u2043', u'\u2022', u'\u25CF', u'\u25E6', u'\u25CB', u'\u25AA',
    u'\u25A0', u'\u25AB', u'\u25A1', u'\u2713', u'\u2714', u'\u25C6', u'\u25C7'};

// The bullet characters by character, and the one pattern that finds the bullet in a format
// text. Built once, then only read; each parse makes its own matcher.
struct BulletLookup {
    std::map<char16_t, int32_t> indexOf;
    std::unique_ptr<icu::RegexPattern> pattern;
};

const BulletLookup& Bullets() {
    static const BulletLookup lookup = [] {
        BulletLookup built;
        for (int32_t i = 0; i < ListLevelFormat::kBulletCount; ++i)
            built.indexOf.emplace(kBullets[i], i);
        icu::UnicodeString alternatives;
        // The characters go into the pattern unescaped. That works because none of them is special
        // outside a character class, not even "-"; a bullet such as "*" would need escaping.
        for (const auto& [character, index] : built.indexOf) {
            if (!alternatives.isEmpty())
                alternatives.append(u'|');
            alternatives.append(character);
        }
        // "." stops at line terminators and "$" also matches before one final line end (a CR LF
        // pair counts as one); the greedy first group makes the last bullet the bullet.
        const icu::UnicodeString source =
            FormatText(u"^(.*)({0})(.*)$", {icu::Formattable(alternatives)});
        UErrorCode status = U_ZERO_ERROR;
        built.pattern.reset(icu::RegexPattern::compile(source, 0, status));
        // With no pattern, SetFormatText still stores its text but leaves the other fields as they
        // are.
        if (U_FAILURE(status))
            built.pattern.reset();
        return built;
    }();
    return lookup;
}

// Braces mark placeholders in a format text, so literal ones are doubled: "a{b" becomes "a{{b".
icu::UnicodeString EscapeBraces(icu::UnicodeString text) {
    text.findAndReplace(icu::UnicodeString(u"{"), icu::UnicodeString(u"{{"));
    text.findAndReplace(icu::UnicodeString(u"}"), icu::UnicodeString(u"}}"));
    return text;
}

// Only pairs are reduced, so a single brace stays as it is.
icu::UnicodeString UnescapeBraces(icu::UnicodeString text) {
    text.findAndReplace(icu::UnicodeString(u"{{"), icu::UnicodeString(u"{"));
    text.findAndReplace(icu::UnicodeString(u"}}"), icu::UnicodeString(u"}"));
    return text;
}

}  // namespace

// The member defaults describe bullet 0 without prefix or suffix, so the format text starts as
// "-".
ListLevelFormat::ListLevelFormat() {
    Recompose();
}

icu::UnicodeString ListLevelFormat::BulletCharacter(int32_t index) {
    if (index < 0 || index >= kBulletCount)
        return {};
    return icu::UnicodeString(kBullets[index]);
}

// No recomposing here or in SetStart, since the format text depends on neither value.
ListLevelFormat& ListLevelFormat::SetFollowKind(int32_t kind) {
    followKind_ = kind;
    return *this;
}

// Choosing a number style turns the bullet off but keeps its index, so SetIsBullet(true) brings
// the same bullet back.
ListLevelFormat& ListLevelFormat::SetNumberStyle(int32_t style) {
    numberStyle_ = style;
    isBullet_ = false;
    Recompose();
    return *this;
}

// The index is not checked here; one outside the table composes to an empty bullet between prefix
// and suffix.
ListLevelFormat& ListLevelFormat::SetBullet(int32_t index) {
    bulletIndex_ = index;
    isBullet_ = true;
    Recompose();
    return *this;
}

ListLevelFormat& ListLevelFormat::SetIsBullet(bool isBullet) {
    isBullet_ = isBullet;
    Recompose();
    return *this;
}

ListLevelFormat& ListLevelFormat::SetPrefix(const icu::UnicodeString& prefix) {
    prefix_ = prefix;
    Recompose();
    return *this;
}

ListLevelFormat& ListLevelFormat::SetSuffix(const icu::UnicodeString& suffix) {
    suffix_ = suffix;
    Recompose();
    return *this;
}

ListLevelFormat& ListLevelFormat::SetStart(int32_t start) {
    start_ = start;
    return *this;
}

ListLevelFormat& ListLevelFormat::SetLevel(int32_t level) {
    level_ = level;
    Recompose();
    return *this;
}

ListLevelFormat& ListLevelFormat::SetFormatText(const icu::UnicodeString& text) {
    formatText_ = text;
    const BulletLookup& bullets = Bullets();
    if (!bullets.pattern)
        return *this;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to its input instead of copying it, so it is given the member, which
    // outlives it.
    std::unique_ptr<icu::RegexMatcher> matcher(bullets.pattern->matcher(formatText_, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status) ||
        matcher->groupCount() != 3)
        return *this;
    const icu::UnicodeString prefix = matcher->group(1, status);
    const icu::UnicodeString bullet = matcher->group(2, status);
    const icu::UnicodeString suffix = matcher->group(3, status);
    if (U_FAILURE(status) || bullet.length() != 1)
        return *this;
    const auto found = bullets.indexOf.find(bullet.charAt(0));
    if (found == bullets.indexOf.end())
        return *this;
    isBullet_ = true;
    prefix_ = UnescapeBraces(prefix);
    bulletIndex_ = found->second;
    suffix_ = UnescapeBraces(suffix);
    return *this;
}

icu::UnicodeString ListLevelFormat::ComposeFormatText(int32_t level) const {
    if (isBullet_) {
        return FormatText(u"{0}{1}{2}", {icu::Formattable(EscapeBraces(prefix_)),
                                         icu::Formattable(BulletCharacter(bulletIndex_)),
                                         icu::Formattable(EscapeBraces(suffix_))});
    }
    // The outer doubled braces come out as literal ones around the level: prefix "(", level 1 and
    // suffix ")" give "({1})". Braces in prefix and suffix are doubled first so that they are not
    // taken for placeholders when the result is formatted.
    return FormatText(u"{0}{{{1}}}{2}",
                      {icu::Formattable(EscapeBraces(prefix_)), icu::Formattable(level),
                       icu::Formattable(EscapeBraces(suffix_))});
}

icu::UnicodeString ListLevelFormat::FormatMarker(int32_t item) const {
    // Item and start come from documents; add in 64 bits and saturate rather than overflow.
    int64_t number = static_cast<int64_t>(item) + start_;
    if (number > std::numeric_limits<int32_t>::max())
        number = std::numeric_limits<int32_t>::max();
    if (number < std::numeric_limits<int32_t>::min())
        number = std::numeric_limits<int32_t>::min();
    const icu::UnicodeString text = FormatListNumber(static_cast<int32_t>(number), numberStyle_);
    // Level 0 is used whatever level_ holds, because the number is the only argument and so has
    // index 0. Start 5 and item 2 give the number 7. A bullet text has no placeholder and ignores
    // it.
    return FormatText(ComposeFormatText(0), {icu::Formattable(text)});
}

// The stored text counts too, so two formats with equal parts differ if SetFormatText gave one of
// them another text.
bool ListLevelFormat::operator==(const ListLevelFormat& other) const {
    return followKind_ == other.followKind_ && numberStyle_ == other.numberStyle_ &&
           bulletIndex_ == other.bulletIndex_ && isBullet_ == other.isBullet_ &&
           prefix_ == other.prefix_ && suffix_ == other.suffix_ &&
           formatText_ == other.formatText_ && start_ == other.start_ && level_ == other.level_;
}

}  // namespace kxtext
