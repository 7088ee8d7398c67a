#include "kxtext/rtf/DocumentWriter.h"

#include "kxtext/rtf/TableGroups.h"

#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace kxtext::rtf {

using namespace tokens;

namespace {

// The size a piece of written text grows to before it is set aside.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Feature selectors of the type-services words: type × 65536 + selector.
constexpr int32_t kSmallCapitals = 37 * 65536 + 1;
constexpr int32_t kMonospacedNumbers = 6 * 65536 + 0;

// The writer's text is UTF-8 from the start: a long document's text is then built once, at half
// the size, and handed on without a second pass to convert it.
void AppendUtf8(std::string& out, const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    char bytes[256];
    if (length > static_cast<int32_t>(sizeof bytes)) {
        text.toUTF8String(out);
        return;
    }
    for (int32_t i = 0; i < length; ++i) {
        if (units[i] >= 0x80) {
            // Escapes carry everything beyond 7 bits, so this is rare: a name, a raw token.
            text.toUTF8String(out);
            return;
        }
        bytes[i] = static_cast<char>(units[i]);
    }
    out.append(bytes, static_cast<std::size_t>(length));
}

// Writes one token that is not a group; true when it ends in a control word, which the next
// text has to be kept apart from by a space.
bool WriteLeaf(const IToken& token, std::string& out) {
    switch (token.Kind()) {
        case TokenKind::PlainText:
            AppendUtf8(out, token.Write());
            return false;
        case TokenKind::GroupDelimiter:
            out += ';';
            return false;
        case TokenKind::NonBreakingSpace:
            // The token writes no text of its own; "\~" is what reads back as one. What
            // follows it is its remainder, so no space is needed either.
            out += "\\~";
            return false;
        default: {
            const icu::UnicodeString word = token.Write();
            if (word.length() == 1 && word[0] == u'\v') {
                // A raw vertical tab is what the tokeniser turns into this token.
                out += '\v';
                return false;
            }
            out += '\\';
            AppendUtf8(out, word);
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

void TokenText::Write(const std::vector<std::unique_ptr<IToken>>& tokens) {
    // Iterative, so the depth of a tree never becomes the depth of the call stack.
    struct Frame {
        const std::vector<std::unique_ptr<IToken>>* tokens;
        std::size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({&tokens, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.tokens->size()) {
            if (stack.size() > 1) {
                text_ += '}';
                afterControlWord_ = false;
            }
            stack.pop_back();
            continue;
        }
        const IToken& token = *(*top.tokens)[top.next++];
        if (!written_) {
            written_ = true;
            startsWithText_ = token.IsText();
        }
        // The space goes only where the text so far ends in a control word: after a brace or
        // a delimiter a space would be read back as text.
        if (afterControlWord_ && token.IsText())
            text_ += ' ';
        afterControlWord_ = false;
        if (token.Kind() == TokenKind::Group) {
            // A nested empty group is written as "{}" so that it reads back as one.
            text_ += '{';
            stack.push_back({&static_cast<const Group&>(token).Children(), 0});
        } else {
            afterControlWord_ = WriteLeaf(token, text_);
        }
    }
    if (text_.size() >= kPieceBytes) {
        pieces_.push_back(std::move(text_));
        text_ = std::string();
        // A paragraph is a few hundred bytes: the next piece fills its room without growing.
        text_.reserve(kPieceBytes + kPieceBytes / 8);
    }
}

void TokenText::Prepend(TokenText&& before) {
    // In place: the longer text is this one, the body, and it usually has the room.
    if (before.afterControlWord_ && startsWithText_)
        before.text_ += ' ';
    if (written_)
        before.afterControlWord_ = afterControlWord_;
    if (!before.written_) {
        before.written_ = written_;
        before.startsWithText_ = startsWithText_;
    }
    if (pieces_.empty() && before.pieces_.empty()) {
        text_.insert(0, before.text_);
    } else {
        std::vector<std::string> joined = std::move(before.pieces_);
        joined.reserve(joined.size() + 1 + pieces_.size());
        joined.push_back(std::move(before.text_));
        std::move(pieces_.begin(), pieces_.end(), std::back_inserter(joined));
        pieces_ = std::move(joined);
    }
    written_ = before.written_;
    startsWithText_ = before.startsWithText_;
    afterControlWord_ = before.afterControlWord_;
}

void TokenText::Close() {
    text_ += '}';
    afterControlWord_ = false;
}

std::string TokenText::Take() {
    if (pieces_.empty())
        return std::move(text_);
    std::size_t size = text_.size();
    for (const std::string& piece : pieces_)
        size += piece.size();
    std::string whole;
    whole.reserve(size);
    for (std::string& piece : pieces_) {
        whole += piece;
        std::string().swap(piece);  // each piece goes as soon as it is copied
    }
    whole += text_;
    pieces_.clear();
    text_.clear();
    return whole;
}

icu::UnicodeString SerializeGroup(const Group* group) {
    if (!group || group->Children().empty())
        return {};
    TokenText text;
    text.Open();
    text.Write(group->Children());
    text.Close();
    const std::string utf8 = text.Take();
    return icu::UnicodeString::fromUTF8(utf8);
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
    bodyText_ = TokenText();
}

void DocumentWriter::FlushBody() {
    bodyText_.Write(body_.Children());
    body_.TakeChildren();
}

std::string DocumentWriter::EndDocumentUtf8() {
    if (!begun_)
        return {};
    FlushBody();
    Group header;
    header.Append(std::make_unique<DocumentVersion>(1));
    header.Append(std::make_unique<DefaultCharacterSet>(0));
    header.Append(std::make_unique<CodePage>(true, 1252));
    header.Append(BuildFontTableGroup(fonts_));
    header.Append(BuildColorTableGroup(colors_));
    header.Append(BuildExpandedColorTableGroup(colors_));
    header.Append(BuildListTableGroup(lists_));
    header.Append(BuildListOverrideTableGroup(lists_));
    header.Append(std::make_unique<UnicodeCharacterPlaceholder>(1));
    TokenText front;
    front.Open();
    front.Write(header.Children());
    TokenText document = std::exchange(bodyText_, TokenText());
    document.Prepend(std::move(front));
    document.Close();
    return document.Take();
}

icu::UnicodeString DocumentWriter::EndDocument() {
    const std::string utf8 = EndDocumentUtf8();
    return icu::UnicodeString::fromUTF8(utf8);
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
    // A paragraph's tokens become text as soon as it ends, so a long document never holds more
    // than one paragraph's tokens: tens of tokens a paragraph, thousands of paragraphs.
    FlushBody();
}

void DocumentWriter::WriteFont(const icu::UnicodeString& fontName) {
    body_.Append(std::make_unique<Font>(
        fonts_.FindOrAddFont(FontTableEntry{std::nullopt, std::nullopt, fontName})));
}

}  // namespace kxtext::rtf
