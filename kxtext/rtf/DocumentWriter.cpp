#include "kxtext/rtf/DocumentWriter.h"

#include "kxtext/rtf/TableGroups.h"

#include <cmath>
#include <vector>

namespace kxtext::rtf {

using namespace tokens;

namespace {

// Feature selectors of the type-services words: type × 65536 + selector.
constexpr int32_t kSmallCapitals = 37 * 65536 + 1;
constexpr int32_t kMonospacedNumbers = 6 * 65536 + 0;

// Writes one token that is not a group; true when it ends in a control word, which the next
// text has to be kept apart from by a space.
bool WriteLeaf(const IToken& token, icu::UnicodeString& out) {
    switch (token.Kind()) {
        case TokenKind::PlainText:
            out.append(token.Write());
            return false;
        case TokenKind::GroupDelimiter:
            out.append(u';');
            return false;
        case TokenKind::NonBreakingSpace:
            // The token writes no text of its own; "\~" is what reads back as one. What
            // follows it is its remainder, so no space is needed either.
            out.append(u"\\~", 2);
            return false;
        default: {
            icu::UnicodeString word = token.Write();
            if (word.length() == 1 && word[0] == u'\v') {
                // A raw vertical tab is what the tokeniser turns into this token.
                out.append(u'\v');
                return false;
            }
            out.append(u'\\');
            out.append(word);
            // Only a word of letters reads on into what follows; a control symbol ("\*",
            // "\'e9") ends by itself, and the text tokens take what follows as their remainder.
            const char16_t first = word.isEmpty() ? 0 : word[0];
            const bool letters =
                (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z');
            return letters && !token.IsText();
        }
    }
}

}  // namespace

icu::UnicodeString SerializeGroup(const Group* group) {
    icu::UnicodeString out;
    if (!group || group->Children().empty())
        return out;
    // Iterative, so the depth of a tree never becomes the depth of the call stack.
    struct Frame {
        const Group* group;
        std::size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({group, 0});
    out.append(u'{');
    // The space goes only where the output so far ends in a control word: after a brace or a
    // delimiter a space would be read back as text.
    bool afterControlWord = false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto& children = top.group->Children();
        if (top.next == children.size()) {
            out.append(u'}');
            afterControlWord = false;
            stack.pop_back();
            continue;
        }
        const IToken& child = *children[top.next++];
        if (afterControlWord && child.IsText())
            out.append(u' ');
        afterControlWord = false;
        if (child.Kind() == TokenKind::Group) {
            // A nested empty group is written as "{}" so that it reads back as one.
            out.append(u'{');
            stack.push_back({&static_cast<const Group&>(child), 0});
        } else {
            afterControlWord = WriteLeaf(child, out);
        }
    }
    return out;
}

void DocumentWriter::BeginDocument() {
    if (begun_)
        return;
    begun_ = true;
    firstParagraph_ = true;
    fonts_.Clear();
    colors_.Clear();
    lists_.Clear();
    body_.TakeChildren();
}

icu::UnicodeString DocumentWriter::EndDocument() {
    if (!begun_)
        return {};
    Group root;
    root.Append(std::make_unique<DocumentVersion>(1));
    root.Append(std::make_unique<DefaultCharacterSet>(0));
    root.Append(std::make_unique<CodePage>(true, 1252));
    root.Append(BuildFontTableGroup(fonts_));
    root.Append(BuildColorTableGroup(colors_));
    root.Append(BuildExpandedColorTableGroup(colors_));
    root.Append(BuildListTableGroup(lists_));
    root.Append(BuildListOverrideTableGroup(lists_));
    root.Append(std::make_unique<UnicodeCharacterPlaceholder>(1));
    for (auto& token : body_.TakeChildren())
        root.Append(std::move(token));
    return SerializeGroup(&root);
}

void DocumentWriter::AddListLevel(int32_t listKey, int32_t follow, int32_t numberStyle,
                                  const icu::UnicodeString& levelText, bool bullet,
                                  int32_t startAt) {
    lists_.AddListLevel(listKey, follow, numberStyle, levelText, bullet, startAt);
}

void DocumentWriter::AddList(int32_t listKey) {
    lists_.AddList(listKey);
}

int32_t DocumentWriter::ColorIndex(const Color& color) {
    return colors_.FindOrAddColor(color, false);
}

void DocumentWriter::WriteTabStop(double position, int32_t kind) {
    switch (kind) {
        case 1:
            body_.Append(std::make_unique<TabStopRight>());
            break;
        case 2:
            body_.Append(std::make_unique<TabStopCenter>());
            break;
        case 3:
            body_.Append(std::make_unique<TabStopDecimal>());
            break;
        default:
            break;
    }
    body_.Append(std::make_unique<TabStop>(position));
}

void DocumentWriter::WriteFontSize(int32_t size) {
    body_.Append(std::make_unique<FontSize>(static_cast<double>(size)));
}

void DocumentWriter::WriteAlignment(int32_t alignment) {
    body_.Append(std::make_unique<Alignment>(alignment));
}

void DocumentWriter::WriteParagraphSpacing(bool before, double space) {
    body_.Append(std::make_unique<ParagraphSpacing>(before, space));
}

void DocumentWriter::WriteCharacterSpacing(double spacing) {
    body_.Append(std::make_unique<CharacterSpacing>(spacing));
}

void DocumentWriter::WriteDefaultTabWidth(double width) {
    body_.Append(std::make_unique<ParDefTab>(width));
}

void DocumentWriter::WriteLineSpacing(int32_t mode, double value) {
    if (mode == 0) {
        // Exact spacing is a negative \sl. Readers hand it on negative (as RTF stores it), so
        // negating the value as given would write an at-least spacing back.
        body_.Append(std::make_unique<LineSpacing>(-std::fabs(value)));
        body_.Append(std::make_unique<LineSpacingMode>(0));
    } else if (mode == 2) {
        body_.Append(std::make_unique<LineSpacing>(value * 12.0));
        body_.Append(std::make_unique<LineSpacingMode>(1));
    } else {
        body_.Append(std::make_unique<LineSpacing>(value));
        body_.Append(std::make_unique<LineSpacingMode>(0));
    }
}

void DocumentWriter::WriteListLevel(int32_t level) {
    body_.Append(std::make_unique<LevelIndex>(level));
}

void DocumentWriter::WriteListIndex(int32_t listKey) {
    body_.Append(std::make_unique<ListIndex>(lists_.FindListId(listKey).value_or(0)));
}

void DocumentWriter::WriteAdditionalLineSpacing(double spacing) {
    body_.Append(std::make_unique<AdditionalLineSpacing>(spacing));
}

void DocumentWriter::WriteShadowRadius(double radius) {
    body_.Append(std::make_unique<ShadowRadius>(radius));
}

void DocumentWriter::WriteShadowColor(const Color& color) {
    body_.Append(std::make_unique<ShadowColor>(ColorIndex(color)));
}

void DocumentWriter::WriteShadowOpacity(double opacity) {
    body_.Append(std::make_unique<ShadowOpacity>(opacity));
}

void DocumentWriter::WriteShadowOffset(double x, double y) {
    body_.Append(std::make_unique<ShadowPosX>(x));
    body_.Append(std::make_unique<ShadowPosY>(y));
}

void DocumentWriter::WriteUnderlineStyle(int32_t style) {
    body_.Append(std::make_unique<Underline>(style));
}

void DocumentWriter::WriteUnderlineColor(const Color& color) {
    body_.Append(std::make_unique<UnderlineColor>(ColorIndex(color)));
}

void DocumentWriter::ClearUnderlineColor() {
    body_.Append(std::make_unique<UnderlineColor>(0));
}

void DocumentWriter::WriteHighlightColor(const Color& color) {
    body_.Append(std::make_unique<HighlightColor>(ColorIndex(color)));
}

void DocumentWriter::ClearHighlightColor() {
    body_.Append(std::make_unique<HighlightColor>(ColorIndex(Color{0.0f, 0.0f, 0.0f, 0.0f})));
}

void DocumentWriter::WriteBackgroundColor(const Color& color) {
    body_.Append(std::make_unique<BackgroundColor>(ColorIndex(color)));
}

void DocumentWriter::ClearBackgroundColor() {
    body_.Append(std::make_unique<BackgroundColor>(ColorIndex(Color{0.0f, 0.0f, 0.0f, 0.0f})));
}

void DocumentWriter::WriteBoldOn() {
    body_.Append(std::make_unique<Bold>(true));
}
void DocumentWriter::WriteBoldOff() {
    body_.Append(std::make_unique<Bold>(false));
}
void DocumentWriter::WriteItalicOn() {
    body_.Append(std::make_unique<Italic>(true));
}
void DocumentWriter::WriteItalicOff() {
    body_.Append(std::make_unique<Italic>(false));
}
void DocumentWriter::WriteUnderlineOn() {
    body_.Append(std::make_unique<Underline>(1));
}
void DocumentWriter::WriteUnderlineOff() {
    body_.Append(std::make_unique<Underline>(0));
}

void DocumentWriter::WriteSubscript(int32_t level) {
    body_.Append(std::make_unique<Subscript>(level));
}

void DocumentWriter::WriteSuperscript(int32_t level) {
    body_.Append(std::make_unique<Superscript>(level));
}

void DocumentWriter::WriteNoScript() {
    body_.Append(std::make_unique<ClearScript>());
}
void DocumentWriter::WriteShadowOn() {
    body_.Append(std::make_unique<Shadow>(true));
}
void DocumentWriter::WriteShadowOff() {
    body_.Append(std::make_unique<Shadow>(false));
}
void DocumentWriter::WriteStrikethroughOn() {
    body_.Append(std::make_unique<Strikethrough>(true));
}
void DocumentWriter::WriteStrikethroughOff() {
    body_.Append(std::make_unique<Strikethrough>(false));
}
void DocumentWriter::WriteLigaturesOn() {
    body_.Append(std::make_unique<Ligatures>(1));
}
void DocumentWriter::WriteLigaturesOff() {
    body_.Append(std::make_unique<Ligatures>(0));
}

void DocumentWriter::WriteSmallCapsOn() {
    body_.Append(std::make_unique<AppleTypeServices>());
    body_.Append(std::make_unique<AppleTypeServicesF>(kSmallCapitals));
}

void DocumentWriter::WriteSmallCapsOff() {
    body_.Append(std::make_unique<AppleTypeServices>());
}

void DocumentWriter::WriteMonospacedNumbersOn() {
    body_.Append(std::make_unique<AppleTypeServices>());
    body_.Append(std::make_unique<AppleTypeServicesF>(kMonospacedNumbers));
}

void DocumentWriter::WriteMonospacedNumbersOff() {
    body_.Append(std::make_unique<AppleTypeServices>());
}

void DocumentWriter::WriteText(const icu::UnicodeString& text) {
    AppendEscapedText(body_, text);
}

void DocumentWriter::WriteTabs(int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        body_.Append(std::make_unique<TabCharacter>());
}

void DocumentWriter::WriteParagraphReset() {
    body_.Append(std::make_unique<ParagraphReset>());
}
void DocumentWriter::WriteRunReset() {
    body_.Append(std::make_unique<RunReset>());
}
void DocumentWriter::WriteNoList() {
    body_.Append(std::make_unique<ListIndex>(0));
}

void DocumentWriter::WritePaperWidth(double width) {
    body_.Append(std::make_unique<PaperWidth>(width));
}

void DocumentWriter::WriteLeftMargin(double margin) {
    body_.Append(std::make_unique<Margin>(0, margin));
}
void DocumentWriter::WriteRightMargin(double margin) {
    body_.Append(std::make_unique<Margin>(1, margin));
}
void DocumentWriter::WriteTopMargin(double margin) {
    body_.Append(std::make_unique<Margin>(2, margin));
}
void DocumentWriter::WriteBottomMargin(double margin) {
    body_.Append(std::make_unique<Margin>(3, margin));
}

void DocumentWriter::WriteLeftIndent(double indent) {
    body_.Append(std::make_unique<LeftIndent>(indent));
}

void DocumentWriter::WriteFirstLineIndent(double indent) {
    body_.Append(std::make_unique<FirstLineIndent>(indent));
}

void DocumentWriter::WriteRightIndent(double indent) {
    body_.Append(std::make_unique<RightIndent>(indent));
}

void DocumentWriter::WriteTextColor(const Color& color) {
    body_.Append(std::make_unique<FillColor>(ColorIndex(color)));
}

void DocumentWriter::WriteStrikethroughColor(const Color& color) {
    body_.Append(std::make_unique<StrikethroughColor>(ColorIndex(color)));
}

void DocumentWriter::WriteStrokeColor(const Color& color) {
    body_.Append(std::make_unique<StrokeColor>(ColorIndex(color)));
}

void DocumentWriter::WriteStrokeWidth(double width) {
    body_.Append(std::make_unique<StrokeThickness>(width));
}

void DocumentWriter::WriteListMarker(const Color& color, double size,
                                     const icu::UnicodeString& markerText) {
    auto marker = std::make_unique<Group>();
    marker->Append(std::make_unique<ListText>());
    marker->Append(std::make_unique<FillColor>(ColorIndex(color)));
    // std::round halves away from zero: a 12.5 point marker is written as 13 points.
    marker->Append(std::make_unique<FontSize>(std::round(size)));
    AppendEscapedText(*marker, markerText);
    body_.Append(std::move(marker));
}

void DocumentWriter::WriteParagraphBreak() {
    if (firstParagraph_) {
        firstParagraph_ = false;
        return;
    }
    body_.Append(std::make_unique<ParagraphBreak>());
}

void DocumentWriter::WriteFont(const icu::UnicodeString& fontName) {
    body_.Append(std::make_unique<Font>(
        fonts_.FindOrAddFont(FontTableEntry{std::nullopt, std::nullopt, fontName})));
}

}  // namespace kxtext::rtf
