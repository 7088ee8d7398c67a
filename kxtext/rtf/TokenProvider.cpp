/*
 * Turns one control word, given without its backslash, into a freshly made token. The lookup first
 * tries the forms that start with a symbol or are "u" and a number, then splits the word into its
 * leading ASCII letters and a tail, finds the letters in an index over a fixed table and checks
 * the shape of the tail. Both routes fill a list of captures, laid out like the groups of a
 * regular expression, which the new token parses into its value. The shared state is the index,
 * built on first use and constant from then on.
 */
#include "kxtext/rtf/TokenProvider.h"

#include "kxtext/rtf/TokenArena.h"

#include <array>
#include <vector>

namespace kxtext::rtf {
namespace {

using namespace tokens;

using Factory = TokenBase* (*)(TokenArena*);

// With an arena the token is placed in it, otherwise it comes from the heap through the class's
// own operator new. Both kinds go back through the same operator delete, so a plain unique_ptr can
// own either.
template <typename T>
TokenBase* Make(TokenArena* arena) {
    return arena ? new (*arena) T() : new T();
}

// What may follow the letters of a control word.
enum class Tail {
    None,              // nothing
    Unsigned,          // [0-9]+
    Signed,            // -?[0-9]+
    OptionalZero,      // 0?
    OptionalUnsigned,  // [0-9]*
};

// One pattern of the form <letters><tail>. `alternative` is the text of the pattern's first
// capture when that capture lies inside the letters ("marg(l|r|t|b)" gives "l" for "margl"),
// or null when the pattern has no such capture.
struct Entry {
    // Compared with the whole run of letters at the start of a word, case included, so "margl" is
    // found by its own entry and not as "marg" plus something.
    std::u16string_view letters;
    const char16_t* alternative;
    Tail tail;
    Factory factory;
};

// Each class reads its captures by position, so the second column has to suit it. Null puts the
// tail in captures[1]; a string, even an empty one, takes captures[1] and moves the tail to
// captures[2]. That is why "expnd" and "cpg" carry u"": their classes read the number from
// captures[2], and with null there would be no such capture. Letters should stay unique, because a
// lookup stops at the first equal entry.
const Entry kEntries[] = {
    {u"slleading", nullptr, Tail::Signed, Make<AdditionalLineSpacing>},
    {u"ql", u"l", Tail::None, Make<Alignment>},
    {u"qc", u"c", Tail::None, Make<Alignment>},
    {u"qj", u"j", Tail::None, Make<Alignment>},
    {u"qr", u"r", Tail::None, Make<Alignment>},
    {u"AppleTypeServices", nullptr, Tail::None, Make<AppleTypeServices>},
    {u"AppleTypeServicesF", nullptr, Tail::Unsigned, Make<AppleTypeServicesF>},
    {u"cb", nullptr, Tail::Unsigned, Make<BackgroundColor>},
    {u"b", nullptr, Tail::OptionalZero, Make<Bold>},
    {u"brdrnil", nullptr, Tail::None, Make<BorderNil>},
    {u"brdrs", nullptr, Tail::None, Make<BorderSingleWidth>},
    {u"clcbpat", nullptr, Tail::Unsigned, Make<CellBackgroundColor>},
    {u"clbrdrl", u"l", Tail::None, Make<CellBorder>},
    {u"clbrdrr", u"r", Tail::None, Make<CellBorder>},
    {u"clbrdrt", u"t", Tail::None, Make<CellBorder>},
    {u"clbrdrb", u"b", Tail::None, Make<CellBorder>},
    {u"brdrcf", nullptr, Tail::Unsigned, Make<CellBorderColor>},
    {u"brdrw", nullptr, Tail::Signed, Make<CellBorderWidth>},
    {u"cell", nullptr, Tail::None, Make<CellEnd>},
    {u"clmrg", nullptr, Tail::None, Make<CellMerge>},
    {u"clpadl", u"l", Tail::Signed, Make<CellPad>},
    {u"clpadr", u"r", Tail::Signed, Make<CellPad>},
    {u"clpadt", u"t", Tail::Signed, Make<CellPad>},
    {u"clpadb", u"b", Tail::Signed, Make<CellPad>},
    {u"cellx", nullptr, Tail::Signed, Make<CellRightEdge>},
    {u"expnd", u"", Tail::Signed, Make<CharacterSpacing>},
    {u"expndtw", u"tw", Tail::Signed, Make<CharacterSpacing>},
    {u"nosupersub", nullptr, Tail::None, Make<ClearScript>},
    {u"cpg", u"", Tail::Unsigned, Make<CodePage>},
    {u"ansicpg", u"ansi", Tail::Unsigned, Make<CodePage>},
    {u"red", u"red", Tail::Unsigned, Make<ColorComponent>},
    {u"green", u"green", Tail::Unsigned, Make<ColorComponent>},
    {u"blue", u"blue", Tail::Unsigned, Make<ColorComponent>},
    {u"cscmyk", nullptr, Tail::None, Make<ColorSpaceCMYK>},
    {u"csgenericrgb", nullptr, Tail::None, Make<ColorSpaceGenericRGB>},
    {u"csgray", nullptr, Tail::None, Make<ColorSpaceGrayscale>},
    {u"cspthree", nullptr, Tail::None, Make<ColorSpaceP3>},
    {u"cssrgb", nullptr, Tail::None, Make<ColorSpaceSRGB>},
    {u"colortbl", nullptr, Tail::None, Make<ColorTable>},
    {u"ansi", u"ansi", Tail::None, Make<DefaultCharacterSet>},
    {u"mac", u"mac", Tail::None, Make<DefaultCharacterSet>},
    {u"pca", u"pca", Tail::None, Make<DefaultCharacterSet>},
    {u"pc", u"pc", Tail::None, Make<DefaultCharacterSet>},
    {u"rtf", nullptr, Tail::Unsigned, Make<DocumentVersion>},
    {u"emdash", nullptr, Tail::None, Make<EmDash>},
    {u"c", nullptr, Tail::Signed, Make<ExpandedColorComponent>},
    {u"expandedcolortbl", nullptr, Tail::None, Make<ExpandedColorTable>},
    {u"cf", nullptr, Tail::Unsigned, Make<FillColor>},
    {u"fi", nullptr, Tail::Signed, Make<FirstLineIndent>},
    {u"f", nullptr, Tail::Unsigned, Make<Font>},
    {u"fcharset", nullptr, Tail::Unsigned, Make<FontCharacterSet>},
    {u"fnil", u"nil", Tail::None, Make<FontFamily>},
    {u"froman", u"roman", Tail::None, Make<FontFamily>},
    {u"fswiss", u"swiss", Tail::None, Make<FontFamily>},
    {u"fmodern", u"modern", Tail::None, Make<FontFamily>},
    {u"fscript", u"script", Tail::None, Make<FontFamily>},
    {u"fdecor", u"decor", Tail::None, Make<FontFamily>},
    {u"ftech", u"tech", Tail::None, Make<FontFamily>},
    {u"fbidi", u"bidi", Tail::None, Make<FontFamily>},
    {u"fs", nullptr, Tail::Signed, Make<FontSize>},
    {u"fonttbl", nullptr, Tail::None, Make<FontTable>},
    {u"highlight", nullptr, Tail::Unsigned, Make<HighlightColor>},
    {u"intbl", nullptr, Tail::None, Make<InTable>},
    {u"i", nullptr, Tail::OptionalZero, Make<Italic>},
    {u"li", nullptr, Tail::Signed, Make<LeftIndent>},
    {u"lquote", nullptr, Tail::None, Make<LeftQuote>},
    {u"levelfollow", nullptr, Tail::Unsigned, Make<LevelFollow>},
    {u"ilvl", nullptr, Tail::Unsigned, Make<LevelIndex>},
    {u"leveljc", u"", Tail::Unsigned, Make<LevelJustification>},
    {u"leveljcn", u"n", Tail::Unsigned, Make<LevelJustification>},
    {u"levelnumbers", nullptr, Tail::None, Make<LevelNumbers>},
    {u"levelnfc", u"", Tail::Unsigned, Make<LevelNumberType>},
    {u"levelnfcn", u"n", Tail::Unsigned, Make<LevelNumberType>},
    {u"levelstartat", nullptr, Tail::Unsigned, Make<LevelStartAt>},
    {u"leveltemplateid", nullptr, Tail::Unsigned, Make<LevelTemplate>},
    {u"leveltext", nullptr, Tail::None, Make<LevelText>},
    {u"CocoaLigature", nullptr, Tail::Unsigned, Make<Ligatures>},
    {u"sl", nullptr, Tail::Signed, Make<LineSpacing>},
    {u"slmult", nullptr, Tail::Unsigned, Make<LineSpacingMode>},
    {u"list", nullptr, Tail::None, Make<List>},
    {u"listhybrid", nullptr, Tail::None, Make<ListHybrid>},
    {u"listid", nullptr, Tail::Unsigned, Make<ListID>},
    {u"ls", nullptr, Tail::Unsigned, Make<ListIndex>},
    {u"listlevel", nullptr, Tail::None, Make<ListLevel>},
    {u"listname", nullptr, Tail::None, Make<ListName>},
    {u"listoverride", nullptr, Tail::None, Make<ListOverride>},
    {u"listoverridecount", nullptr, Tail::Unsigned, Make<ListOverrideCount>},
    {u"listoverridetable", nullptr, Tail::None, Make<ListOverrideTable>},
    {u"listsimple", nullptr, Tail::Unsigned, Make<ListSimple>},
    {u"listtable", nullptr, Tail::None, Make<ListTable>},
    {u"listtemplateid", nullptr, Tail::Unsigned, Make<ListTemplate>},
    {u"listtext", nullptr, Tail::None, Make<ListText>},
    {u"cocoartf", nullptr, Tail::Unsigned, Make<MacRTF>},
    {u"margl", u"l", Tail::Signed, Make<Margin>},
    {u"margr", u"r", Tail::Signed, Make<Margin>},
    {u"margt", u"t", Tail::Signed, Make<Margin>},
    {u"margb", u"b", Tail::Signed, Make<Margin>},
    {u"paperw", nullptr, Tail::Signed, Make<PaperWidth>},
    {u"par", nullptr, Tail::None, Make<ParagraphBreak>},
    {u"pard", nullptr, Tail::None, Make<ParagraphReset>},
    {u"sa", u"a", Tail::Signed, Make<ParagraphSpacing>},
    {u"sb", u"b", Tail::Signed, Make<ParagraphSpacing>},
    {u"pardeftab", nullptr, Tail::Signed, Make<ParDefTab>},
    {u"ri", nullptr, Tail::Signed, Make<RightIndent>},
    {u"rquote", nullptr, Tail::None, Make<RightQuote>},
    {u"row", nullptr, Tail::None, Make<RowEnd>},
    {u"plain", nullptr, Tail::None, Make<RunReset>},
    {u"shad", nullptr, Tail::OptionalZero, Make<Shadow>},
    {u"shadc", nullptr, Tail::Unsigned, Make<ShadowColor>},
    {u"shado", nullptr, Tail::Signed, Make<ShadowOpacity>},
    {u"shadx", nullptr, Tail::Signed, Make<ShadowPosX>},
    {u"shady", nullptr, Tail::Signed, Make<ShadowPosY>},
    {u"shadr", nullptr, Tail::Signed, Make<ShadowRadius>},
    {u"strike", nullptr, Tail::OptionalZero, Make<Strikethrough>},
    {u"strikec", nullptr, Tail::Unsigned, Make<StrikethroughColor>},
    {u"strokec", nullptr, Tail::Unsigned, Make<StrokeColor>},
    {u"strokewidth", nullptr, Tail::Signed, Make<StrokeThickness>},
    {u"stylesheet", nullptr, Tail::None, Make<StyleSheet>},
    {u"sub", nullptr, Tail::OptionalUnsigned, Make<Subscript>},
    {u"super", nullptr, Tail::OptionalUnsigned, Make<Superscript>},
    {u"trowd", nullptr, Tail::None, Make<TableRowDefinition>},
    {u"trgaph", nullptr, Tail::Signed, Make<TableRowHorizontalGap>},
    {u"trleft", nullptr, Tail::Signed, Make<TableRowLeft>},
    {u"tab", nullptr, Tail::None, Make<TabCharacter>},
    {u"tx", nullptr, Tail::Signed, Make<TabStop>},
    {u"tqc", nullptr, Tail::None, Make<TabStopCenter>},
    {u"tqdec", nullptr, Tail::None, Make<TabStopDecimal>},
    {u"tqr", nullptr, Tail::None, Make<TabStopRight>},
    // "ul(0|none|d|dash|dashd|dashdd)?": the "0" arrives as the tail of "ul".
    {u"ul", nullptr, Tail::OptionalZero, Make<Underline>},
    {u"ulnone", u"none", Tail::None, Make<Underline>},
    {u"uld", u"d", Tail::None, Make<Underline>},
    {u"uldash", u"dash", Tail::None, Make<Underline>},
    {u"uldashd", u"dashd", Tail::None, Make<Underline>},
    {u"uldashdd", u"dashdd", Tail::None, Make<Underline>},
    {u"ulc", nullptr, Tail::Unsigned, Make<UnderlineColor>},
    {u"uc", nullptr, Tail::Unsigned, Make<UnicodeCharacterPlaceholder>},
};

// Entries bucketed by first letter and length; each bucket holds one to three entries, so a
// scan of it is cheaper than hashing the word.
class LetterIndex {
public:
    // The buckets hold pointers into kEntries, which has static storage, so they stay valid as
    // long as the index does.
    LetterIndex() {
        for (const Entry& entry : kEntries)
            buckets_[Key(entry.letters)].push_back(&entry);
    }
    const Entry* Find(std::u16string_view letters) const {
        // Key reads the first character, so an empty view has to be turned away first. A length of
        // 32 or more would run into the buckets of the next character, or past the array for the
        // last one.
        if (letters.empty() || letters.front() >= 0x80 || letters.size() >= kMaxLength)
            return nullptr;
        for (const Entry* entry : buckets_[Key(letters)]) {
            if (entry->letters == letters)
                return entry;
        }
        // Sharing a bucket means the same first character and length, not the same word, so a full
        // comparison that fails for each entry ends here.
        return nullptr;
    }

private:
    // Longer than every registered word.
    static constexpr std::size_t kMaxLength = 32;
    // Gives each first character a row of 32 slots, one per length. "cf" starts with 'c', which is
    // 99, so its slot is 99 * 32 + 2 = 3170. The constructor calls this without a length check, so
    // a table entry of 32 letters or more would land in a slot that Find does not search;
    // kMaxLength must grow before such a word is added.
    static std::size_t Key(std::u16string_view letters) {
        return (letters.front() & 0x7F) * kMaxLength + letters.size();
    }

