/*
 * Walks a parsed RTF token tree and reports what it finds as calls on a DocumentReader.
 * ParseDocument makes one DocumentWalk, whose Run first fills the font, colour and list tables and
 * then sends the root through Dispatch, which comes back to itself through ReadNestedGroup for
 * inner groups. The tables have to be complete before that, because body tokens name fonts,
 * colours and lists by number. Escaped bytes gather in hexBytes_ and are decoded together when
 * another kind of token or the end of a group comes. The walk keeps pointers into the tree, so the
 * tree must outlive it.
 */
#include "kxtext/rtf/DocumentReader.h"

#include "kxtext/rtf/CodePages.h"
#include "kxtext/rtf/Tokenizer.h"

#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kxtext::rtf {

using namespace tokens;

namespace {

// The cast is unchecked, so the token's Kind() must have been tested before; a wrong T is
// undefined behaviour.
template <typename T>
const T& As(const IToken& token) {
    return static_cast<const T&>(token);
}

// Alpha counts too, so opaque black is not near zero while the transparent default of ColorAt is.
// That is how callers tell a missing colour from black.
bool NearZero(const Color& c) {
    auto zero = [](float v) { return std::fabs(v) < 1e-6f; };
    return zero(c.red) && zero(c.green) && zero(c.blue) && zero(c.alpha);
}

UChar Utf16Unit(int32_t value) {
    // Modulo 65536, negative values counted from the top ("\u-4064" is U+F020).
    return static_cast<UChar>(static_cast<uint32_t>(value) & 0xFFFF);
}

// The bytes are converted in one go, so a multi-byte character must be complete in `bytes`;
// callers collect a whole run before calling. A failed conversion gives an empty string.
icu::UnicodeString Decode(UConverter* converter, const std::string& bytes) {
    if (bytes.empty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
    if (U_FAILURE(status))
        return {};
    return text;
}

// The children of a group in order, leaving tab tokens out where a Cocoa list marker or tab
// group asks for it.
class TokenList {
public:
    // Keeps a reference to the group's own vector, so the group must outlive the list.
    TokenList(const Group& group, bool skipTabs)
        : children_(group.Children()), skipTabs_(skipTabs) {}

    std::size_t First() const { return Skip(0); }
    std::size_t Next(std::size_t i) const { return Skip(i + 1); }
    bool Valid(std::size_t i) const { return i < children_.size(); }
    const IToken& operator[](std::size_t i) const { return *children_[i]; }
    const IToken* At(std::size_t i) const { return Valid(i) ? children_[i].get() : nullptr; }
    // The kind of the first token that is not an ExtendedMarker, or 0 when there is none. Tabs are
    // passed over first if the list skips them.
    int32_t Kind() const {
        for (std::size_t i = First(); Valid(i); i = Next(i)) {
            if (children_[i]->Kind() != TokenKind::ExtendedMarker)
                return children_[i]->Kind();
        }
        return 0;
    }

private:
    // Can return the size of the list when just tabs remain, so a result has to go through Valid
    // or At before it is used.
    std::size_t Skip(std::size_t i) const {
        while (skipTabs_ && i < children_.size() &&
               children_[i]->Kind() == TokenKind::TabCharacter) {
            ++i;
        }
        return i;
    }

    const std::vector<std::unique_ptr<IToken>>& children_;
    bool skipTabs_;
};

// Looks at direct children and does not descend into nested groups; null when there is no match.
const IToken* FirstChildOfKind(const Group& group, int32_t kind) {
    for (const auto& child : group.Children()) {
        if (child->Kind() == kind)
            return child.get();
    }
    return nullptr;
}

const Group* FirstGroupOfKind(const Group& group, int32_t kind) {
    for (const auto& child : group.Children()) {
        if (child->Kind() == TokenKind::Group && GetGroupKind(As<Group>(*child)) == kind) {
            return &As<Group>(*child);
        }
    }
    return nullptr;
}

// RTF number type → list number style and bullet flag.
std::pair<int, bool> NumberStyleOf(int32_t numberType) {
    // The inverse of DocumentListTable::NumberTypeOf: type 22 gives style 1, and style 1 is
    // written as 22. A type not listed becomes style 0 without a bullet. A new type has to be
    // added on both sides to survive reading and writing.
    switch (numberType) {
        case 1:
            return {3, false};
        case 2:
            return {4, false};
        case 3:
            return {5, false};
        case 4:
            return {6, false};
        case 5:
            return {2, false};
        case 22:
            return {1, false};
        case 23:
            return {0, true};
        case 58:
            return {7, false};
        case 59:
            return {8, false};
        case 60:
            return {9, false};
        case 61:
            return {10, false};
        default:
            return {0, false};
    }
}

}  // namespace

// One walk over one token tree: the converters, the Cocoa flag and the skipped table groups.
class DocumentWalk {
public:
    explicit DocumentWalk(DocumentReader& reader) : reader_(reader) {}

    void Run(const Group& root);

private:
    void ReadFontTable(const Group& group);
    void ReadFontTableEntry(const std::vector<const IToken*>& run, int32_t& placeholderCount);
    void ReadColorTable(const Group& group);
    void ReadExpandedColorTable(const Group& group);
    void ReadListTables(const Group& listTable, const Group& overrideTable);
    void ReadList(const Group& list);
    void ReadListLevel(const Group& level, int listIndex);

    void Dispatch(const Group& group, int32_t ucSkip, bool skipTabs);
    void ReadNestedGroup(const Group& group, int32_t ucSkip);
    void ReadListText(const TokenList& tokens, int32_t ucSkip);
    void FlushHexBytes();
    void OnFontToken(int32_t number);
    void OnListOverrideToken(int32_t number);
    void ApplyColorRule(int32_t index, bool transparentDefault,
                        void (DocumentReader::*set)(const Color&), void (DocumentReader::*clear)());

    UConverter* Fallback();
    ConverterPtr OpenForCodePage(int32_t codePage);

    static void UnassignedFallback(const void* context, UConverterToUnicodeArgs* args,
                                   const char* codeUnits, int32_t length,
                                   UConverterCallbackReason reason, UErrorCode* error);

