/*
 * Keeps a paragraph's text as an ordered list of shared runs and edits it by inserting, splitting,
 * merging and moving them. Positions count from the paragraph's start and are turned into a run
 * and an offset by adding up run lengths. The methods dereference runs without checking, so the
 * list must hold no null pointers.
 */
#include "kxtext/Paragraph.h"

#include <iterator>
#include <utility>

namespace kxtext {

void Paragraph::AppendRun(std::shared_ptr<RunBase> run) {
    if (run)
        runs_.push_back(std::move(run));
}

void Paragraph::InsertRun(std::shared_ptr<RunBase> run, int32_t index) {
    if (!run)
        return;
    if (index < 0 || index >= GetRunCount())
        runs_.push_back(std::move(run));
    else
        runs_.insert(runs_.begin() + index, std::move(run));
}

// The vector must contain no null runs; they are not filtered out here.
void Paragraph::InsertRuns(std::vector<std::shared_ptr<RunBase>> runs, int32_t index) {
    const auto at = index < 0 || index >= GetRunCount() ? runs_.end() : runs_.begin() + index;
    runs_.insert(at, std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
}

// Compares pointers, so another run with the same text and settings is not found.
int32_t Paragraph::IndexOfRun(const std::shared_ptr<RunBase>& run) const {
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i] == run)
            return static_cast<int32_t>(i);
    }
    return -1;
}

icu::UnicodeString Paragraph::GetText() const {
    icu::UnicodeString text;
    for (const auto& run : runs_)
        text.append(run->Text());
    return text;
}

int32_t Paragraph::GetLength() const {
    int32_t length = 0;
    for (const auto& run : runs_)
        length += run->GetLength();
    return length;
}

// The flag decides who owns a boundary. With runs of length 3 and 2, position 3 is offset 3 of the
// first run if it is true and offset 0 of the second if false; position 5 is then offset 2 of the
// second run or nothing. With false, empty runs are never returned.
Paragraph::RunAt Paragraph::FindRunAt(int32_t position, bool endBelongsToRun) const {
    if (position < 0)
        return {};
    int32_t start = 0;
    for (const auto& run : runs_) {
        const int32_t end = start + run->GetLength();
        if (endBelongsToRun ? end >= position : end > position)
            return {run, position - start};
        start = end;
    }
    return {};
}

std::shared_ptr<Paragraph> Paragraph::SplitAt(int32_t position, const ParagraphSettings& settings) {
    if (position < 0 || position > GetLength() || runs_.empty())
        return {};
    const RunAt found = FindRunAt(position, true);
    if (!found.run)
        return {};
    auto paragraph = std::make_shared<Paragraph>(settings);
    std::shared_ptr<RunBase> tail = found.run->SplitAt(found.offset);
    // A split at the end of a run leaves an empty tail, which is dropped; at the paragraph's end
    // the new paragraph therefore has no runs.
    if (tail->GetLength() >= 1)
        paragraph->runs_.push_back(std::move(tail));
    const int32_t index = IndexOfRun(found.run);
    auto next = runs_.begin() + index + 1;
    paragraph->runs_.insert(paragraph->runs_.end(), std::make_move_iterator(next),
                            std::make_move_iterator(runs_.end()));
    // The pointers moved out above are null now and must go.
    runs_.erase(next, runs_.end());
    return paragraph;
}

void Paragraph::MergeRuns() {
    if (runs_.size() < 2)
        return;
    std::vector<std::shared_ptr<RunBase>> merged;
    merged.reserve(runs_.size());
    merged.push_back(std::move(runs_.front()));
    for (size_t i = 1; i < runs_.size(); ++i) {
        RunBase& a = *merged.back();
        std::shared_ptr<RunBase>& b = runs_[i];
        // An empty run has no text to show its settings, so they do not stand in the way of a
        // merge.
        const bool settingsAgree =
            a.IsEmpty() || b->IsEmpty() || a.GetSettings() == b->GetSettings();
        if (settingsAgree && a.CanMergeWith(*b)) {
            // The settings must be taken over before the text is appended, or it would get those
            // of the empty run.
            if (a.IsEmpty() && !b->IsEmpty())
                a.SetSettings(b->GetSettings());
            a.Append(*b);
        } else {
            merged.push_back(std::move(b));
        }
    }
    runs_ = std::move(merged);
}

// The first run stays, emptied, so the paragraph still has a run to put text in.
void Paragraph::ClearText() {
    if (runs_.empty())
        return;
    runs_.front()->Clear();
    runs_.resize(1);
}

// The other paragraph must not be this one, as a vector cannot insert a range of its own elements.
// Neighbouring runs are not merged here.
void Paragraph::TakeRunsOf(Paragraph& other) {
    runs_.insert(runs_.end(), std::make_move_iterator(other.runs_.begin()),
                 std::make_move_iterator(other.runs_.end()));
    other.runs_.clear();
}

}  // namespace kxtext
