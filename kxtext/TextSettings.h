#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kxtext/Color.h"
#include "kxtext/FontDescriptor.h"

namespace kxtext {

class TextFillBase;

// Two document positions (UTF-16 units over the paragraphs laid end to end, one position per
// paragraph separator). {-1, -1} stands for the whole document.
struct Range {
    int32_t start = -1;
    int32_t end = -1;

    Range() = default;
    // Normalises: negative bounds become -1, the smaller bound is the start, and a start of -1
    // becomes 0 when the end is not -1.
    Range(int32_t a, int32_t b);

    bool IsWholeDocument() const { return start == -1 && end == -1; }
    friend bool operator==(const Range&, const Range&) = default;
};

enum class ParagraphAlignment : int32_t { Left = 0, Center = 1, Right = 2, Justified = 3 };
enum class LineSpacingMode : int32_t { Exact = 0, AtLeast = 1, Multiple = 2 };
enum class TabAlignment : int32_t { Left = 0, Right = 1, Center = 2, Decimal = 3 };
enum class CharacterSizeMode : int32_t {
    Normal = 0,
    ScaledByDocumentHeight = 1,
    ScaledByDocumentWidth = 2
};
enum class Capitalization : int32_t {
    None = 0,
    AllCaps = 1,
    AllLowercase = 2,
    SmallCaps = 3,
    TitleCase = 4,
    StartCase = 5
};

struct TabStop {
    double position = 0.0;
    TabAlignment alignment = TabAlignment::Left;

    friend bool operator==(const TabStop&, const TabStop&) = default;
};

struct TextStroke {
    double width = 0.0;  // points; 0 draws no outline
    Color color = kOpaqueWhite;
};

// Bits of the OpenType features a run asks shaping for.
enum TextFeatureBits : uint32_t {
    kFeatureKerning = 1,
    kFeatureSmallCaps = 2,
    kFeatureMonospacedDigits = 4,
    kFeatureNoLigatures = 16,
};

// The character attributes of one run; every run owns one by value.
class RunSettings {
public:
    static constexpr double kMinFontSize = 1.0;
    static constexpr double kMaxFontSize = 10000.0;

    RunSettings();

    const FontDescriptor& GetFont() const { return font_; }
    double GetFontSize() const { return fontSize_; }
    CharacterSizeMode GetCharacterSizeMode() const { return characterSizeMode_; }
    double GetCharacterSpacing() const { return characterSpacing_; }
    int32_t GetSuperscript() const { return superscript_; }
    const std::shared_ptr<TextFillBase>& GetFill() const { return fill_; }
    const std::optional<Color>& GetBackgroundColor() const { return backgroundColor_; }
    const TextStroke& GetStroke() const { return stroke_; }
    bool GetUnderline() const { return underline_; }
    const std::optional<Color>& GetUnderlineColor() const { return underlineColor_; }
    bool GetStrikethrough() const { return strikethrough_; }
    Capitalization GetCapitalization() const { return capitalization_; }
    bool GetMonospacedDigits() const { return monospacedDigits_; }
    const icu::UnicodeString& GetChord() const { return chord_; }
    const std::vector<Range>& GetChordRanges() const { return chordRanges_; }
    bool GetPreserveForegroundColor() const { return preserveForegroundColor_; }
    bool GetKerning() const { return kerning_; }
    bool GetLigatures() const { return ligatures_; }
    double GetFontScaleFactor() const { return fontScaleFactor_; }

    RunSettings& SetFont(const FontDescriptor& font);
    RunSettings& SetFontSize(double size);  // clamped to 1..10000
    RunSettings& SetCharacterSizeMode(CharacterSizeMode mode);
    RunSettings& SetCharacterSpacing(double spacing);
    RunSettings& SetSuperscript(int32_t superscript);
    RunSettings& SetFill(std::shared_ptr<TextFillBase> fill);
    RunSettings& SetBackgroundColor(const std::optional<Color>& color);
    RunSettings& SetStroke(const TextStroke& stroke);
    RunSettings& SetUnderline(bool underline);
    RunSettings& SetUnderlineColor(const std::optional<Color>& color);
    RunSettings& SetStrikethrough(bool strikethrough);
    RunSettings& SetCapitalization(Capitalization capitalization);
    RunSettings& SetMonospacedDigits(bool monospaced);
    RunSettings& SetChord(const icu::UnicodeString& chord);
    RunSettings& SetChordRanges(std::vector<Range> ranges);
    RunSettings& SetPreserveForegroundColor(bool preserve);
    RunSettings& SetKerning(bool kerning);
    RunSettings& SetLigatures(bool ligatures);
    RunSettings& SetFontScaleFactor(double factor);

