#include "kxtext/rtf/TableGroups.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace kxtext::rtf {
namespace {

using namespace tokens;

std::unique_ptr<Group> NewGroup() {
    return std::make_unique<Group>();
}

int32_t ComponentByte(float component) {
    return std::clamp(TruncToInt32(static_cast<double>(component) * 255.0), 0, 255);
}

// The expanded table, which readers prefer, is rounded to its nearest step rather than
// truncated: a component read from it is a float a hair off its step (0.50196 is stored as
// 0.50195998), and truncating would lower it by one step on every write-and-read cycle. Its
// tokens truncate value times 100000, so half a step goes on top of the rounded value.
double UnitComponent(float component) {
    if (!(component > 0.0f))
        return 0.0;  // also NaN
    const double unit = component > 1.0f ? 1.0 : component;
    return (std::round(unit * 100000.0) + 0.5) / 100000.0;
}

// Halves every doubled brace, scanning from the left: "{{" gives "{", "{{{" gives "{{".
icu::UnicodeString Unescape(std::u16string_view text) {
    icu::UnicodeString out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        out.append(c);
        if ((c == u'{' || c == u'}') && i + 1 < text.size() && text[i + 1] == c)
            ++i;
    }
    return out;
}

// A level text cut into literal pieces, each placeholder standing after the piece before it.
struct SplitLevelText {
    std::vector<icu::UnicodeString> pieces;
    std::vector<int32_t> levels;
};

// Finds "{N}" placeholders (one or more opening braces, digits, one or more closing braces,
// with an odd count on either side) by scanning, in one pass over the text.
SplitLevelText Split(const icu::UnicodeString& levelText) {
    std::u16string_view text(levelText.getBuffer(), static_cast<std::size_t>(levelText.length()));
    SplitLevelText result;
    icu::UnicodeString current;
    std::size_t previousEnd = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t open = text.find(u'{', i);
        if (open == std::u16string_view::npos)
            break;
        std::size_t digits = open;
        while (digits < n && text[digits] == u'{')
            ++digits;
        std::size_t close = digits;
        while (close < n && text[close] >= u'0' && text[close] <= u'9')
            ++close;
        std::size_t end = close;
        while (end < n && text[end] == u'}')
            ++end;
        if (close == digits || end == close) {
            i = digits;
            continue;
        }
        std::u16string_view g1 = text.substr(open, digits - open);
        std::u16string_view g2 = text.substr(digits, close - digits);
        std::u16string_view g3 = text.substr(close, end - close);
        icu::UnicodeString u1 = Unescape(g1);
        icu::UnicodeString u3 = Unescape(g3);
        std::optional<int32_t> level;
        if (g1.size() % 2 == 1 || g3.size() % 2 == 1) {
            // A level number too large for 32 bits stays literal text rather than failing
            // the whole document.
            level = ToInt(g2);
        }
        if (level) {
            u1.remove(0, 1);
            u3.remove(0, 1);
        }
        current.append(Unescape(text.substr(previousEnd, open - previousEnd)));
        current.append(u1);
        if (level) {
            result.pieces.push_back(current);
            result.levels.push_back(*level);
            current.remove();
        } else {
            current.append(g2.data(), static_cast<int32_t>(g2.size()));
        }
        current.append(u3);
        previousEnd = end;
        i = end;
    }
    current.append(Unescape(text.substr(previousEnd)));
    if (!current.isEmpty())
        result.pieces.push_back(current);
    return result;
}

uint8_t Byte(int64_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}

void AppendLevelGroup(Group& list, int32_t listId, const ListLevelDefinition& level) {
    auto group = NewGroup();
    group->Append(std::make_unique<ListLevel>());
    group->Append(std::make_unique<LevelNumberType>(false, level.numberType));
    group->Append(std::make_unique<LevelNumberType>(true, level.numberType));
    group->Append(std::make_unique<LevelJustification>(false, 0));
    group->Append(std::make_unique<LevelJustification>(true, 0));
    group->Append(std::make_unique<LevelFollow>(level.follow == 2 ? 0 : level.follow == 1 ? 1 : 2));
    group->Append(std::make_unique<LevelStartAt>(level.startAt));

    SplitLevelText split = Split(level.levelText);
    int64_t total = static_cast<int64_t>(split.levels.size());
    for (const auto& piece : split.pieces)
        total += piece.length();

    auto text = NewGroup();
    text->Append(std::make_unique<LevelText>());
    text->Append(std::make_unique<LevelTemplate>(listId));
    text->Append(std::make_unique<HexCharacter>(Byte(total)));
    auto numbers = NewGroup();
    numbers->Append(std::make_unique<LevelNumbers>());
    int64_t offset = 1;
    for (std::size_t i = 0; i < split.pieces.size(); ++i) {
        AppendEscapedText(*text, split.pieces[i]);
        offset += split.pieces[i].length();
        if (i < split.levels.size()) {
            text->Append(std::make_unique<HexCharacter>(Byte(split.levels[i])));
            numbers->Append(std::make_unique<HexCharacter>(Byte(offset)));
            ++offset;
        }
    }
    text->Append(std::make_unique<GroupDelimiter>());
    numbers->Append(std::make_unique<GroupDelimiter>());
    group->Append(std::move(text));
    group->Append(std::move(numbers));
    list.Append(std::move(group));
}

}  // namespace