    // The walk fills this reader's tables directly and reports everything else through its On...
    // methods.
    DocumentReader& reader_;
    // Decodes the escaped bytes of body text. It starts out with the document's code page and
    // changes with the font; while it is null, Fallback() is used.
    ConverterPtr fontConverter_;
    // A second converter for the document's code page. It has to be an object of its own, because
    // UnassignedFallback uses it while fontConverter_ is in the middle of a conversion.
    ConverterPtr documentConverter_;
    ConverterPtr fallbackConverter_;
    // The code page `fontConverter_` was opened for, so that switching back and forth between
    // fonts of one code page does not reopen it.
    int32_t fontCodePage_ = 0;
    std::set<int32_t> unavailableCodePages_;
    // Set when the root holds a MacRTF token. It changes how tabs in list markers, list text,
    // right indents and some bullet levels are read.
    bool cocoa_ = false;
    // Table groups that Run has dealt with, compared by address so that the body walk passes them
    // over.
    std::vector<const Group*> skipGroups_;
    // Escaped bytes not yet decoded. They wait here because one character may be spread over
    // several HexCharacter tokens.
    std::string hexBytes_;
    int32_t pendingPlaceholders_ = 0;
    // Counts the nested groups being walked, for the limit in ReadNestedGroup.
    int depth_ = 0;