    // The largest key is 127 * 32 + 31 = 4095, the last slot of the array.
    std::array<std::vector<const Entry*>, 128 * kMaxLength> buckets_;
};

// A function-local static is built by the first call, and the language makes that safe when
// several threads arrive at once. Afterwards the index is read without a lock, which holds as long
// as Find changes nothing.
const LetterIndex& Index() {
    static const LetterIndex index;
    return index;
}

// Decides where the letters of a word end and its tail begins. Keeping to ASCII also keeps the
// first character within the rows of LetterIndex.
bool IsAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool IsHexDigit(char16_t c) {
    return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "." of the patterns does not match line terminators, so trailing text holding one fails.
bool AnyCharacters(std::u16string_view text) {
    for (char16_t c : text) {
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            return false;
    }
    return true;
}

// An empty text fails, which is what makes at least one digit compulsory for the Unsigned and
// Signed tails. The size of the number is not looked at here; ToInt rejects what does not fit when
// the token parses it.
bool AllDigits(std::u16string_view text) {
    if (text.empty())
        return false;
    for (char16_t c : text) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

// The whole tail has to fit, so characters left over after the digits make the word unknown:
// "fs24x" has the tail "24x" and fails.
bool TailMatches(Tail tail, std::u16string_view text) {
    switch (tail) {
        case Tail::None:
            return text.empty();
        case Tail::Unsigned:
            return AllDigits(text);
        case Tail::Signed:
            // One minus is taken off before the digits are checked. "-20" passes, while "-" leaves
            // an empty text and "--5" leaves "-5", and both fail.
            return AllDigits(!text.empty() && text.front() == u'-' ? text.substr(1) : text);
        case Tail::OptionalZero:
            // "b" and "b0" match, but "b1" and "b00" do not.
            return text.empty() || text == u"0";
        case Tail::OptionalUnsigned:
            return text.empty() || AllDigits(text);
    }
    return false;
}

std::unique_ptr<TokenBase> Create(Factory factory, const Captures& captures,
                                  icu::UnicodeString& remainder, TokenArena* arena) {
    // Ownership is taken before parsing, so a token that refuses its captures is released on the
    // way out.
    std::unique_ptr<TokenBase> token(factory(arena));
    if (!token->Parse(captures, remainder)) {
        // Parse may have written to the remainder before it failed. Clearing it keeps the promise
        // that no token means no remainder.
        remainder.remove();
        return nullptr;
    }
    return token;
}

// The four patterns that take whatever follows their fixed part, and the two one-character
// words; none when the word is not one of them.
std::unique_ptr<TokenBase> FindSpecial(std::u16string_view word, icu::UnicodeString& remainder,
                                       bool& handled, TokenArena* arena) {
    // Set before the branches so that a null returned from inside one is final: the word had a
    // special form but broke its rules. Falling through all the branches resets it and sends the
    // word on to the table.
    handled = true;
    Captures captures;
    // captures[0] is the whole word, as in a regular expression match, so the values that the
    // tokens read start at index 1.
    captures.Add(word);
    char16_t first = word.front();
    // An escaped brace or backslash stands for itself. For "{abc" the token takes "{" and the
    // remainder becomes "abc".
    if (first == u'{' || first == u'}' || first == u'\\') {
        if (!AnyCharacters(word.substr(1)))
            return nullptr;
        captures.Add(word.substr(0, 1));
        captures.Add(word.substr(1));
        return Create(Make<PlainText>, captures, remainder, arena);
    }
    if (first == u'\'') {
        // The length test comes first because the two tests after it index word[1] and word[2].
        // "'e9xyz" gives the captures "e9" and "xyz"; "'e" is too short and matches nothing.
        if (word.size() < 3 || !IsHexDigit(word[1]) || !IsHexDigit(word[2]) ||
            !AnyCharacters(word.substr(3))) {
            return nullptr;
        }
        captures.Add(word.substr(1, 2));
        captures.Add(word.substr(3));
        return Create(Make<HexCharacter>, captures, remainder, arena);
    }
    if (first == u'~') {
        if (!AnyCharacters(word.substr(1)))
            return nullptr;
        captures.Add(word.substr(1));
        return Create(Make<NonBreakingSpace>, captures, remainder, arena);
    }
    // The marker has to stand alone, so "*" followed by more text gives no token.
    if (first == u'*') {
        return word.size() == 1 ? Create(Make<ExtendedMarker>, captures, remainder, arena)
                                : nullptr;
    }
    // The tokenizer passes this word when a vertical tab directly follows a backslash.
    if (first == u'\v') {
        return word.size() == 1 ? Create(Make<VerticalTab>, captures, remainder, arena) : nullptr;
    }
    // The second character separates this form from the table words that also start with "u": "ul"
    // and "uc1" go on with a letter and skip the branch.
    if (first == u'u' && word.size() > 1 && (word[1] == u'-' || IsDigit(word[1]))) {
        // Steps over the minus so that digits are counted from their own start. In "u-10179?" the
        // scan begins at 2 and stops at 7, which makes the number "-10179" and the trailing text
        // "?".
        std::size_t end = word[1] == u'-' ? 2 : 1;
        std::size_t digitsStart = end;
        while (end < word.size() && IsDigit(word[end]))
            ++end;
        if (end == digitsStart)
            return nullptr;  // "u-" without digits matches nothing
        if (!AnyCharacters(word.substr(end)))
            return nullptr;
        captures.Add(word.substr(1, end - 1));
        captures.Add(word.substr(end));
        return Create(Make<UnicodeCharacter>, captures, remainder, arena);
    }
    // Reached by "u" words without a number and by symbols that have no form here. For such a
    // symbol the run of letters is then empty, and the index finds nothing.
    handled = false;
    return nullptr;
}

}  // namespace

std::unique_ptr<TokenBase> TokenProvider::FindToken(const icu::UnicodeString& word,
                                                    icu::UnicodeString& remainder) {
    // The view borrows the string's buffer for this call, and the length goes with it, so no
    // terminator is needed. The null arena puts the token on the heap.
    return FindToken(std::u16string_view(word.getBuffer(), static_cast<std::size_t>(word.length())),
                     remainder, nullptr);
}

std::unique_ptr<TokenBase> TokenProvider::FindToken(std::u16string_view word,
                                                    icu::UnicodeString& remainder,
                                                    TokenArena* arena) {
    // Cleared ahead of the early returns, because the tokenizer passes the same string again and
    // again. IntToken::Parse also counts on this: it leaves the remainder alone when there is no
    // third capture.
    remainder.remove();
    if (word.empty())
        return nullptr;

    // Of the words that start with a letter, only "u" and a number has a special form.
    if (!IsAsciiLetter(word.front()) || word.front() == u'u') {
        bool handled = false;
        std::unique_ptr<TokenBase> special = FindSpecial(word, remainder, handled, arena);
        // A handled word stops here even without a token, so a malformed special form is not tried
        // against the table.
        if (handled)
            return special;
    }

    // Splits "margl1440" into "margl" and "1440". With the entry's alternative "l" the captures
    // become "margl1440", "l", "1440"; for "cf2", which has no alternative, they are "cf2" and
    // "2".
    std::size_t lettersEnd = 0;
    while (lettersEnd < word.size() && IsAsciiLetter(word[lettersEnd]))
        ++lettersEnd;
    const Entry* entry = Index().Find(word.substr(0, lettersEnd));
    if (!entry)
        return nullptr;
    std::u16string_view tail = word.substr(lettersEnd);
    if (!TailMatches(entry->tail, tail))
        return nullptr;

    Captures captures;
    captures.Add(word);
    // The alternative goes in before the tail, since the token classes rely on that order.
    if (entry->alternative)
        captures.Add(entry->alternative);
    // The tail is added even when it is empty. "b" therefore still has a captures[1] for its token
    // to read, an empty one that means "on".
    if (entry->tail != Tail::None)
        captures.Add(tail);
    // A null can still come back from here: the tail had the right shape, but its number was
    // outside the 32-bit range.
    return Create(entry->factory, captures, remainder, arena);
}

}  // namespace kxtext::rtf