    // Sizes and spacings within 1e-10, colours within 1e-6, fills by kind and Equals; the
    // kerning flag takes no part.
    bool operator==(const RunSettings& other) const;

    uint32_t GetTextFeatures() const;

private:
    FontDescriptor font_;
    double fontSize_ = 12.0;
    CharacterSizeMode characterSizeMode_ = CharacterSizeMode::Normal;
    double characterSpacing_ = 0.0;
    int32_t superscript_ = 0;
    std::shared_ptr<TextFillBase> fill_;
    std::optional<Color> backgroundColor_;
    TextStroke stroke_;
    bool underline_ = false;
    std::optional<Color> underlineColor_;
    bool strikethrough_ = false;
    Capitalization capitalization_ = Capitalization::None;
    bool monospacedDigits_ = false;
    icu::UnicodeString chord_;
    std::vector<Range> chordRanges_;
    bool preserveForegroundColor_ = false;
    bool kerning_ = true;
    bool ligatures_ = true;
    double fontScaleFactor_ = 1.0;
};

// The paragraph attributes.
class ParagraphSettings {
public:
    static constexpr double kMinListMarkerScale = 0.01;
    static constexpr double kMaxListMarkerScale = 9.99;

    ParagraphAlignment GetAlignment() const { return alignment_; }
    LineSpacingMode GetLineSpacingMode() const { return lineSpacingMode_; }
    double GetLineSpacing() const { return lineSpacing_; }
    double GetAdditionalLineSpacing() const { return additionalLineSpacing_; }
    double GetSpacingBefore() const { return spacingBefore_; }
    double GetSpacingAfter() const { return spacingAfter_; }
    double GetLeftIndent() const { return leftIndent_; }
    double GetRightIndent() const { return rightIndent_; }
    int32_t GetRightIndentFlag() const { return rightIndentFlag_; }
    double GetFirstLineIndent() const { return firstLineIndent_; }
    int32_t GetListIndex() const { return listIndex_; }
    int32_t GetListLevel() const { return listLevel_; }
    const std::optional<Color>& GetListMarkerColor() const { return listMarkerColor_; }
    double GetListMarkerScale() const { return listMarkerScale_; }
    const std::vector<TabStop>& GetTabStops() const { return tabStops_; }
    int32_t GetTableCell() const { return tableCell_; }
    const std::optional<icu::UnicodeString>& GetListMarkerText() const { return listMarkerText_; }
    double GetDefaultTabInterval() const { return defaultTabInterval_; }

    ParagraphSettings& SetAlignment(ParagraphAlignment alignment);
    ParagraphSettings& SetLineSpacingMode(LineSpacingMode mode);
    ParagraphSettings& SetLineSpacing(double spacing);
    ParagraphSettings& SetAdditionalLineSpacing(double spacing);
    ParagraphSettings& SetSpacingBefore(double spacing);
    ParagraphSettings& SetSpacingAfter(double spacing);
    ParagraphSettings& SetLeftIndent(double indent);
    ParagraphSettings& SetRightIndent(double indent);
    ParagraphSettings& SetRightIndentFlag(int32_t flag);
    ParagraphSettings& SetFirstLineIndent(double indent);
    ParagraphSettings& SetListIndex(int32_t index);
    ParagraphSettings& SetListLevel(int32_t level);
    ParagraphSettings& SetListMarkerColor(const std::optional<Color>& color);
    ParagraphSettings& SetListMarkerScale(double scale);  // clamped to 0.01..9.99
    ParagraphSettings& SetTabStops(std::vector<TabStop> stops);
    ParagraphSettings& AddTabStop(const TabStop& stop);
    ParagraphSettings& SetTableCell(int32_t cell);
    ParagraphSettings& SetListMarkerText(const std::optional<icu::UnicodeString>& text);
    ParagraphSettings& SetDefaultTabInterval(double interval);

