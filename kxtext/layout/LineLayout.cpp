// Shaping segments, directional runs, chords, line breaking, list markers and line layout.

#include "kxtext/Capitalization.h"
#include "kxtext/Font.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/UnicodeText.h"
#include "kxtext/layout/ArrangeState.h"
#include "kxtext/layout/ArrangedText.h"
#include "kxtext/layout/CharacterStore.h"
#include "kxtext/rtf/ListNumberFormat.h"

#include <unicode/fmtable.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kxtext {

namespace {

constexpr UChar32 kTab = 0x0009;
constexpr UChar32 kLineSeparator = 0x2028;

// ICU's White_Space and control properties, answered without a property lookup for ASCII (a
// lookup per character per question cost a twentieth of a short slide's arrangement).
bool IsWhiteSpace(UChar32 c) {
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(c);
}

bool IsControl(UChar32 c) {
    if (c < 0x80)
        return c < 0x20 || c == 0x7F;
    return u_iscntrl(c);
}

bool IsBreakableWhiteSpace(UChar32 c) {
    return IsWhiteSpace(c) && c != 0x00A0 && c != 0x202F && c != 0x2007;
}

ArrangedText::CharacterLookup TabPlaceholder(ArrangedText::ArrangeState& state,
                                             const std::shared_ptr<const RunSettings>* settings) {
    return {state.Hold(ShapedCharacter::MakePlain(kTab, 0, 0, {0, 0})), settings};
}

// For each UTF-16 unit of `changed`, a change of case of `original`, the offset in `original` of
// the character it was made from. The two fold to the same characters (a sharp s and its SS both
// fold to ss), which lines them up; should they not, the offsets are spread evenly, so that they
// still rise and stay within the text.
void AppendSourceOffsets(const icu::UnicodeString& original, const icu::UnicodeString& changed,
                         int32_t origin, std::vector<int32_t>& out) {
    std::vector<std::pair<UChar32, int32_t>> folded;
    for (int32_t i = 0; i < original.length();) {
        const UChar32 c = original.char32At(i);
        const UChar32 lone[1] = {c};
        icu::UnicodeString f = icu::UnicodeString::fromUTF32(lone, 1);
        f.foldCase();
        for (int32_t k = 0; k < f.length(); k += U16_LENGTH(f.char32At(k)))
            folded.emplace_back(f.char32At(k), i);
        i += U16_LENGTH(c);
    }
    const size_t first = out.size();
    size_t at = 0;
    bool aligned = true;
    for (int32_t i = 0; i < changed.length();) {
        const UChar32 c = changed.char32At(i);
        const int32_t source = at < folded.size() ? folded[at].second : original.length() - 1;
        const UChar32 lone[1] = {c};
        icu::UnicodeString f = icu::UnicodeString::fromUTF32(lone, 1);
        f.foldCase();
        for (int32_t k = 0; k < f.length(); k += U16_LENGTH(f.char32At(k))) {
            aligned = aligned && at < folded.size() && folded[at].first == f.char32At(k);
            ++at;
        }
        for (int32_t k = 0; k < U16_LENGTH(c); ++k)
            out.push_back(origin + std::max(source, 0));
        i += U16_LENGTH(c);
    }
    if (aligned && at == folded.size())
        return;
    const int64_t from = original.length(), to = std::max(changed.length(), 1);
    for (size_t k = first; k < out.size(); ++k)
        out[k] = origin + static_cast<int32_t>(static_cast<int64_t>(k - first) * from / to);
}

// Fills `out`, which is empty (its lists keep the capacity of an earlier paragraph's).
void BuildSegmentText(const ShapingSegment& segment, int32_t length, SegmentText& out) {
    // Capitalisation rarely changes a run's length: sized once for the common case.
    out.settings.index.reserve(static_cast<size_t>(std::max(length, 0)));
    if (segment.runs.size() > 1)
        out.text = icu::UnicodeString(std::max(length, 0), UChar32(0), 0);
    int32_t origin = 0;  // where the run starts in the segment's paragraph positions
    for (const auto& run : segment.runs) {
        // The run's own settings, shared with the run (the arranged document's runs live as
        // long as the arrangement's segments), not copied.
        std::shared_ptr<const RunSettings> settings(run, &run->GetSettings());
        const icu::UnicodeString text =
            ApplyCapitalization(static_cast<int32_t>(settings->GetCapitalization()), run->Text());
        // Capitals longer (or shorter) than their letters: from here on every unit says where it
        // came from, so that lines still break and end at the paragraph's positions.
        if (text.length() != run->GetLength() || !out.source.empty()) {
            if (out.source.empty()) {
                out.source.resize(static_cast<size_t>(out.text.length()));
                std::iota(out.source.begin(), out.source.end(), 0);
            }
            if (text.length() == run->GetLength()) {
                for (int32_t i = 0; i < text.length(); ++i)
                    out.source.push_back(origin + i);
            } else {
                AppendSourceOffsets(run->Text(), text, origin, out.source);
            }
        }
        origin += run->GetLength();
        // Each chord shows once, above the run's first character.
        std::shared_ptr<const RunSettings> rest = settings;
        if (!settings->GetChord().isEmpty() && text.length() > 1) {
            auto withoutChord = std::make_shared<RunSettings>(*settings);
            withoutChord->SetChord(icu::UnicodeString());
            rest = std::move(withoutChord);
        }
        const auto first = static_cast<uint32_t>(out.settings.distinct.size());
        out.settings.distinct.push_back(settings);
        uint32_t others = first;
        if (rest != settings) {
            out.settings.distinct.push_back(rest);
            others = first + 1;
        }
        for (int32_t i = 0; i < text.length(); ++i)
            out.settings.index.push_back(i == 0 ? first : others);
        if (out.text.isEmpty())
            out.text = text;  // shares the run's buffer
        else
            out.text.append(text);
    }
}

const std::shared_ptr<const RunSettings>& SettingsAt(const SegmentSettings& settings, int32_t i) {
    const int32_t last = static_cast<int32_t>(settings.size()) - 1;
    return settings[static_cast<size_t>(std::clamp(i, 0, last))];
}

}  // namespace

