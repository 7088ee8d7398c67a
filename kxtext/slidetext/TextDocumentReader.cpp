/*
 * Builds a TextDocument from RTF by acting as the callback target of the RTF parser. Read starts a
 * new document and lets rtf::ParseDocument call the On methods. Character callbacks change the
 * pending runSettings_, which OnText and OnTab give to the runs they create; paragraph callbacks
 * write straight to the current paragraph. Groups save and restore only the character state, while
 * paragraph settings carry over from one paragraph to the next. Table callbacks move a cell cursor
 * that the document keeps, and SkipToken uses it to drop content that has no cell of its own.
 */
#include "kxtext/slidetext/TextDocumentReader.h"

#include <cstdint>

#include "kxtext/FontMatcher.h"
#include "kxtext/TextFills.h"
#include "kxtext/rtf/Tokenizer.h"
#include "kxtext/rtf/Tokens.h"

namespace kxtext {
namespace {

Color FromRtf(const rtf::Color& color) {
    return Color{color.red, color.green, color.blue, color.alpha};
}

// Type-services feature types (value >> 16) the reader understands.
constexpr int32_t kLetterCaseType = 37;
constexpr int32_t kNumberSpacingType = 6;

}  // namespace

TextDocumentReader::~TextDocumentReader() = default;

// Sets all state up anew, so one reader can read several texts, even after a fault. The result is
// never null: text that can't be tokenised gives the new document as it was created.
std::unique_ptr<TextDocument> TextDocumentReader::Read(const icu::UnicodeString& rtf) {
    document_ = std::make_unique<TextDocument>(true);
    // The callbacks use paragraph_ and run_ without null checks, so a new document must already
    // have a first paragraph with a first run.
    paragraph_ = document_->GetParagraph(0);
    run_ = paragraph_->GetRun(0);
    paragraphHasText_ = false;
    // Pending settings start from the first run's own, so text before any formatting token gets
    // the new document's defaults.
    runSettings_ = run_->GetSettings();
    saved_.clear();
    bold_ = {};
    italic_ = {};
    firstFontSizeKnown_ = false;
    markerSizePending_ = false;
    try {
        // Tokenize may return null, in which case there is nothing to walk.
        if (std::unique_ptr<rtf::tokens::Group> root = rtf::Tokenize(rtf))
            rtf::ParseDocument(*this, root.get());
    } catch (...) {
        // RTF arrives from feeds and network clients: a fault anywhere in the tokeniser, the
        // parser or a callback ends the read with the paragraphs built so far, which are
        // complete (every callback leaves the document consistent before it can throw).
    }
    try {
        document_->MergeAllRuns();
    } catch (...) {
        // Normalising only merges neighbours; an allocation failure leaves them unmerged.
    }
    // Lets go of the shared paragraph and run, so the reader holds no part of the document it
    // hands over.
    paragraph_.reset();
    run_.reset();
    saved_.clear();
    return std::move(document_);
}

// The reference is good for the current paragraph only; OnParagraphBreak replaces paragraph_, so
// fetch it again after a break.
ParagraphSettings& TextDocumentReader::CurrentParagraphSettings() {
    return paragraph_->GetSettings();
}

int TextDocumentReader::OnNewList() {
    return document_->AddList();
}

// Levels are appended, so a level's number is its place in the order of these calls. A list number
// outside the document's lists is ignored; the negative test must come before the cast to size_t.
void TextDocumentReader::OnListLevelDefinition(int list, int follow, int numberStyle,
                                               const icu::UnicodeString& format, bool bullet,
                                               int start) {
    auto& lists = document_->GetLists();
    if (list < 0 || static_cast<size_t>(list) >= lists.size())
        return;
    ListLevelFormat level;
    level.SetIsBullet(bullet);
    level.SetFollowKind(follow);
    level.SetStart(start);
    level.SetNumberStyle(numberStyle);
    level.SetFormatText(format);
    lists[static_cast<size_t>(list)].push_back(level);
}

// An unknown type still adds the stop, left-aligned, so the position is not lost.
void TextDocumentReader::OnTabStop(double position, int type) {
    TabAlignment alignment = TabAlignment::Left;
    if (type >= 0 && type <= 3)
        alignment = static_cast<TabAlignment>(type);
    CurrentParagraphSettings().AddTabStop(TabStop{position, alignment});
}

void TextDocumentReader::OnAdditionalLineSpacing(double spacing) {
    CurrentParagraphSettings().SetAdditionalLineSpacing(spacing);
}

// The number is cast directly, so 0 to 3 must match the enumerators' order. Others leave the
// alignment as it was.
void TextDocumentReader::OnAlignment(int alignment) {
    if (alignment >= 0 && alignment <= 3)
        CurrentParagraphSettings().SetAlignment(static_cast<ParagraphAlignment>(alignment));
}

void TextDocumentReader::OnCharacterSpacing(double spacing) {
    runSettings_.SetCharacterSpacing(spacing);
}

void TextDocumentReader::OnDefaultTabWidth(double width) {
    CurrentParagraphSettings().SetDefaultTabInterval(width);
}

// Besides setting the pending size, it remembers the first size seen in a paragraph, which the
// list marker's scale is measured against. The marker size may come before or after it; whichever
// arrives second triggers ApplyMarkerScale.
void TextDocumentReader::OnFontSize(double points) {
    runSettings_.SetFontSize(points);
    if (!firstFontSizeKnown_) {
        firstFontSize_ = points;
        firstFontSizeKnown_ = true;
        if (markerSizePending_)
            ApplyMarkerScale();
    }
}

// Stores the marker size relative to the text: marker size 24 with a first size of 48 gives 0.5.
// Call it only when both sizes have arrived.
void TextDocumentReader::ApplyMarkerScale() {
    // A zero first size would make the scale infinite; the setter's clamp gives the largest.
    CurrentParagraphSettings().SetListMarkerScale(firstFontSize_ != 0.0
                                                      ? markerSize_ / firstFontSize_
                                                      : ParagraphSettings::kMaxListMarkerScale);
    // The pair is used up here, so later font sizes in the paragraph don't change the scale unless
    // another marker size arrives.
    firstFontSizeKnown_ = false;
    markerSizePending_ = false;
}

void TextDocumentReader::OnListLevel(int level) {
    CurrentParagraphSettings().SetListLevel(level);
}

// A mode outside 0 to 2 drops the value too, since its meaning depends on the mode.
void TextDocumentReader::OnLineSpacing(int mode, double value) {
    if (mode < 0 || mode > 2)
        return;
    CurrentParagraphSettings()
        .SetLineSpacingMode(static_cast<LineSpacingMode>(mode))
        .SetLineSpacing(value);
}

void TextDocumentReader::OnList(int listIndex) {
    CurrentParagraphSettings().SetListIndex(listIndex);
}

void TextDocumentReader::OnPaperWidth(double width) {
    document_->SetPaperWidth(width);
}

// For slide text, a nonzero margin set here or by the three callbacks below makes ProtoReader
// ignore the message's margins.
void TextDocumentReader::OnMargin(double left) {
    document_->SetMarginLeft(left);
}

void TextDocumentReader::OnMarginRight(double right) {
    document_->SetMarginRight(right);
}

void TextDocumentReader::OnMarginTop(double top) {
    document_->SetMarginTop(top);
}

void TextDocumentReader::OnMarginBottom(double bottom) {
    document_->SetMarginBottom(bottom);
}

void TextDocumentReader::OnParagraphSpacing(bool before, double points) {
    if (before) {
        CurrentParagraphSettings().SetSpacingBefore(points);
    } else {
        CurrentParagraphSettings().SetSpacingAfter(points);
    }
}

// Only on or off is kept; every nonzero style becomes the same underline.
void TextDocumentReader::OnUnderline(int style) {
    runSettings_.SetUnderline(style != 0);
}

void TextDocumentReader::OnUnderlineColor(const rtf::Color& color) {
    runSettings_.SetUnderlineColor(FromRtf(color));
}

void TextDocumentReader::OnClearUnderlineColor() {
    runSettings_.SetUnderlineColor(std::nullopt);
}

void TextDocumentReader::OnHighlightColor(const rtf::Color& color) {
    runSettings_.SetBackgroundColor(FromRtf(color));
}

void TextDocumentReader::OnClearHighlightColor() {
    runSettings_.SetBackgroundColor(std::nullopt);
}

// Background and highlight share one field, so the later of the two wins and clearing either
// clears both.
void TextDocumentReader::OnBackgroundColor(const rtf::Color& color) {
    runSettings_.SetBackgroundColor(FromRtf(color));
}

void TextDocumentReader::OnClearBackgroundColor() {
    runSettings_.SetBackgroundColor(std::nullopt);
}

// The font is switched at once, and the choice is also recorded so that OnFontName can apply it
// again to a font named later.
void TextDocumentReader::OnBold() {
    runSettings_.SetFont(SelectBoldVariant(runSettings_.GetFont(), true));
    bold_ = {true, true};
}

// Off is recorded as an explicit choice as well. If a font of weight 700 is named next, OnFontName
// asks for its non-bold variant.
void TextDocumentReader::OnBoldOff() {
    runSettings_.SetFont(SelectBoldVariant(runSettings_.GetFont(), false));
    bold_ = {false, true};
}

void TextDocumentReader::OnItalic() {
    runSettings_.SetFont(SelectItalicVariant(runSettings_.GetFont(), true));
    italic_ = {true, true};
}

void TextDocumentReader::OnItalicOff() {
    runSettings_.SetFont(SelectItalicVariant(runSettings_.GetFont(), false));
    italic_ = {false, true};
}

void TextDocumentReader::OnFlush() {
    // The walk flushes before every paragraph break and at the end of every group, the root
    // included. A paragraph that has no text yet gets an empty one here, so its run takes the
    // character settings in force at that point (the last line of "A\par\fs96}" is 48 points
    // high, not as high as "A").
    if (!paragraphHasText_)
        OnText(icu::UnicodeString());
}

// The new paragraph inherits the settings of the one before, as RTF paragraph formatting holds
// until it is changed or reset. The size flags are cleared because marker scales are worked out
// per paragraph. The inherited run settings are provisional: the first OnText replaces them with
// runSettings_.
void TextDocumentReader::OnParagraphBreak() {
    firstFontSizeKnown_ = false;
    markerSizePending_ = false;
    paragraph_ = document_->CreateParagraph(paragraph_->GetSettings(), run_->GetSettings(), true);
    run_ = paragraph_->GetRun(0);
    paragraphHasText_ = false;
}

// Subscripts share the superscript field as negative levels: level 1 is stored as -1, and 0 means
// normal text.
void TextDocumentReader::OnSubscript(int level) {
    runSettings_.SetSuperscript(-level);
}

void TextDocumentReader::OnSuperscript(int level) {
    runSettings_.SetSuperscript(level);
}

void TextDocumentReader::OnClearScript() {
    runSettings_.SetSuperscript(0);
}

void TextDocumentReader::OnStrikethrough() {
    runSettings_.SetStrikethrough(true);
}

void TextDocumentReader::OnStrikethroughOff() {
    runSettings_.SetStrikethrough(false);
}

void TextDocumentReader::OnText(const icu::UnicodeString& text) {
    // The placeholder of an empty text box never enters a document.
    static const icu::UnicodeString kPlaceholder(u"Double-click to edit");
    // Only a text equal to the whole placeholder is emptied; longer text containing it stays. The
    // conditional yields a temporary, which the const reference keeps alive to the end of the
    // function.
    const icu::UnicodeString& added = text == kPlaceholder ? icu::UnicodeString() : text;
    // The first text goes into the run the paragraph was created with, so no empty run with
    // outdated settings stays in front of it. Later texts each append a run, and Read merges
    // neighbours at the end.
    if (!paragraphHasText_ && run_->GetKind() == RunKind::Plain) {
        run_->SetSettings(runSettings_);
        static_cast<PlainTextRun&>(*run_).SetText(added);
        paragraphHasText_ = true;
        return;
    }
    auto run = std::make_shared<PlainTextRun>(added, runSettings_);
    paragraph_->AppendRun(run);
    run_ = std::move(run);
}

// The empty text comes first so that the paragraph's initial run takes the pending settings before
// the tab follows it. run_ is not moved to the tab; the next OnText sees the flag and appends a
// new run after it.
void TextDocumentReader::OnTab() {
    if (!paragraphHasText_)
        OnText(icu::UnicodeString());
    paragraph_->AppendRun(std::make_shared<TabRun>(1, runSettings_));
    paragraphHasText_ = true;
}

// Paragraph settings are not saved, so an alignment set inside a group still holds after it ends.
void TextDocumentReader::OnGroupStart() {
    saved_.push_back(SavedState{italic_, bold_, runSettings_});
}

// An end without a matching start is ignored. The top entry can be moved from because it is
// removed right after.
void TextDocumentReader::OnGroupEnd() {
    if (saved_.empty())
        return;
    SavedState& top = saved_.back();
    runSettings_ = std::move(top.run);
    bold_ = top.bold;
    italic_ = top.italic;
    saved_.pop_back();
}

// -1 marks a paragraph that belongs to no list.
void TextDocumentReader::OnNoList() {
    CurrentParagraphSettings().SetListIndex(-1);
}

// Replaces every paragraph setting, including the list and table cell, with its default.
void TextDocumentReader::OnParagraphReset() {
    paragraph_->SetSettings(ParagraphSettings());
}

// Clearing the explicit flags is enough, as the stored values are read only when those are set. A
// font named next then keeps its own weight and slant.
void TextDocumentReader::OnRunReset() {
    runSettings_ = RunSettings();
    bold_.explicitlySet = false;
    italic_.explicitlySet = false;
}

// Makes a new fill instead of recolouring the current one, which earlier runs may share.
void TextDocumentReader::OnFillColor(const rtf::Color& color) {
    runSettings_.SetFill(std::make_shared<SolidTextFill>(FromRtf(color)));
}

void TextDocumentReader::OnLeftIndent(double indent) {
    CurrentParagraphSettings().SetLeftIndent(indent);
}

void TextDocumentReader::OnRightIndent(double value, bool cocoa) {
    CurrentParagraphSettings().SetRightIndent(value).SetRightIndentFlag(cocoa ? 1 : 0);
}

void TextDocumentReader::OnFirstLineIndent(double indent) {
    CurrentParagraphSettings().SetFirstLineIndent(indent);
}

// Colour and width come in separate callbacks, in either order, so each keeps the other's current
// value.
void TextDocumentReader::OnStrokeColor(const rtf::Color& color) {
    runSettings_.SetStroke(TextStroke{runSettings_.GetStroke().width, FromRtf(color)});
}

// Only the magnitude is stored: a thickness of -3 becomes a width of 3.
void TextDocumentReader::OnStrokeThickness(double thickness) {
    runSettings_.SetStroke(
        TextStroke{thickness < 0 ? -thickness : thickness, runSettings_.GetStroke().color});
}

void TextDocumentReader::OnListTextColor(const rtf::Color& color) {
    CurrentParagraphSettings().SetListMarkerColor(FromRtf(color));
}

// Waits for the paragraph's first font size if none has come yet; see OnFontSize.
void TextDocumentReader::OnListTextFontSize(int size) {
    markerSize_ = size;
    markerSizePending_ = true;
    if (firstFontSizeKnown_)
        ApplyMarkerScale();
}

void TextDocumentReader::OnListText(const icu::UnicodeString& text) {
    CurrentParagraphSettings().SetListMarkerText(text);
}

// The row must be started before the cell index is read, so that the paragraph is tied to the new
// row's cell.
void TextDocumentReader::OnTableRowDefinition() {
    document_->BeginTableRow();
    CurrentParagraphSettings().SetTableCell(document_->CurrentTableCellIndex());
}

// This and the other cell callbacks act on the cell the document's cursor points at.
void TextDocumentReader::OnCellBackgroundColor(const rtf::Color& color) {
    document_->CurrentTableCell().backgroundColor = FromRtf(color);
}

void TextDocumentReader::OnCellBorderColor(const rtf::Color& color) {
    document_->CurrentTableCell().SetBorderColor(FromRtf(color));
}

void TextDocumentReader::OnCellBorderWidth(double width) {
    document_->CurrentTableCell().SetBorderWidth(width);
}

void TextDocumentReader::OnCellMerge() {
    document_->MergeTableCell();
}

void TextDocumentReader::OnCellPad(double pad) {
    document_->CurrentTableCell().innerMargin = pad;
}

void TextDocumentReader::OnCellRightEdge(double edge) {
    document_->SetTableCellRightEdge(edge);
}

void TextDocumentReader::OnTableRowHorizontalGap(double gap) {
    document_->AddTableRowGap(gap);
}

void TextDocumentReader::OnTableRowLeft(double left) {
    document_->AddTableRowLeft(left);
}

// Moves the cursor first, then ties the current paragraph to the cell it reached. OnRowEnd follows
// the same order.
void TextDocumentReader::OnCellEnd() {
    document_->NextTableCell();
    CurrentParagraphSettings().SetTableCell(document_->CurrentTableCellIndex());
}

void TextDocumentReader::OnRowEnd() {
    document_->EndTableRow();
    CurrentParagraphSettings().SetTableCell(document_->CurrentTableCellIndex());
}

void TextDocumentReader::OnInTable() {
    CurrentParagraphSettings().SetTableCell(document_->CurrentTableCellIndex());
}

// Drops everything inside a merged cell up to its end, and everything after the last cell up to
// the row's end. The one token let through is the one that moves the cursor on; skipping it too
// would leave the reader stuck in that state.
bool TextDocumentReader::SkipToken(const rtf::tokens::IToken& token) {
    if (document_->IsInMergedTableCell())
        return token.Kind() != rtf::tokens::TokenKind::CellEnd;
    if (document_->IsPastLastTableCell())
        return token.Kind() != rtf::tokens::TokenKind::RowEnd;
    return false;
}

// Covers the same two states as SkipToken, so a cell whose content is dropped leaves no empty
// paragraph.
bool TextDocumentReader::SuppressCellParagraphBreak() {
    return document_->IsInMergedTableCell() || document_->IsPastLastTableCell();
}

// The high 16 bits hold the type and the low 16 the selector: 2424833 is 37 * 65536 + 1, so type
// 37, selector 1, which gives small caps. The cast to unsigned keeps the shift from copying a sign
// bit. Unlisted types and selectors change nothing.
void TextDocumentReader::OnAppleTypeServicesF(int feature) {
    const int32_t type = static_cast<int32_t>(static_cast<uint32_t>(feature) >> 16);
    const int32_t selector = feature & 0xFFFF;
    if (type == kLetterCaseType) {
        if (selector == 1 || selector == 2) {
            runSettings_.SetCapitalization(Capitalization::SmallCaps);
        } else if (selector == 0) {
            // Returns to the document's default, not to None. During Read these are the new
            // document's defaults, because ProtoReader parses the attributes afterwards.
            runSettings_.SetCapitalization(document_->GetAttributes().run.GetCapitalization());
        }
    } else if (type == kNumberSpacingType) {
        if (selector >= 1 && selector <= 3) {
            runSettings_.SetMonospacedDigits(false);
        } else if (selector == 0) {
            runSettings_.SetMonospacedDigits(true);
        }
    }
}

// Puts back both settings that OnAppleTypeServicesF can change.
void TextDocumentReader::OnAppleTypeServices() {
    const RunSettings& defaults = document_->GetAttributes().run;
    runSettings_.SetCapitalization(defaults.GetCapitalization());
    runSettings_.SetMonospacedDigits(defaults.GetMonospacedDigits());
}

// The name serves as both family and PostScript name until ResolvePostScriptName has worked on the
// copy. Earlier bold or italic choices are then applied again, so the order of font and style
// tokens doesn't matter.
void TextDocumentReader::OnFontName(const icu::UnicodeString& name) {
    FontDescriptor font = runSettings_.GetFont();
    font.SetFamilyName(name).SetPostScriptName(name);
    ResolvePostScriptName(font);
    if (bold_.explicitlySet || italic_.explicitlySet) {
        // A style not chosen explicitly comes from the font itself, with weight 600 and up
        // counting as bold. If only italic was set and the font has weight 700, a bold italic
        // variant is requested.
        const bool bold = bold_.explicitlySet ? bold_.value : font.GetWeight() >= 600;
        const bool italic = italic_.explicitlySet ? italic_.value : font.IsItalic();
        font = SelectStyleVariant(font, bold, italic);
    }
    runSettings_.SetFont(font);
}

void TextDocumentReader::OnLigatures() {
    runSettings_.SetLigatures(true);
}

void TextDocumentReader::OnLigaturesOff() {
    runSettings_.SetLigatures(false);
}

}  // namespace kxtext
