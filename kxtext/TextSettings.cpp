#include "kxtext/TextSettings.h"

#include <algorithm>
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

Range::Range(int32_t a, int32_t b) {
    a = a < 0 ? -1 : a;
    b = b < 0 ? -1 : b;
    start = std::min(a, b);
    end = std::max(a, b);
    if (end != -1 && start == -1)
        start = 0;
}

RunSettings::RunSettings()
    : font_(icu::UnicodeString(u"Arial"), icu::UnicodeString(u"Regular"),
            icu::UnicodeString(u"ArialMT")),
      fill_(DefaultFill()) {}

RunSettings& RunSettings::SetFont(const FontDescriptor& font) {
    font_ = font;
    return *this;
}
RunSettings& RunSettings::SetFontSize(double size) {
    // NaN from outside input must not slip past the clamp.
    if (std::isnan(size))
        size = kMinFontSize;
    fontSize_ = std::clamp(size, kMinFontSize, kMaxFontSize);
    return *this;
}
RunSettings& RunSettings::SetCharacterSizeMode(CharacterSizeMode mode) {
    characterSizeMode_ = mode;
    return *this;
}
RunSettings& RunSettings::SetCharacterSpacing(double spacing) {
    characterSpacing_ = spacing;
    return *this;
}
RunSettings& RunSettings::SetSuperscript(int32_t superscript) {
    superscript_ = superscript;
    return *this;
}
RunSettings& RunSettings::SetFill(std::shared_ptr<TextFillBase> fill) {
    fill_ = std::move(fill);
    return *this;
}
RunSettings& RunSettings::SetBackgroundColor(const std::optional<Color>& color) {
    backgroundColor_ = color;
    return *this;
}
RunSettings& RunSettings::SetStroke(const TextStroke& stroke) {
    stroke_ = stroke;
    return *this;
}
RunSettings& RunSettings::SetUnderline(bool underline) {
    underline_ = underline;
    return *this;
}
RunSettings& RunSettings::SetUnderlineColor(const std::optional<Color>& color) {
    underlineColor_ = color;
    return *this;
}
RunSettings& RunSettings::SetStrikethrough(bool strikethrough) {
    strikethrough_ = strikethrough;
    return *this;
}
RunSettings& RunSettings::SetCapitalization(Capitalization capitalization) {
    capitalization_ = capitalization;
    return *this;
}
RunSettings& RunSettings::SetMonospacedDigits(bool monospaced) {
    monospacedDigits_ = monospaced;
    return *this;
}
RunSettings& RunSettings::SetChord(const icu::UnicodeString& chord) {
    chord_ = chord;
    return *this;
}
RunSettings& RunSettings::SetChordRanges(std::vector<Range> ranges) {
    chordRanges_ = std::move(ranges);
    return *this;
}
RunSettings& RunSettings::SetPreserveForegroundColor(bool preserve) {
    preserveForegroundColor_ = preserve;
    return *this;
}
RunSettings& RunSettings::SetKerning(bool kerning) {
    kerning_ = kerning;
    return *this;
}
RunSettings& RunSettings::SetLigatures(bool ligatures) {
    ligatures_ = ligatures;
    return *this;
}
RunSettings& RunSettings::SetFontScaleFactor(double factor) {
    fontScaleFactor_ = factor;
    return *this;
}

bool RunSettings::operator==(const RunSettings& other) const {
    return font_ == other.font_ && Near(fontSize_, other.fontSize_) &&
           characterSizeMode_ == other.characterSizeMode_ &&
           Near(characterSpacing_, other.characterSpacing_) && superscript_ == other.superscript_ &&
           SameFill(fill_, other.fill_) && Near(stroke_.width, other.stroke_.width) &&
           stroke_.color.NearlyEquals(other.stroke_.color) && underline_ == other.underline_ &&
           NearlyEquals(underlineColor_, other.underlineColor_) &&
           NearlyEquals(backgroundColor_, other.backgroundColor_) &&
           strikethrough_ == other.strikethrough_ && capitalization_ == other.capitalization_ &&
           monospacedDigits_ == other.monospacedDigits_ && chord_ == other.chord_ &&
           chordRanges_ == other.chordRanges_ &&
           preserveForegroundColor_ == other.preserveForegroundColor_ &&
           ligatures_ == other.ligatures_ && Near(fontScaleFactor_, other.fontScaleFactor_);
}

