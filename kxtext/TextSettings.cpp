/*
 * Holds character, paragraph and shadow attributes and answers questions derived from them:
 * equality, shaping features, line heights and tab stops. Run and paragraph settings point to a
 * reference-counted set of fields; getters read it directly, while setters go through Mutable,
 * which makes a private copy first if the set is shared. Setters return the object for chaining,
 * and later calls in a chain write to the copy the first one made.
 */
#include "kxtext/TextSettings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "kxtext/TextFills.h"

namespace kxtext {
namespace {

constexpr double kLengthTolerance = 1e-10;

bool Near(double a, double b) {
    return std::fabs(a - b) < kLengthTolerance;
}

const std::shared_ptr<TextFillBase>& DefaultFill() {
    // Fills are immutable, so every default run shares one.
    static const std::shared_ptr<TextFillBase> fill = std::make_shared<SolidTextFill>(kOpaqueBlack);
    return fill;
}

// Sorts a copy, so the stored stops keep their own order. The ordering must match OrdersBefore,
// because the tab queries run binary searches over this result with that function; a change to one
// needs the same change in the other.
std::vector<TabStop> Sorted(const std::vector<TabStop>& stops) {
    std::vector<TabStop> sorted(stops);
    std::sort(sorted.begin(), sorted.end(), [](const TabStop& a, const TabStop& b) {
        if (a.position != b.position)
            return a.position < b.position;
        return a.alignment < b.alignment;
    });
    return sorted;
}

bool OrdersBefore(const TabStop& a, const TabStop& b) {
    if (a.position != b.position)
        return a.position < b.position;
    return a.alignment < b.alignment;
}

}  // namespace

// Range(9, 4) becomes 4 to 9 and Range(-5, 7) becomes 0 to 7. Two negative bounds stay at -1,
// which keeps the whole-document marker.
Range::Range(int32_t a, int32_t b) {
    a = a < 0 ? -1 : a;
    b = b < 0 ? -1 : b;
    start = std::min(a, b);
    end = std::max(a, b);
    if (end != -1 && start == -1)
        start = 0;
}

RunSettings::RunSettings() {
    // Most runs start from the defaults; they share one set until they change it.
    static const std::shared_ptr<Fields> defaults = [] {
        auto fields = std::make_shared<Fields>();
        fields->font = FontDescriptor(icu::UnicodeString(u"Arial"), icu::UnicodeString(u"Regular"),
                                      icu::UnicodeString(u"ArialMT"));
        fields->fill = DefaultFill();
        return fields;
    }();
    // The static pointer stays an owner as well, so the count is at least two here and the first
    // setter copies instead of changing the defaults for everyone else.
    d_ = defaults;
}

RunSettings::Fields& RunSettings::Mutable() {
    // A count of one means no other settings object holds this set, so it can be written in place.
    // Otherwise the write goes to a fresh copy and the other owners keep the old values; a
    // reference taken earlier from a getter then still shows the old set.
    if (d_.use_count() != 1) {
        d_ = std::make_shared<Fields>(*d_);
    } else {
        // Pairs with the release of the last other owner, whose reads of the fields must be
        // over before they change here.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *d_;
}

RunSettings& RunSettings::SetFont(const FontDescriptor& font) {
    Mutable().font = font;
    return *this;
}
RunSettings& RunSettings::SetFontSize(double size) {
    // NaN from outside input must not slip past the clamp.
    if (std::isnan(size))
        size = kMinFontSize;
    Mutable().fontSize = std::clamp(size, kMinFontSize, kMaxFontSize);
    return *this;
}
RunSettings& RunSettings::SetCharacterSizeMode(CharacterSizeMode mode) {
    Mutable().characterSizeMode = mode;
    return *this;
}
RunSettings& RunSettings::SetCharacterSpacing(double spacing) {
    Mutable().characterSpacing = spacing;
    return *this;
}
RunSettings& RunSettings::SetSuperscript(int32_t superscript) {
    Mutable().superscript = superscript;
    return *this;
}
RunSettings& RunSettings::SetFill(std::shared_ptr<TextFillBase> fill) {
    Mutable().fill = std::move(fill);
    return *this;
}
RunSettings& RunSettings::SetBackgroundColor(const std::optional<Color>& color) {
    Mutable().backgroundColor = color;
    return *this;
}
RunSettings& RunSettings::SetStroke(const TextStroke& stroke) {
    Mutable().stroke = stroke;
    return *this;
}
RunSettings& RunSettings::SetUnderline(bool underline) {
    Mutable().underline = underline;
    return *this;
}
RunSettings& RunSettings::SetUnderlineColor(const std::optional<Color>& color) {
    Mutable().underlineColor = color;
    return *this;
}
RunSettings& RunSettings::SetStrikethrough(bool strikethrough) {
    Mutable().strikethrough = strikethrough;
    return *this;
}
RunSettings& RunSettings::SetCapitalization(Capitalization capitalization) {
    Mutable().capitalization = capitalization;
    return *this;
}
RunSettings& RunSettings::SetMonospacedDigits(bool monospaced) {
    Mutable().monospacedDigits = monospaced;
    return *this;
}
RunSettings& RunSettings::SetChord(const icu::UnicodeString& chord) {
    Mutable().chord = chord;
    return *this;
}
RunSettings& RunSettings::SetChordRanges(std::vector<Range> ranges) {
    Mutable().chordRanges = std::move(ranges);
    return *this;
}
RunSettings& RunSettings::SetPreserveForegroundColor(bool preserve) {
    Mutable().preserveForegroundColor = preserve;
    return *this;
}
RunSettings& RunSettings::SetKerning(bool kerning) {
    Mutable().kerning = kerning;
    return *this;
}
RunSettings& RunSettings::SetLigatures(bool ligatures) {
    Mutable().ligatures = ligatures;
    return *this;
}
RunSettings& RunSettings::SetFontScaleFactor(double factor) {
    Mutable().fontScaleFactor = factor;
    return *this;
}

// Fields are compared one by one, even when both objects share a set. A new field needs a term
// here, or runs that differ only in it will compare equal. GetTextFeatures does read kerning, so
// equal settings can still ask for different features.
bool RunSettings::operator==(const RunSettings& other) const {
    return d_->font == other.d_->font && Near(d_->fontSize, other.d_->fontSize) &&
           d_->characterSizeMode == other.d_->characterSizeMode &&
           Near(d_->characterSpacing, other.d_->characterSpacing) &&
           d_->superscript == other.d_->superscript && SameFill(d_->fill, other.d_->fill) &&
           Near(d_->stroke.width, other.d_->stroke.width) &&
           d_->stroke.color.NearlyEquals(other.d_->stroke.color) &&
           d_->underline == other.d_->underline &&
           NearlyEquals(d_->underlineColor, other.d_->underlineColor) &&
           NearlyEquals(d_->backgroundColor, other.d_->backgroundColor) &&
           d_->strikethrough == other.d_->strikethrough &&
           d_->capitalization == other.d_->capitalization &&
           d_->monospacedDigits == other.d_->monospacedDigits && d_->chord == other.d_->chord &&
           d_->chordRanges == other.d_->chordRanges &&
           d_->preserveForegroundColor == other.d_->preserveForegroundColor &&
           d_->ligatures == other.d_->ligatures &&
           Near(d_->fontScaleFactor, other.d_->fontScaleFactor);
}

// Each bit is added at most once, so the sums act as a bitwise or. The defaults give 1; small caps
// with a spacing of 0.5 and kerning on give 1 + 2 + 16 = 19.
uint32_t RunSettings::GetTextFeatures() const {
    uint32_t bits = d_->kerning ? static_cast<uint32_t>(kFeatureKerning) : 0u;
    if (d_->capitalization == Capitalization::SmallCaps)
        bits += kFeatureSmallCaps;
    if (d_->monospacedDigits)
        bits += kFeatureMonospacedDigits;
    // Extra spacing would spread the letters but not the parts of a ligature, so it turns
    // ligatures off as the flag does; spacing of 0.005 or less in either direction counts as none.
    if (std::fabs(d_->characterSpacing) > 0.005 || !d_->ligatures)
        bits += kFeatureNoLigatures;
    return bits;
}

ParagraphSettings::ParagraphSettings() {
    // Most paragraphs keep the defaults; they share one set until they change it.
    static const std::shared_ptr<Fields> defaults = std::make_shared<Fields>();
    d_ = defaults;
}

ParagraphSettings::Fields& ParagraphSettings::Mutable() {
    if (d_.use_count() != 1) {
        d_ = std::make_shared<Fields>(*d_);
    } else {
        // Needed for the reason given in RunSettings::Mutable: the last other owner must have
        // finished reading before this one writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *d_;
}

ParagraphSettings& ParagraphSettings::SetAlignment(ParagraphAlignment alignment) {
    Mutable().alignment = alignment;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetLineSpacingMode(LineSpacingMode mode) {
    Mutable().lineSpacingMode = mode;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetLineSpacing(double spacing) {
    Mutable().lineSpacing = spacing;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetAdditionalLineSpacing(double spacing) {
    Mutable().additionalLineSpacing = spacing;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetSpacingBefore(double spacing) {
    Mutable().spacingBefore = spacing;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetSpacingAfter(double spacing) {
    Mutable().spacingAfter = spacing;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetLeftIndent(double indent) {
    Mutable().leftIndent = indent;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetRightIndent(double indent) {
    Mutable().rightIndent = indent;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetRightIndentFlag(int32_t flag) {
    Mutable().rightIndentFlag = flag;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetFirstLineIndent(double indent) {
    Mutable().firstLineIndent = indent;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListIndex(int32_t index) {
    Mutable().listIndex = index;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListLevel(int32_t level) {
    Mutable().listLevel = level;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListMarkerColor(const std::optional<Color>& color) {
    Mutable().listMarkerColor = color;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListMarkerScale(double scale) {
    // std::clamp hands NaN back unchanged because its comparisons are false, so NaN is turned into
    // the neutral scale first.
    if (std::isnan(scale))
        scale = 1.0;
    Mutable().listMarkerScale = std::clamp(scale, kMinListMarkerScale, kMaxListMarkerScale);
    return *this;
}
ParagraphSettings& ParagraphSettings::SetTabStops(std::vector<TabStop> stops) {
    Mutable().tabStops = std::move(stops);
    return *this;
}
// Appends without sorting or dropping duplicates; GetNextTabStop and GetPreviousTabStop put the
// stops in order when asked.
ParagraphSettings& ParagraphSettings::AddTabStop(const TabStop& stop) {
    Mutable().tabStops.push_back(stop);
    return *this;
}
ParagraphSettings& ParagraphSettings::SetTableCell(int32_t cell) {
    Mutable().tableCell = cell;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListMarkerText(
    const std::optional<icu::UnicodeString>& text) {
    Mutable().listMarkerText = text;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetDefaultTabInterval(double interval) {
    Mutable().defaultTabInterval = interval;
    return *this;
}

double ParagraphSettings::GetLineHeight(double naturalHeight, bool hasAnnotations) const {
    const double factor = hasAnnotations ? 2.25 : 1.0;
    switch (d_->lineSpacingMode) {
        case LineSpacingMode::Multiple:
            // Chords raise the base to 2.25 lines, but the extra spacing is still taken from a
            // single line: height 10 at spacing 1.5 gives 10 * 1.5 = 15 without chords and 10 *
            // 2.75 = 27.5 with them.
            return naturalHeight * (factor + d_->lineSpacing - 1.0) + d_->additionalLineSpacing;
        case LineSpacingMode::AtLeast:
            // The spacing is a floor: with a natural height of 10, a spacing of 20 gives 20, or
            // 22.5 once chords raise the line above it.
            return std::max(d_->lineSpacing, factor * naturalHeight) + d_->additionalLineSpacing;
        // Exact spacing ignores the natural height and the chords: -14 with 2 of additional
        // spacing gives 16.
        default:
            // RTF writes exact spacing as a negative \sl; its magnitude is the height.
            return std::max(0.0, std::fabs(d_->lineSpacing) + d_->additionalLineSpacing);
    }
}

TabStop ParagraphSettings::GetNextTabStop(double x, double interval, bool useDefaultStops) const {
    const std::vector<TabStop> sorted = Sorted(d_->tabStops);
    const TabStop key{x, TabAlignment::Left};
    // upper_bound finds the first stop ordered after the key, so a left stop exactly at x is
    // passed over.
    auto it = std::upper_bound(sorted.begin(), sorted.end(), key, OrdersBefore);
    if (it != sorted.end())
        return *it;
    // With no stop to offer, x itself comes back. The negated comparison also rejects a NaN
    // interval.
    if (!useDefaultStops || !(interval > 0.0) || !std::isfinite(x))
        return key;
    // For an interval of 80, x = 100 rounds up to 160. At x = 160 the rounding gives x again, so
    // one interval is added and the result is 240.
    double d = x >= 0 ? std::ceil(x / interval) * interval : std::floor(x / interval) * interval;
    if (d == x)
        d = x >= 0 ? d + interval : d - interval;
    return TabStop{d, TabAlignment::Left};
}

TabStop ParagraphSettings::GetPreviousTabStop(double x, double interval,
                                              bool useDefaultStops) const {
    const std::vector<TabStop> sorted = Sorted(d_->tabStops);
    const TabStop key{x, TabAlignment::Left};
    // Nothing at x orders before a left stop at x, so the element in front of the lower bound lies
    // strictly before x.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key, OrdersBefore);
    if (it != sorted.begin())
        return *(it - 1);
    if (!useDefaultStops || !(interval > 0.0) || !std::isfinite(x))
        return key;
    // With an interval of 80, x = 100 gives 80, and x = 160 lands on itself and steps back to 80.
    double d = x >= 0 ? std::floor(x / interval) * interval : std::ceil(x / interval) * interval;
    if (d == x)
        d = x >= 0 ? d - interval : d + interval;
    return TabStop{d, TabAlignment::Left};
}

TextShadow& TextShadow::SetEnabled(bool enabled) {
    enabled_ = enabled;
    return *this;
}
// The narrowing to float is visible to readers: 0.1 comes back as about 0.1000000015, so comparing
// a getter's result with the double passed in can fail.
TextShadow& TextShadow::SetRadius(double radius) {
    radius_ = static_cast<float>(radius);
    return *this;
}
TextShadow& TextShadow::SetOpacity(double opacity) {
    opacity_ = static_cast<float>(opacity);
    return *this;
}
TextShadow& TextShadow::SetColor(const Color& color) {
    color_ = color;
    return *this;
}
TextShadow& TextShadow::SetAngle(double angle) {
    angle_ = static_cast<float>(angle);
    return *this;
}
TextShadow& TextShadow::SetOffset(double offset) {
    offset_ = static_cast<float>(offset);
    return *this;
}

}  // namespace kxtext