void AppendEscapedText(Group& group, const icu::UnicodeString& text) {
    const int32_t length = text.length();
    int32_t runStart = 0;
    int32_t i = 0;
    while (i < length) {
        UChar32 c = text.char32At(i);
        int32_t units = U16_LENGTH(c);
        // Control characters go as escapes too: raw, a line break would be dropped and a tab
        // or vertical tab would read back as a tab run or a paragraph break.
        if (c >= 0x20 && c < 128) {
            i += units;
            continue;
        }
        if (i > runStart)
            group.Append(
                std::make_unique<PlainText>(icu::UnicodeString(text, runStart, i - runStart)));
        for (int32_t k = 0; k < units && i + k < length; ++k) {
            group.Append(
                std::make_unique<UnicodeCharacter>(static_cast<int16_t>(text.charAt(i + k))));
            group.Append(std::make_unique<PlainText>(icu::UnicodeString(u'?')));
        }
        i += units;
        runStart = i;
    }
    if (length > runStart) {
        group.Append(
            std::make_unique<PlainText>(icu::UnicodeString(text, runStart, length - runStart)));
    }
}

void AppendFontName(Group& group, const icu::UnicodeString& name) {
    // A ";" ends the entry, so inside a name it goes as the byte escape the font table
    // decodes back (0x3B is ";" in every ANSI code page).
    int32_t start = 0;
    for (int32_t i = 0; i <= name.length(); ++i) {
        if (i < name.length() && name[i] != u';')
            continue;
        if (i > start)
            AppendEscapedText(group, icu::UnicodeString(name, start, i - start));
        if (i < name.length())
            group.Append(std::make_unique<HexCharacter>(static_cast<uint8_t>(0x3B)));
        start = i + 1;
    }
}

std::unique_ptr<Group> BuildFontTableGroup(const DocumentFontTable& fonts) {
    auto group = NewGroup();
    group->Append(std::make_unique<FontTable>());
    // The font table comes before the document's "\uc1", and without one the table's reader
    // keeps the "?" after a "\uN" as part of the name: announce it here where a name needs it.
    for (const auto& [number, entry] : fonts.Entries()) {
        const icu::UnicodeString& name = entry.name;
        bool escaped = false;
        for (int32_t i = 0; i < name.length() && !escaped; ++i)
            escaped = name[i] < 0x20 || name[i] >= 0x80;
        if (escaped) {
            group->Append(std::make_unique<UnicodeCharacterPlaceholder>(1));
            break;
        }
    }
    for (const auto& [number, entry] : fonts.Entries()) {
        group->Append(std::make_unique<Font>(number));
        group->Append(std::make_unique<FontFamily>(0));
        if (entry.characterSet)
            group->Append(std::make_unique<FontCharacterSet>(*entry.characterSet));
        if (entry.codePage)
            group->Append(std::make_unique<CodePage>(false, *entry.codePage));
        AppendFontName(*group, entry.name);
        group->Append(std::make_unique<GroupDelimiter>());
    }
    return group;
}

std::unique_ptr<Group> BuildColorTableGroup(const DocumentColorTable& colors) {
    auto group = NewGroup();
    group->Append(std::make_unique<ColorTable>());
    group->Append(std::make_unique<GroupDelimiter>());
    for (int32_t i = 1; i < colors.Size(); ++i) {
        Color c = colors.ColorAt(i, false);
        group->Append(std::make_unique<ColorComponent>(0, ComponentByte(c.red)));
        group->Append(std::make_unique<ColorComponent>(1, ComponentByte(c.green)));
        group->Append(std::make_unique<ColorComponent>(2, ComponentByte(c.blue)));
        group->Append(std::make_unique<GroupDelimiter>());
    }
    return group;
}

std::unique_ptr<Group> BuildExpandedColorTableGroup(const DocumentColorTable& colors) {
    auto group = NewGroup();
    group->Append(std::make_unique<ExtendedMarker>());
    group->Append(std::make_unique<ExpandedColorTable>());
    group->Append(std::make_unique<GroupDelimiter>());
    for (int32_t i = 1; i < colors.Size(); ++i) {
        Color c = colors.ColorAt(i, false);
        group->Append(std::make_unique<ColorSpaceGenericRGB>());
        for (float component : {c.red, c.green, c.blue, c.alpha}) {
            group->Append(std::make_unique<ExpandedColorComponent>(UnitComponent(component)));
        }
        group->Append(std::make_unique<GroupDelimiter>());
    }
    return group;
}

std::unique_ptr<Group> BuildListTableGroup(const DocumentListTable& lists) {
    auto group = NewGroup();
    group->Append(std::make_unique<ExtendedMarker>());
    group->Append(std::make_unique<ListTable>());
    for (const auto& [key, list] : lists.Lists()) {
        auto listGroup = NewGroup();
        listGroup->Append(std::make_unique<List>());
        listGroup->Append(std::make_unique<ListID>(list.listId));
        listGroup->Append(std::make_unique<ListTemplate>(list.listId));
        listGroup->Append(std::make_unique<ListHybrid>());
        for (const auto& level : list.levels)
            AppendLevelGroup(*listGroup, list.listId, level);
        group->Append(std::move(listGroup));
    }
    return group;
}

std::unique_ptr<Group> BuildListOverrideTableGroup(const DocumentListTable& lists) {
    auto group = NewGroup();
    group->Append(std::make_unique<ExtendedMarker>());
    group->Append(std::make_unique<ListOverrideTable>());
    for (const auto& [key, list] : lists.Lists()) {
        auto overrideGroup = NewGroup();
        overrideGroup->Append(std::make_unique<ListOverride>());
        overrideGroup->Append(std::make_unique<ListID>(list.listId));
        overrideGroup->Append(std::make_unique<ListOverrideCount>(0));
        overrideGroup->Append(std::make_unique<ListIndex>(list.listId));
        group->Append(std::move(overrideGroup));
    }
    return group;
}

}  // namespace kxtext::rtf
