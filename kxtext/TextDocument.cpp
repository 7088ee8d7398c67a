#include "kxtext/TextDocument.h"

#include <algorithm>
#include <utility>

#include "kxtext/UnicodeText.h"

namespace kxtext {

TextDocument::TextDocument(bool createFirstParagraph) : transformDelimiter_(u"  \u2022  ") {
    if (createFirstParagraph)
        InsertParagraphBreak(0, std::nullopt);
}

// --- Document-level attributes ---

TextDocument& TextDocument::SetVerticalAlignment(VerticalAlignment alignment) {
    verticalAlignment_ = alignment;
    return *this;
}
TextDocument& TextDocument::SetTransform(TextTransform transform) {
    transform_ = transform;
    return *this;
}
TextDocument& TextDocument::SetTransformDelimiter(const icu::UnicodeString& delimiter) {
    transformDelimiter_ = delimiter;
    return *this;
}
icu::UnicodeString TextDocument::GetDelimiterInEffect() const {
    return transform_ == TextTransform::SingleLine ? icu::UnicodeString(u" ") : transformDelimiter_;
}
TextDocument& TextDocument::SetScaleBehavior(ScaleBehavior behavior) {
    scaleBehavior_ = behavior;
    return *this;
}
TextDocument& TextDocument::SetPaperWidth(double width) {
    paperWidth_ = width;
    return *this;
}
TextDocument& TextDocument::SetMargins(const Margins& margins) {
    margins_ = margins;
    marginsFromSlide_ = true;
    return *this;
}
TextDocument& TextDocument::SetMarginLeft(double value) {
    margins_.left = value;
    return *this;
}
TextDocument& TextDocument::SetMarginTop(double value) {
    margins_.top = value;
    return *this;
}
TextDocument& TextDocument::SetMarginRight(double value) {
    margins_.right = value;
    return *this;
}
TextDocument& TextDocument::SetMarginBottom(double value) {
    margins_.bottom = value;
    return *this;
}
TextDocument& TextDocument::SetMarginsFromSlide(bool fromSlide) {
    marginsFromSlide_ = fromSlide;
    return *this;
}
TextDocument& TextDocument::SetChordDisplay(const ChordZudSettings& settings) {
    chordDisplay_ = settings;
    return *this;
}

// --- List table ---

int32_t TextDocument::AddList() {
    lists_.emplace_back();
    return static_cast<int32_t>(lists_.size()) - 1;
}

ListLevelFormat* TextDocument::AddListLevel(int32_t list) {
    if (list < 0 || list >= static_cast<int32_t>(lists_.size()))
        return nullptr;
    List& levels = lists_[static_cast<size_t>(list)];
    return AddListLevel(list, levels.empty() ? ListLevelFormat() : levels.back());
}

ListLevelFormat* TextDocument::AddListLevel(int32_t list, const ListLevelFormat& level) {
    if (list < 0 || list >= static_cast<int32_t>(lists_.size()))
        return nullptr;
    List& levels = lists_[static_cast<size_t>(list)];
    levels.push_back(level);
    levels.back().SetLevel(static_cast<int32_t>(levels.size()) - 1);
    return &levels.back();
}

ListLevelFormat* TextDocument::GetListLevel(int32_t list, int32_t level) {
    if (list < 0 || list >= static_cast<int32_t>(lists_.size()))
        return nullptr;
    List& levels = lists_[static_cast<size_t>(list)];
    if (level >= 0 && level < static_cast<int32_t>(levels.size()))
        return &levels[static_cast<size_t>(level)];
    return AddListLevel(list);
}

// --- Text and paragraphs ---

TextDocument::Located TextDocument::Locate(int32_t position) const {
    return LocateFrom(position, Located{0, 0, 0});
}

TextDocument::Located TextDocument::LocateFrom(int32_t position, const Located& from) const {
    if (position < 0)
        return {};
    // A hint after the position cannot be walked back from; start over.
    const bool usable = from.index >= 0 && position >= from.start;
    int32_t start = usable ? from.start : 0;
    for (size_t i = usable ? static_cast<size_t>(from.index) : 0; i < paragraphs_.size(); ++i) {
        const int32_t end = start + paragraphs_[i]->GetLength();
        if (end >= position)
            return {static_cast<int32_t>(i), start, position - start};
        start = end + 1;
    }
    return {};
}

int32_t TextDocument::GetLength() const {
    if (paragraphs_.empty())
        return -1;
    int32_t length = static_cast<int32_t>(paragraphs_.size()) - 1;
    for (const auto& paragraph : paragraphs_)
        length += paragraph->GetLength();
    return length;
}

icu::UnicodeString TextDocument::GetText(const Range& range) const {
    const int32_t length = GetLength();
    const int32_t from = range.IsWholeDocument() ? 0 : std::max(range.start, 0);
    const int32_t to = range.IsWholeDocument() ? length : std::min(range.end, length);
    icu::UnicodeString text;
    // One pass over the paragraphs: locating each piece from the first paragraph made reading a
    // feed of 16,000 lines quadratic (seconds on every refresh of a linked element).
    int32_t start = 0;
    for (const auto& paragraph : paragraphs_) {
        if (start >= to)
            break;
        const int32_t end = start + paragraph->GetLength();
        if (end >= from) {
            const int32_t first = std::max(from, start);
            const int32_t last = std::min(to, end);
            if (last > first)
                text.append(paragraph->GetText(), first - start, last - first);
            // The separator after the paragraph sits at its end position.
            if (end < to)
                text.append(u'\n');
        }
        start = end + 1;
    }
    return text;
}

icu::UnicodeString TextDocument::GetAllText() const {
    return GetText(Range(0, std::max(GetLength(), 0)));
}

bool TextDocument::HasText() const {
    return !GetAllText().isEmpty();
}

std::shared_ptr<Paragraph> TextDocument::GetParagraph(int32_t index) const {
    if (index < 0 || index >= GetParagraphCount())
        return {};
    return paragraphs_[static_cast<size_t>(index)];
}

// --- Editing ---

int32_t TextDocument::InsertNewRun(int32_t position, RunFactory factory,
                                   const std::optional<RunSettings>& settings) {
    if (!factory)
        return position;
    // Callers chain positions from earlier inserts; one that lies outside the document is
    // brought to its nearest end rather than walking past the last paragraph.
    if (paragraphs_.empty())
        paragraphs_.push_back(std::make_shared<Paragraph>(attributes_.paragraph));
    position = std::clamp(position, 0, std::max(GetLength(), 0));
    const Located at = Locate(position);
    Paragraph& paragraph = *paragraphs_[static_cast<size_t>(at.index)];
    const Paragraph::RunAt found = paragraph.FindRunAt(at.offset, true);

    const RunSettings chosen =
        settings ? *settings : (found.run ? found.run->GetSettings() : RunSettings());
    std::shared_ptr<RunBase> run = factory(chosen);
    if (!run)
        return position;
    const int32_t length = run->GetLength();

    if (length == 0 && found.run) {
        // An empty run next to others only leaves debris (an empty tab run between plain runs
        // never merges away); a paragraph without runs still gets it, as its first run.
        MergeAllRuns();
        return position;
    }
    if (!found.run) {
        paragraph.AppendRun(std::move(run));
    } else {
        const int32_t index = paragraph.IndexOfRun(found.run);
        if (found.offset > 0 && found.offset < found.run->GetLength()) {
            std::shared_ptr<RunBase> tail = found.run->SplitAt(found.offset);
            paragraph.InsertRun(std::move(run), index + 1);
            paragraph.InsertRun(std::move(tail), index + 2);
        } else if (at.offset == 0) {
            paragraph.InsertRun(std::move(run), index);
        } else {
            paragraph.InsertRun(std::move(run), index + 1);
        }
    }
    MergeAllRuns();
    return position + length;
}

int32_t TextDocument::InsertText(int32_t position, const icu::UnicodeString& text,
                                 const std::optional<RunSettings>& settings) {
    return InsertNewRun(
        position,
        [&text](const RunSettings& runSettings) {
            return std::make_shared<PlainTextRun>(text, runSettings);
        },
        settings);
}

int32_t TextDocument::InsertTabs(int32_t position, int32_t count,
                                 const std::optional<RunSettings>& settings) {
    return InsertNewRun(
        position,
        [count](const RunSettings& runSettings) {
            return std::make_shared<TabRun>(count, runSettings);
        },
        settings);
}

int32_t TextDocument::InsertTextWithTabs(int32_t position, const icu::UnicodeString& text,
                                         const std::optional<RunSettings>& settings) {
    const std::vector<icu::UnicodeString> pieces = SplitAtCodePoint(text, u'\t');
    for (size_t i = 0; i < pieces.size(); ++i) {
        position = InsertText(position, pieces[i], settings);
        if (i + 1 < pieces.size())
            position = InsertTabs(position, 1, settings);
    }
    return position;
}

int32_t TextDocument::InsertMultilineText(int32_t position, const icu::UnicodeString& text,
                                          const std::optional<RunSettings>& settings) {
    // The lines are taken one at a time, a line ahead: a long text's lines were all copied out
    // at once beside the text (a 1 MB feed's 16,000 lines, 2.4 MB), freed only after the
    // document's runs had been allocated among them.
    LineReader lines(text);
    icu::UnicodeString line;
    icu::UnicodeString next;
    if (!lines.Next(line))
        return position;
    bool more = lines.Next(next);
    position = InsertTextWithTabs(position, line, settings);
    if (!more)
        return position;
    position = InsertParagraphBreak(position, std::nullopt);

    // Every further line goes into the paragraph the last break made. Each edit locates its
    // position from the first paragraph and merges the runs of every paragraph, so a long text
    // inserted line by line over the whole document is quadratic in its lines (a 1 MiB feed
    // took seconds). The remaining lines are therefore inserted into a window holding only the
    // current paragraph, with the same edits; the whole document was merged by the first line.
    const Located at = Locate(position);
    const auto current = paragraphs_.begin() + at.index;
    std::vector<std::shared_ptr<Paragraph>> before(paragraphs_.begin(), current);
    std::vector<std::shared_ptr<Paragraph>> after(current + 1, paragraphs_.end());
    std::vector<std::shared_ptr<Paragraph>> window{*current};
    paragraphs_.swap(window);
    std::vector<std::shared_ptr<Paragraph>> done;
    int32_t local = 0;
    auto restore = [&] {
        before.insert(before.end(), std::make_move_iterator(done.begin()),
                      std::make_move_iterator(done.end()));
        before.insert(before.end(), std::make_move_iterator(paragraphs_.begin()),
                      std::make_move_iterator(paragraphs_.end()));
        before.insert(before.end(), std::make_move_iterator(after.begin()),
                      std::make_move_iterator(after.end()));
        paragraphs_.swap(before);
    };
    try {
        while (true) {
            line = std::move(next);
            more = lines.Next(next);
            local = InsertTextWithTabs(local, line, settings);
            if (!more)
                break;
            local = InsertParagraphBreak(local, std::nullopt);
            position += paragraphs_.front()->GetLength() + 1;
            local -= paragraphs_.front()->GetLength() + 1;
            done.push_back(std::move(paragraphs_.front()));
            paragraphs_.erase(paragraphs_.begin());
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return position + local;
}

int32_t TextDocument::InsertParagraphBreak(int32_t position,
                                           const std::optional<ParagraphSettings>& settings) {
    EditCursor cursor;
    return InsertParagraphBreakAt(position, settings, cursor);
}

int32_t TextDocument::InsertParagraphBreakAt(int32_t position,
                                             const std::optional<ParagraphSettings>& settings,
                                             EditCursor& cursor) {
    const Located at = LocateFrom(position, cursor.hint);
    // Either branch adds one position: a separator, or a first paragraph to a document of -1.
    if (at.index < 0) {
        const auto created =
            CreateParagraph(settings ? *settings : attributes_.paragraph, attributes_.run, true);
        ++cursor.length;
        cursor.Touch(created.get());
        return position;
    }
    cursor.hint = at;
    Paragraph& paragraph = *paragraphs_[static_cast<size_t>(at.index)];
    const ParagraphSettings chosen = settings ? *settings : paragraph.GetSettings();
    const int32_t offset = std::min(at.offset, paragraph.GetLength());
    std::shared_ptr<Paragraph> next = paragraph.SplitAt(offset, chosen);
    if (!next) {
        // A paragraph without runs has nothing to split; the break still makes a paragraph.
        next = std::make_shared<Paragraph>(chosen);
    }
    cursor.Touch(&paragraph);
    cursor.Touch(next.get());
    paragraphs_.insert(paragraphs_.begin() + at.index + 1, std::move(next));
    ++cursor.length;
    return position + 1;
}

void TextDocument::EraseCharacter(int32_t position) {
    const Located at = Locate(position);
    if (at.index < 0)
        return;
    Paragraph& paragraph = *paragraphs_[static_cast<size_t>(at.index)];
    const Paragraph::RunAt found = paragraph.FindRunAt(at.offset, false);
    if (found.run) {
        found.run->EraseCodePoint(found.offset);
    } else if (static_cast<size_t>(at.index) + 1 < paragraphs_.size()) {
        // The separator: join the next paragraph, which gives up its settings.
        paragraph.TakeRunsOf(*paragraphs_[static_cast<size_t>(at.index) + 1]);
        paragraphs_.erase(paragraphs_.begin() + at.index + 1);
    }
    MergeAllRuns();
}

void TextDocument::NormaliseTouched(EditCursor& cursor) {
    if (!cursor.normalisedAll) {
        MergeAllRuns();
        if (cursor.aside) {
            for (const auto& paragraph : *cursor.aside)
                paragraph->MergeRuns();
        }
        cursor.normalisedAll = true;
    } else {
        // Normalising is per paragraph and a second pass changes nothing, so the paragraphs
        // no edit reached since the last pass are left as they are.
        for (Paragraph* paragraph : cursor.touched)
            paragraph->MergeRuns();
    }
    cursor.touched.clear();
}

int32_t TextDocument::InsertRunsOf(int32_t position, const Paragraph& source, EditCursor& cursor) {
    // Inserted one by one, every run would walk the document to its position and normalise every
    // paragraph: quadratic in the runs (a slide of 10,000 runs took seconds). Each run goes right
    // after the one before it, so they go in as one block; the text and settings come out as the
    // run-by-run inserts leave them.
    const auto& runs = source.GetRuns();
    if (runs.empty())
        return position;
    if (paragraphs_.empty()) {
        paragraphs_.push_back(std::make_shared<Paragraph>(attributes_.paragraph));
        cursor.length = 0;
    }
    position = std::clamp(position, 0, std::max(cursor.length, 0));
    const Located at = LocateFrom(position, cursor.hint);
    cursor.hint = at;
    Paragraph& paragraph = *paragraphs_[static_cast<size_t>(at.index)];
    cursor.Touch(&paragraph);
    int32_t inserted = 0;
    size_t first = 0;
    if (paragraph.GetRunCount() == 0) {
        // A paragraph without runs takes the first run, even an empty one.
        std::shared_ptr<RunBase> run(runs.front()->Clone());
        inserted += run->GetLength();
        paragraph.AppendRun(std::move(run));
        first = 1;
    }
    int32_t index = paragraph.GetRunCount();  // after the run just appended
    std::shared_ptr<RunBase> tail;
    if (first == 0) {
        const Paragraph::RunAt found = paragraph.FindRunAt(at.offset, true);
        if (found.run) {
            index = paragraph.IndexOfRun(found.run);
            if (found.offset > 0 && found.offset < found.run->GetLength()) {
                tail = found.run->SplitAt(found.offset);
                ++index;
            } else if (at.offset != 0) {
                ++index;
            }
        }
    }
    std::vector<std::shared_ptr<RunBase>> block;
    block.reserve(runs.size() - first + 1);
    for (size_t r = first; r < runs.size(); ++r) {
        // An empty run next to others is debris: an insert of it only normalises.
        if (runs[r]->GetLength() == 0)
            continue;
        block.emplace_back(runs[r]->Clone());
        inserted += block.back()->GetLength();
    }
    if (tail)
        block.push_back(std::move(tail));
    paragraph.InsertRuns(std::move(block), index);
    NormaliseTouched(cursor);
    cursor.length += inserted;
    return position + inserted;
}

int32_t TextDocument::InsertDocument(int32_t position, const TextDocument& other) {
    if (&other == this) {
        const std::unique_ptr<TextDocument> copy = Clone();
        return InsertDocument(position, *copy);
    }
    if (other.GetAllText().isEmpty())
        return position;

    const Located target = Locate(position);
    const bool targetBlank =
        target.index >= 0 && IsBlank(paragraphs_[static_cast<size_t>(target.index)]->GetText());

    // The other document's cells come along, renumbered after ours, so that its paragraphs never
    // name cells this document does not have.
    const int32_t cellBase = GetTableCellCount();
    const int32_t otherCells = other.GetTableCellCount();
    int32_t lastRow = currentRow_;
    for (const TableCell& cell : tableCells_)
        lastRow = std::max(lastRow, cell.row);
    const int32_t rowBase = lastRow + 1;
    for (TableCell cell : other.tableCells_) {
        cell.mergedInto =
            cell.mergedInto >= 0 && cell.mergedInto < otherCells ? cell.mergedInto + cellBase : -1;
        cell.row += rowBase;
        currentRow_ = std::max(currentRow_, cell.row);
        tableCells_.push_back(cell);
    }

    std::vector<ParagraphSettings> translated;
    translated.reserve(other.paragraphs_.size());
    for (const auto& source : other.paragraphs_) {
        ParagraphSettings settings = source->GetSettings();
        const int32_t list = settings.GetListIndex();
        if (list >= 0 && list < static_cast<int32_t>(other.lists_.size())) {
            const List& wanted = other.lists_[static_cast<size_t>(list)];
            auto it = std::find(lists_.begin(), lists_.end(), wanted);
            if (it == lists_.end()) {
                lists_.push_back(wanted);
                it = lists_.end() - 1;
            }
            settings.SetListIndex(static_cast<int32_t>(it - lists_.begin()));
        }
        const int32_t cell = settings.GetTableCell();
        if (cell >= 0)
            settings.SetTableCell(cell < otherCells ? cell + cellBase : -1);
        translated.push_back(std::move(settings));
    }

    // The runs and breaks all go in at one advancing position in the target paragraph, or in the
    // paragraphs its breaks make after it: the cursor walks on from the last edit rather than
    // from the first paragraph, and each normalisation takes the paragraphs that changed. The
    // paragraphs after the target are held aside meanwhile so that every break does not move
    // them all; no position of the edits reaches them.
    EditCursor cursor;
    std::vector<std::shared_ptr<Paragraph>> after;
    if (target.index >= 0) {
        const auto next = paragraphs_.begin() + target.index + 1;
        after.assign(std::make_move_iterator(next), std::make_move_iterator(paragraphs_.end()));
        paragraphs_.erase(next, paragraphs_.end());
        cursor.hint = target;
        cursor.aside = &after;
    }
    cursor.length = GetLength();
    auto restore = [&] {
        paragraphs_.insert(paragraphs_.end(), std::make_move_iterator(after.begin()),
                           std::make_move_iterator(after.end()));
    };
    try {
        for (size_t i = 0; i < other.paragraphs_.size(); ++i) {
            if (i == 0 && targetBlank)
                paragraphs_[static_cast<size_t>(target.index)]->SetSettings(translated[0]);
            position = InsertRunsOf(position, *other.paragraphs_[i], cursor);
            // Each source paragraph's content keeps its own paragraph settings.
            if (i + 1 < other.paragraphs_.size())
                position = InsertParagraphBreakAt(position, translated[i + 1], cursor);
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return position;
}

void TextDocument::ClearText() {
    if (paragraphs_.empty())
        return;
    paragraphs_.resize(1);
    Paragraph& first = *paragraphs_.front();
    if (first.GetRunCount() == 0)
        first.AppendRun(std::make_shared<PlainTextRun>(icu::UnicodeString(), attributes_.run));
    first.ClearText();
}

std::shared_ptr<Paragraph> TextDocument::CreateParagraph(const ParagraphSettings& paragraphSettings,
                                                         const RunSettings& runSettings,
                                                         bool withEmptyRun) {
    auto paragraph = std::make_shared<Paragraph>(paragraphSettings);
    if (withEmptyRun)
        paragraph->AppendRun(std::make_shared<PlainTextRun>(icu::UnicodeString(), runSettings));
    AppendParagraph(paragraph);
    return paragraph;
}

void TextDocument::AppendParagraph(std::shared_ptr<Paragraph> paragraph) {
    if (paragraph)
        paragraphs_.push_back(std::move(paragraph));
}

void TextDocument::MergeAllRuns() {
    for (const auto& paragraph : paragraphs_)
        paragraph->MergeRuns();
}

void TextDocument::CopyDocumentFieldsTo(TextDocument& copy) const {
    copy.verticalAlignment_ = verticalAlignment_;
    copy.transform_ = transform_;
    copy.transformDelimiter_ = transformDelimiter_;
    copy.scaleBehavior_ = scaleBehavior_;
    copy.paperWidth_ = paperWidth_;
    copy.margins_ = margins_;
    copy.shadow_ = shadow_;
    copy.chordDisplay_ = chordDisplay_;
    copy.marginsFromSlide_ = marginsFromSlide_;
    copy.attributes_ = attributes_;
    copy.lists_ = lists_;
}

std::unique_ptr<TextDocument> TextDocument::Clone() const {
    auto copy = std::make_unique<TextDocument>(false);
    CopyDocumentFieldsTo(*copy);
    // The cells travel with the paragraphs that name them; the building state starts afresh.
    copy->tableCells_ = tableCells_;
    copy->paragraphs_.reserve(paragraphs_.size());
    for (const auto& source : paragraphs_) {
        auto paragraph = std::make_shared<Paragraph>(source->GetSettings());
        for (const auto& run : source->GetRuns())
            paragraph->AppendRun(std::shared_ptr<RunBase>(run->Clone()));
        copy->paragraphs_.push_back(std::move(paragraph));
    }
    return copy;
}

}  // namespace kxtext
