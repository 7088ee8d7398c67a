/*
 * Gives tokens their values from captures and writes them back as control words. Parse is the
 * entry point: the base version clears the remainder and hands over to SetValue, while classes
 * that can be followed by text in the same word override Parse and pass that text on. Write is the
 * reverse and leaves out the leading backslash. Numbers share one set of conversion helpers, and
 * token memory goes through TokenArena whether or not an arena was given.
 */
#include "kxtext/rtf/Tokens.h"

#include "kxtext/rtf/TokenArena.h"

#include <cmath>
#include <limits>

namespace kxtext::rtf::tokens {
namespace {

icu::UnicodeString Word(const char16_t* word) {
    return icu::UnicodeString(word);
}

icu::UnicodeString WordAndNumber(const char16_t* word, int32_t n) {
    icu::UnicodeString text(word);
    text.append(FormatInt(n));
    return text;
}

// Codes the sides l, r, t and b as 0 to 3, with 0 also for text it does not know. SideSuffix is
// the inverse, so the two have to change together.
int32_t SideOf(std::u16string_view side) {
    if (side == u"r")
        return 1;
    if (side == u"t")
        return 2;
    if (side == u"b")
        return 3;
    return 0;
}

const char16_t* SideSuffix(int32_t side) {
    switch (side) {
        case 1:
            return u"r";
        case 2:
            return u"t";
        case 3:
            return u"b";
        default:
            return u"l";
    }
}

// Zero for an empty text matches no letter, so callers fall into their default case instead of
// reading past the end.
char16_t FirstUnit(std::u16string_view text) {
    return text.empty() ? 0 : text.front();
}

}  // namespace

// Skips white space, takes one optional sign and reads digits up to the first character that is
// not one, so "12ab" gives 12. The result is empty when there is no digit or the number does not
// fit 32 bits.
std::optional<int32_t> ToInt(std::u16string_view text, int base) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulate the magnitude with a ceiling just above the int32 range, so leading zeros
    // of any length cost nothing and any longer number is recognised as out of range.
    constexpr int64_t kCeiling = int64_t{1} << 32;
    int64_t magnitude = 0;
    bool anyDigit = false;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        int digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            break;
        }
        if (digit >= base)
            break;
        anyDigit = true;
        // The magnitude is at most 2^32 before this step, so even in base 16 the product stays far
        // inside 64 bits. Once at the ceiling it stays there, because another digit makes it
        // larger and it is cut back again.
        magnitude = magnitude * base + digit;
        if (magnitude > kCeiling)
            magnitude = kCeiling;
    }
    if (!anyDigit)
        return std::nullopt;
    // The sign is applied before the range check because the range is lopsided: "-2147483648"
    // fits, "2147483648" does not.
    int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