namespace {

// Character vectors of finished arrangements, kept by the thread that made them: a paragraph's
// shaped characters fill a few hundred kilobytes, which the heap would hand back to the kernel
// at the end of every arrangement and fault in again at the next.
constexpr size_t kKeptVectors = 4;
constexpr size_t kKeptCapacity = 16384;
thread_local std::vector<std::vector<ShapedCharacter>> tKeptCharacters;

std::vector<ShapedCharacter> TakeCharacterVector(size_t count) {
    std::vector<ShapedCharacter> out;
    auto& kept = tKeptCharacters;
    if (!kept.empty()) {
        out = std::move(kept.back());
        kept.pop_back();
    }
    out.reserve(count);
    return out;
}

void KeepCharacterVector(std::vector<ShapedCharacter>&& characters) {
    characters.clear();
    auto& kept = tKeptCharacters;
    if (characters.capacity() >= 8 && characters.capacity() <= kKeptCapacity &&
        kept.size() < kKeptVectors)
        kept.push_back(std::move(characters));
}

}  // namespace

ArrangedText::ArrangeState::~ArrangeState() {
    for (PreparedSegment& p : segments)
        KeepCharacterVector(std::move(p.logical));
    for (std::vector<ShapedCharacter>& shaped : lineShaped)
        KeepCharacterVector(std::move(shaped));
}

const ShapedCharacter* ArrangedText::ArrangeState::Hold(ShapedCharacter character) {
    return heldCharacters.emplace_back(std::make_unique<ShapedCharacter>(std::move(character)))
        .get();
}

const std::vector<ShapedCharacter>* ArrangedText::ArrangeState::Hold(
    std::vector<ShapedCharacter> annotations) {
    if (annotations.empty())
        return nullptr;
    return heldAnnotations
        .emplace_back(std::make_unique<std::vector<ShapedCharacter>>(std::move(annotations)))
        .get();
}

const std::shared_ptr<const RunSettings>* ArrangedText::ArrangeState::Hold(
    std::shared_ptr<const RunSettings> settings) {
    return heldSettings
        .emplace_back(std::make_unique<std::shared_ptr<const RunSettings>>(std::move(settings)))
        .get();
}

void ArrangedText::ArrangeState::ReleaseHeld() {
    heldCharacters.clear();
    heldAnnotations.clear();
    heldSettings.clear();
}

const std::shared_ptr<const RunSettings>& ArrangedText::ArrangeState::DefaultRunSettings() {
    // Made once: an arrangement used to build a RunSettings of its own just to start with.
    static const std::shared_ptr<const RunSettings> settings = std::make_shared<RunSettings>();
    return settings;
}

std::shared_ptr<Font> ArrangedText::ArrangeState::ResolveFont(const FontDescriptor& descriptor) {
    if (!library)
        return nullptr;
    // Runs nearly always repeat the font before them: comparing with it is far cheaper than
    // hashing the descriptor's names for the map.
    if (lastFont.first && *lastFont.first == descriptor)
        return lastFont.second;
    auto found = fonts.find(descriptor);
    if (found == fonts.end())
        found = fonts.emplace(descriptor, library->GetFont(descriptor, true)).first;
    lastFont = {&found->first, found->second};
    return found->second;
}

namespace {

// Bidi objects kept by the arranging thread: ICU sizes an object's memory on first use and
// reuses it for every later paragraph, where opening one per paragraph (and one per line of
// it) asked the heap several times each. Taken out of the slot while in use, so an arrangement
// nested on the same thread would open its own.
struct ThreadBidi {
    UBiDi* paragraph = nullptr;
    UBiDi* line = nullptr;
    ThreadBidi() = default;
    ThreadBidi(const ThreadBidi&) = delete;
    ThreadBidi& operator=(const ThreadBidi&) = delete;
    ~ThreadBidi() {
        if (paragraph)
            ubidi_close(paragraph);
        if (line)
            ubidi_close(line);
    }
};
thread_local ThreadBidi tBidi;

// Paragraphs longer than this have their bidi objects closed after use, not kept.
constexpr int32_t kKeptBidiLength = 1 << 16;

class HeldBidi {
public:
    explicit HeldBidi(UBiDi* ThreadBidi::*slot) : slot_(slot) {
        std::swap(bidi_, tBidi.*slot_);
        if (!bidi_)
            bidi_ = ubidi_open();
    }
    ~HeldBidi() {
        if (!bidi_)
            return;
        if (!(tBidi.*slot_) && ubidi_getLength(bidi_) <= kKeptBidiLength)
            tBidi.*slot_ = bidi_;
        else
            ubidi_close(bidi_);
    }
    HeldBidi(const HeldBidi&) = delete;
    HeldBidi& operator=(const HeldBidi&) = delete;
    UBiDi* get() const { return bidi_; }

private:
    UBiDi* ThreadBidi::*slot_;
    UBiDi* bidi_ = nullptr;
};

}  // namespace

