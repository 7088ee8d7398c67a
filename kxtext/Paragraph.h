#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kxtext/TextRuns.h"
#include "kxtext/TextSettings.h"

namespace kxtext {

// A paragraph: its attributes and its runs in text order. Positions are paragraph-relative
// UTF-16 units.
class Paragraph {
public:
    struct RunAt {
        std::shared_ptr<RunBase> run;  // empty when no run holds the position
        int32_t offset = -1;
    };

    explicit Paragraph(const ParagraphSettings& settings) : settings_(settings) {}

    int32_t GetRunCount() const { return static_cast<int32_t>(runs_.size()); }
    // The index must be below the run count.
    const std::shared_ptr<RunBase>& GetRun(int32_t index) const {
        return runs_[static_cast<size_t>(index)];
    }
    const std::vector<std::shared_ptr<RunBase>>& GetRuns() const { return runs_; }
    void AppendRun(std::shared_ptr<RunBase> run);
    // Before the run at the index; an index outside the runs appends.
    void InsertRun(std::shared_ptr<RunBase> run, int32_t index);
    // The runs, in order, before the run at the index (one move of the runs after them); an
    // index outside the runs appends.
    void InsertRuns(std::vector<std::shared_ptr<RunBase>> runs, int32_t index);
    int32_t IndexOfRun(const std::shared_ptr<RunBase>& run) const;

    icu::UnicodeString GetText() const;
    int32_t GetLength() const;

    const ParagraphSettings& GetSettings() const { return settings_; }
    ParagraphSettings& GetSettings() { return settings_; }
    void SetSettings(const ParagraphSettings& settings) { settings_ = settings; }

    // With `endBelongsToRun` a position on a run boundary belongs to the earlier run (and the
    // paragraph's end is found); without it, to the later one.
    RunAt FindRunAt(int32_t position, bool endBelongsToRun) const;

    // Moves the text from the position on into a new paragraph made from `settings`; empty
    // when the position is outside the paragraph or it has no runs.
    std::shared_ptr<Paragraph> SplitAt(int32_t position, const ParagraphSettings& settings);

    // Joins neighbouring runs of the same kind whose settings are equal, or of which one is
    // empty (an empty run takes its neighbour's settings).
    void MergeRuns();

    // Empties the first run (keeping its settings) and drops the others. A paragraph without
    // runs stays without runs.
    void ClearText();

    // Moves every run of `other` to the end of this paragraph.
    void TakeRunsOf(Paragraph& other);

private:
    ParagraphSettings settings_;
    std::vector<std::shared_ptr<RunBase>> runs_;
};

}  // namespace kxtext