    // What the unassigned-byte callback needs while a conversion runs.
    UConverterToUCallback previousCallback_ = nullptr;
    // Belongs with previousCallback_: the two are saved and put back as a pair.
    const void* previousContext_ = nullptr;
};

// Opened on first use and owned by the walk. The result is null when ICU cannot open it, so
// callers that hand it straight to ICU functions have to check.
UConverter* DocumentWalk::Fallback() {
    if (!fallbackConverter_)
        fallbackConverter_ = OpenFallbackConverter();
    return fallbackConverter_.get();
}

// The result may be null; callers keep it as it is and let Fallback() step in at decoding time.
ConverterPtr DocumentWalk::OpenForCodePage(int32_t codePage) {
    // A code page no converter serves is remembered, so a document repeating it does not try
    // ICU again for every font switch. There is no cap: an entry per distinct number costs
    // less than the tokens that named it, and a cap would bring the lookups back.
    if (unavailableCodePages_.count(codePage))
        return nullptr;
    ConverterPtr converter = OpenCodePageConverter(codePage);
    if (!converter)
        unavailableCodePages_.insert(codePage);
    return converter;
}

void DocumentWalk::Run(const Group& root) {
    reader_.fontTable_.Clear();
    reader_.colorTable_.Clear();

    // One pass over the root finds the first table group of each kind, the document code page
    // and the Cocoa marker.
    const Group* fontTable = nullptr;
    const Group* colorTable = nullptr;
    const Group* expandedColorTable = nullptr;
    const Group* listTable = nullptr;
    const Group* overrideTable = nullptr;
    const Group* styleSheet = nullptr;
    const CodePage* codePage = nullptr;
    for (const auto& child : root.Children()) {
        switch (child->Kind()) {
            case TokenKind::Group: {
                const auto& group = As<Group>(*child);
                const Group** slot = nullptr;
                switch (GetGroupKind(group)) {
                    case TokenKind::FontTable:
                        slot = &fontTable;
                        break;
                    case TokenKind::ColorTable:
                        slot = &colorTable;
                        break;
                    case TokenKind::ExpandedColorTable:
                        slot = &expandedColorTable;
                        break;
                    case TokenKind::ListTable:
                        slot = &listTable;
                        break;
                    case TokenKind::ListOverrideTable:
                        slot = &overrideTable;
                        break;
                    case TokenKind::StyleSheet:
                        slot = &styleSheet;
                        break;
                    default:
                        break;
                }
                // The first group of a kind wins.
                if (slot && !*slot)
                    *slot = &group;
                break;
            }
            case TokenKind::CodePage:
                // The first code page token in its ANSI form sets the document's code page; other
                // forms are passed over here.
                if (!codePage && As<CodePage>(*child).AnsiForm())
                    codePage = &As<CodePage>(*child);
                break;
            case TokenKind::MacRTF:
                // This pass comes before the list tables are read, because ReadListLevel already
                // needs the flag.
                cocoa_ = true;
                break;
            default:
                break;
        }
    }
    // Without a font table the walk ends here and reports nothing, not even plain text.
    if (!fontTable)
        return;

    if (codePage) {
        // When the page cannot be opened both converters stay null; the second call is then
        // answered from unavailableCodePages_ without asking ICU again.
        fontCodePage_ = codePage->Value();
        fontConverter_ = OpenForCodePage(fontCodePage_);
        documentConverter_ = OpenForCodePage(fontCodePage_);
    }

    // Needs documentConverter_ to be open already, since font names may contain escaped bytes.
    ReadFontTable(*fontTable);
    if (colorTable)
        ReadColorTable(*colorTable);
    // Puts the write position back to 0 without dropping the colours. Otherwise the expanded
    // colours would be appended after the plain ones, and the indexes in the text would still lead
    // to the plain ones.
    reader_.colorTable_.ResetWriteIndex();
    if (expandedColorTable)
        ReadExpandedColorTable(*expandedColorTable);
    // The body names a list by its override number, which leads to a list id and from there to a
    // list, so one table without the other is of no use.
    if (listTable && overrideTable)
        ReadListTables(*listTable, *overrideTable);
    // Gives text ahead of the first font token a font name: that of font 0, or the default entry
    // when the table has no font 0. The converter is left at the document's code page.
    reader_.OnFontName(reader_.fontTable_.FontAt(0).name);

    // The style sheet is not read at all; it is listed so that its contents do not turn up as
    // text.
    for (const Group* group :
         {fontTable, colorTable, expandedColorTable, listTable, overrideTable, styleSheet}) {
        if (group)
            skipGroups_.push_back(group);
    }
    Dispatch(root, 1, false);
}

void DocumentWalk::ReadFontTable(const Group& group) {
    // The entries, whether written flat or as nested groups, as one run of leaf tokens.
    std::vector<const IToken*> flat;
    struct Frame {
        const Group* group;
        std::size_t next;
    };
    std::vector<Frame> stack{{&group, 0}};
    while (!stack.empty()) {
        // `top` points into the vector, and the push_back below may move its elements. That is why
        // `next` is advanced before the push and `top` is not touched after it.
        Frame& top = stack.back();
        if (top.next == top.group->Children().size()) {
            stack.pop_back();
            continue;
        }
        const IToken& child = *top.group->Children()[top.next++];
        if (child.Kind() == TokenKind::Group) {
            stack.push_back({&As<Group>(child), 0});
        } else {
            flat.push_back(&child);
        }
    }

    // -1 means that no placeholder count has been seen yet. The variable is shared by all entries
    // of the table, so a count set in one of them still holds in those after it.
    int32_t placeholderCount = -1;
    std::vector<const IToken*> run;
    // Leaf 0 comes ahead of the entries and is left out. Each GroupDelimiter ends an entry, and
    // empty runs between delimiters are ignored.
    for (std::size_t i = 1; i < flat.size(); ++i) {
        if (flat[i]->Kind() == TokenKind::GroupDelimiter) {
            if (!run.empty())
                ReadFontTableEntry(run, placeholderCount);
            run.clear();
        } else {
            run.push_back(flat[i]);
        }
    }
    // The last entry counts even when no delimiter follows it.
    if (!run.empty())
        ReadFontTableEntry(run, placeholderCount);
}

void DocumentWalk::ReadFontTableEntry(const std::vector<const IToken*>& run,
                                      int32_t& placeholderCount) {
    int32_t number = -1;
    std::optional<int32_t> characterSet;
    std::optional<int32_t> codePage;
    icu::UnicodeString name;
    std::string bytes;
    // Bytes in a font name are read in the document's code page, whatever character set the entry
    // itself declares.
    UConverter* converter = documentConverter_ ? documentConverter_.get() : Fallback();
    auto decodeBytes = [&] {
        name.append(Decode(converter, bytes));
        bytes.clear();
    };
    for (std::size_t i = 0; i < run.size(); ++i) {
        const IToken& token = *run[i];
        // Collected bytes have to be appended before this token adds anything, or the name would
        // come out in the wrong order. Waiting until here also keeps the bytes of a multi-byte
        // character together.
        if (token.Kind() != TokenKind::HexCharacter)
            decodeBytes();
        switch (token.Kind()) {
            case TokenKind::PlainText:
                name.append(As<PlainText>(token).GetText());
                break;
            case TokenKind::CodePage:
                codePage = As<CodePage>(token).Value();
                break;
            case TokenKind::FontCharacterSet:
                characterSet = As<FontCharacterSet>(token).Value();
                break;
            case TokenKind::Font:
                number = As<Font>(token).Value();
                break;
            case TokenKind::HexCharacter:
                bytes.push_back(static_cast<char>(As<HexCharacter>(token).Value()));
                break;
            case TokenKind::UnicodeCharacter:
                name.append(Utf16Unit(As<UnicodeCharacter>(token).Value()));
                // Drops the fallback after the character. With a count of 1, a following "?Sans"
                // adds "Sans", and a following "?" adds nothing. The text token is used up in
                // either case, hence the extra step of `i`.
                if (placeholderCount >= 1 && i + 1 < run.size() &&
                    run[i + 1]->Kind() == TokenKind::PlainText) {
                    const auto& fallback = As<PlainText>(*run[i + 1]).GetText();
                    if (placeholderCount < fallback.length()) {
                        name.append(fallback, placeholderCount, INT32_MAX);
                    }
                    ++i;
                }
                break;
            case TokenKind::UnicodeCharacterPlaceholder:
                placeholderCount = As<UnicodeCharacterPlaceholder>(token).Value();
                break;
            default:
                break;
        }
    }
    decodeBytes();
    // Without a Font token the number is still -1, which AddFontAt would take as a request for the
    // next free number. An entry with no name is dropped too, so FontAt gives the default for its
    // number.
    if (number >= 0 && !name.isEmpty()) {
        reader_.fontTable_.AddFontAt(characterSet, codePage, name, number);
    }
}

void DocumentWalk::ReadColorTable(const Group& group) {
    // Starts with one open entry; each delimiter closes it and opens another. Child 0 is left out,
    // so a table holding ";", then red 255, then ";" gives three entries: automatic, red,
    // automatic.
    std::vector<ColorTableEntry> entries(1);
    const auto& children = group.Children();
    for (std::size_t i = 1; i < children.size(); ++i) {
        const IToken& token = *children[i];
        if (token.Kind() == TokenKind::ColorComponent) {
            const auto& component = As<ColorComponent>(token);
            ColorTableEntry& entry = entries.back();
            // One component is enough to make the entry a real colour; those not given stay 0, so
            // green 255 alone is pure green.
            entry.present = true;
            float level = static_cast<float>(component.Level()) / 255.0f;
            if (component.Component() == 0)
                entry.color.red = level;
            if (component.Component() == 1)
                entry.color.green = level;
            if (component.Component() == 2)
                entry.color.blue = level;
        } else if (token.Kind() == TokenKind::GroupDelimiter) {
            entries.emplace_back();
        }
    }
    for (const ColorTableEntry& entry : entries) {
        if (entry.present) {
            reader_.colorTable_.SetColor(entry.color.red, entry.color.green, entry.color.blue,
                                         1.0f);
        } else {
            // Empty entries must be written as well, since the text refers to colours by position.
            reader_.colorTable_.AddAutoColor();
        }
    }
}

void DocumentWalk::ReadExpandedColorTable(const Group& group) {
    struct Record {
        int32_t space = 0;
        std::vector<float> components;
    };
    // Only the first five components of a record are ever used.
    constexpr std::size_t kMaxComponents = 5;
    // As in the plain table, one record is open from the start and each delimiter opens the next,
    // so record n lines up with plain entry n.
    std::vector<Record> records(1);
    const auto& children = group.Children();
    // The records begin at the third child, one later than in the plain table.
    for (std::size_t i = 2; i < children.size(); ++i) {
        const IToken& token = *children[i];
        switch (token.Kind()) {
            case TokenKind::ColorSpaceCMYK:
            case TokenKind::ColorSpaceP3:
            case TokenKind::ColorSpaceSRGB:
            case TokenKind::ColorSpaceGenericRGB:
            case TokenKind::ColorSpaceGrayscale:
                records.back().space = token.Kind();
                break;
            case TokenKind::GroupDelimiter:
                records.emplace_back();
                break;
            case TokenKind::ExpandedColorComponent:
                // Extra components are dropped here, so a long record takes no more memory than a
                // full one.
                if (records.back().components.size() < kMaxComponents) {
                    records.back().components.push_back(
                        static_cast<float>(As<ExpandedColorComponent>(token).Value()));
                }
                break;
            default:
                break;
        }
    }
    DocumentColorTable& table = reader_.colorTable_;
    for (Record& record : records) {
        // A record without a colour space or without components changes nothing where the plain
        // table already has an entry, so that colour stays in force. Past the plain table's end it
        // appends an automatic entry.
        if (record.components.empty() || record.space == 0) {
            table.AddAutoColor();
            continue;
        }
        // Fills a short record up to `count` values, with 0 for missing colour components and
        // `alpha` in the last place. For CMYK, {0.2} becomes {0.2, 0, 0, 0, 1}; for grayscale,
        // {0.5} becomes {0.5, 1}. A longer record keeps its extra values, which the callers do not
        // read.
        auto padded = [&record](std::size_t count, float alpha) {
            std::vector<float> c = record.components;
            while (c.size() < count)
                c.push_back(c.size() + 1 == count ? alpha : 0.0f);
            return c;
        };
        if (record.space == TokenKind::ColorSpaceCMYK) {
            auto c = padded(5, 1.0f);
            table.SetCmykColor(c[0], c[1], c[2], c[3], c[4]);
        } else if (record.space == TokenKind::ColorSpaceGrayscale) {
            auto c = padded(2, 1.0f);
            table.SetGrayColor(c[0], c[1]);
        } else {
            // The P3, sRGB and generic RGB spaces all end here, and their components are stored as
            // they are, without conversion between the spaces.
            auto c = padded(4, 1.0f);
            table.SetColor(c[0], c[1], c[2], c[3]);
        }
    }
}

// Lists have to be read before overrides, because ReadList fills the id map that the overrides are
// looked up in.
void DocumentWalk::ReadListTables(const Group& listTable, const Group& overrideTable) {
    for (const auto& child : listTable.Children()) {
        if (child->Kind() == TokenKind::Group &&
            GetGroupKind(As<Group>(*child)) == TokenKind::List) {
            ReadList(As<Group>(*child));
        }
    }
    for (const auto& child : overrideTable.Children()) {
        if (child->Kind() != TokenKind::Group ||
            GetGroupKind(As<Group>(*child)) != TokenKind::ListOverride) {
            continue;
        }
        const auto& group = As<Group>(*child);
        const IToken* id = FirstChildOfKind(group, TokenKind::ListID);
        const IToken* number = FirstChildOfKind(group, TokenKind::ListIndex);
        if (!id || !number)
            continue;
        // An id that no list was stored under is entered with index 0, so its override leads to
        // list 0. An override group lacking its id or its number has been passed over above.
        int32_t listIndex = reader_.listIds_.try_emplace(As<ListID>(*id).Value(), 0).first->second;
        // The first override under a number stays; later ones are ignored.
        reader_.listOverrides_.try_emplace(As<ListIndex>(*number).Value(), listIndex);
    }
}

void DocumentWalk::ReadList(const Group& list) {
    // A list without a ListHybrid token is not read, so its id stays unknown to the overrides.
    if (!FirstChildOfKind(list, TokenKind::ListHybrid))
        return;
    // The reader hands out the index; a negative one means that it takes no list, and the levels
    // are not read then.
    int listIndex = reader_.OnNewList();
    if (listIndex < 0)
        return;
    // Levels are reported in document order and carry no index of their own.
    for (const auto& child : list.Children()) {
        if (child->Kind() == TokenKind::Group &&
            GetGroupKind(As<Group>(*child)) == TokenKind::ListLevel) {
            ReadListLevel(As<Group>(*child), listIndex);
        }
    }
    if (const IToken* id = FirstChildOfKind(list, TokenKind::ListID)) {
        // If two lists share an id, the first one keeps it.
        reader_.listIds_.try_emplace(As<ListID>(*id).Value(), listIndex);
    }
}

void DocumentWalk::ReadListLevel(const Group& level, int listIndex) {
    int follow = 2;
    if (const IToken* token = FirstChildOfKind(level, TokenKind::LevelFollow)) {
        int32_t value = As<LevelFollow>(*token).Value();
        // RTF counts 0 tab, 1 space, 2 nothing, while the reader takes 2, 1 and 0 for the same
        // three. A level without the token gets the tab.
        follow = value == 0 ? 2 : value == 1 ? 1 : 0;
    }
    int numberStyle = 0;
    bool bullet = false;
    if (const IToken* token = FirstChildOfKind(level, TokenKind::LevelNumberType)) {
        std::pair<int, bool> style = NumberStyleOf(As<LevelNumberType>(*token).Value());
        numberStyle = style.first;
        bullet = style.second;
    }
    int start = 1;
    if (const IToken* token = FirstChildOfKind(level, TokenKind::LevelStartAt)) {
        start = As<LevelStartAt>(*token).Value();
    }

    icu::UnicodeString format;
    // The format needs both groups: the text itself, and the places in it where numbers go. With
    // either one missing it stays empty.
    const Group* numbers = FirstGroupOfKind(level, TokenKind::LevelNumbers);
    const Group* text = FirstGroupOfKind(level, TokenKind::LevelText);
    if (numbers && text) {
        std::vector<int32_t> positions;
        for (const auto& child : numbers->Children()) {
            if (child->Kind() == TokenKind::HexCharacter) {
                // The offsets count from 1, as the length byte comes first in the level text, so a
                // byte of 1 becomes position 0.
                positions.push_back(static_cast<int32_t>(As<HexCharacter>(*child).Value()) - 1);
            }
        }
        const auto& children = text->Children();
        std::size_t i = 0;
        while (i < children.size() && children[i]->Kind() != TokenKind::HexCharacter)
            ++i;
        // The first escaped byte is the length of the text. Bytes 2 and 0 followed by "." give the
        // limit 2 and the text "0."; with a number at position 0 the result is "{0}.". Without an
        // escaped byte the limit is 0 and the loop below does not run.
        int32_t lengthLimit = i < children.size() ? As<HexCharacter>(*children[i]).Value() : 0;
        // The fallback after a "\uN" is skipped as in body text; without that a level text
        // holding a non-ASCII character before its number came back with the "?" in it.
        int32_t ucSkip = 1;
        int32_t pendingFallback = 0;
        for (++i; i < children.size(); ++i) {
            const IToken& token = *children[i];
            switch (token.Kind()) {
                case TokenKind::UnicodeCharacter:
                    format.append(Utf16Unit(As<UnicodeCharacter>(token).Value()));
                    pendingFallback = ucSkip;
                    // Goes round the reset at the end of the loop, so that the count reaches the
                    // next token.
                    continue;
                case TokenKind::UnicodeCharacterPlaceholder:
                    ucSkip = std::max(0, As<UnicodeCharacterPlaceholder>(token).Value());
                    break;
                case TokenKind::HexCharacter:
                    if (pendingFallback > 0) {
                        // One escaped byte stands for one fallback character. The count has to
                        // survive for the next byte, so this also goes round the reset.
                        --pendingFallback;
                        continue;
                    }
                    // An escaped byte here is a level index, written as a digit: 0 becomes '0' and
                    // 2 becomes '2'.
                    format.append(static_cast<UChar>(As<HexCharacter>(token).Value() + 48));
                    break;
                case TokenKind::PlainText: {
                    const auto& plain = As<PlainText>(token).GetText();
                    // Drops the fallback from the front of the text. A text no longer than the
                    // fallback adds nothing.
                    if (pendingFallback < plain.length()) {
                        format.append(plain, pendingFallback, INT32_MAX);
                    }
                    break;
                }
                default:
                    break;
            }
            // Whatever else came, the fallback is over, so later text is kept whole.
            pendingFallback = 0;
        }
        // Has to happen before the braces go in, because the limit counts the text without them.
        if (format.length() > lengthLimit)
            format.truncate(lengthLimit);
        // Offsets are bytes, so at most 256 distinct ones; a level repeating one adds nothing
        // but would make the inserts quadratic in the number of escapes.
        std::sort(positions.begin(), positions.end(), std::greater<>());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        // Works from the highest position down, so that an insert does not shift the positions
        // still to come. "0.1" with positions 2 and 0 becomes "0.{1}" and then "{0}.{1}".
        for (int32_t p : positions) {
            // An offset byte of 0 gives -1, and others may lie past a truncated text, so the
            // position is held within the string.
            int32_t at = std::clamp(p, 0, format.length());
            // The closing brace goes in first, since an opening brace would move the place it
            // belongs to.
            format.insert(std::min(at + 1, format.length()), u'}');
            format.insert(at, u'{');
        }
    }
    // In Cocoa documents a bullet level whose whole format is the number placeholder is reported
    // as no bullet; its number style stays 0.
    if (cocoa_ && bullet && format == u"{0}")
        bullet = false;
    reader_.OnListLevelDefinition(listIndex, follow, numberStyle, format, bullet, start);
}

void DocumentWalk::FlushHexBytes() {
    if (hexBytes_.empty())
        return;
    icu::UnicodeString text;
    if (fontConverter_) {
        UErrorCode status = U_ZERO_ERROR;
        // The callback is put on for this one conversion, with the walk as its context. The
        // converter's own callback is saved so that UnassignedFallback can pass on what it does
        // not handle.
        ucnv_setToUCallBack(fontConverter_.get(), &DocumentWalk::UnassignedFallback, this,
                            &previousCallback_, &previousContext_, &status);
        text = Decode(fontConverter_.get(), hexBytes_);
        UConverterToUCallback ours;
        const void* ourContext;
        status = U_ZERO_ERROR;
        // Puts the converter's own callback back. If ours stayed on, the next flush would save it
        // as the previous one, and it would then call itself without end.
        ucnv_setToUCallBack(fontConverter_.get(), previousCallback_, previousContext_, &ours,
                            &ourContext, &status);
    } else {
        text = Decode(Fallback(), hexBytes_);
    }
    // Emptied whether or not decoding worked, so the same bytes are not tried again at the next
    // flush.
    hexBytes_.clear();
    reader_.OnText(text);
}

// ICU calls this for bytes that the font's code page cannot convert. Those that are merely
// unassigned there are tried in the document's code page; illegal sequences, resets and failed
// attempts go on to the callback that was there before.
void DocumentWalk::UnassignedFallback(const void* context, UConverterToUnicodeArgs* args,
                                      const char* codeUnits, int32_t length,
                                      UConverterCallbackReason reason, UErrorCode* error) {
    auto* walk = static_cast<DocumentWalk*>(const_cast<void*>(context));
    if (reason == UCNV_UNASSIGNED && length > 0) {
        UConverter* document =
            walk->documentConverter_ ? walk->documentConverter_.get() : walk->Fallback();
        if (document) {
            UChar decoded[32];
            UErrorCode status = U_ZERO_ERROR;
            // Runs a conversion inside a conversion, which works because `document` is a different
            // converter object from the one that called.
            int32_t count = ucnv_toUChars(document, decoded, 32, codeUnits, length, &status);
            // A result longer than 32 units is a failure. One of exactly 32 is just a warning,
            // which U_SUCCESS lets through, so it is tested separately and also left to the
            // previous callback.
            if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
                *error = U_ZERO_ERROR;
                // ICU comes in with *error set to the failure. It has to be cleared first, because
                // this call does nothing while an error is set and the conversion would stop.
                ucnv_cbToUWriteUChars(args, decoded, count, 0, error);
                return;
            }
        }
    }
    if (walk->previousCallback_) {
        walk->previousCallback_(walk->previousContext_, args, codeUnits, length, reason, error);
    }
}

