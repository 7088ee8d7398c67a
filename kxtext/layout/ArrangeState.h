#pragma once

// The working state of one arrangement; private to the layout library.

#include "kxtext/FontDescriptor.h"
#include "kxtext/TextRuns.h"
#include "kxtext/layout/ArrangedText.h"

#include <unicode/ubidi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kxtext {

class FallbackFontProvider;
class Font;
class FontLibrary;
class Paragraph;
class TextDocument;

// Consecutive runs of one paragraph that shape together: same font, kind and features.
struct ShapingSegment {
    std::vector<std::shared_ptr<RunBase>> runs;
    std::shared_ptr<Font> font;
    uint32_t features = 0;
    RunKind kind = RunKind::Plain;
    int32_t start = 0;
};

// The settings of each UTF-16 unit of a segment's text: every unit of a run shares its run's
// settings (the units after the first share a copy without the chord), so each unit holds an
// index into the few distinct settings instead of a shared pointer of its own.
struct SegmentSettings {
    std::vector<std::shared_ptr<const RunSettings>> distinct;
    std::vector<uint32_t> index;  // one per UTF-16 unit

    bool empty() const { return index.empty(); }
    size_t size() const { return index.size(); }
    const std::shared_ptr<const RunSettings>& front() const { return distinct[index.front()]; }
    const std::shared_ptr<const RunSettings>& operator[](size_t i) const {
        return distinct[index[i]];
    }
};

struct SegmentText {
    icu::UnicodeString text;
    SegmentSettings settings;
    // Per UTF-16 unit of `text`, the offset in the segment's runs of the character it was made
    // from; empty while capitalisation kept every run's length (the offsets are then the units').
    std::vector<int32_t> source;

    // Where the unit came from in the segment's runs.
    int32_t SourceOf(int32_t unit) const {
        if (source.empty())
            return unit;
        const auto last = static_cast<int32_t>(source.size()) - 1;
        return source[static_cast<size_t>(std::clamp(unit, 0, last))];
    }
    // The first unit made from the runs' offset or a later one.
    int32_t UnitAt(int32_t offset) const {
        if (source.empty())
            return offset;
        return static_cast<int32_t>(std::lower_bound(source.begin(), source.end(), offset) -
                                    source.begin());
    }
};

// One segment with what measurement needs of it, made once per paragraph.
struct PreparedSegment {
    ShapingSegment segment;
    SegmentText text;
    int32_t length = 0;  // paragraph positions the segment's runs cover
    bool measured = false;
    std::vector<ShapedCharacter> logical;  // shaped whole, in logical order
    // Per logical character, 0 without a chord; empty when the segment has no chord.
    std::vector<double> chordWidths;
};

struct ArrangedText::ArrangeState {
    ArrangeState() = default;
    ArrangeState(const ArrangeState&) = delete;
    ArrangeState& operator=(const ArrangeState&) = delete;
    // Keeps the shaped segments' character vectors for the thread's next arrangement.
    ~ArrangeState();

    std::shared_ptr<FontLibrary> library;
    std::shared_ptr<FallbackFontProvider> provider;
    std::unordered_map<FontDescriptor, std::shared_ptr<Font>> fonts;
    // What is laid out: the document itself, or its display copy when a transform changes the
    // text or list lookups may add levels (the document stays as the caller gave it).
    TextDocument* document = nullptr;
    std::unique_ptr<TextDocument> displayCopy;

    std::vector<ArrangedLine> lines;
    CharacterList lineCharacters;
    std::vector<uint32_t> spacePositions;
    int32_t paragraphsEnded = 0;
    int32_t paragraphIndex = 0;
    double availableWidth = 0;
    double availableHeight = 0;
    bool widthUnbounded = false;
    bool heightUnbounded = false;
    double originX = 0, originY = 0;
    double penX = 0, penY = 0;
    double annotationPenX = 0, annotationPenY = 0;
    double lineStartX = 0;
    double lineHeight = 0;
    double bitmapBaselineShift = 0;
    bool hasAnnotations = false;
    ParagraphSettings paragraphSettings;
    std::shared_ptr<const RunSettings> currentRunSettings = DefaultRunSettings();
    int32_t listIndex = -1;
    int32_t listLevel = -1;
    std::map<int32_t, int32_t> listCounters;
    std::map<int32_t, int32_t> listShown;  // the number the last item of each level showed
    Character* pendingTab = nullptr;
    CharacterList afterPendingTab;
    bool inTable = false;
    int32_t lastCellIndex = -1;
    int32_t lastRow = 0;
    double rowTop = 0, rowBottom = 0;
    int32_t firstCellOfRow = -1;
    double widestBorderedRight = 0;
    int32_t paragraphNumber = 0;
    int32_t paragraphStart = 0;  // document position of the current paragraph
    int64_t arrangedCharacters = 0;
    std::optional<double> firstLineTop;

    // Segments of the paragraph being laid out, shaped once for all of its lines.
    const Paragraph* preparedFor = nullptr;
    std::vector<PreparedSegment> segments;
    // Segments of earlier paragraphs, emptied, for the next paragraph to fill.
    std::vector<PreparedSegment> spareSegments;
    icu::UnicodeString paragraphText;
    std::vector<int32_t> breaks;  // break opportunities of the paragraph, ascending
    // The paragraph's resolved bidi levels, one per UTF-16 unit; empty when it is all
    // left-to-right.
    std::vector<UBiDiLevel> levels;

    // What line entries point at when it is not the paragraph's own (see CharacterLookup):
    // emptied when the next paragraph starts. Rare (markers, tabs, chords), so one object each.
    std::vector<std::unique_ptr<ShapedCharacter>> heldCharacters;
    std::vector<std::unique_ptr<std::vector<ShapedCharacter>>> heldAnnotations;
    std::vector<std::unique_ptr<std::shared_ptr<const RunSettings>>> heldSettings;
    const ShapedCharacter* Hold(ShapedCharacter character);
    // Null for no annotations.
    const std::vector<ShapedCharacter>* Hold(std::vector<ShapedCharacter> annotations);
    const std::shared_ptr<const RunSettings>* Hold(std::shared_ptr<const RunSettings> settings);
    void ReleaseHeld();
    // The parts of segments shaped for the line being laid out (its entries point into them),
    // emptied when the next line starts.
    std::vector<std::vector<ShapedCharacter>> lineShaped;
    // The entries of the line being laid out, kept for the next line.
    std::vector<CharacterLookup> lineEntries;

    // Settings of nothing, made once for the process.
    static const std::shared_ptr<const RunSettings>& DefaultRunSettings();

    std::shared_ptr<Font> ResolveFont(const FontDescriptor& descriptor);
    // The last font ResolveFont gave, with its key in `fonts` (map nodes never move).
    std::pair<const FontDescriptor*, std::shared_ptr<Font>> lastFont;
};

}  // namespace kxtext
