// Title case follows a house style: minor words stay lower case inside a title, and words that
// look like e-mail addresses, URLs, paths, file names, mixed-case names or acronyms are left as
// written. Those exemptions are matched by hand rather than with regular expressions: the text
// comes from feeds and data links, and a backtracking pattern over a long word costs seconds.
// Each matcher below accepts exactly what its pattern (quoted above it) finds in a word.
#include "kxtext/Capitalization.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <array>
#include <vector>

namespace kxtext {
namespace {

bool IsDash(UChar32 c) {
    return c == u'-' || c == 0x2011 || c == 0x2013 || c == 0x2014;
}

bool IsLineTerminator(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// "\w" of ICU patterns.
bool IsWordCharacter(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
           (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_PC_MASK)) != 0 || c == 0x200C || c == 0x200D;
}

// "\s" of ICU patterns.
bool IsPatternSpace(UChar32 c) {
    return c == u'\t' || c == u'\n' || c == 0x0B || c == 0x0C || c == u'\r' || c == 0x85 ||
           u_isUWhiteSpace(c);
}

bool IsAsciiLower(UChar32 c) {
    return c >= u'a' && c <= u'z';
}
bool IsAsciiUpper(UChar32 c) {
    return c >= u'A' && c <= u'Z';
}

// ".+@.+\..+." : an at sign after at least one character, then a dot after at least one more,
// then at least two characters; "." never crosses a line terminator.
bool LooksLikeEmail(const icu::UnicodeString& word) {
    const int32_t length = word.length();
    int32_t segmentStart = 0;
    while (segmentStart < length) {
        int32_t segmentEnd = segmentStart;
        while (segmentEnd < length && !IsLineTerminator(word.charAt(segmentEnd)))
            ++segmentEnd;
        int32_t at = -1;
        for (int32_t i = segmentStart + 1; i < segmentEnd; ++i) {
            if (word.charAt(i) == u'@') {
                at = i;
                break;
            }
        }
        if (at >= 0) {
            // The last dot leaves the fewest characters after it: scan back for one that still
            // has two code points behind it.
            for (int32_t i = segmentEnd - 1; i >= at + 2; --i) {
                if (word.charAt(i) == u'.' && word.countChar32(i + 1, segmentEnd - i - 1) >= 2)
                    return true;
            }
        }
        segmentStart = segmentEnd + 1;
    }
    return false;
}

// "^(([^:/?#]+)://)([^/?#]*)?([^?#]*)(\?([^#]*))?(#(.*))?$" : a scheme and "://"; the rest of the
// pattern accepts any text without a line terminator (one may end the word).
bool LooksLikeUrl(const icu::UnicodeString& word) {
    const int32_t length = word.length();
    int32_t i = 0;
    while (i < length) {
        const char16_t c = word.charAt(i);
        if (c == u':' || c == u'/' || c == u'?' || c == u'#' || IsLineTerminator(c))
            break;
        ++i;
    }
    if (i == 0 || word.compare(i, 3, icu::UnicodeString(u"://")) != 0)
        return false;
    for (int32_t j = i + 3; j < length; ++j) {
        if (IsLineTerminator(word.charAt(j)) && j != length - 1)
            return false;
    }
    return true;
}

// "^(\/[\w.]+)+" : a slash and a word character or dot.
bool LooksLikePath(const icu::UnicodeString& word) {
    if (word.length() < 2 || word.charAt(0) != u'/')
        return false;
    const UChar32 c = word.char32At(1);
    return c == u'.' || IsWordCharacter(c);
}

// "^\w+\.\w{1,3}$" : word characters, one dot, one to three word characters ("$" allows one
// line terminator at the very end).
bool LooksLikeFileName(const icu::UnicodeString& word) {
    int32_t length = word.length();
    if (length > 0 && IsLineTerminator(word.charAt(length - 1)))
        --length;
    int32_t i = 0;
    int32_t stem = 0;
    while (i < length) {
        const UChar32 c = word.char32At(i);
        if (!IsWordCharacter(c))
            break;
        ++stem;
        i += U16_LENGTH(c);
    }
    if (stem == 0 || i >= length || word.charAt(i) != u'.')
        return false;
    ++i;
    int32_t extension = 0;
    while (i < length) {
        const UChar32 c = word.char32At(i);
        if (!IsWordCharacter(c))
            return false;
        ++extension;
        i += U16_LENGTH(c);
    }
    return extension >= 1 && extension <= 3;
}

// "(?![-‑–—])[a-z]+[A-Z].*" : a lower-case ASCII letter right before an upper-case one.
bool LooksMixedCase(const icu::UnicodeString& word) {
    for (int32_t i = 0; i + 1 < word.length(); ++i) {
        if (IsAsciiLower(word.charAt(i)) && IsAsciiUpper(word.charAt(i + 1)))
            return true;
    }
    return false;
}

// "[A-Z\W]+['][s]|[qQmM]&[aA]" : an upper-case letter or non-word character before "'s", or
// Q&A and M&A in any case.
bool LooksLikeAcronym(const icu::UnicodeString& word) {
    const int32_t length = word.length();
    for (int32_t i = 1; i + 1 < length; ++i) {
        const char16_t c = word.charAt(i);
        if (c == u'\'' && word.charAt(i + 1) == u's') {
            const UChar32 before = word.char32At(word.getChar32Start(i - 1));
            if (IsAsciiUpper(before) || !IsWordCharacter(before))
                return true;
        } else if (c == u'&') {
            const char16_t q = word.charAt(i - 1);
            const char16_t a = word.charAt(i + 1);
            if ((q == u'q' || q == u'Q' || q == u'm' || q == u'M') && (a == u'a' || a == u'A'))
                return true;
        }
    }
    return false;
}

bool IsExempt(const icu::UnicodeString& word) {
    return LooksLikeEmail(word) || LooksLikeUrl(word) || LooksLikePath(word) ||
           LooksLikeFileName(word) || LooksMixedCase(word) || LooksLikeAcronym(word);
}

bool IsOpeningCharacter(char16_t c) {
    return c == u'(' || c == u'{' || c == u'"' || c == u'\'' || c == u'_' || c == 0x201C ||
           c == 0x2018;
}

icu::UnicodeString Lower(const icu::UnicodeString& text) {
    icu::UnicodeString copy(text);
    return copy.toLower();
}

icu::UnicodeString Upper(const icu::UnicodeString& text) {
    icu::UnicodeString copy(text);
    return copy.toUpper();
}

// "(?:[\.\?\!]\s+|^)([^\s\.\?\!])" with every match upper-cased: the first character, and the
// first after a sentence end and white space, unless it is itself white space or a sentence end.
icu::UnicodeString UpperSentenceStarts(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    bool lastWasSentenceEnd = false;  // the last character that was not white space
    int32_t spacesSince = 0;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t size = U16_LENGTH(c);
        const bool isEnd = c == u'.' || c == u'?' || c == u'!';
        const bool isSpace = IsPatternSpace(c);
        const bool starts = i == 0 || (lastWasSentenceEnd && spacesSince > 0);
        if (starts && !isSpace && !isEnd)
            out.append(Upper(icu::UnicodeString(text, i, size)));
        else
            out.append(text, i, size);
        if (isSpace) {
            ++spacesSince;
        } else {
            lastWasSentenceEnd = isEnd;
            spacesSince = 0;
        }
        i += size;
    }
    return out;
}

icu::UnicodeString CapitalizeWord(const icu::UnicodeString& word) {
    // Iterative over leading opening characters: a word of many brackets must not recurse deep.
    const icu::UnicodeString lower = Lower(word);
    int32_t skip = 0;
    while (skip < lower.length() && IsOpeningCharacter(lower.charAt(skip))) {
        if (skip + 1 == lower.length())
            return lower;
        ++skip;
    }
    icu::UnicodeString out(lower, 0, skip);
    out.append(UpperSentenceStarts(icu::UnicodeString(lower, skip)));
    return out;
}

constexpr std::array<const char16_t*, 21> kMinorWords = {
    u"a",  u"an", u"and", u"at", u"but", u"by",  u"for", u"in", u"nor", u"of", u"on",
    u"or", u"so", u"the", u"to", u"up",  u"yet", u"v",   u"v.", u"vs",  u"vs."};

bool IsMinorWord(const icu::UnicodeString& word) {
    if (word.length() > 8)  // no case fold turns a longer word into a minor one
        return false;
    for (const char16_t* minor : kMinorWords) {
        if (word.caseCompare(icu::UnicodeString(minor), U_FOLD_CASE_DEFAULT) == 0)
            return true;
    }
    return false;
}

// The last (phrase length - 1) earlier words and this word, each followed by one space but the
// last, equal "q & a" or "m & a" ignoring case.
bool IsInCapitalizedPhrase(const icu::UnicodeString& word,
                           const std::vector<icu::UnicodeString>& earlier) {
    static const std::array<const char16_t*, 2> kPhrases = {u"q & a", u"m & a"};
    constexpr size_t kPhraseWords = 3;
    const size_t take = std::min(earlier.size(), kPhraseWords - 1);
    icu::UnicodeString joined;
    for (size_t i = earlier.size() - take; i < earlier.size(); ++i)
        joined.append(earlier[i]).append(u' ');
    joined.append(word);
    for (const char16_t* phrase : kPhrases) {
        if (joined.caseCompare(icu::UnicodeString(phrase), U_FOLD_CASE_DEFAULT) == 0)
            return true;
    }
    return false;
}

// Splits at every separator, at most 20 parts (the last holds the rest unsplit).
template <typename IsSeparator>
std::vector<icu::UnicodeString> SplitParts(const icu::UnicodeString& word,
                                           IsSeparator isSeparator) {
    constexpr size_t kMaxParts = 20;
    std::vector<icu::UnicodeString> parts;
    int32_t partStart = 0;
    for (int32_t i = 0; i < word.length() && parts.size() + 1 < kMaxParts; ++i) {
        if (isSeparator(word.charAt(i))) {
            parts.emplace_back(word, partStart, i - partStart);
            partStart = i + 1;
        }
    }
    parts.emplace_back(word, partStart);
    return parts;
}

icu::UnicodeString TitleCaseWord(const icu::UnicodeString& word, bool firstOrLast,
                                 std::vector<icu::UnicodeString>& earlier, bool& exempt) {
    exempt = IsExempt(word);
    if (exempt)
        return word;
    const bool followsColon = !earlier.empty() && earlier.back().endsWith(u':');
    int32_t dash = -1;
    for (int32_t i = 0; i < word.length(); ++i) {
        if (IsDash(word.charAt(i))) {
            dash = i;
            break;
        }
    }
    icu::UnicodeString out;
    if (dash >= 0) {
        const char16_t joiner = word.charAt(dash);
        const auto parts = SplitParts(word, [](char16_t c) { return IsDash(c); });
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0)
                out.append(joiner);
            out.append(IsMinorWord(parts[i]) ? parts[i] : CapitalizeWord(parts[i]));
        }
    } else if (word.indexOf(u'/') >= 0) {
        const auto parts = SplitParts(word, [](char16_t c) { return c == u'/'; });
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0)
                out.append(u'/');
            out.append(CapitalizeWord(parts[i]));
        }
    } else if (firstOrLast || followsColon || !IsMinorWord(word) ||
               IsInCapitalizedPhrase(word, earlier)) {
        out = CapitalizeWord(word);
    } else {
        out = Lower(word);
    }
    earlier.push_back(word);
    // Only the last two earlier words are ever looked at.
    if (earlier.size() > 2)
        earlier.erase(earlier.begin());
    return out;
}