void DocumentWalk::OnFontToken(int32_t number) {
    // An unknown number gives the default entry, which has neither code page nor character set, so
    // the name changes and the converter stays as it is.
    const FontTableEntry& entry = reader_.fontTable_.FontAt(number);
    reader_.OnFontName(entry.name);
    int32_t page;
    // A code page given in the entry takes precedence over the one derived from its character set.
    if (entry.codePage) {
        page = *entry.codePage;
    } else if (entry.characterSet) {
        page = CharsetCodePage(*entry.characterSet);
    } else {
        return;
    }
    // Page 0 comes from a character set with no code page of its own, such as 1. The converter is
    // dropped, and bytes are then read with Fallback().
    if (page == 0) {
        fontConverter_.reset();
    } else if (!fontConverter_ || page != fontCodePage_) {
        // Also reached when the page is unchanged but no converter is open; a page that failed
        // before is turned down without asking ICU.
        fontConverter_ = OpenForCodePage(page);
    }
    fontCodePage_ = page;
}

void DocumentWalk::OnListOverrideToken(int32_t number) {
    // Zero or less takes the paragraph out of its list.
    if (number <= 0) {
        reader_.OnNoList();
        return;
    }
    // A number without an override is entered as list 0, so the reader still gets a list.
    reader_.OnList(reader_.listOverrides_.try_emplace(number, 0).first->second);
}