namespace {

// Every right-to-left letter and directional control lies at or above U+0590: text without one
// is left-to-right throughout and needs no bidi analysis.
bool MayHaveRightToLeft(const icu::UnicodeString& text) {
    const UChar* units = text.getBuffer();
    return std::any_of(units, units + text.length(), [](UChar u) { return u >= 0x0590; });
}

// The levels `bidi` resolved for its paragraph, one per UTF-16 unit; empty when it is all
// left-to-right.
std::vector<UBiDiLevel> ParagraphLevels(UBiDi* bidi, int32_t length) {
    std::vector<UBiDiLevel> levels;
    UErrorCode status = U_ZERO_ERROR;
    if (length == 0 || ubidi_getDirection(bidi) == UBIDI_LTR)
        return levels;
    const UBiDiLevel* resolved = ubidi_getLevels(bidi, &status);
    if (U_SUCCESS(status) && resolved)
        levels.assign(resolved, resolved + length);
    return levels;
}

// The paragraph's levels for the units of a segment text starting at paragraph position
// `start`: each unit takes the level of the character it was made from.
std::vector<UBiDiLevel> LevelsFor(const std::vector<UBiDiLevel>& paragraph, int32_t start,
                                  const SegmentText& text) {
    std::vector<UBiDiLevel> out;
    const int32_t length = text.text.length();
    if (paragraph.empty() || length <= 0)
        return out;
    const int32_t lastIndex = static_cast<int32_t>(paragraph.size()) - 1;
    out.reserve(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i)
        out.push_back(paragraph[size_t(std::clamp(start + text.SourceOf(i), 0, lastIndex))]);
    return out;
}

// Groups the paragraph's runs into segments and finds its break opportunities, once per
// paragraph: every line of it measures and lays out from these. `bidi`, when given, is the
// paragraph's analysis (of state.paragraphText, set by the caller); null for a paragraph that is
// all left-to-right.
void PrepareParagraph(ArrangedText::ArrangeState& state, const Paragraph& paragraph,
                      UBiDi* bidi = nullptr) {
    if (state.preparedFor == &paragraph)
        return;
    state.preparedFor = &paragraph;
    // The last paragraph's segments are emptied and kept for this one's: their lists keep
    // their capacity instead of being freed and asked for again.
    for (PreparedSegment& p : state.segments) {
        KeepCharacterVector(std::move(p.logical));
        p.segment.runs.clear();
        p.segment.font.reset();
        p.text.text = icu::UnicodeString();
        p.text.settings.distinct.clear();
        p.text.settings.index.clear();
        // Where each unit came from belongs to the last paragraph's capitals only.
        p.text.source.clear();
        p.chordWidths.clear();
        p.measured = false;
        state.spareSegments.push_back(std::move(p));
    }
    state.segments.clear();
    state.breaks.clear();
    state.levels.clear();
    int32_t position = 0;
    for (const auto& run : paragraph.GetRuns()) {
        if (run->IsEmpty())
            continue;
        const RunSettings& settings = run->GetSettings();
        auto font = state.ResolveFont(settings.GetFont());
        const uint32_t features = settings.GetTextFeatures();
        if (!state.segments.empty()) {
            ShapingSegment& last = state.segments.back().segment;
            if (last.font && font && run->GetKind() == last.kind && features == last.features &&
                *last.font == *font) {
                last.runs.push_back(run);
                state.segments.back().length += run->GetLength();
                position += run->GetLength();
                continue;
            }
        }
        PreparedSegment prepared;
        if (!state.spareSegments.empty()) {
            prepared = std::move(state.spareSegments.back());
            state.spareSegments.pop_back();
        }
        prepared.segment.runs.push_back(run);
        prepared.segment.font = font;
        prepared.segment.features = features;
        prepared.segment.kind = run->GetKind();
        prepared.segment.start = position;
        prepared.length = run->GetLength();
        state.segments.push_back(std::move(prepared));
        position += run->GetLength();
    }
    for (PreparedSegment& p : state.segments)
        BuildSegmentText(p.segment, p.length, p.text);

    const icu::UnicodeString& text = state.paragraphText;
    const int32_t n = text.length();
    if (bidi)
        state.levels = ParagraphLevels(bidi, n);
    state.breaks.reserve(static_cast<size_t>(n / 4 + 1));
    UChar32 before = -1;
    const UChar* units = text.getBuffer();
    for (int32_t i = 0; i < n;) {
        UChar32 c;  // what char32At gives, without a call per character
        U16_GET(units, 0, i, n, c);
        if (i > 0 && IsBreakableWhiteSpace(before) && !IsBreakableWhiteSpace(c))
            state.breaks.push_back(i);
        before = c;
        i += U16_LENGTH(c);
    }
    state.breaks.push_back(n);
}

}  // namespace

double ArrangedText::NominalSize(const RunSettings& settings) const {
    double size = settings.GetFontSize();
    switch (settings.GetCharacterSizeMode()) {
        case CharacterSizeMode::ScaledByDocumentWidth:
            if (std::isfinite(size_.width))
                size *= size_.width / 100.0;
            break;
        case CharacterSizeMode::ScaledByDocumentHeight:
            if (std::isfinite(size_.height))
                size *= size_.height / 100.0;
            break;
        default:
            size *= settings.GetFontScaleFactor();
            break;
    }
    return size;
}

double ArrangedText::PixelSize(const RunSettings& settings, double factor) const {
    const double size = NominalSize(settings) * factor * scale_ * fontSizeFactor_;
    if (!(size >= 10.0))  // NaN too
        return 10.0;
    return std::min(size, 4000.0);
}

template <class Lookup>
std::vector<ShapedCharacter> ArrangedText::ConvertShapedRun(ShapedTextRun& run,
                                                            const Lookup& lookup, double factor,
                                                            ArrangeState& state) const {
    const int32_t count = run.GetGlyphCount();
    std::vector<ShapedCharacter> out = TakeCharacterVector(static_cast<size_t>(std::max(count, 0)));
    const auto& provider = run.GetFallbackFontProvider();
    // Neighbouring glyphs nearly always share their settings and typeface: their style (sizes,
    // font, line metrics) is worked out once per change, not once per glyph.
    ShapedCharacterStyle style;
    const RunSettings* styled = nullptr;
    const Typeface* styledTypeface = nullptr;
    bool styledFallback = false;
    double size = 0;
    ShapedTextRun::StyleScales scales;
    for (int32_t i = 0; i < count; ++i) {
        const auto [base, found, level] = lookup(run.GetGlyphCluster(i));
        const RunSettings& settings = *found;
        if (found != styled)
            size = PixelSize(settings, factor);
        const ShapedGlyphInfo info = run.GetGlyphInfo(i, size);
        const bool restyled = found != styled || info.fallback != styledFallback ||
                              (info.fallback && info.typeface != styledTypeface);
        if (restyled) {
            std::shared_ptr<Font> font = run.GetFont();
            if (info.fallback && provider)
                font = provider->GetFont(info.typeface);
            const double metricSize = std::max(PixelSize(settings, 1.0), size);
            style.font = std::move(font);
            style.size = size;
            style.lineHeight = style.bitmapBaselineShift = 0;
            if (style.font) {
                style.lineHeight = style.font->GetLineHeight(metricSize);
                style.bitmapBaselineShift = style.font->GetBitmapBaselineShift(metricSize);
            }
            styled = found;
            styledFallback = info.fallback;
            styledTypeface = info.typeface;
        }
        style.base = base;
        const int32_t superscript = level ? *level : settings.GetSuperscript();
        if (restyled || superscript != style.superscriptLevel) {
            style.superscriptLevel = superscript;
            scales = ShapedTextRun::ScalesOf(style);
        }
        ShapedTextRun::AppendCharacter(out, info, style, scales);
    }
    return out;
}

std::vector<ShapedCharacter> ArrangedText::GetAnnotationCharacters(
    ArrangeState& state, const RunSettings& settings, const std::shared_ptr<Font>& font) const {
    if (!showAnnotations_ || settings.GetChord().isEmpty())
        return {};
    icu::UnicodeString text = settings.GetChord();
    text.trim();
    text.append(static_cast<UChar>(0x00A0));
    ShapedTextRun run(font, state.provider, text, settings.GetTextFeatures());
    const std::vector<Range>& ranges = settings.GetChordRanges();
    const auto lookup = [&settings, &ranges](int32_t cluster) {
        const bool inRange = std::any_of(ranges.begin(), ranges.end(), [cluster](const Range& r) {
            return r.start <= cluster && cluster <= r.end;
        });
        return std::tuple<int32_t, const RunSettings*, std::optional<int32_t>>(0, &settings,
                                                                               inRange ? 1 : 0);
    };
    return ConvertShapedRun(run, lookup, 1.0, state);
}

