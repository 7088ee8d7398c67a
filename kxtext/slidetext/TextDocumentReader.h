/*
 * Declares the receiving end of RTF parsing: Read is the public entry that returns a document, and
 * the overrides are the events through which the parser describes it. Text, formatting, list,
 * table and page events arrive as separate calls, so what one of them means can depend on state
 * kept between calls: the current paragraph and run, the run settings in force and a collection of
 * saved states. Since that state belongs to the object, one instance can't serve two readings at
 * once.
 */
#pragma once

#include <unicode/unistr.h>

#include <deque>
#include <memory>

#include "kxtext/TextDocument.h"
#include "kxtext/rtf/DocumentReader.h"

namespace kxtext {

// Builds a TextDocument from the events of the RTF reader. One reader serves one Read; RTF
// comes from slides, feeds and network clients, so nothing thrown while reading leaves Read: a
// malformed document gives what could be read up to the fault.
class TextDocumentReader final : public rtf::DocumentReader {
public:
    TextDocumentReader() = default;
    ~TextDocumentReader() override;

    // Never returns null.
    std::unique_ptr<TextDocument> Read(const icu::UnicodeString& rtf);

    int OnNewList() override;
    void OnListLevelDefinition(int list, int follow, int numberStyle,
                               const icu::UnicodeString& format, bool bullet, int start) override;
    void OnTabStop(double position, int type) override;
    void OnAdditionalLineSpacing(double spacing) override;
    void OnAlignment(int alignment) override;
    void OnCharacterSpacing(double spacing) override;
    void OnDefaultTabWidth(double width) override;
    void OnFontSize(double points) override;
    void OnListLevel(int level) override;
    void OnLineSpacing(int mode, double value) override;
    void OnList(int listIndex) override;
    void OnPaperWidth(double width) override;
    void OnMargin(double left) override;
    void OnMarginRight(double right) override;
    void OnMarginTop(double top) override;
    void OnMarginBottom(double bottom) override;
    void OnParagraphSpacing(bool before, double points) override;
    void OnUnderline(int style) override;
    void OnUnderlineColor(const rtf::Color& color) override;
    void OnClearUnderlineColor() override;
    void OnHighlightColor(const rtf::Color& color) override;
    void OnClearHighlightColor() override;
    void OnBackgroundColor(const rtf::Color& color) override;
    void OnClearBackgroundColor() override;
    void OnBold() override;
    void OnBoldOff() override;
    void OnItalic() override;
    void OnItalicOff() override;
    void OnParagraphBreak() override;
    void OnFlush() override;
    void OnSubscript(int level) override;
    void OnSuperscript(int level) override;
    void OnClearScript() override;
    void OnStrikethrough() override;
    void OnStrikethroughOff() override;
    void OnText(const icu::UnicodeString& text) override;
    void OnTab() override;
    void OnGroupStart() override;
    void OnGroupEnd() override;
    void OnNoList() override;
    void OnParagraphReset() override;
    void OnRunReset() override;
    void OnFillColor(const rtf::Color& color) override;
    void OnLeftIndent(double indent) override;
    void OnRightIndent(double value, bool cocoa) override;
    void OnFirstLineIndent(double indent) override;
    void OnStrokeColor(const rtf::Color& color) override;
    void OnStrokeThickness(double thickness) override;
    void OnListTextColor(const rtf::Color& color) override;
    void OnListTextFontSize(int size) override;
    void OnListText(const icu::UnicodeString& text) override;
    void OnTableRowDefinition() override;
    void OnCellBackgroundColor(const rtf::Color& color) override;
    void OnCellBorderColor(const rtf::Color& color) override;
    void OnCellBorderWidth(double width) override;
    void OnCellMerge() override;
    void OnCellPad(double pad) override;
    void OnCellRightEdge(double edge) override;
    void OnTableRowHorizontalGap(double gap) override;
    void OnTableRowLeft(double left) override;
    void OnCellEnd() override;
    void OnRowEnd() override;
    void OnInTable() override;
    bool SkipToken(const rtf::tokens::IToken& token) override;
    bool SuppressCellParagraphBreak() override;
    void OnAppleTypeServicesF(int feature) override;
    void OnAppleTypeServices() override;
    void OnFontName(const icu::UnicodeString& name) override;
    void OnLigatures() override;
    void OnLigaturesOff() override;

private:
    // Keeps a third state beside on and off: a default flag is off because nothing was said, while
    // value false with explicitlySet true means that off was asked for.
    struct Flag {
        bool value = false;
        bool explicitlySet = false;
    };
    // Holds character state only. Paragraph settings, list data and marker size have no place
    // here, so putting a saved state back can't undo a paragraph's alignment or indents.
    struct SavedState {
        Flag italic;
        Flag bold;
        RunSettings run;
    };

    // Hands back a mutable reference, so a caller changes the settings in place and needs no store
    // afterwards.
    ParagraphSettings& CurrentParagraphSettings();
    void ApplyMarkerScale();

    std::unique_ptr<TextDocument> document_;
    std::shared_ptr<Paragraph> paragraph_;
    std::shared_ptr<RunBase> run_;
    bool paragraphHasText_ = false;
    RunSettings runSettings_;
    std::deque<SavedState> saved_;
    Flag bold_;
    Flag italic_;
    // 0.0 is an ordinary value here, so the flag below, not the number, tells whether a size is
    // known.
    double firstFontSize_ = 0.0;
    bool firstFontSizeKnown_ = false;
    // The document holds a list marker's size as a scale of the first run's font size, so an
    // absolute size can't be converted before that font size is known: 9 points beside 18-point
    // text is a scale of 0.5.
    double markerSize_ = 0.0;
    bool markerSizePending_ = false;
};

}  // namespace kxtext