    bool IsListItem() const { return listIndex_ >= 0 && listLevel_ >= 0; }
    bool IsInTable() const { return tableCell_ >= 0; }

    // Height of a line whose natural height is `naturalHeight`; `hasAnnotations` when chords sit
    // above it. Never negative: RTF stores exact spacing as a negative value, so Exact uses its
    // magnitude.
    double GetLineHeight(double naturalHeight, bool hasAnnotations) const;

    // Tab stop queries over a sorted copy of the stops; default stops every `interval` points
    // when `useDefaultStops` (a non-positive interval has no default stops).
    TabStop GetNextTabStop(double x, double interval, bool useDefaultStops) const;
    TabStop GetPreviousTabStop(double x, double interval, bool useDefaultStops) const;
    TabStop GetNextTabStop(double x, bool useDefaultStops = true) const {
        return GetNextTabStop(x, defaultTabInterval_, useDefaultStops);
    }
    TabStop GetPreviousTabStop(double x, bool useDefaultStops = true) const {
        return GetPreviousTabStop(x, defaultTabInterval_, useDefaultStops);
    }

private:
    ParagraphAlignment alignment_ = ParagraphAlignment::Left;
    LineSpacingMode lineSpacingMode_ = LineSpacingMode::AtLeast;
    double lineSpacing_ = 1.0;
    double additionalLineSpacing_ = 0.0;
    double spacingBefore_ = 0.0;
    double spacingAfter_ = 0.0;
    double leftIndent_ = 0.0;
    double rightIndent_ = 0.0;
    int32_t rightIndentFlag_ = 0;
    double firstLineIndent_ = 0.0;
    int32_t listIndex_ = -1;
    int32_t listLevel_ = -1;
    std::optional<Color> listMarkerColor_;
    double listMarkerScale_ = 1.0;
    std::vector<TabStop> tabStops_;
    int32_t tableCell_ = -1;
    std::optional<icu::UnicodeString> listMarkerText_;
    double defaultTabInterval_ = 80.0;
};

// The document's default paragraph and character attributes.
struct TextDocumentAttributes {
    ParagraphSettings paragraph;
    RunSettings run;
};

enum class VerticalAlignment : int32_t { Top = 0, Middle = 1, Bottom = 2 };
enum class TextTransform : int32_t {
    None = 0,
    SingleLine = 1,
    ReplaceLineReturns = 2,
    OneWordPerLine = 3,
    OneCharacterPerLine = 4
};
enum class ScaleBehavior : int32_t {
    None = 0,
    AdjustContainerHeight = 1,
    ScaleFontUp = 2,
    ScaleFontDown = 3,
    ScaleFontUpDown = 4
};

// Stored in single precision, read and written in double like every other length.
class TextShadow {
public:
    bool IsEnabled() const { return enabled_; }
    double GetRadius() const { return radius_; }
    double GetOpacity() const { return opacity_; }
    const Color& GetColor() const { return color_; }
    double GetAngle() const { return angle_; }
    double GetOffset() const { return offset_; }

    TextShadow& SetEnabled(bool enabled);
    TextShadow& SetRadius(double radius);
    TextShadow& SetOpacity(double opacity);
    TextShadow& SetColor(const Color& color);
    TextShadow& SetAngle(double angle);
    TextShadow& SetOffset(double offset);

private:
    bool enabled_ = false;
    float radius_ = 5.0f;
    float opacity_ = 0.75f;
    Color color_ = kOpaqueBlack;
    float angle_ = 45.0f;
    float offset_ = 5.0f;
};

struct ChordZudSettings {
    bool enabled = false;
    int32_t notation = 0;  // 1 numbers, 2 numerals, 3 solfege; anything else letter names
    std::optional<Color> color;
};

struct TableCell {
    int32_t row = 0;
    std::optional<Color> borderColor;
    std::optional<double> borderWidth;
    int32_t mergedInto = -1;
    Color backgroundColor;
    double innerMargin = 0.0;
    double left = 0.0;
    double width = 0.0;

    TableCell& SetBorderColor(const Color& color) {
        borderColor = color;
        return *this;
    }
    TableCell& SetBorderWidth(double value) {
        borderWidth = value;
        return *this;
    }
    TableCell& MoveLeft(double delta) {
        left += delta;
        return *this;
    }
};

}  // namespace kxtext