// Turns a colour index into a set or a clear call. Index 0 and below clear. Past the end of the
// table, `transparentDefault` decides: in a table of three colours, index 9 clears a highlight,
// whose default is transparent, but sets an underline to opaque black.
void DocumentWalk::ApplyColorRule(int32_t index, bool transparentDefault,
                                  void (DocumentReader::*set)(const Color&),
                                  void (DocumentReader::*clear)()) {
    if (index <= 0) {
        (reader_.*clear)();
        return;
    }
    Color color = reader_.colorTable_.ColorAt(index, transparentDefault);
    if (NearZero(color)) {
        (reader_.*clear)();
    } else {
        (reader_.*set)(color);
    }
}

void DocumentWalk::ReadNestedGroup(const Group& group, int32_t ucSkip) {
    // The tokeniser never builds deeper trees; this keeps hand-built ones from recursing
    // without end.
    if (depth_ >= kMaxGroupDepth)
        return;
    int32_t kind = GetGroupKind(group);
    // In Cocoa documents the tabs around a list marker are layout and not text, so they are left
    // out of these groups.
    bool skipTabs = cocoa_ && (kind == TokenKind::TabCharacter || kind == TokenKind::ListText);
    TokenList tokens(group, skipTabs);
    // List text is handled apart, without group start and end calls; its contents do not reach
    // Dispatch.
    if (tokens.Kind() == TokenKind::ListText) {
        ReadListText(tokens, ucSkip);
        return;
    }
    if (std::find(skipGroups_.begin(), skipGroups_.end(), &group) != skipGroups_.end())
        return;
    reader_.OnGroupStart();
    ++depth_;
    // `ucSkip` is passed by value, so a count set inside the group ends with it.
    Dispatch(group, ucSkip, skipTabs);
    --depth_;
    reader_.OnGroupEnd();
}

