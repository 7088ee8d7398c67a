/*
 * Models RTF control words, escapes and text runs as small polymorphic tokens that carry a kind
 * number and, where the word has one, a decoded value. On the way in, a match fills a Captures
 * object, and Parse or SetValue turns its texts into the value; on the way out, Write gives back
 * the RTF. Shared shapes (no value, integer, scaled double, flag, side with length) live in
 * intermediate bases, from which macros stamp out the simple words, while words with their own
 * rules have handwritten classes. The kind is fixed at construction and kept in the root, so code
 * can branch on Kind() and then static_cast to the class behind it.
 */
#pragma once

#include <unicode/unistr.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The vocabulary of RTF this engine understands: one token class per control word (or escaped
// character, text run, group, table delimiter). Kinds are stable numbers shared by the tokeniser,
// the reader and the writer.
namespace kxtext::rtf::tokens {

// An unscoped enum inside a struct: the names need the TokenKind:: prefix, so they do not clash
// with the token classes of the same names, yet they convert to the int32_t that the constructors
// take without a cast.
struct TokenKind {
    enum : int32_t {
        ExtendedMarker = 1,
        Group = 2,
        GroupDelimiter = 3,
        PlainText = 4,
        AdditionalLineSpacing = 5,
        Alignment = 6,
        BackgroundColor = 7,
        Bold = 8,
        BorderNil = 9,
        BorderSingleWidth = 10,
        CharacterSpacing = 11,
        CellBackgroundColor = 12,
        CellBorderColor = 13,
        CellBorder = 14,
        CellBorderWidth = 15,
        CellEnd = 16,
        CellMerge = 17,
        CellPad = 18,
        CellRightEdge = 19,
        CodePage = 20,
        ClearScript = 21,
        ColorComponent = 22,
        ColorSpaceCMYK = 23,
        ColorSpaceP3 = 24,
        ColorSpaceSRGB = 25,
        ColorSpaceGenericRGB = 26,
        ColorSpaceGrayscale = 27,
        ColorTable = 28,
        DefaultCharacterSet = 29,
        DocumentVersion = 30,
        EmDash = 31,
        ExpandedColorComponent = 32,
        ExpandedColorTable = 33,
        FillColor = 34,
        FirstLineIndent = 35,
        FontCharacterSet = 36,
        FontFamily = 37,
        Font = 38,
        FontSize = 39,
        FontTable = 40,
        HexCharacter = 41,
        HighlightColor = 42,
        InTable = 43,
        Italic = 44,
        LeftIndent = 45,
        LeftQuote = 46,
        // The numbering jumps from 46 to 48 here. Leave the gap as it is, because closing it would
        // shift the number of every kind below.
        LevelFollow = 48,
        LevelIndex = 49,
        LevelJustification = 50,
        LevelNumbers = 51,
        LevelNumberType = 52,
        LevelStartAt = 53,
        LevelTemplate = 54,
        LevelText = 55,
        LineSpacing = 56,
        LineSpacingMode = 57,
        List = 58,
        ListHybrid = 59,
        ListID = 60,
        ListIndex = 61,
        ListLevel = 62,
        ListName = 63,
        ListText = 64,
        ListOverride = 65,
        ListOverrideCount = 66,
        ListOverrideTable = 67,
        ListSimple = 68,
        ListTable = 69,
        ListTemplate = 70,
        MacRTF = 71,
        Margin = 72,
        NonBreakingSpace = 73,
        PaperWidth = 74,
        ParagraphBreak = 75,
        // Sharing a value means that a switch cannot list both names as cases, and that Kind()
        // cannot tell a VerticalTab token from a ParagraphBreak one. The two classes still pass
        // different words to their base.
        VerticalTab = 75,  // a vertical tab reads as a paragraph break
        ParagraphReset = 76,
        ParagraphSpacing = 77,
        ParDefTab = 78,
        RightIndent = 79,
        RightQuote = 80,
        RowEnd = 81,
        RunReset = 82,
        Shadow = 83,
        ShadowColor = 84,
        ShadowOpacity = 85,
        ShadowPosX = 86,
        ShadowPosY = 87,
        ShadowRadius = 88,
        Strikethrough = 89,
        StrikethroughColor = 90,
        StrokeColor = 91,
        StrokeThickness = 92,
        StyleSheet = 93,
        Subscript = 94,
        Superscript = 95,
        TabCharacter = 96,
        TabStop = 97,
        TabStopCenter = 98,
        TabStopRight = 99,
        TabStopDecimal = 100,
        TableRowDefinition = 101,
        TableRowHorizontalGap = 102,
        TableRowLeft = 103,
        Underline = 104,
        UnderlineColor = 105,
        UnicodeCharacter = 106,
        UnicodeCharacterPlaceholder = 107,
        AppleTypeServices = 108,
        AppleTypeServicesF = 109,
        Ligatures = 110,
    };
};

// The texts a control-word match captured: capture 0 is the whole word, capture i the i-th
// parenthesised part (empty when it took no part). Views into the word being looked up.
class Captures {
public:
    // Room for the whole word and two parenthesised parts, for example a side and a number.
    static constexpr std::size_t kMax = 3;