uint32_t RunSettings::GetTextFeatures() const {
    uint32_t bits = kerning_ ? static_cast<uint32_t>(kFeatureKerning) : 0u;
    if (capitalization_ == Capitalization::SmallCaps)
        bits += kFeatureSmallCaps;
    if (monospacedDigits_)
        bits += kFeatureMonospacedDigits;
    if (std::fabs(characterSpacing_) > 0.005 || !ligatures_)
        bits += kFeatureNoLigatures;
    return bits;
}

ParagraphSettings& ParagraphSettings::SetAlignment(ParagraphAlignment alignment) {
    alignment_ = alignment;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetLineSpacingMode(LineSpacingMode mode) {
    lineSpacingMode_ = mode;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetLineSpacing(double spacing) {
    lineSpacing_ = spacing;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetAdditionalLineSpacing(double spacing) {
    additionalLineSpacing_ = spacing;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetSpacingBefore(double spacing) {
    spacingBefore_ = spacing;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetSpacingAfter(double spacing) {
    spacingAfter_ = spacing;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetLeftIndent(double indent) {
    leftIndent_ = indent;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetRightIndent(double indent) {
    rightIndent_ = indent;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetRightIndentFlag(int32_t flag) {
    rightIndentFlag_ = flag;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetFirstLineIndent(double indent) {
    firstLineIndent_ = indent;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListIndex(int32_t index) {
    listIndex_ = index;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListLevel(int32_t level) {
    listLevel_ = level;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListMarkerColor(const std::optional<Color>& color) {
    listMarkerColor_ = color;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListMarkerScale(double scale) {
    if (std::isnan(scale))
        scale = 1.0;
    listMarkerScale_ = std::clamp(scale, kMinListMarkerScale, kMaxListMarkerScale);
    return *this;
}
ParagraphSettings& ParagraphSettings::SetTabStops(std::vector<TabStop> stops) {
    tabStops_ = std::move(stops);
    return *this;
}
ParagraphSettings& ParagraphSettings::AddTabStop(const TabStop& stop) {
    tabStops_.push_back(stop);
    return *this;
}
ParagraphSettings& ParagraphSettings::SetTableCell(int32_t cell) {
    tableCell_ = cell;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetListMarkerText(
    const std::optional<icu::UnicodeString>& text) {
    listMarkerText_ = text;
    return *this;
}
ParagraphSettings& ParagraphSettings::SetDefaultTabInterval(double interval) {
    defaultTabInterval_ = interval;
    return *this;
}

double ParagraphSettings::GetLineHeight(double naturalHeight, bool hasAnnotations) const {
    const double factor = hasAnnotations ? 2.25 : 1.0;
    switch (lineSpacingMode_) {
        case LineSpacingMode::Multiple:
            return naturalHeight * (factor + lineSpacing_ - 1.0) + additionalLineSpacing_;
        case LineSpacingMode::AtLeast:
            return std::max(lineSpacing_, factor * naturalHeight) + additionalLineSpacing_;
        default:
            // RTF writes exact spacing as a negative \sl; its magnitude is the height.
            return std::max(0.0, std::fabs(lineSpacing_) + additionalLineSpacing_);
    }
}

TabStop ParagraphSettings::GetNextTabStop(double x, double interval, bool useDefaultStops) const {
    const std::vector<TabStop> sorted = Sorted(tabStops_);
    const TabStop key{x, TabAlignment::Left};
    auto it = std::upper_bound(sorted.begin(), sorted.end(), key, OrdersBefore);
    if (it != sorted.end())
        return *it;
    if (!useDefaultStops || !(interval > 0.0) || !std::isfinite(x))
        return key;
    double d = x >= 0 ? std::ceil(x / interval) * interval : std::floor(x / interval) * interval;
    if (d == x)
        d = x >= 0 ? d + interval : d - interval;
    return TabStop{d, TabAlignment::Left};
}

TabStop ParagraphSettings::GetPreviousTabStop(double x, double interval,
                                              bool useDefaultStops) const {
    const std::vector<TabStop> sorted = Sorted(tabStops_);
    const TabStop key{x, TabAlignment::Left};
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key, OrdersBefore);
    if (it != sorted.begin())
        return *(it - 1);
    if (!useDefaultStops || !(interval > 0.0) || !std::isfinite(x))
        return key;
    double d = x >= 0 ? std::floor(x / interval) * interval : std::ceil(x / interval) * interval;
    if (d == x)
        d = x >= 0 ? d - interval : d + interval;
    return TabStop{d, TabAlignment::Left};
}

TextShadow& TextShadow::SetEnabled(bool enabled) {
    enabled_ = enabled;
    return *this;
}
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
