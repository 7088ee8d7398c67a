#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kxtext/ListLevelFormat.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextRuns.h"
#include "kxtext/TextSettings.h"

namespace kx::data {
class MusicKeyScale;
}

namespace kxtext {

struct Margins {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

// The text of one slide element: paragraphs of runs, the box-wide attributes, the list table and
// the table cells read from RTF. Positions count UTF-16 units over the paragraphs laid end to
// end with one position per separator (see docs/text.md). Used by one thread at a time.
class TextDocument {
public:
    using List = std::vector<ListLevelFormat>;
    using RunFactory = std::function<std::shared_ptr<RunBase>(const RunSettings&)>;
    using ParagraphCallback = std::function<void(const Range&, const std::shared_ptr<Paragraph>&)>;
    using RunCallback = std::function<void(const Range&, const std::shared_ptr<RunBase>&)>;
    using ParagraphInRangeCallback = std::function<void(const std::shared_ptr<Paragraph>&)>;
    using RunInRangeCallback = std::function<void(const std::shared_ptr<RunBase>&)>;

    // With `createFirstParagraph` the document starts with one paragraph holding one empty run
    // in the default attributes; without it, with no paragraphs (length -1).
    explicit TextDocument(bool createFirstParagraph = true);
    TextDocument(const TextDocument&) = delete;
    TextDocument& operator=(const TextDocument&) = delete;

    // --- Document-level attributes ---
    VerticalAlignment GetVerticalAlignment() const { return verticalAlignment_; }
    TextDocument& SetVerticalAlignment(VerticalAlignment alignment);
    TextTransform GetTransform() const { return transform_; }
    TextDocument& SetTransform(TextTransform transform);
    const icu::UnicodeString& GetTransformDelimiter() const { return transformDelimiter_; }
    TextDocument& SetTransformDelimiter(const icu::UnicodeString& delimiter);
    // " " for SingleLine, the stored delimiter otherwise.
    icu::UnicodeString GetDelimiterInEffect() const;
    ScaleBehavior GetScaleBehavior() const { return scaleBehavior_; }
    TextDocument& SetScaleBehavior(ScaleBehavior behavior);
    double GetPaperWidth() const { return paperWidth_; }
    TextDocument& SetPaperWidth(double width);
    const Margins& GetMargins() const { return margins_; }
    // Sets all four and marks them as taken from the slide.
    TextDocument& SetMargins(const Margins& margins);
    TextDocument& SetMarginLeft(double value);
    TextDocument& SetMarginTop(double value);
    TextDocument& SetMarginRight(double value);
    TextDocument& SetMarginBottom(double value);
    bool GetMarginsFromSlide() const { return marginsFromSlide_; }
    TextDocument& SetMarginsFromSlide(bool fromSlide);
    TextShadow& GetShadow() { return shadow_; }
    const TextShadow& GetShadow() const { return shadow_; }
    ChordZudSettings& GetChordDisplay() { return chordDisplay_; }
    const ChordZudSettings& GetChordDisplay() const { return chordDisplay_; }
    TextDocument& SetChordDisplay(const ChordZudSettings& settings);
    TextDocumentAttributes& GetAttributes() { return attributes_; }
    const TextDocumentAttributes& GetAttributes() const { return attributes_; }

    // --- List table ---
    std::vector<List>& GetLists() { return lists_; }
    const std::vector<List>& GetLists() const { return lists_; }
    int32_t AddList();
    // Appends a copy of the list's last level (or a default one) with its level set to its
    // position; -1 when the list index names no list.
    ListLevelFormat* AddListLevel(int32_t list);
    ListLevelFormat* AddListLevel(int32_t list, const ListLevelFormat& level);
    // The level when it exists, else one level added as by AddListLevel; null for no list.
    ListLevelFormat* GetListLevel(int32_t list, int32_t level);

    // --- Text and paragraphs ---
    int32_t GetLength() const;
    icu::UnicodeString GetText(const Range& range) const;
    icu::UnicodeString GetAllText() const;
    bool HasText() const;
    int32_t GetParagraphCount() const { return static_cast<int32_t>(paragraphs_.size()); }
    std::shared_ptr<Paragraph> GetParagraph(int32_t index) const;
    const std::vector<std::shared_ptr<Paragraph>>& GetParagraphs() const { return paragraphs_; }

    // --- Editing; the inserts return the position just after what they inserted ---
    // Positions outside 0..GetLength() are clamped into it.
    int32_t InsertNewRun(int32_t position, RunFactory factory,
                         const std::optional<RunSettings>& settings);
    int32_t InsertText(int32_t position, const icu::UnicodeString& text,
                       const std::optional<RunSettings>& settings);
    int32_t InsertTabs(int32_t position, int32_t count, const std::optional<RunSettings>& settings);
    int32_t InsertTextWithTabs(int32_t position, const icu::UnicodeString& text,
                               const std::optional<RunSettings>& settings);
    int32_t InsertMultilineText(int32_t position, const icu::UnicodeString& text,
                                const std::optional<RunSettings>& settings);
    int32_t InsertParagraphBreak(int32_t position,
                                 const std::optional<ParagraphSettings>& settings);
    int32_t InsertDocument(int32_t position, const TextDocument& other);
    void EraseCharacter(int32_t position);
    void ClearText();
    std::shared_ptr<Paragraph> CreateParagraph(const ParagraphSettings& paragraphSettings,
                                               const RunSettings& runSettings, bool withEmptyRun);
    void AppendParagraph(std::shared_ptr<Paragraph> paragraph);
    void MergeAllRuns();
    std::unique_ptr<TextDocument> Clone() const;