template <typename TransformWord>
icu::UnicodeString TransformWords(const icu::UnicodeString& text, TransformWord transform) {
    const int32_t length = text.length();
    int32_t lastNonSpaceEnd = 0;
    for (int32_t i = 0; i < length;) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (!u_isWhitespace(c))
            lastNonSpaceEnd = i;
    }
    icu::UnicodeString out;
    if (length > 0) {
        out.getBuffer(length);  // reserve once; words are appended one by one
        out.releaseBuffer(0);
    }
    int32_t i = 0;
    bool first = true;
    while (i < length) {
        const UChar32 c = text.char32At(i);
        if (u_isWhitespace(c)) {
            out.append(c);
            i += U16_LENGTH(c);
            continue;
        }
        int32_t end = i;
        while (end < length) {
            const UChar32 d = text.char32At(end);
            if (u_isWhitespace(d))
                break;
            end += U16_LENGTH(d);
        }
        const icu::UnicodeString word(text, i, end - i);
        out.append(transform(word, first, end == lastNonSpaceEnd));
        first = false;
        i = end;
    }
    return out;
}

}  // namespace

icu::UnicodeString ApplyCapitalization(int32_t capitalization, const icu::UnicodeString& text) {
    switch (capitalization) {
        case 1:
            return Upper(text);
        case 2:
            return Lower(text);
        case 4: {
            if (text.isEmpty())
                return text;
            std::vector<icu::UnicodeString> earlier;
            return TransformWords(
                text, [&earlier](const icu::UnicodeString& word, bool first, bool last) {
                    bool exempt = false;
                    return TitleCaseWord(word, first || last, earlier, exempt);
                });
        }
        case 5:
            return TransformWords(text, [](const icu::UnicodeString& word, bool, bool) {
                return CapitalizeWord(word);
            });
        default:
            return text;
    }
}

}  // namespace kxtext