    // Position gives a text its meaning, so the whole word has to be added first and a part that
    // took no part in the match still has to be added as an empty view; leaving it out would move
    // the later parts down by one. Once three texts are held, further ones are ignored.
    void Add(std::u16string_view text) {
        if (count_ < kMax)
            items_[count_++] = text;
    }
    std::size_t size() const { return count_; }
    // An index past the end gives an empty view instead of reading outside the array. With two
    // texts held, captures[2] is empty, just like a part that did not match; size() is what tells
    // the two cases apart.
    std::u16string_view operator[](std::size_t i) const {
        return i < count_ ? items_[i] : std::u16string_view{};
    }

private:
    // No characters are owned here, so the word being looked up must stay alive and unchanged for
    // as long as this object or a view taken from it is in use.
    std::array<std::u16string_view, kMax> items_{};
    std::size_t count_ = 0;
};

// Decimal or hexadecimal text to int32; none when there is no digit or the number does not fit.
std::optional<int32_t> ToInt(std::u16string_view text, int base = 10);
icu::UnicodeString FormatInt(int32_t value);
// Truncation toward zero, saturated to the int32 range (NaN gives 0), so that no length a
// document carries can make the conversion undefined.
int32_t TruncToInt32(double value);

// A declaration is enough, because the allocation functions below take the arena only by
// reference.
class TokenArena;

// Root of the token classes. It takes charge of allocation, so that holders can keep a plain
// unique_ptr whatever the source of the memory, and it stores the kind as data, so that testing it
// needs no dispatch.
class IToken {
public:
    // Tokens come from the heap or from a tokeniser's arena; either way `delete` through a
    // unique_ptr releases them.
    static void* operator new(std::size_t size);
    // Chosen by writing new (arena) before the token type. Declaring operator new in the class
    // hides the global forms, including ordinary placement new, so an unqualified new of a token
    // uses one of these two.
    static void* operator new(std::size_t size, TokenArena& arena);
    // Gets nothing but the address, whichever operator new supplied the block, so heap and arena
    // blocks have to be told apart from that alone. A change to how either form lays out its block
    // must be matched here.
    static void operator delete(void* block) noexcept;
    // The language calls this form when a constructor throws after new (arena) has already taken a
    // block. An ordinary delete does not come here but uses the form above.
    static void operator delete(void* block, TokenArena& arena) noexcept;

    // Tokens are deleted through base pointers, and the destructor has to run even for arena
    // blocks: PlainText holds a UnicodeString, which may own a buffer outside the block.
    virtual ~IToken() = default;
    virtual int32_t GetType() const = 0;
    // The kind without a virtual call, for the hot loops of the tokeniser and the reader.
    int32_t Kind() const { return kind_; }
    // True for tokens that stand for characters (plain text, byte escapes, non-breaking space).
    virtual bool IsText() const = 0;
    // The RTF text of the token without its leading backslash.
    virtual icu::UnicodeString Write() const = 0;

protected:
    explicit IToken(int32_t kind) : kind_(kind) {}

private:
    // Private and without a setter, so parsing can change the value of a token but not what kind
    // it is.
    int32_t kind_;
};

// Base of every token the registry can create.
class TokenBase : public IToken {
public:
    // Final and answered from the stored kind, so the virtual and the non-virtual query cannot
    // disagree for classes derived from here.
    int32_t GetType() const final { return Kind(); }
    // PlainText, HexCharacter and NonBreakingSpace override this. Tokens such as TabCharacter,
    // EmDash and UnicodeCharacter keep the false answer although they also put a character into
    // the document, so IsText() alone does not find them.
    bool IsText() const override { return false; }