    // --- Walks (callbacks must not add or remove paragraphs or runs) ---
    void ForEachParagraph(ParagraphCallback callback) const;
    void ForEachRun(RunCallback callback) const;
    void ForEachParagraphInRange(Range range, ParagraphInRangeCallback callback) const;
    // With `split`, runs are cut at the range ends so the callback sees exactly the range's
    // characters; every paragraph is normalised afterwards.
    void ForEachRunInRange(Range range, bool split, RunInRangeCallback callback);
    // ForEachRunInRange for each range in turn (the callback gets the range's index), leaving what
    // those calls leave; ranges in ascending order cost what they cover, not the document's size
    // each (each call walked from the first paragraph and normalised every paragraph).
    void ForEachRunInRanges(const std::vector<Range>& ranges, bool split,
                            const std::function<void(size_t, const std::shared_ptr<RunBase>&)>&
                                callback);
    void IndentList(const Range& range, bool indent);

    // --- Display transformations ---
    std::unique_ptr<TextDocument> CreateTransformedCopy() const;
    void TransposeAllChords(const kx::data::MusicKeyScale& from, const kx::data::MusicKeyScale& to);

    // --- Table cells, built while reading RTF ---
    void BeginTableRow();
    TableCell& CurrentTableCell();
    void MergeTableCell();
    void SetTableCellRightEdge(double edge);
    void AddTableRowGap(double gap);
    void AddTableRowLeft(double offset);
    void NextTableCell();
    void EndTableRow();
    int32_t CurrentTableCellIndex() const;
    bool IsInMergedTableCell() const;
    bool IsPastLastTableCell() const;
    // The cell at the index, or a default cell when there is none.
    const TableCell& GetTableCell(int32_t index) const;
    const std::vector<TableCell>& GetTableCells() const { return tableCells_; }
    int32_t GetTableCellCount() const { return static_cast<int32_t>(tableCells_.size()); }

private:
    struct Located {
        int32_t index = -1;  // paragraph index, -1 when none
        int32_t start = 0;   // its start position
        int32_t offset = 0;  // position minus start
    };
    // The first paragraph whose end is at or after the position; none for a negative position or
    // one past the end.
    Located Locate(int32_t position) const;
    // As Locate, walking on from `from` (a paragraph's index and start, still valid: nothing
    // before that paragraph changed length since) instead of from the first paragraph, so that
    // a walk forward over the document stays linear; a position before it starts over.
    Located LocateFrom(int32_t position, const Located& from) const;
    // What a sequence of edits at an advancing position (InsertDocument's runs and breaks) keeps
    // from one edit to the next, so that each costs what it changes rather than the document's
    // size: where the last edit was, the length, and which paragraphs changed since the runs
    // were last normalised.
    struct EditCursor {
        Located hint{0, 0, 0};  // for LocateFrom; nothing before its paragraph changes
        int32_t length = -1;    // GetLength() of the paragraphs in paragraphs_
        // Whether every paragraph was normalised once; until then a normalisation takes all.
        bool normalisedAll = false;
        std::vector<Paragraph*> touched;  // changed since the last normalisation
        // Paragraphs taken out of paragraphs_ for the edits (those after the insertion point);
        // the first normalisation covers them too.
        const std::vector<std::shared_ptr<Paragraph>>* aside = nullptr;
        void Touch(Paragraph* paragraph) {
            if (touched.empty() || touched.back() != paragraph)
                touched.push_back(paragraph);
        }
    };
    // InsertParagraphBreak from the cursor's place.
    int32_t InsertParagraphBreakAt(int32_t position,
                                   const std::optional<ParagraphSettings>& settings,
                                   EditCursor& cursor);
    // Clones of the source paragraph's runs inserted at the position, as InsertNewRun would
    // insert them one after another: one walk on from the cursor to the position and one
    // normalisation, of the paragraphs changed since the last one (all of them the first time:
    // each insert normalises every paragraph, and every other paragraph stays as it was after
    // that); returns the position after them.
    int32_t InsertRunsOf(int32_t position, const Paragraph& source, EditCursor& cursor);
    // Every paragraph the first time, then those the cursor saw change.
    void NormaliseTouched(EditCursor& cursor);
    // ForEachRunInRange walking on from the cursor's place and normalising as NormaliseTouched.
    void ForEachRunInRangeAt(Range range, bool split, const RunInRangeCallback& callback,
                             EditCursor& cursor);
    void CopyDocumentFieldsTo(TextDocument& copy) const;
    TableCell* CellAt(int32_t index);

    VerticalAlignment verticalAlignment_ = VerticalAlignment::Middle;
    TextTransform transform_ = TextTransform::None;
    icu::UnicodeString transformDelimiter_;
    ScaleBehavior scaleBehavior_ = ScaleBehavior::None;
    double paperWidth_ = 0.0;
    Margins margins_;
    TextShadow shadow_;
    ChordZudSettings chordDisplay_;
    bool marginsFromSlide_ = false;
    TextDocumentAttributes attributes_;
    std::vector<List> lists_;
    std::vector<TableCell> tableCells_;
    std::vector<std::shared_ptr<Paragraph>> paragraphs_;
    int32_t currentCell_ = -1;
    bool cellOpen_ = false;
    int32_t currentRow_ = -1;
};

}  // namespace kxtext