void ArrangedText::ProcessDirectionalRun(ArrangeState& state, int32_t start, int32_t end,
                                         UBiDiDirection direction,
                                         const std::shared_ptr<Paragraph>& paragraph,
                                         std::vector<CharacterLookup>& out) {
    PrepareParagraph(state, *paragraph);
    // The settings of the last character added: the run's current settings afterwards.
    const std::shared_ptr<const RunSettings>* lastSettings = nullptr;
    // The segments that reach into [start, end), found by position (segments are contiguous and
    // in paragraph order): a line looks at its own few segments, not at all of the paragraph's.
    const auto& segments = state.segments;
    const auto reachFrom = std::partition_point(
        segments.begin(), segments.end(),
        [start](const PreparedSegment& p) { return p.segment.start + p.length <= start; });
    const auto reachTo =
        std::partition_point(reachFrom, segments.end(),
                             [end](const PreparedSegment& p) { return p.segment.start < end; });
    const auto count = static_cast<size_t>(reachTo - reachFrom);
    // In the run's direction.
    for (size_t k = 0; k < count; ++k) {
        const PreparedSegment* p = &*(direction != UBIDI_LTR ? reachTo - 1 - k : reachFrom + k);
        const SegmentText& st = p->text;
        const int32_t n = st.text.length();
        if (n == 0 || st.settings.empty())
            continue;
        // Paragraph positions: the text may be longer or shorter where capitals differ.
        const int32_t e = p->segment.start;
        if (!(e < end && e + p->length >= start))
            continue;
        const int32_t g = std::max(start - e, 0);
        const int32_t length = std::min(p->length, end - e) - g;
        if (length <= 0)
            continue;
        if (p->segment.kind == RunKind::Plain) {
            if (!p->segment.font)
                continue;  // nothing to shape it with
            // The line's part of the segment is shaped on its own: at the line's edges letters
            // take the forms (joining, kerning, ligatures) of a text that ends there, as the
            // line shows it. Measurement shaped the whole segment once for every line; each unit
            // is shaped once more here, in its own line, so a paragraph stays linear.
            // The part lies in one directional run of the line: it is shaped in the direction
            // the line's analysis gave that run, not in one guessed from the part alone.
            // The part's units in the segment text.
            const int32_t u = st.UnitAt(g);
            const int32_t units = st.UnitAt(g + length) - u;
            // Left-to-right text of a left-to-right paragraph is shaped as measurement shaped it,
            // without levels (one left-to-right run either way): a line that holds a whole
            // segment then finds measurement's shaping in the shaping cache.
            const UChar* partUnits = st.text.getBuffer() + u;
            const bool plainLeftToRight = direction == UBIDI_LTR && state.levels.empty() &&
                                          std::none_of(partUnits, partUnits + std::max(units, 0),
                                                       [](UChar unit) { return unit >= 0x0590; });
            std::vector<UBiDiLevel> levels;
            if (!plainLeftToRight)
                levels.assign(static_cast<size_t>(std::max(units, 0)),
                              direction == UBIDI_RTL ? UBiDiLevel(1) : UBiDiLevel(0));
            ShapedTextRun run(p->segment.font, state.provider, st.text.tempSubString(u, units),
                              p->segment.features, levels);
            const auto lookup = [&st, e, g, u](int32_t cluster) {
                return std::tuple<int32_t, const RunSettings*, std::optional<int32_t>>(
                    e + g, SettingsAt(st.settings, cluster + u).get(), std::nullopt);
            };
            // Kept until the line is placed: the line's entries point into it.
            std::vector<ShapedCharacter>& shaped =
                state.lineShaped.emplace_back(ConvertShapedRun(run, lookup, 1.0, state));
            for (ShapedCharacter& c : shaped) {
                const auto& settings = SettingsAt(st.settings, c.GetCluster() + u);
                if (!st.source.empty())
                    c.SetIndex(e + st.SourceOf(c.GetCluster() + u));
                // Chords show only when asked: no call per character otherwise.
                const std::vector<ShapedCharacter>* annotations = nullptr;
                if (showAnnotations_)
                    annotations =
                        state.Hold(GetAnnotationCharacters(state, *settings, p->segment.font));
                out.push_back({&c, &settings, annotations, false, c.GetBase()});
                lastSettings = &settings;
            }
        } else if (p->segment.kind == RunKind::Tab) {
            for (int32_t i = 0; i < length; ++i) {
                lastSettings = &st.settings.front();
                out.push_back({state.Hold(ShapedCharacter::MakePlain(kTab, e + g + i, 0, {0, 0})),
                               lastSettings});
            }
        }
    }
    if (lastSettings)
        state.currentRunSettings = *lastSettings;
    state.arrangedCharacters += end - start;
}

// --- Line breaking ---