// Gathers the marker's text and reports it once at the end, while colour and size are reported as
// they are met. Nested groups in it are not entered.
void DocumentWalk::ReadListText(const TokenList& tokens, int32_t ucSkip) {
    icu::UnicodeString text;
    bool sawText = false;
    int32_t pendingFallback = 0;
    for (std::size_t i = tokens.First(); tokens.Valid(i); i = tokens.Next(i)) {
        const IToken& token = tokens[i];
        switch (token.Kind()) {
            case TokenKind::PlainText: {
                // As in body text, the fallback after a "\uN" is not part of the marker.
                const auto& plain = As<PlainText>(token).GetText();
                if (pendingFallback < plain.length())
                    text.append(plain, pendingFallback, INT32_MAX);
                sawText = true;
                break;
            }
            case TokenKind::HexCharacter:
                if (pendingFallback > 0) {
                    --pendingFallback;
                    continue;
                }
                // The byte is taken directly as a UTF-16 unit, without a converter: 0xB7 becomes
                // U+00B7.
                text.append(static_cast<UChar>(As<HexCharacter>(token).Value()));
                sawText = true;
                break;
            case TokenKind::UnicodeCharacter:
                text.append(Utf16Unit(As<UnicodeCharacter>(token).Value()));
                sawText = true;
                pendingFallback = ucSkip;
                // Keeps the count for the next token by going round the reset below.
                continue;
            case TokenKind::UnicodeCharacterPlaceholder:
                ucSkip = As<UnicodeCharacterPlaceholder>(token).Value();
                break;
            case TokenKind::FillColor:
                reader_.OnListTextColor(
                    reader_.colorTable_.ColorAt(As<FillColor>(token).Value(), false));
                break;
            case TokenKind::FontSize:
                reader_.OnListTextFontSize(TruncToInt32(As<FontSize>(token).Value()));
                break;
            default:
                break;
        }
        pendingFallback = 0;
    }
    // The marker text is reported for Cocoa documents; in others it is dropped, though its colour
    // and size have been reported by then.
    if (sawText && cocoa_)
        reader_.OnListText(text);
}

