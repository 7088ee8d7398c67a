// Walks over a document's paragraphs and runs, and the range edits built on them.
#include <algorithm>
#include <utility>

#include "kxtext/TextDocument.h"

namespace kxtext {

void TextDocument::ForEachParagraph(ParagraphCallback callback) const {
    // A snapshot keeps the walk memory-safe even if a callback breaks the no-structural-change
    // rule; it still visits the paragraphs that were there when it started.
    const std::vector<std::shared_ptr<Paragraph>> paragraphs = paragraphs_;
    int32_t start = 0;
    for (const auto& paragraph : paragraphs) {
        callback(Range(start, start + paragraph->GetLength()), paragraph);
        start += paragraph->GetLength() + 1;
    }
}

void TextDocument::ForEachRun(RunCallback callback) const {
    const std::vector<std::shared_ptr<Paragraph>> paragraphs = paragraphs_;
    int32_t start = 0;
    for (const auto& paragraph : paragraphs) {
        const std::vector<std::shared_ptr<RunBase>> runs = paragraph->GetRuns();
        for (const auto& run : runs) {
            callback(Range(start, start + run->GetLength()), run);
            start += run->GetLength();
        }
        start += 1;
    }
}

void TextDocument::ForEachParagraphInRange(Range range, ParagraphInRangeCallback callback) const {
    if (range.IsWholeDocument())
        range = Range(0, std::max(GetLength(), 0));
    if (range.start < 0)
        return;
    // The first paragraph is located once; the walk then steps from paragraph to paragraph
    // (each located from the first paragraph made a walk over a long text quadratic).
    const Located first = Locate(range.start);
    if (first.index < 0)
        return;
    int32_t start = first.start;
    for (size_t i = static_cast<size_t>(first.index); i < paragraphs_.size() && start <= range.end;
         ++i) {
        const std::shared_ptr<Paragraph> paragraph = paragraphs_[i];
        callback(paragraph);
        start += paragraph->GetLength() + 1;
    }
}

void TextDocument::ForEachRunInRange(Range range, bool split, RunInRangeCallback callback) {
    EditCursor cursor;
    ForEachRunInRangeAt(range, split, callback, cursor);
}

void TextDocument::ForEachRunInRanges(
    const std::vector<Range>& ranges, bool split,
    const std::function<void(size_t, const std::shared_ptr<RunBase>&)>& callback) {
    // One cursor for all: each range walks on from where the last one ended, and only the first
    // normalises every paragraph (after it, a paragraph no range reached stays normalised).
    EditCursor cursor;
    for (size_t i = 0; i < ranges.size(); ++i) {
        ForEachRunInRangeAt(
            ranges[i], split, [&](const std::shared_ptr<RunBase>& run) { callback(i, run); },
            cursor);
    }
}

void TextDocument::ForEachRunInRangeAt(Range range, bool split,
                                       const RunInRangeCallback& callback, EditCursor& cursor) {
    if (range.IsWholeDocument())
        range = Range(0, std::max(GetLength(), 0));
    const int32_t end = range.end;
    const bool emptyRange = range.start == range.end;
    int32_t position = range.start;
    // Each step locates on from the paragraph of the step before: splits and the callback change
    // runs of that paragraph only, never the lengths before it.
    Located at = cursor.hint;
    while (position <= end && position >= 0 && !paragraphs_.empty()) {
        at = LocateFrom(position, at);
        if (at.index < 0)
            break;
        cursor.hint = at;
        const std::shared_ptr<Paragraph> paragraph = paragraphs_[static_cast<size_t>(at.index)];
        cursor.Touch(paragraph.get());
        const int32_t paragraphLength = paragraph->GetLength();
        if (paragraphLength > 0 && at.offset == paragraphLength) {
            ++position;  // the separator
            continue;
        }
        const bool stepOver = paragraphLength == 0 || emptyRange;
        const Paragraph::RunAt found = paragraph->FindRunAt(at.offset, stepOver);
        if (!found.run)
            break;
        const int32_t runLength = found.run->GetLength();
        std::shared_ptr<RunBase> current = found.run;
        if (split && found.offset > 0) {
            current = std::shared_ptr<RunBase>(found.run->SplitAt(found.offset));
            paragraph->InsertRun(current, paragraph->IndexOfRun(found.run) + 1);
        }
        position += runLength - found.offset + (stepOver ? 1 : 0);
        if (split && position >= end) {
            const int32_t cut = current->GetLength() - (position - end);
            if (current->ContainsIndex(cut)) {
                std::shared_ptr<RunBase> tail(current->SplitAt(cut));
                paragraph->InsertRun(std::move(tail), paragraph->IndexOfRun(current) + 1);
            }
        }
        callback(current);
    }
    NormaliseTouched(cursor);
}

void TextDocument::IndentList(const Range& range, bool indent) {
    ForEachParagraphInRange(range, [indent](const std::shared_ptr<Paragraph>& paragraph) {
        ParagraphSettings& settings = paragraph->GetSettings();
        if (!settings.IsListItem())
            return;
        const double x = settings.GetLeftIndent() + settings.GetFirstLineIndent();
        const double stop = indent ? settings.GetNextTabStop(x, 80.0, true).position
                                   : settings.GetPreviousTabStop(x, 80.0, true).position;
        if (!indent && settings.GetListLevel() <= 0)
            return;
        settings.SetListLevel(settings.GetListLevel() + (indent ? 1 : -1));
        settings.SetLeftIndent(settings.GetLeftIndent() + (stop - x));
    });
}

}  // namespace kxtext