std::tuple<int32_t, int32_t, double, int32_t> ArrangedText::GetNextLineWidth(
    ArrangeState& state, const std::shared_ptr<Paragraph>& paragraph, int32_t a, double indent,
    const std::vector<CharacterLookup>& marker) {
    PrepareParagraph(state, *paragraph);
    const ParagraphSettings& ps = state.paragraphSettings;
    auto nextBreak = std::upper_bound(state.breaks.begin(), state.breaks.end(), a);

    double x = indent;
    double m = indent;
    double v = 0;
    bool hasBreak = false;
    int32_t lastBreak = 0;
    double breakWidth = 0;
    for (const CharacterLookup& entry : marker) {
        const UChar32 c = entry.Get().GetCodePoint();
        if (c == kTab)
            x = ps.GetNextTabStop(x, false).position;
        else
            x += entry.Get().GetAdvance().first;
        if (IsWhiteSpace(c)) {
            hasBreak = true;
            breakWidth = x;
        } else {
            m = x;
        }
    }
    if (!marker.empty())
        state.lineStartX = state.originX + x;

    const double limit = state.availableWidth - ps.GetRightIndent();
    int32_t fitEnd = 0;
    double fitWidth = x;
    int32_t s = 0;
    // Segments that end before the line starts hold nothing of it: a line's measurement starts
    // at its own segment, not at the paragraph's first.
    const auto from = std::partition_point(
        state.segments.begin(), state.segments.end(),
        [a](const PreparedSegment& p) { return p.segment.start + p.length < a; });
    for (auto at = from; at != state.segments.end(); ++at) {
        PreparedSegment& p = *at;
        s = p.segment.start;
        if (p.segment.kind == RunKind::Tab) {
            const int32_t k = p.length;
            for (int32_t j = std::max(a - s, 0); j < k; ++j) {
                const TabStop t = ps.GetNextTabStop(x, true);
                if (t.alignment == TabAlignment::Left)
                    x = t.position;
            }
            s += p.length;
            continue;
        }
        const SegmentText& st = p.text;
        if (p.segment.kind != RunKind::Plain || st.text.isEmpty() || st.settings.empty() ||
            s + p.length < a || !p.segment.font) {
            s += p.length;
            continue;
        }
        if (!p.measured) {
            // Shaped once for all lines of the paragraph: a long paragraph stays linear.
            ShapedTextRun run(p.segment.font, state.provider, st.text, p.segment.features,
                              LevelsFor(state.levels, s, st));
            const int32_t base = s;
            const auto lookup = [&st, base](int32_t cluster) {
                return std::tuple<int32_t, const RunSettings*, std::optional<int32_t>>(
                    base, SettingsAt(st.settings, cluster).get(), std::nullopt);
            };
            p.logical = ConvertShapedRun(run, lookup, 1.0, state);
            SortByCluster(p.logical);
            if (!st.source.empty()) {
                for (ShapedCharacter& c : p.logical)
                    c.SetIndex(s + st.SourceOf(c.GetCluster()));
            }
            // Most segments have no chord at all: no widths then.
            p.chordWidths.clear();
            const bool chords =
                std::any_of(st.settings.distinct.begin(), st.settings.distinct.end(),
                            [](const auto& settings) { return !settings->GetChord().isEmpty(); });
            if (chords)
                p.chordWidths.assign(p.logical.size(), 0.0);
            for (size_t i = 0; chords && i < p.logical.size(); ++i) {
                const RunSettings& settings = *SettingsAt(st.settings, p.logical[i].GetCluster());
                if (settings.GetChord().isEmpty())
                    continue;
                double w = 0;
                for (const auto& ac : GetAnnotationCharacters(state, settings, p.segment.font))
                    w += ac.GetAdvance().first;
                p.chordWidths[i] = w;
            }
            p.measured = true;
        }
        auto first = std::lower_bound(
            p.logical.begin(), p.logical.end(), a,
            [](const ShapedCharacter& c, int32_t index) { return c.GetIndex() < index; });
        // Character spacing is nearly always 0 throughout: no settings lookup per character then.
        const bool spaced =
            std::any_of(st.settings.distinct.begin(), st.settings.distinct.end(),
                        [](const auto& settings) { return settings->GetCharacterSpacing() != 0; });
        for (auto it = first; it != p.logical.end(); ++it) {
            const ShapedCharacter& ch = *it;
            const int32_t index = ch.GetIndex();
            // Where the character's cluster ends: a line never ends between a base and its
            // marks, nor inside a surrogate pair.
            auto following = std::find_if(it + 1, p.logical.end(),
                                          [index](const auto& o) { return o.GetIndex() > index; });
            const int32_t clusterEnd =
                following != p.logical.end() ? following->GetIndex() : s + p.length;
            const UChar32 c = ch.GetCodePoint();
            const double chordWidth =
                p.chordWidths.empty() ? 0.0 : p.chordWidths[size_t(it - p.logical.begin())];
            if (chordWidth > 0 && !SettingsAt(st.settings, ch.GetCluster())->GetChord().isEmpty()) {
                x = std::max(x, v);
                v = x + chordWidth;
            }
            if (c != kLineSeparator)
                x += ch.GetAdvance().first;
            if (!IsWhiteSpace(c))
                m = x;
            const double q = std::max(v, m);
            if (nextBreak != state.breaks.end() && index == *nextBreak) {
                ++nextBreak;
                hasBreak = true;
                breakWidth = q;
                lastBreak = index;
            }
            if (c == kLineSeparator)
                return {index + 1, index, q, -1};
            if (q > limit) {
                // Sticky for the arrangement: a later line that breaks at a space must not hide
                // that an earlier one had to split a word (fitting looks at it).
                wordSplit_ = wordSplit_ || !hasBreak;
                if (hasBreak)
                    return {lastBreak, lastBreak, breakWidth, -1};
                if (fitEnd > a)
                    return {fitEnd, fitEnd, fitWidth, -1};
                return {clusterEnd, clusterEnd, q, -1};
            }
            fitEnd = clusterEnd;
            fitWidth = q;
            if (ch.GetAdvance().first > 0) {
                const double spacing =
                    spaced ? SettingsAt(st.settings, ch.GetCluster())->GetCharacterSpacing() : 0.0;
                x += spacing * ch.GetSuperscriptScale().first;
            }
        }
        s += p.length;
    }
    const int32_t n = paragraph->GetLength();
    return {n, n, std::max(v, m), n};
}