// Reports the tokens of one group in order. Each round first settles the escaped bytes, then lets
// the reader turn the token down, then acts on it, sometimes together with the token after it.
void DocumentWalk::Dispatch(const Group& group, int32_t ucSkip, bool skipTabs) {
    TokenList tokens(group, skipTabs);
    DocumentReader& r = reader_;
    pendingPlaceholders_ = 0;
    for (std::size_t i = tokens.First(); tokens.Valid(i); i = tokens.Next(i)) {
        const IToken& token = tokens[i];
        const int32_t kind = token.Kind();
        if (kind == TokenKind::HexCharacter) {
            if (pendingPlaceholders_ > 0) {
                --pendingPlaceholders_;
                continue;
            }
        } else {
            // Any other token ends the fallback. Waiting bytes are decoded before this token acts,
            // since a font token would replace the converter they belong to.
            pendingPlaceholders_ = 0;
            if (!hexBytes_.empty())
                FlushHexBytes();
        }
        if (r.SkipToken(token))
            continue;

        // Looks ahead past tabs in the same way as the loop, so `next` is the token the next round
        // would see; it is null at the end of the group.
        const IToken* next = tokens.At(tokens.Next(i));
        const int32_t nextKind = next ? next->Kind() : 0;
        bool consumeNext = false;
        switch (kind) {
            case TokenKind::Group:
                ReadNestedGroup(As<Group>(token), ucSkip);
                // The nested walk had placeholder bytes of its own; none carry over.
                pendingPlaceholders_ = 0;
                break;
            case TokenKind::GroupDelimiter:
                // Outside the tables a delimiter is an ordinary semicolon of the text.
                r.OnText(icu::UnicodeString(u';'));
                break;
            case TokenKind::PlainText:
                r.OnText(As<PlainText>(token).GetText());
                break;
            case TokenKind::AdditionalLineSpacing:
                r.OnAdditionalLineSpacing(As<AdditionalLineSpacing>(token).Value());
                break;
            case TokenKind::Alignment:
                r.OnAlignment(As<Alignment>(token).Value());
                break;
            case TokenKind::BackgroundColor:
                ApplyColorRule(As<BackgroundColor>(token).Value(), true,
                               &DocumentReader::OnBackgroundColor,
                               &DocumentReader::OnClearBackgroundColor);
                break;
            case TokenKind::Bold:
                As<Bold>(token).Value() ? r.OnBold() : r.OnBoldOff();
                break;
            case TokenKind::CharacterSpacing:
                r.OnCharacterSpacing(As<CharacterSpacing>(token).Value());
                break;
            case TokenKind::CellBackgroundColor: {
                int32_t index = As<CellBackgroundColor>(token).Value();
                Color color = reader_.colorTable_.ColorAt(index, true);
                // Unlike ApplyColorRule, an index below 1 or a missing colour makes no call here,
                // so there is nothing to clear.
                if (index >= 1 && !NearZero(color))
                    r.OnCellBackgroundColor(color);
                break;
            }
            case TokenKind::CellBorderColor: {
                int32_t index = As<CellBorderColor>(token).Value();
                // With the opaque default, an index beyond the table gives a black border, where
                // the cell background above gives none.
                Color color = reader_.colorTable_.ColorAt(index, false);
                if (index >= 1 && !NearZero(color))
                    r.OnCellBorderColor(color);
                break;
            }
            case TokenKind::CellBorderWidth:
                r.OnCellBorderWidth(As<CellBorderWidth>(token).Value());
                break;
            case TokenKind::CellEnd:
                // The end of a cell also ends its last paragraph, unless the reader asks for that
                // to be left out. The flush comes before the break, and both come before the cell
                // is closed.
                if (!r.SuppressCellParagraphBreak()) {
                    r.OnFlush();
                    r.OnParagraphBreak();
                }
                r.OnCellEnd();
                break;
            case TokenKind::CellMerge:
                r.OnCellMerge();
                break;
            case TokenKind::CellPad:
                r.OnCellPad(As<CellPad>(token).Value());
                break;
            case TokenKind::CellRightEdge:
                r.OnCellRightEdge(As<CellRightEdge>(token).Value());
                break;
            case TokenKind::ClearScript:
                r.OnClearScript();
                break;
            case TokenKind::EmDash:
                r.OnText(icu::UnicodeString(static_cast<UChar>(0x2014)));
                break;
            case TokenKind::FillColor:
                // An automatic entry or an unknown index gives opaque black; there is no clear
                // call for the text colour.
                r.OnFillColor(reader_.colorTable_.ColorAt(As<FillColor>(token).Value(), false));
                break;
            case TokenKind::FirstLineIndent:
                r.OnFirstLineIndent(As<FirstLineIndent>(token).Value());
                break;
            case TokenKind::Font:
                OnFontToken(As<Font>(token).Value());
                break;
            case TokenKind::FontSize:
                r.OnFontSize(As<FontSize>(token).Value());
                break;
            case TokenKind::HexCharacter:
                // Not decoded yet: in code page 932 the bytes 0x82 and 0xA0 are one character but
                // arrive as two tokens.
                hexBytes_.push_back(static_cast<char>(As<HexCharacter>(token).Value()));
                break;
            case TokenKind::HighlightColor:
                ApplyColorRule(As<HighlightColor>(token).Value(), true,
                               &DocumentReader::OnHighlightColor,
                               &DocumentReader::OnClearHighlightColor);
                break;
            case TokenKind::InTable:
                r.OnInTable();
                break;
            case TokenKind::Italic:
                As<Italic>(token).Value() ? r.OnItalic() : r.OnItalicOff();
                break;
            case TokenKind::LeftIndent:
                r.OnLeftIndent(As<LeftIndent>(token).Value());
                break;
            case TokenKind::LeftQuote:
                r.OnText(icu::UnicodeString(static_cast<UChar>(0x2018)));
                break;
            case TokenKind::LevelIndex:
                r.OnListLevel(As<LevelIndex>(token).Value());
                break;
            case TokenKind::LineSpacing: {
                double value = As<LineSpacing>(token).Value();
                // A mode token right after the spacing says how to read it and is used up with it.
                // With a mode other than 0 the value becomes a multiple of 12, so 18 is reported
                // as 1.5.
                if (nextKind == TokenKind::LineSpacingMode) {
                    consumeNext = true;
                    if (As<LineSpacingMode>(*next).Value() != 0) {
                        r.OnLineSpacing(2, value / 12.0);
                        break;
                    }
                }
                // Reached without a mode token or with mode 0. The sign picks the rule and stays
                // on the value: -14 is reported as rule 0 with -14.
                r.OnLineSpacing(value >= 0 ? 1 : 0, value);
                break;
            }
            case TokenKind::ListIndex:
                OnListOverrideToken(As<ListIndex>(token).Value());
                break;
            case TokenKind::Margin: {
                const auto& margin = As<Margin>(token);
                switch (margin.Side()) {
                    case 0:
                        r.OnMargin(margin.Value());
                        break;
                    case 1:
                        r.OnMarginRight(margin.Value());
                        break;
                    case 2:
                        r.OnMarginTop(margin.Value());
                        break;
                    case 3:
                        r.OnMarginBottom(margin.Value());
                        break;
                    default:
                        break;
                }
                break;
            }
            case TokenKind::NonBreakingSpace:
                r.OnText(icu::UnicodeString(u' '));
                break;
            case TokenKind::PaperWidth:
                r.OnPaperWidth(As<PaperWidth>(token).Value());
                break;
            case TokenKind::ParagraphBreak:
                r.OnFlush();
                r.OnParagraphBreak();
                break;
            case TokenKind::ParagraphReset:
                r.OnParagraphReset();
                break;
            case TokenKind::ParagraphSpacing:
                r.OnParagraphSpacing(As<ParagraphSpacing>(token).Before(),
                                     As<ParagraphSpacing>(token).Value());
                break;
            case TokenKind::ParDefTab:
                r.OnDefaultTabWidth(As<ParDefTab>(token).Value());
                break;
            case TokenKind::RightIndent: {
                double value = As<RightIndent>(token).Value();
                if (cocoa_) {
                    // In Cocoa documents the value is taken from 437, so 400 is reported as 37,
                    // and the flag tells the reader which of the two forms it gets.
                    r.OnRightIndent(437.0 - value, true);
                } else {
                    r.OnRightIndent(value, false);
                }
                break;
            }
            case TokenKind::RightQuote:
                r.OnText(icu::UnicodeString(static_cast<UChar>(0x2019)));
                break;
            case TokenKind::RowEnd:
                r.OnRowEnd();
                break;
            case TokenKind::RunReset:
                r.OnRunReset();
                break;
            case TokenKind::Shadow:
                As<Shadow>(token).Value() ? r.OnShadow() : r.OnShadowOff();
                break;
            case TokenKind::ShadowColor:
                r.OnShadowColor(reader_.colorTable_.ColorAt(As<ShadowColor>(token).Value(), false));
                break;
            case TokenKind::ShadowOpacity:
                r.OnShadowOpacity(As<ShadowOpacity>(token).Value());
                break;
            case TokenKind::ShadowPosX:
                // An offset is reported as a pair, in whichever order the two tokens come. One
                // without its partner directly after it is ignored.
                if (nextKind == TokenKind::ShadowPosY) {
                    r.OnShadowOffset(As<ShadowPosX>(token).Value(), As<ShadowPosY>(*next).Value());
                    consumeNext = true;
                }
                break;
            case TokenKind::ShadowPosY:
                if (nextKind == TokenKind::ShadowPosX) {
                    r.OnShadowOffset(As<ShadowPosX>(*next).Value(), As<ShadowPosY>(token).Value());
                    // Using up the partner keeps it from starting a pair with the token that
                    // follows.
                    consumeNext = true;
                }
                break;
            case TokenKind::ShadowRadius:
                r.OnShadowRadius(As<ShadowRadius>(token).Value());
                break;
            case TokenKind::Strikethrough:
                As<Strikethrough>(token).Value() ? r.OnStrikethrough() : r.OnStrikethroughOff();
                break;
            case TokenKind::StrikethroughColor:
                r.OnStrikethroughColor(
                    reader_.colorTable_.ColorAt(As<StrikethroughColor>(token).Value(), false));
                break;
            case TokenKind::StrokeColor:
                r.OnStrokeColor(reader_.colorTable_.ColorAt(As<StrokeColor>(token).Value(), false));
                break;
            case TokenKind::StrokeThickness:
                // The sign is dropped, so -3 and 3 give the same thickness.
                r.OnStrokeThickness(std::fabs(As<StrokeThickness>(token).Value()));
                break;
            case TokenKind::Subscript:
                r.OnSubscript(As<Subscript>(token).Value());
                break;
            case TokenKind::Superscript:
                r.OnSuperscript(As<Superscript>(token).Value());
                break;
            case TokenKind::TabCharacter:
                r.OnTab();
                break;
            case TokenKind::TabStop:
                r.OnTabStop(As<TabStop>(token).Value(), 0);
                break;
            case TokenKind::TabStopRight:
            case TokenKind::TabStopCenter:
            case TokenKind::TabStopDecimal:
                // The alignment applies to a tab stop directly after it. That token is used up
                // here, or it would be reported a second time as type 0.
                if (nextKind == TokenKind::TabStop) {
                    int type = kind == TokenKind::TabStopRight    ? 1
                               : kind == TokenKind::TabStopCenter ? 2
                                                                  : 3;
                    r.OnTabStop(As<TabStop>(*next).Value(), type);
                    consumeNext = true;
                }
                break;
            case TokenKind::TableRowDefinition:
                r.OnTableRowDefinition();
                break;
            case TokenKind::TableRowHorizontalGap:
                r.OnTableRowHorizontalGap(As<TableRowHorizontalGap>(token).Value());
                break;
            case TokenKind::TableRowLeft:
                r.OnTableRowLeft(As<TableRowLeft>(token).Value());
                break;
            case TokenKind::Underline:
                r.OnUnderline(As<Underline>(token).Value());
                break;
            case TokenKind::UnderlineColor:
                ApplyColorRule(As<UnderlineColor>(token).Value(), false,
                               &DocumentReader::OnUnderlineColor,
                               &DocumentReader::OnClearUnderlineColor);
                break;
            case TokenKind::UnicodeCharacter: {
                r.OnText(icu::UnicodeString(Utf16Unit(As<UnicodeCharacter>(token).Value())));
                // The reader has the real character by now, so its fallback is dropped. With a
                // skip of 1, a following "?abc" is reported as "abc" and its token is used up.
                if (ucSkip >= 1 && next) {
                    if (nextKind == TokenKind::PlainText) {
                        consumeNext = true;
                        const auto& fallback = As<PlainText>(*next).GetText();
                        if (ucSkip < fallback.length()) {
                            r.OnText(icu::UnicodeString(fallback, ucSkip));
                        }
                    } else if (nextKind == TokenKind::HexCharacter) {
                        // Escaped bytes come one to a token, so they are counted off at the top of
                        // the loop.
                        pendingPlaceholders_ = ucSkip;
                    }
                }
                break;
            }
            case TokenKind::UnicodeCharacterPlaceholder:
                // Holds for the rest of this group and for the groups inside it.
                ucSkip = As<UnicodeCharacterPlaceholder>(token).Value();
                break;
            case TokenKind::AppleTypeServicesF:
                r.OnAppleTypeServicesF(As<AppleTypeServicesF>(token).Value());
                break;
            case TokenKind::AppleTypeServices:
                r.OnAppleTypeServices();
                break;
            case TokenKind::Ligatures:
                As<Ligatures>(token).Value() != 0 ? r.OnLigatures() : r.OnLigaturesOff();
                break;
            default:
                break;
        }
        // Steps onto the used token, and the loop then steps past it, so it does not go through
        // SkipToken.
        if (consumeNext)
            i = tokens.Next(i);
    }
    // Bytes at the end of a group are decoded here, before the caller reports the group's end, so
    // that their text still belongs to the group.
    FlushHexBytes();
    pendingPlaceholders_ = 0;
    r.OnFlush();
}

// A null root makes no calls and leaves the reader as it was. Otherwise the walk lives for this
// one call, while the tables it filled stay in the reader.
void ParseDocument(DocumentReader& reader, const Group* root) {
    if (!root)
        return;
    DocumentWalk(reader).Run(*root);
}

}  // namespace kxtext::rtf
