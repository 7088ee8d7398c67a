#pragma once

#include "kxtext/rtf/DocumentColorTable.h"
#include "kxtext/rtf/DocumentFontTable.h"
#include "kxtext/rtf/DocumentListTable.h"
#include "kxtext/rtf/Group.h"
#include "kxtext/rtf/IDocumentWriter.h"

#include <memory>
#include <string>
#include <vector>

namespace kxtext::rtf {

// RTF text (UTF-8) written token by token. Remembers whether it ends in a control word of
// letters, which text that follows has to be kept apart from by a space, and whether it starts
// with text, so that two pieces written apart join as if written in one go.
//
// A long text is kept as pieces of about 64 KiB and joined once, at its exact size, by Take: a
// single string grown by doubling copies itself over and over, holds up to three times the text
// while it grows (a 4 MB text of a 16,000-line feed took a 7.8 MB buffer beside the 3.9 MB one),
// and putting the header in front moved all of it once more.
class TokenText {
public:
    // The tokens as they stand inside a group: nested groups in braces.
    void Write(const std::vector<std::unique_ptr<tokens::IToken>>& tokens);
    // Puts `before` in front, with the space between the two that writing them in one go would.
    void Prepend(TokenText&& before);
    void Open() { text_ += '{'; }
    void Close();
    // The whole text, in one string of its size.
    std::string Take();

private:
    std::vector<std::string> pieces_;  // the text before text_, in order
    std::string text_;
    bool written_ = false;
    bool startsWithText_ = false;
    bool afterControlWord_ = false;
};

// Collects the fonts, colours and lists the body refers to as the operations arrive, and writes
// the body's tokens out as text paragraph by paragraph; EndDocument puts the header and tables
// in front. One writer makes one document.
class DocumentWriter final : public IDocumentWriter {
public:
    DocumentWriter() = default;

    void BeginDocument() override;
    icu::UnicodeString EndDocument() override;
    // The same text as EndDocument, as UTF-8.
    std::string EndDocumentUtf8();
    void AddListLevel(int32_t listKey, int32_t follow, int32_t numberStyle,
                      const icu::UnicodeString& levelText, bool bullet, int32_t startAt) override;
    void AddList(int32_t listKey) override;
    void WriteTabStop(double position, int32_t kind) override;
    void WriteFontSize(int32_t size) override;
    void WriteAlignment(int32_t alignment) override;
    void WriteParagraphSpacing(bool before, double space) override;
    void WriteCharacterSpacing(double spacing) override;
    void WriteDefaultTabWidth(double width) override;
    void WriteLineSpacing(int32_t mode, double value) override;
    void WriteListLevel(int32_t level) override;
    void WriteListIndex(int32_t listKey) override;
    void WriteAdditionalLineSpacing(double spacing) override;
    void WriteShadowRadius(double radius) override;
    void WriteShadowColor(const Color& color) override;
    void WriteShadowOpacity(double opacity) override;
    void WriteShadowOffset(double x, double y) override;
    void WriteUnderlineStyle(int32_t style) override;
    void WriteUnderlineColor(const Color& color) override;
    void ClearUnderlineColor() override;
    void WriteHighlightColor(const Color& color) override;
    void ClearHighlightColor() override;
    void WriteBackgroundColor(const Color& color) override;
    void ClearBackgroundColor() override;
    void WriteBoldOn() override;
    void WriteBoldOff() override;
    void WriteItalicOn() override;
    void WriteItalicOff() override;
    void WriteUnderlineOn() override;
    void WriteUnderlineOff() override;
    void WriteSubscript(int32_t level) override;
    void WriteSuperscript(int32_t level) override;
    void WriteNoScript() override;
    void WriteShadowOn() override;
    void WriteShadowOff() override;
    void WriteStrikethroughOn() override;
    void WriteStrikethroughOff() override;
    void WriteLigaturesOn() override;
    void WriteLigaturesOff() override;
    void WriteSmallCapsOn() override;
    void WriteSmallCapsOff() override;
    void WriteMonospacedNumbersOn() override;
    void WriteMonospacedNumbersOff() override;
    void WriteText(const icu::UnicodeString& text) override;
    void WriteTabs(int32_t count) override;
    void WriteParagraphReset() override;
    void WriteRunReset() override;
    void WriteNoList() override;
    void WritePaperWidth(double width) override;
    void WriteLeftMargin(double margin) override;
    void WriteRightMargin(double margin) override;
    void WriteTopMargin(double margin) override;
    void WriteBottomMargin(double margin) override;
    void WriteLeftIndent(double indent) override;
    void WriteFirstLineIndent(double indent) override;
    void WriteRightIndent(double indent) override;
    void WriteTextColor(const Color& color) override;
    void WriteStrikethroughColor(const Color& color) override;
    void WriteStrokeColor(const Color& color) override;
    void WriteStrokeWidth(double width) override;
    void WriteListMarker(const Color& color, double size,
                         const icu::UnicodeString& markerText) override;
    void WriteParagraphBreak() override;
    void WriteFont(const icu::UnicodeString& fontName) override;

private:
    int32_t ColorIndex(const Color& color);
    void FlushBody();

    bool begun_ = false;
    bool firstParagraph_ = true;
    DocumentFontTable fonts_;
    DocumentColorTable colors_;
    DocumentListTable lists_;
    tokens::Group body_;  // the tokens of the paragraph being written
    TokenText bodyText_;  // the paragraphs before it
};

// A group as RTF text: braces around its children, a space between a control word of letters
// and text that follows it (and nowhere else), "{}" for a nested empty group, nothing for an
// empty root. Every tree the tokeniser makes is written so that it tokenises back the same.
icu::UnicodeString SerializeGroup(const tokens::Group* group);

}  // namespace kxtext::rtf