icu::UnicodeString FormatInt(int32_t value) {
    // The longest result, "-2147483648", has 11 characters. Digits are filled in from the end, as
    // the division yields the last one first.
    char16_t buffer[12];
    int pos = 12;
    // Widened before negating, since the magnitude of the smallest int32 does not fit in 32 bits.
    int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
    // The body runs once even for zero, which is what writes "0".
    do {
        buffer[--pos] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        buffer[--pos] = u'-';
    return icu::UnicodeString(buffer + pos, 12 - pos);
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The checks come first because converting NaN
// or an out-of-range double to an integer is undefined behaviour.
int32_t TruncToInt32(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Token blocks are aligned for pointers only (see TokenArena).
static_assert(alignof(PlainText) <= alignof(void*) && alignof(DoubleToken) <= alignof(void*) &&
              alignof(CharacterSpacing) <= alignof(void*));

void* IToken::operator new(std::size_t size) {
    return TokenArena::AllocateOnHeap(size);
}

void* IToken::operator new(std::size_t size, TokenArena& arena) {
    return arena.Allocate(size);
}

// Serves tokens from the heap and from an arena alike, so owners need not know where a token was
// made.
void IToken::operator delete(void* block) noexcept {
    TokenArena::Release(block);
}

// The language calls this form when a constructor throws after the arena version of operator new;
// without it the block would not be released.
void IToken::operator delete(void* block, TokenArena&) noexcept {
    TokenArena::Release(block);
}

// For words that end with their value. A class that can have text behind it overrides Parse
// instead of SetValue, as HexCharacter does.
bool TokenBase::Parse(const Captures& captures, icu::UnicodeString& remainder) {
    remainder.remove();
    return SetValue(captures);
}

// A word without a value has nothing to read, so its match alone is enough.
bool TokenBase::SetValue(const Captures&) {
    return true;
}

icu::UnicodeString NoValueToken::Write() const {
    return Word(word_);
}

bool IntToken::Parse(const Captures& captures, icu::UnicodeString& remainder) {
    auto n = ToInt(captures[1]);
    if (!n)
        return false;
    value_ = *n;
    // A third capture is the text behind the number. With two captures the remainder is left as it
    // came, which relies on the caller having cleared it.
    if (captures.size() >= 3) {
        remainder.setTo(captures[2].data(), static_cast<int32_t>(captures[2].size()));
    }
    return true;
}

icu::UnicodeString IntToken::Write() const {
    return WordAndNumber(word_, value_);
}

bool DoubleToken::SetValue(const Captures& captures) {
    auto n = ToInt(captures[1]);
    if (!n)
        return false;
    value_ = *n / scale_;
    return true;
}

icu::UnicodeString DoubleToken::Write() const {
    // A fraction finer than the unit of the word is cut off, not rounded.
    return WordAndNumber(word_, TruncToInt32(value_ * scale_));
}

bool BoolToken::SetValue(const Captures& captures) {
    std::u16string_view flag = captures[1];
    // "b" has an empty flag and means on; "b0" means off.
    value_ = flag.empty() || flag.front() != u'0';
    return true;
}

icu::UnicodeString BoolToken::Write() const {
    icu::UnicodeString text(word_);
    if (!value_)
        text.append(u'0');
    return text;
}

bool PlainText::Parse(const Captures& captures, icu::UnicodeString& remainder) {
    // Copies the text, because the captures are views into the caller's input.
    text_.setTo(captures[1].data(), static_cast<int32_t>(captures[1].size()));
    remainder.setTo(captures[2].data(), static_cast<int32_t>(captures[2].size()));
    return true;
}

icu::UnicodeString PlainText::Write() const {
    // Backslashes first, so that the ones added in front of braces stay single.
    icu::UnicodeString text;
    // Reserves room for the text and a few escapes. In ICU an opened buffer must be released
    // before the string is used again, and releasing it with 0 keeps the capacity but leaves the
    // string empty.
    text.getBuffer(text_.length() + 8);
    text.releaseBuffer(0);
    for (int32_t i = 0; i < text_.length(); ++i) {
        char16_t c = text_.charAt(i);
        // Source characters are visited once and the added backslashes go straight to the output,
        // so they are not escaped again: "a{" becomes "a\{".
        if (c == u'\\' || c == u'{' || c == u'}')
            text.append(u'\\');
        text.append(c);
    }
    return text;
}

// Stores l, c, r and j as 0 to 3; Write uses the same codes.
bool Alignment::SetValue(const Captures& captures) {
    switch (FirstUnit(captures[1])) {
        case u'c':
            alignment_ = 1;
            break;
        case u'r':
            alignment_ = 2;
            break;
        case u'j':
            alignment_ = 3;
            break;
        default:
            alignment_ = 0;
    }
    return true;
}

icu::UnicodeString Alignment::Write() const {
    switch (alignment_) {
        case 1:
            return Word(u"qc");
        case 2:
            return Word(u"qr");
        case 3:
            return Word(u"qj");
        default:
            return Word(u"ql");
    }
}

bool CharacterSpacing::SetValue(const Captures& captures) {
    auto n = ToInt(captures[2]);
    if (!n)
        return false;
    // An empty first capture is "expnd", counted in quarter points; "tw" counts in twentieths.
    // "expnd4" and "expndtw20" both give 1.0.
    points_ = captures[1].empty() ? *n / 4.0 : *n / 20.0;
    return true;
}

icu::UnicodeString CharacterSpacing::Write() const {
    // Writes the spacing in both units, the finer one last. The second word needs its own
    // backslash, as it sits in the middle of the result: 1.375 points become "expnd5\expndtw27".
    icu::UnicodeString text = WordAndNumber(u"expnd", TruncToInt32(points_ * 4.0));
    text.append(u"\\expndtw", 8);
    text.append(FormatInt(TruncToInt32(points_ * 20.0)));
    return text;
}

bool CellBorder::SetValue(const Captures& captures) {
    side_ = SideOf(captures[1]);
    return true;
}

icu::UnicodeString CellBorder::Write() const {
    icu::UnicodeString text(u"clbrdr");
    text.append(SideSuffix(side_));
    return text;
}

bool SideLengthToken::SetValue(const Captures& captures) {
    auto n = ToInt(captures[2]);
    if (!n)
        return false;
    // Set after the number has been accepted, so a failure leaves the token unchanged. Captures
    // "l" and "1440" give side 0 and 72 points.
    side_ = SideOf(captures[1]);
    points_ = *n / 20.0;
    return true;
}

icu::UnicodeString SideLengthToken::Write() const {
    icu::UnicodeString text(word_);
    text.append(SideSuffix(side_));
    text.append(FormatInt(TruncToInt32(points_ * 20.0)));
    return text;
}

bool CodePage::SetValue(const Captures& captures) {
    auto n = ToInt(captures[2]);
    if (!n)
        return false;
    // Remembers which of the two words was read, so that Write returns the same one.
    ansiForm_ = captures[1] == u"ansi";
    codePage_ = *n;
    return true;
}

icu::UnicodeString CodePage::Write() const {
    return WordAndNumber(ansiForm_ ? u"ansicpg" : u"cpg", codePage_);
}

bool ColorComponent::SetValue(const Captures& captures) {
    auto n = ToInt(captures[2]);
    if (!n)
        return false;
    component_ = captures[1] == u"green" ? 1 : captures[1] == u"blue" ? 2 : 0;
    level_ = *n;
    return true;
}

icu::UnicodeString ColorComponent::Write() const {
    const char16_t* word = component_ == 1 ? u"green" : component_ == 2 ? u"blue" : u"red";
    return WordAndNumber(word, level_);
}

bool DefaultCharacterSet::SetValue(const Captures& captures) {
    std::u16string_view word = captures[1];
    set_ = word == u"mac" ? 1 : word == u"pca" ? 2 : word == u"pc" ? 3 : 0;
    return true;
}

icu::UnicodeString DefaultCharacterSet::Write() const {
    switch (set_) {
        case 1:
            return Word(u"mac");
        case 2:
            return Word(u"pca");
        case 3:
            return Word(u"pc");
        default:
            return Word(u"ansi");
    }
}

namespace {
// The position in this table is the value kept in family_. The 8 in SetValue and in Write is its
// length and has to follow when a name is added.
constexpr const char16_t* kFamilies[] = {u"nil",    u"roman", u"swiss", u"modern",
                                         u"script", u"decor", u"tech",  u"bidi"};
}

bool FontFamily::SetValue(const Captures& captures) {
    family_ = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if (captures[1] == kFamilies[i])
            family_ = i;
    }
    return true;
}

icu::UnicodeString FontFamily::Write() const {
    icu::UnicodeString text(u"f");
    // An index outside the table is written as "nil" instead of reading past its end.
    text.append(kFamilies[family_ >= 0 && family_ < 8 ? family_ : 0]);
    return text;
}

bool HexCharacter::Parse(const Captures& captures, icu::UnicodeString& remainder) {
    auto n = ToInt(captures[1], 16);
    if (!n)
        return false;
    // FindToken passes exactly two hexadecimal digits, so the value is at most 255 and the cast
    // loses nothing: "e9" gives 233.
    byte_ = static_cast<uint8_t>(*n);
    remainder.setTo(captures[2].data(), static_cast<int32_t>(captures[2].size()));
    return true;
}

icu::UnicodeString HexCharacter::Write() const {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    // The high four bits come first. Digits are written in lower case, so "'E9" comes back as
    // "'e9".
    char16_t text[3] = {u'\'', kDigits[byte_ >> 4], kDigits[byte_ & 0xF]};
    return icu::UnicodeString(text, 3);
}

bool LevelFormToken::SetValue(const Captures& captures) {
    auto n = ToInt(captures[2]);
    if (!n)
        return false;
    nForm_ = FirstUnit(captures[1]) == u'n';
    // A number above the limit is ignored, not refused: the token survives with the value it
    // already had.
    if (*n <= limit_)
        value_ = *n;
    return true;
}

icu::UnicodeString LevelFormToken::Write() const {
    icu::UnicodeString text(word_);
    if (nForm_)
        text.append(u'n');
    text.append(FormatInt(value_));
    return text;
}

bool NonBreakingSpace::Parse(const Captures& captures, icu::UnicodeString& remainder) {
    remainder.setTo(captures[1].data(), static_cast<int32_t>(captures[1].size()));
    return true;
}

bool ParagraphSpacing::SetValue(const Captures& captures) {
    auto n = ToInt(captures[2]);
    if (!n)
        return false;
    before_ = captures[1] == u"b";
    points_ = *n / 20.0;
    return true;
}

icu::UnicodeString ParagraphSpacing::Write() const {
    return WordAndNumber(before_ ? u"sb" : u"sa", TruncToInt32(points_ * 20.0));
}

bool ScriptToken::SetValue(const Captures& captures) {
    // A bare word counts as level 1, and Write turns level 1 back into the bare word, so "sub1" is
    // written as "sub".
    if (captures[1].empty()) {
        level_ = 1;
        return true;
    }
    auto n = ToInt(captures[1]);
    if (!n)
        return false;
    level_ = *n;
    return true;
}

icu::UnicodeString ScriptToken::Write() const {
    return level_ == 1 ? Word(word_) : WordAndNumber(word_, level_);
}

bool Underline::SetValue(const Captures& captures) {
    std::u16string_view style = captures[1];
    // The plain "ul" entry has no alternative, so this capture is its tail: empty for "ul", "0"
    // for "ul0". The other styles arrive as the entry's alternative.
    if (style.empty()) {
        style_ = 1;
    } else if (style == u"0" || style == u"none") {
        style_ = 0;
    } else if (style == u"d") {
        style_ = 2;
    } else if (style == u"dash") {
        style_ = 3;
    } else if (style == u"dashd") {
        style_ = 4;
    } else if (style == u"dashdd") {
        style_ = 5;
    }
    return true;
}

icu::UnicodeString Underline::Write() const {
    switch (style_) {
        case 0:
            // "ulnone" and "ul0" share style 0, and both are written as "ul0".
            return Word(u"ul0");
        case 2:
            return Word(u"uld");
        case 3:
            return Word(u"uldash");
        case 4:
            return Word(u"uldashd");
        case 5:
            return Word(u"uldashdd");
        default:
            return Word(u"ul");
    }
}

}  // namespace kxtext::rtf::tokens