std::vector<ArrangedText::CharacterLookup> ArrangedText::GetListCharacters(
    ArrangeState& state, const std::shared_ptr<Paragraph>& paragraph,
    const std::shared_ptr<Font>& font) const {
    const ParagraphSettings& ps = paragraph->GetSettings();
    TextDocument& document = *state.document;
    if (!ps.IsListItem() || ps.GetListIndex() >= static_cast<int32_t>(document.GetLists().size())) {
        state.listCounters.clear();
        state.listShown.clear();
        state.listIndex = state.listLevel = -1;
        return {};
    }
    if (ps.GetListIndex() != state.listIndex) {
        state.listCounters.clear();
        state.listShown.clear();
    }
    const int32_t level = ps.GetListLevel();
    const ListLevelFormat* format = document.GetListLevel(ps.GetListIndex(), level);
    if (!format)
        return {};
    const ListLevelFormat d = *format;  // the lookups below may grow the list
    // Bounded: list levels come from documents.
    for (int32_t i = std::max(state.listLevel + 1, level - 64); i <= level; ++i) {
        const ListLevelFormat* li = document.GetListLevel(ps.GetListIndex(), i);
        state.listCounters[i] = li ? li->GetStart() : 1;
        state.listShown.erase(i);
    }
    std::vector<icu::Formattable> numbers;
    for (int32_t k = 0; k <= level && k <= 64; ++k) {
        int32_t number = 1;
        if (k == level) {
            auto found = state.listCounters.find(k);
            number = found != state.listCounters.end() ? found->second : 1;
        } else if (auto shown = state.listShown.find(k); shown != state.listShown.end()) {
            number = shown->second;  // the parent item's own number
        } else if (auto counter = state.listCounters.find(k); counter != state.listCounters.end()) {
            number = counter->second;
        }
        numbers.emplace_back(FormatListNumber(number, d.GetNumberStyle()));
    }
    icu::UnicodeString text =
        ps.GetListMarkerText() ? *ps.GetListMarkerText() : FormatText(d.GetFormatText(), numbers);
    if (d.GetFollowKind() == 1)
        text.append(static_cast<UChar>(u' '));

    auto markerSettings = std::make_shared<RunSettings>();
    if (paragraph->GetRunCount() > 0)
        *markerSettings = paragraph->GetRun(0)->GetSettings();
    if (ps.GetListMarkerColor())
        markerSettings->SetFill(std::make_shared<SolidTextFill>(*ps.GetListMarkerColor()));
    const std::shared_ptr<const RunSettings>* settings = state.Hold(std::move(markerSettings));

    std::vector<CharacterLookup> out;
    if (ps.GetFirstLineIndent() < 0)
        out.push_back(TabPlaceholder(state, settings));
    if (font && !text.isEmpty()) {
        ShapedTextRun run(font, state.provider, text, (*settings)->GetTextFeatures());
        const auto lookup = [settings](int32_t) {
            return std::tuple<int32_t, const RunSettings*, std::optional<int32_t>>(
                0, settings->get(), std::nullopt);
        };
        for (ShapedCharacter& c : ConvertShapedRun(run, lookup, ps.GetListMarkerScale(), state))
            out.push_back({state.Hold(std::move(c)), settings});
    }
    if (d.GetFollowKind() == 2)
        out.push_back(TabPlaceholder(state, settings));

    auto counter = state.listCounters.find(level);
    const int32_t shown = counter != state.listCounters.end() ? counter->second : 1;
    state.listShown[level] = shown;
    state.listCounters[level] = shown + 1;
    state.listIndex = ps.GetListIndex();
    state.listLevel = level;
    return out;
}

void ArrangedText::ArrangeParagraph(ArrangeState& state, bool continueAfterOverflow,
                                    const std::shared_ptr<Paragraph>& paragraph) {
    // Nothing of the last paragraph's lines is pointed at any more.
    state.ReleaseHeld();
    // Lives in the state while the paragraph is laid out: the bidi object points into it.
    state.paragraphText = paragraph->GetText();
    const icu::UnicodeString& text = state.paragraphText;
    const int32_t n = text.length();
    // One analysis serves shaping and every line; a paragraph without right-to-left text has
    // none (null: every line is left-to-right).
    HeldBidi heldParagraph(&ThreadBidi::paragraph);
    UBiDi* bidi = nullptr;
    if (MayHaveRightToLeft(text)) {
        bidi = heldParagraph.get();
        if (!bidi)
            return;
        UErrorCode status = U_ZERO_ERROR;
        ubidi_setPara(bidi, text.getBuffer(), n, UBIDI_DEFAULT_LTR, nullptr, &status);
        if (U_FAILURE(status))
            return;
    }
    state.preparedFor = nullptr;
    PrepareParagraph(state, *paragraph, bidi);
    static const RunSettings kNoRunSettings;
    // The paragraph (held by the arranged document) keeps its first run for the whole arrangement.
    const RunSettings& s0 =
        paragraph->GetRunCount() > 0 ? paragraph->GetRun(0)->GetSettings() : kNoRunSettings;
    // The first segment starts with the first run when it has text: its font is already known.
    const bool firstRunShaped =
        !state.segments.empty() && paragraph->GetRunCount() > 0 &&
        state.segments.front().segment.runs.front().get() == paragraph->GetRun(0).get();
    const auto f0 =
        firstRunShaped ? state.segments.front().segment.font : state.ResolveFont(s0.GetFont());
    if (f0) {
        const double size = PixelSize(s0, 1.0);
        state.lineHeight = f0->GetLineHeight(size);
        state.bitmapBaselineShift = f0->GetBitmapBaselineShift(size);
    } else {
        state.lineHeight = state.bitmapBaselineShift = 0;
    }
    // An empty paragraph shapes nothing, so the settings in force on its line are its own run's,
    // not the last character's of the paragraph before: its line is as tall as its own font.
    if (n == 0 && paragraph->GetRunCount() > 0)
        state.currentRunSettings = std::shared_ptr<const RunSettings>(paragraph->GetRun(0), &s0);
    const ParagraphSettings& ps = state.paragraphSettings;
    const double x = state.originX + ps.GetFirstLineIndent() + ps.GetLeftIndent();
    state.penX = state.lineStartX = x;
    std::vector<CharacterLookup> marker = GetListCharacters(state, paragraph, f0);
    auto [next, end, width, pend] =
        GetNextLineWidth(state, paragraph, 0, x - state.originX, marker);
    int32_t paragraphEnd = pend >= 0 ? pend : n;
    if (end < paragraphEnd) {
        HeldBidi heldLine(&ThreadBidi::line);
        UBiDi* line = bidi ? heldLine.get() : nullptr;
        if (bidi && !line)
            return;
        int32_t start = 0;
        int32_t limit = end;
        bool first = true;
        while (continueAfterOverflow || !overflowed_) {
            UErrorCode lineStatus = U_ZERO_ERROR;
            if (bidi)
                ubidi_setLine(bidi, start, limit, line, &lineStatus);
            const bool useLine = bidi && U_SUCCESS(lineStatus);
            ArrangeLine(state, useLine ? line : bidi, useLine ? start : 0, start, limit, paragraph,
                        continueAfterOverflow, limit >= paragraphEnd,
                        first ? std::move(marker) : std::vector<CharacterLookup>{});
            first = false;
            if (limit >= paragraphEnd)
                break;
            // Every line takes at least one unit, so the loop ends.
            start = std::max(next, start + 1);
            const double lineX = state.originX + ps.GetLeftIndent();
            state.penX = state.lineStartX = lineX;
            std::tie(next, end, width, pend) =
                GetNextLineWidth(state, paragraph, start, ps.GetLeftIndent(), {});
            limit = std::max(end, start);
            if (pend >= 0)
                paragraphEnd = pend;
        }
    } else {
        ArrangeLine(state, bidi, 0, 0, end, paragraph, continueAfterOverflow, true,
                    std::move(marker));
    }
    if (n >= 1)
        ++state.paragraphNumber;
}