    // Takes the value from a match. Returns false when a number of the word does not fit 32
    // bits; the registry then produces no token for the word.
    virtual bool Parse(const Captures& captures, icu::UnicodeString& remainder);
    // The narrower hook, for values that come from the captures alone. The classes below override
    // either this or Parse but not both, and those without a value override neither. Parse also
    // gets the remainder by non-const reference, so an override of it can change that string.
    virtual bool SetValue(const Captures& captures);

protected:
    explicit TokenBase(int32_t kind) : IToken(kind) {}
};

// For words whose presence is the whole message, such as "pard" or "intbl". Nothing from the match
// needs storing, so the inherited Parse and SetValue are kept.
class NoValueToken : public TokenBase {
public:
    icu::UnicodeString Write() const override;

protected:
    NoValueToken(int32_t kind, const char16_t* word) : TokenBase(kind), word_(word) {}

private:
    // Not copied and not owned. It must point to text that lives as long as the token, which the
    // string literals passed in this header do. The same goes for word_ in the other bases.
    const char16_t* word_;
};

// Keeps the number just as the word states it, without a unit: for "cf3" a FillColor holds 3. It
// hooks in at Parse, whose false result is the way to turn down a number beyond 32 bits.
class IntToken : public TokenBase {
public:
    int32_t Value() const { return value_; }
    bool Parse(const Captures& captures, icu::UnicodeString& remainder) override;
    icu::UnicodeString Write() const override;

protected:
    IntToken(int32_t kind, const char16_t* word, int32_t value)
        : TokenBase(kind), word_(word), value_(value) {}

private:
    const char16_t* word_;
    int32_t value_;
};

// A number in RTF units held as a double in the engine's unit (points, or 0..1 for opacity
// and expanded colour components); scale is RTF units per engine unit.
class DoubleToken : public TokenBase {
public:
    double Value() const { return value_; }
    // Reading divides by the scale. At scale 20 "fi360" is 360 / 20 = 18 points, at scale 2 "fs25"
    // is 12.5 points, and at scale 100000 "c50000" is 0.5.
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

protected:
    DoubleToken(int32_t kind, const char16_t* word, double scale, double value)
        : TokenBase(kind), word_(word), scale_(scale), value_(value) {}

private:
    const char16_t* word_;
    // Must not be zero, as one direction of the conversion divides by it. It also sets the finest
    // step that a whole RTF number can express: at scale 2 that is half a point, so 12.3 points,
    // or 24.6 units, has no exact form.
    double scale_;
    double value_;
};

// For switches that RTF turns on with the bare word and off with a zero after it, as in "b" and
// "b0". The classes made from it default to false, so code that builds a token to turn something
// on has to pass true.
class BoolToken : public TokenBase {
public:
    bool Value() const { return value_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

protected:
    BoolToken(int32_t kind, const char16_t* word, bool value)
        : TokenBase(kind), word_(word), value_(value) {}

private:
    const char16_t* word_;
    bool value_;
};

// Name serves both as the class name and as the enumerator in TokenKind, so a new word needs an
// entry of the same spelling there or the line does not compile.
#define ZEL_RTF_NOVALUE(Name, Word)                     \
    class Name final : public NoValueToken {            \
    public:                                             \
        Name() : NoValueToken(TokenKind::Name, Word) {} \
    };
// The default argument allows a token to be made first and filled by Parse afterwards, while code
// that produces RTF can pass the number at once.
#define ZEL_RTF_INT(Name, Word)                                                      \
    class Name final : public IntToken {                                             \
    public:                                                                          \
        explicit Name(int32_t value = 0) : IntToken(TokenKind::Name, Word, value) {} \
    };
// Scale is the number of RTF units in one engine unit. Getting it wrong still compiles but
// multiplies or shrinks every length of that word.
#define ZEL_RTF_DOUBLE(Name, Word, Scale)                                                     \
    class Name final : public DoubleToken {                                                   \
    public:                                                                                   \
        explicit Name(double value = 0) : DoubleToken(TokenKind::Name, Word, Scale, value) {} \
    };
#define ZEL_RTF_BOOL(Name, Word)                                                       \
    class Name final : public BoolToken {                                              \
    public:                                                                            \
        explicit Name(bool value = false) : BoolToken(TokenKind::Name, Word, value) {} \
    };

// Words are given without their backslash. Scale 20 stands for twips, twentieths of a point, and
// scale 2 for the half-points of font sizes. Opacity counts to 255 and expanded colour components
// to 100000, so both come out as 0..1: "shado51" is 0.2. LineSpacing is divided by 20 whatever
// LineSpacingMode says, so "sl240" gives 12, which together with "slmult1" means one line in RTF.
ZEL_RTF_NOVALUE(ExtendedMarker, u"*")
ZEL_RTF_DOUBLE(AdditionalLineSpacing, u"slleading", 20.0)
ZEL_RTF_INT(BackgroundColor, u"cb")
ZEL_RTF_BOOL(Bold, u"b")
ZEL_RTF_NOVALUE(BorderNil, u"brdrnil")
ZEL_RTF_NOVALUE(BorderSingleWidth, u"brdrs")
ZEL_RTF_INT(CellBackgroundColor, u"clcbpat")
ZEL_RTF_INT(CellBorderColor, u"brdrcf")
ZEL_RTF_DOUBLE(CellBorderWidth, u"brdrw", 20.0)
ZEL_RTF_NOVALUE(CellEnd, u"cell")
ZEL_RTF_NOVALUE(CellMerge, u"clmrg")
ZEL_RTF_DOUBLE(CellRightEdge, u"cellx", 20.0)
ZEL_RTF_NOVALUE(ClearScript, u"nosupersub")
ZEL_RTF_NOVALUE(ColorSpaceCMYK, u"cscmyk")
ZEL_RTF_NOVALUE(ColorSpaceP3, u"cspthree")
ZEL_RTF_NOVALUE(ColorSpaceSRGB, u"cssrgb")
ZEL_RTF_NOVALUE(ColorSpaceGenericRGB, u"csgenericrgb")
ZEL_RTF_NOVALUE(ColorSpaceGrayscale, u"csgray")
ZEL_RTF_NOVALUE(ColorTable, u"colortbl")
ZEL_RTF_INT(DocumentVersion, u"rtf")
ZEL_RTF_NOVALUE(EmDash, u"emdash")
ZEL_RTF_DOUBLE(ExpandedColorComponent, u"c", 100000.0)
ZEL_RTF_NOVALUE(ExpandedColorTable, u"expandedcolortbl")
ZEL_RTF_INT(FillColor, u"cf")
ZEL_RTF_DOUBLE(FirstLineIndent, u"fi", 20.0)
ZEL_RTF_INT(FontCharacterSet, u"fcharset")
ZEL_RTF_INT(Font, u"f")
ZEL_RTF_DOUBLE(FontSize, u"fs", 2.0)
ZEL_RTF_NOVALUE(FontTable, u"fonttbl")
ZEL_RTF_INT(HighlightColor, u"highlight")
ZEL_RTF_NOVALUE(InTable, u"intbl")
ZEL_RTF_BOOL(Italic, u"i")
ZEL_RTF_DOUBLE(LeftIndent, u"li", 20.0)
ZEL_RTF_NOVALUE(LeftQuote, u"lquote")
ZEL_RTF_INT(LevelFollow, u"levelfollow")
ZEL_RTF_INT(LevelIndex, u"ilvl")
ZEL_RTF_NOVALUE(LevelNumbers, u"levelnumbers")
ZEL_RTF_INT(LevelStartAt, u"levelstartat")
ZEL_RTF_INT(LevelTemplate, u"leveltemplateid")
ZEL_RTF_NOVALUE(LevelText, u"leveltext")
ZEL_RTF_DOUBLE(LineSpacing, u"sl", 20.0)
ZEL_RTF_INT(LineSpacingMode, u"slmult")
ZEL_RTF_NOVALUE(List, u"list")
ZEL_RTF_NOVALUE(ListHybrid, u"listhybrid")
ZEL_RTF_INT(ListID, u"listid")
ZEL_RTF_INT(ListIndex, u"ls")
ZEL_RTF_NOVALUE(ListLevel, u"listlevel")
ZEL_RTF_NOVALUE(ListName, u"listname")
ZEL_RTF_NOVALUE(ListText, u"listtext")
ZEL_RTF_NOVALUE(ListOverride, u"listoverride")
ZEL_RTF_INT(ListOverrideCount, u"listoverridecount")
ZEL_RTF_NOVALUE(ListOverrideTable, u"listoverridetable")
ZEL_RTF_INT(ListSimple, u"listsimple")
ZEL_RTF_NOVALUE(ListTable, u"listtable")
ZEL_RTF_INT(ListTemplate, u"listtemplateid")
ZEL_RTF_INT(MacRTF, u"cocoartf")
ZEL_RTF_DOUBLE(PaperWidth, u"paperw", 20.0)
ZEL_RTF_NOVALUE(ParagraphBreak, u"par")
ZEL_RTF_NOVALUE(VerticalTab, u"\v")
ZEL_RTF_NOVALUE(ParagraphReset, u"pard")
ZEL_RTF_DOUBLE(ParDefTab, u"pardeftab", 20.0)
ZEL_RTF_DOUBLE(RightIndent, u"ri", 20.0)
ZEL_RTF_NOVALUE(RightQuote, u"rquote")
ZEL_RTF_NOVALUE(RowEnd, u"row")
ZEL_RTF_NOVALUE(RunReset, u"plain")
ZEL_RTF_BOOL(Shadow, u"shad")
ZEL_RTF_INT(ShadowColor, u"shadc")
ZEL_RTF_DOUBLE(ShadowOpacity, u"shado", 255.0)
ZEL_RTF_DOUBLE(ShadowPosX, u"shadx", 20.0)
ZEL_RTF_DOUBLE(ShadowPosY, u"shady", 20.0)
ZEL_RTF_DOUBLE(ShadowRadius, u"shadr", 20.0)
ZEL_RTF_BOOL(Strikethrough, u"strike")
ZEL_RTF_INT(StrikethroughColor, u"strikec")
ZEL_RTF_INT(StrokeColor, u"strokec")
ZEL_RTF_DOUBLE(StrokeThickness, u"strokewidth", 20.0)
ZEL_RTF_NOVALUE(StyleSheet, u"stylesheet")
ZEL_RTF_NOVALUE(TabCharacter, u"tab")
ZEL_RTF_DOUBLE(TabStop, u"tx", 20.0)
ZEL_RTF_NOVALUE(TabStopCenter, u"tqc")
ZEL_RTF_NOVALUE(TabStopRight, u"tqr")
ZEL_RTF_NOVALUE(TabStopDecimal, u"tqdec")
ZEL_RTF_NOVALUE(TableRowDefinition, u"trowd")
ZEL_RTF_DOUBLE(TableRowHorizontalGap, u"trgaph", 20.0)
ZEL_RTF_DOUBLE(TableRowLeft, u"trleft", 20.0)
ZEL_RTF_INT(UnderlineColor, u"ulc")
ZEL_RTF_INT(UnicodeCharacter, u"u")
ZEL_RTF_INT(UnicodeCharacterPlaceholder, u"uc")
ZEL_RTF_NOVALUE(AppleTypeServices, u"AppleTypeServices")
ZEL_RTF_INT(AppleTypeServicesF, u"AppleTypeServicesF")
ZEL_RTF_INT(Ligatures, u"CocoaLigature")

#undef ZEL_RTF_NOVALUE
#undef ZEL_RTF_INT
#undef ZEL_RTF_DOUBLE
#undef ZEL_RTF_BOOL

// A run of text, or an escaped brace or backslash.
class PlainText final : public TokenBase {
public:
    // Starts with empty text, to be filled in by Parse.
    PlainText() : TokenBase(TokenKind::PlainText) {}
    explicit PlainText(icu::UnicodeString text)
        : TokenBase(TokenKind::PlainText), text_(std::move(text)) {}
    // Copies the text straight into the token, with no intermediate string to move.
    PlainText(const char16_t* text, int32_t length)
        : TokenBase(TokenKind::PlainText), text_(text, length) {}
    // Refers to the string inside the token, so copy it if it has to outlive the token.
    const icu::UnicodeString& GetText() const { return text_; }
    bool IsText() const override { return true; }
    bool Parse(const Captures& captures, icu::UnicodeString& remainder) override;
    icu::UnicodeString Write() const override;

private:
    icu::UnicodeString text_;
};

// 0 left, 1 centre, 2 right, 3 justified.
class Alignment final : public TokenBase {
public:
    explicit Alignment(int32_t alignment = 0)
        : TokenBase(TokenKind::Alignment), alignment_(alignment) {}
    int32_t Value() const { return alignment_; }
    // RTF puts the alignment into the word itself (ql, qc, qr, qj) and not into a number after it,
    // so reading and writing translate between those words and the values 0 to 3.
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    int32_t alignment_;
};

// Holds points like a DoubleToken but does not derive from it, so there is no scale to adjust: the
// unit conversion belongs to this class's own SetValue and Write.
class CharacterSpacing final : public TokenBase {
public:
    explicit CharacterSpacing(double points = 0)
        : TokenBase(TokenKind::CharacterSpacing), points_(points) {}
    double Value() const { return points_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    double points_;
};

// Sides: 0 left, 1 right, 2 top, 3 bottom.
class CellBorder final : public TokenBase {
public:
    explicit CellBorder(int32_t side = 0) : TokenBase(TokenKind::CellBorder), side_(side) {}
    int32_t Side() const { return side_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    // Only the side is kept. In RTF the line style, width and colour of the border follow as words
    // of their own (brdrs, brdrw, brdrcf), so whoever handles those must remember which side came
    // last.
    int32_t side_;
};

// A side and a length, written as the word of the side followed by twips.
class SideLengthToken : public TokenBase {
public:
    int32_t Side() const { return side_; }
    double Value() const { return points_; }
    // Takes two things from one word: the letter after the stem picks the side and the digits give
    // the length. In "margl1440" the letter is l, and 1440 twips are 72 points.
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

protected:
    SideLengthToken(int32_t kind, const char16_t* word, int32_t side, double points)
        : TokenBase(kind), word_(word), side_(side), points_(points) {}

private:
    // Only the stem, such as "marg". It is not a complete control word until the letter of the
    // side is added.
    const char16_t* word_;
    int32_t side_;
    double points_;
};

// CellPad and Margin supply just a kind and a stem; a change to how sides or lengths are handled
// belongs in the base and affects both.
class CellPad final : public SideLengthToken {
public:
    explicit CellPad(int32_t side = 0, double points = 0)
        : SideLengthToken(TokenKind::CellPad, u"clpad", side, points) {}
};

class Margin final : public SideLengthToken {
public:
    explicit Margin(int32_t side = 0, double points = 0)
        : SideLengthToken(TokenKind::Margin, u"marg", side, points) {}
};

class CodePage final : public TokenBase {
public:
    explicit CodePage(bool ansiForm = false, int32_t codePage = 0)
        : TokenBase(TokenKind::CodePage), ansiForm_(ansiForm), codePage_(codePage) {}
    bool AnsiForm() const { return ansiForm_; }
    int32_t Value() const { return codePage_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    // Records which of two forms the word had, so that the form is not lost when only the number
    // would be kept.
    bool ansiForm_;
    int32_t codePage_;
};

// Component 0 red, 1 green, 2 blue; level 0..255.
class ColorComponent final : public TokenBase {
public:
    // One class covers the three words red, green and blue, so a reader of the colour table can
    // test a single kind and use the component as an index. The arguments are stored unchecked, so
    // the caller must keep them in the ranges above.
    explicit ColorComponent(int32_t component = 0, int32_t level = 0)
        : TokenBase(TokenKind::ColorComponent), component_(component), level_(level) {}
    int32_t Component() const { return component_; }
    int32_t Level() const { return level_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    int32_t component_;
    int32_t level_;
};

// 0 ansi, 1 mac, 2 pca, 3 pc.
class DefaultCharacterSet final : public TokenBase {
public:
    explicit DefaultCharacterSet(int32_t set = 0)
        : TokenBase(TokenKind::DefaultCharacterSet), set_(set) {}
    int32_t Value() const { return set_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    // Stands for a choice among four words rather than for a number in the document, so 0 is a
    // real value (ansi) and not a sign that nothing was set.
    int32_t set_;
};

// 0 nil, 1 roman, 2 swiss, 3 modern, 4 script, 5 decor, 6 tech, 7 bidi.
class FontFamily final : public TokenBase {
public:
    explicit FontFamily(int32_t family = 0) : TokenBase(TokenKind::FontFamily), family_(family) {}
    int32_t Value() const { return family_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    // The RTF words are the names above with an f in front, so 2 is "fswiss". The default 0 is the
    // nil family, which states no preference.
    int32_t family_;
};

// One byte from an escape such as 'e9, which gives 233. It is a byte of some code page and not yet
// a character: 233 is é in Windows-1252 but something else in other pages, and in a double-byte
// page two neighbouring tokens form one character. Decoding therefore needs the character set in
// force and may need the next token too.
class HexCharacter final : public TokenBase {
public:
    explicit HexCharacter(uint8_t byte = 0) : TokenBase(TokenKind::HexCharacter), byte_(byte) {}
    uint8_t Value() const { return byte_; }
    bool IsText() const override { return true; }
    bool Parse(const Captures& captures, icu::UnicodeString& remainder) override;
    icu::UnicodeString Write() const override;

private:
    uint8_t byte_;
};

// A number with a plain and an "n" form ("leveljc"/"leveljcn", "levelnfc"/"levelnfcn") that
// keeps its previous number when the parsed one exceeds the limit.
class LevelFormToken : public TokenBase {
public:
    bool NForm() const { return nForm_; }
    int32_t Value() const { return value_; }
    // The limit itself is still accepted. With a limit of 255, "levelnfc3" sets 3, while
    // "levelnfc300" leaves the value from before, which is 0 in a token made with the defaults.
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

protected:
    LevelFormToken(int32_t kind, const char16_t* word, int32_t limit, bool nForm, int32_t value)
        : TokenBase(kind), word_(word), limit_(limit), nForm_(nForm), value_(value) {}

private:
    const char16_t* word_;
    // Applies to parsed numbers only; the constructor stores its argument as given.
    int32_t limit_;
    bool nForm_;
    int32_t value_;
};

// The limit is 2 because RTF knows three justifications: 0 left, 1 centre and 2 right.
class LevelJustification final : public LevelFormToken {
public:
    explicit LevelJustification(bool nForm = false, int32_t justification = 0)
        : LevelFormToken(TokenKind::LevelJustification, u"leveljc", 2, nForm, justification) {}
};

// The limit of 255 takes in the highest RTF number style, which means that the level shows no
// number.
class LevelNumberType final : public LevelFormToken {
public:
    explicit LevelNumberType(bool nForm = false, int32_t numberType = 0)
        : LevelFormToken(TokenKind::LevelNumberType, u"levelnfc", 255, nForm, numberType) {}
};

// Counts as text but has no GetText(), so code that branches on IsText() must check the kind and
// supply the character itself.
class NonBreakingSpace final : public TokenBase {
public:
    NonBreakingSpace() : TokenBase(TokenKind::NonBreakingSpace) {}
    bool IsText() const override { return true; }
    bool Parse(const Captures& captures, icu::UnicodeString& remainder) override;
    icu::UnicodeString Write() const override { return {}; }
};

// Covers the space before and after a paragraph with one kind, so a reader has to look at Before()
// to know which one to set. As RTF counts these in twips, "sa200" means 10 points after the
// paragraph.
class ParagraphSpacing final : public TokenBase {
public:
    explicit ParagraphSpacing(bool before = false, double points = 0)
        : TokenBase(TokenKind::ParagraphSpacing), before_(before), points_(points) {}
    bool Before() const { return before_; }
    double Value() const { return points_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    bool before_;
    double points_;
};

// The direction lies in the class and not in the number: Subscript(1) and Superscript(1) both hold
// 1, so Value() means little without the kind.
class ScriptToken : public TokenBase {
public:
    int32_t Value() const { return level_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

protected:
    ScriptToken(int32_t kind, const char16_t* word, int32_t level)
        : TokenBase(kind), word_(word), level_(level) {}

private:
    const char16_t* word_;
    // Defaults to 1 in the derived classes, so a token built without an argument shifts the text
    // by one level.
    int32_t level_;
};

class Subscript final : public ScriptToken {
public:
    explicit Subscript(int32_t level = 1) : ScriptToken(TokenKind::Subscript, u"sub", level) {}
};

class Superscript final : public ScriptToken {
public:
    explicit Superscript(int32_t level = 1)
        : ScriptToken(TokenKind::Superscript, u"super", level) {}
};

// 0 none, 1 single, 2 dotted, 3 dash, 4 dash-dot, 5 dash-dot-dot.
class Underline final : public TokenBase {
public:
    // Style 0 is an instruction in its own right, to end underlining, and not a missing value. The
    // other styles are separate RTF words, such as "ul" for 1 and "uld" for 2.
    explicit Underline(int32_t style = 0) : TokenBase(TokenKind::Underline), style_(style) {}
    int32_t Value() const { return style_; }
    bool SetValue(const Captures& captures) override;
    icu::UnicodeString Write() const override;

private:
    int32_t style_;
};

}  // namespace kxtext::rtf::tokens
