#include "kxtext/ListLevelFormat.h"

#include <unicode/uchar.h>

#include <limits>

#include "kxtext/UnicodeText.h"
#include "kxtext/rtf/ListNumberFormat.h"

namespace kxtext {
namespace {

constexpr char16_t kBullets[ListLevelFormat::kBulletCount] = {
    u'-',      u'\u2043', u'\u2022', u'\u25CF', u'\u25E6', u'\u25CB', u'\u25AA',
    u'\u25A0', u'\u25AB', u'\u25A1', u'\u2713', u'\u2714', u'\u25C6', u'\u25C7'};

int32_t BulletIndexOf(char16_t c) {
    for (int32_t i = 0; i < ListLevelFormat::kBulletCount; ++i) {
        if (kBullets[i] == c)
            return i;
    }
    return -1;
}

bool IsLineTerminator(char16_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

icu::UnicodeString EscapeBraces(icu::UnicodeString text) {
    text.findAndReplace(icu::UnicodeString(u"{"), icu::UnicodeString(u"{{"));
    text.findAndReplace(icu::UnicodeString(u"}"), icu::UnicodeString(u"}}"));
    return text;
}

icu::UnicodeString UnescapeBraces(icu::UnicodeString text) {
    text.findAndReplace(icu::UnicodeString(u"{{"), icu::UnicodeString(u"{"));
    text.findAndReplace(icu::UnicodeString(u"}}"), icu::UnicodeString(u"}"));
    return text;
}

}  // namespace

ListLevelFormat::ListLevelFormat() {
    Recompose();
}

icu::UnicodeString ListLevelFormat::BulletCharacter(int32_t index) {
    if (index < 0 || index >= kBulletCount)
        return {};
    return icu::UnicodeString(kBullets[index]);
}

ListLevelFormat& ListLevelFormat::SetFollowKind(int32_t kind) {
    followKind_ = kind;
    return *this;
}

ListLevelFormat& ListLevelFormat::SetNumberStyle(int32_t style) {
    numberStyle_ = style;
    isBullet_ = false;
    Recompose();
    return *this;
}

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
    // "^(.*)(bullet)(.*)$" matched by hand: "." stops at line terminators ("$" allows one at the
    // very end), and the greedy first group makes the last bullet character the bullet.
    int32_t length = text.length();
    if (length > 0 && IsLineTerminator(text.charAt(length - 1)))
        --length;
    int32_t bullet = -1;
    for (int32_t i = 0; i < length; ++i) {
        const char16_t c = text.charAt(i);
        if (IsLineTerminator(c))
            return *this;
        if (BulletIndexOf(c) >= 0)
            bullet = i;
    }
    if (bullet < 0)
        return *this;
    isBullet_ = true;
    prefix_ = UnescapeBraces(icu::UnicodeString(text, 0, bullet));
    bulletIndex_ = BulletIndexOf(text.charAt(bullet));
    suffix_ = UnescapeBraces(icu::UnicodeString(text, bullet + 1, length - bullet - 1));
    return *this;
}

icu::UnicodeString ListLevelFormat::ComposeFormatText(int32_t level) const {
    if (isBullet_) {
        return FormatText(u"{0}{1}{2}", {icu::Formattable(EscapeBraces(prefix_)),
                                         icu::Formattable(BulletCharacter(bulletIndex_)),
                                         icu::Formattable(EscapeBraces(suffix_))});
    }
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
    return FormatText(ComposeFormatText(0), {icu::Formattable(text)});
}

bool ListLevelFormat::operator==(const ListLevelFormat& other) const {
    return followKind_ == other.followKind_ && numberStyle_ == other.numberStyle_ &&
           bulletIndex_ == other.bulletIndex_ && isBullet_ == other.isBullet_ &&
           prefix_ == other.prefix_ && suffix_ == other.suffix_ &&
           formatText_ == other.formatText_ && start_ == other.start_ && level_ == other.level_;
}

}  // namespace kxtext