// --- Line layout ---

void ArrangedText::ArrangeLine(ArrangeState& state, UBiDi* bidi, int32_t bidiOffset, int32_t start,
                               int32_t end, const std::shared_ptr<Paragraph>& paragraph,
                               bool continueAfterOverflow, bool last,
                               std::vector<CharacterLookup> marker) {
    state.spacePositions.clear();
    // The last line's shaped parts: nothing points at them any more.
    for (std::vector<ShapedCharacter>& shaped : state.lineShaped)
        KeepCharacterVector(std::move(shaped));
    state.lineShaped.clear();
    // The state's list, kept from line to line: no allocation per line.
    std::vector<CharacterLookup>& entries = state.lineEntries;
    entries.clear();
    entries.reserve(marker.size() + size_t(std::max(end - start, 0)));
    entries.insert(entries.end(), marker.begin(), marker.end());
    // No bidi object: the paragraph is all left-to-right.
    const UBiDiDirection direction = bidi ? ubidi_getDirection(bidi) : UBIDI_LTR;
    UBiDiDirection firstDirection = direction;
    UBiDiDirection lastDirection = direction;
    if (direction == UBIDI_MIXED) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t runs = ubidi_countRuns(bidi, &status);
        if (U_FAILURE(status))
            return;
        bool firstRun = true;
        for (int32_t i = 0; i < runs; ++i) {
            int32_t logical = 0, length = 0;
            const UBiDiDirection d = ubidi_getVisualRun(bidi, i, &logical, &length);
            // The paragraph object standing in for a line covers more than the line.
            const int32_t s = std::max(logical + bidiOffset, start);
            const int32_t e = std::min(logical + bidiOffset + length, end);
            if (s >= e)
                continue;
            if (firstRun)
                firstDirection = d;
            firstRun = false;
            lastDirection = d;
            ProcessDirectionalRun(state, s, e, d, paragraph, entries);
        }
    } else {
        ProcessDirectionalRun(state, start, end, direction, paragraph, entries);
    }

    if (lastDirection == UBIDI_LTR) {
        for (size_t i = entries.size(); i-- > 1;) {
            CharacterLookup& e = entries[i];
            if (!IsWhiteSpace(e.Get().GetCodePoint()) || e.HasAnnotations())
                break;
            e.hangingWhiteSpace = true;
        }
    }
    if (firstDirection == UBIDI_RTL) {
        for (CharacterLookup& e : entries) {
            if (!IsWhiteSpace(e.Get().GetCodePoint()) || e.HasAnnotations())
                break;
            e.hangingWhiteSpace = true;
        }
    }

    state.lineCharacters.clear();
    // Handed whole to the line at its end: one allocation per line.
    state.lineCharacters.reserve(entries.size());
    const ParagraphSettings& ps = state.paragraphSettings;
    // The paragraph's text, taken once per paragraph: the paragraph adds up its runs' lengths
    // at every call, which for every line of a long paragraph of many runs grew with lines x runs.
    const int32_t length = state.paragraphText.length();
    const auto& chordColor = state.document->GetChordDisplay().color;
    for (CharacterLookup& e : entries) {
        const RunSettings& rs = e.Settings();
        const ShapedCharacter& sc = e.Get();
        if (e.HasAnnotations()) {
            state.annotationPenX = state.penX = std::max(state.annotationPenX, state.penX);
            for (const ShapedCharacter& a : *e.annotations) {
                auto fill = chordColor ? std::make_shared<SolidTextFill>(*chordColor)
                                       : std::shared_ptr<TextFillBase>(rs.GetFill());
                Character* chord = CharacterStore::Make(
                    *characters_, a, false, e.annotationPosition, false, 0,
                    Character::Pair{state.annotationPenX, state.annotationPenY}, fill,
                    rs.GetStroke(), rs.GetUnderlineColor(), rs.GetBackgroundColor(),
                    rs.GetStrikethrough(), rs.GetUnderline(), a.GetLineHeight(),
                    a.GetBitmapBaselineShift(), true, false);
                chord->position.first += a.GetOffset().first + chord->scriptOffset.first;
                chord->position.second += a.GetOffset().second + chord->scriptOffset.second;
                state.lineCharacters.push_back(chord);
                state.annotationPenX += a.GetAdvance().first;
                state.annotationPenY += a.GetAdvance().second;
            }
        }
        const UChar32 cp = sc.GetCodePoint();
        if (cp != kTab && IsControl(cp))
            continue;
        state.bitmapBaselineShift = sc.GetBitmapBaselineShift();
        const double h = sc.GetLineHeight();
        const bool paragraphEnd = last && sc.GetIndex() >= length - 1;
        if (cp == kTab) {
            ResolvePendingTab(state);
            // Tab stops count from the text area's left edge, as measurement does.
            const double x = state.penX;
            const TabStop t = ps.GetNextTabStop(x - state.originX, true);
            const double stop = state.originX + t.position;
            const double advance = t.alignment == TabAlignment::Left ? stop - x : 0.0;
            Character* tab = CharacterStore::Make(
                *characters_, ShapedCharacter::MakePlain(kTab, sc.GetIndex(), 0, {advance, 0}),
                false, state.paragraphStart + sc.GetIndex(), true, 0,
                Character::Pair{state.penX, state.penY}, nullptr, TextStroke{}, std::nullopt,
                std::nullopt, false, false, h, state.bitmapBaselineShift, false, paragraphEnd);
            tab->tab = true;
            tab->tabAlignment = t.alignment;
            tab->tabDistance = stop - x;
            tab->hangingWhiteSpace = e.hangingWhiteSpace;
            state.lineCharacters.push_back(tab);
            state.pendingTab = tab;
            state.afterPendingTab.clear();
            state.penX += advance;
            continue;
        }
        if (IsBreakableWhiteSpace(cp))
            state.spacePositions.push_back(static_cast<uint32_t>(state.lineCharacters.size()));
        // The entry's shaped character is copied once, into the arranged one.
        const int32_t documentPosition = state.paragraphStart + sc.GetIndex();
        Character* c = CharacterStore::Make(
            *characters_, sc, rs, documentPosition, IsWhiteSpace(cp),
            Character::Pair{state.penX, state.penY}, h, state.bitmapBaselineShift, paragraphEnd);
        state.lineCharacters.push_back(c);
        const ShapedCharacter& placed = c->shaped;
        c->hangingWhiteSpace = e.hangingWhiteSpace;
        c->decimalSeparator = cp == decimalSeparator_;
        state.penX += placed.GetAdvance().first;
        state.penY += placed.GetAdvance().second;
        const auto [ssx, ssy] = placed.GetSuperscriptScale();
        if ((std::fabs(ssx - 1.0) >= 1e-10 || std::fabs(ssy - 1.0) >= 1e-10) && placed.GetFont())
            c->position.second += c->ascent.value_or(0.0) * (1.0 - ssy);
        c->position.first += placed.GetOffset().first + c->scriptOffset.first;
        c->position.second += placed.GetOffset().second + c->scriptOffset.second;
        state.lineHeight = std::max(state.lineHeight, h + c->scriptOffset.second);
        if (placed.GetAdvance().first > 0)
            state.penX += rs.GetCharacterSpacing() * ssx;
        if (state.pendingTab)
            state.afterPendingTab.push_back(state.lineCharacters.back());
    }
    const bool onlyChords = std::all_of(state.lineCharacters.begin(), state.lineCharacters.end(),
                                        [](const auto& c) { return c->chord; });
    if (onlyChords) {
        if (auto font = state.ResolveFont(state.currentRunSettings->GetFont())) {
            const double size = PixelSize(*state.currentRunSettings, 1.0);
            state.lineHeight = font->GetLineHeight(size);
            state.bitmapBaselineShift = font->GetBitmapBaselineShift(size);
        }
    }
    if (state.pendingTab && state.pendingTab->tabAlignment != TabAlignment::Left)
        state.penX -= state.pendingTab->tabDistance;
    if (last)
        ++state.paragraphsEnded;
    FinishLine(state, continueAfterOverflow, 0.0, last);
}

void ArrangedText::ResolvePendingTab(ArrangeState& state) {
    Character* tab = state.pendingTab;
    CharacterList after = std::move(state.afterPendingTab);
    state.pendingTab = nullptr;
    state.afterPendingTab.clear();
    if (!tab || tab->tabAlignment == TabAlignment::Left || after.empty())
        return;
    const double spacing = state.currentRunSettings->GetCharacterSpacing();
    const double full = CharactersWidth(after, spacing);
    double w = full;
    if (tab->tabAlignment == TabAlignment::Decimal) {
        auto sep = std::find_if(after.begin(), after.end(),
                                [](const auto& c) { return c->decimalSeparator; });
        if (sep != after.end())
            w = CharactersWidth(CharacterList(after.begin(), sep), spacing);
    } else if (tab->tabAlignment == TabAlignment::Center) {
        w *= 0.5;
    }
    double shift = tab->tabDistance - w;
    const Character& lastChar = *after.back();
    const double right = state.originX + state.availableWidth;
    if (!state.widthUnbounded && right < state.paragraphSettings.GetRightIndent() +
                                             lastChar.position.first +
                                             lastChar.shaped.GetAdvance().first + shift) {
        shift = (right - after.front()->position.first) - full;
    }
    if (shift >= 0) {
        for (const auto& c : after)
            c->position.first += shift;
        tab->extraAdvance = {shift, 0};
    }
    state.penX = lastChar.position.first + lastChar.shaped.GetAdvance().first;
    state.penY = lastChar.position.second + lastChar.shaped.GetAdvance().second;
}

void ArrangedText::FinishLine(ArrangeState& state, bool continueAfterOverflow, double xOffset,
                              bool last) {
    ResolvePendingTab(state);
    double endX = 0;
    for (auto it = state.lineCharacters.rbegin(); it != state.lineCharacters.rend(); ++it) {
        const Character& c = **it;
        if (!c.hangingWhiteSpace && !c.chord) {
            endX = c.position.first + c.shaped.GetAdvance().first;
            break;
        }
    }
    // The line takes the list whole; the state's list starts again empty.
    ArrangedLine line(std::move(state.lineCharacters), characters_, state.paragraphIndex,
                      state.lineStartX, std::max(state.annotationPenX, endX), state.penY,
                      state.lineHeight, state.bitmapBaselineShift, state.hasAnnotations,
                      state.paragraphSettings.GetAlignment(), state.paragraphNumber);
    state.lineCharacters.clear();
    const CharacterList& lineCharacters = line.GetCharacters();
    if (!lineCharacters.empty()) {
        state.penX -= state.currentRunSettings->GetCharacterSpacing() *
                      lineCharacters.back()->shaped.GetSuperscriptScale().first;
    }
    const double available = state.widthUnbounded
                                 ? 0.0
                                 : (state.originX + state.availableWidth) -
                                       (state.penX + state.paragraphSettings.GetRightIndent());
    const double hanging = line.LeadingHangingWidth() + line.TrailingHangingWidth();
    contentSize_.width =
        std::max({contentSize_.width, state.penX - hanging, state.annotationPenX - hanging});
    const double lh = line.GetLineHeight();
    const double bs = line.GetBitmapBaselineShift();
    contentSize_.height =
        std::max({contentSize_.height, state.penY + line.GetAnnotationRowHeight() + lh - bs,
                  state.annotationPenY + lh - bs});
    state.paragraphIndex += state.paragraphsEnded;
    state.paragraphsEnded = 0;
    const double advance = state.paragraphSettings.GetLineHeight(lh, state.hasAnnotations);
    const double top = state.penY;
    state.penX = state.originX + xOffset;
    state.penY += advance;
    state.annotationPenX = state.penX;
    state.annotationPenY = state.penY;
    state.lineStartX = xOffset;
    const double firstTop = state.firstLineTop.value_or(top);
    if (!overflowed_ && contentSize_.height - firstTop > state.availableHeight) {
        overflowed_ = true;
        overflowLine_ = {line.GetParagraphIndex(), line.GetParagraphIndex() - 1};
        if (!continueAfterOverflow) {
            state.lineCharacters.clear();
            state.spacePositions.clear();
            state.lineHeight = 0;
            return;
        }
    }
    if (!state.spacePositions.empty() && !lineCharacters.empty() &&
        state.spacePositions.back() == lineCharacters.size() - 1) {
        state.spacePositions.pop_back();
    }
    line.Align(available, !last, state.spacePositions);
    if (!state.firstLineTop)
        state.firstLineTop = top;
    state.lines.push_back(std::move(line));
    state.lineCharacters.clear();
    state.spacePositions.clear();
    state.lineHeight = 0;
}

}  // namespace kxtext
