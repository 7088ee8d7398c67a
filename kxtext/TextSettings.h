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

// The character attributes of one run. Copies share one immutable set of fields until one of
// them is changed (a document of thousands of runs with the same attributes holds them once).
class RunSettings {
public:
    static constexpr double kMinFontSize = 1.0;
    static constexpr double kMaxFontSize = 10000.0;

    RunSettings();
    // Copying is a reference count; there is no move, so a moved-from object keeps its fields.
    RunSettings(const RunSettings&) = default;
    RunSettings& operator=(const RunSettings&) = default;

    const FontDescriptor& GetFont() const { return d_->font; }
    double GetFontSize() const { return d_->fontSize; }
    CharacterSizeMode GetCharacterSizeMode() const { return d_->characterSizeMode; }
    double GetCharacterSpacing() const { return d_->characterSpacing; }
    int32_t GetSuperscript() const { return d_->superscript; }
    const std::shared_ptr<TextFillBase>& GetFill() const { return d_->fill; }
    const std::optional<Color>& GetBackgroundColor() const { return d_->backgroundColor; }
    const TextStroke& GetStroke() const { return d_->stroke; }
    bool GetUnderline() const { return d_->underline; }
    const std::optional<Color>& GetUnderlineColor() const { return d_->underlineColor; }
    bool GetStrikethrough() const { return d_->strikethrough; }
    Capitalization GetCapitalization() const { return d_->capitalization; }
    bool GetMonospacedDigits() const { return d_->monospacedDigits; }
    const icu::UnicodeString& GetChord() const { return d_->chord; }
    const std::vector<Range>& GetChordRanges() const { return d_->chordRanges; }
    bool GetPreserveForegroundColor() const { return d_->preserveForegroundColor; }
    bool GetKerning() const { return d_->kerning; }
    bool GetLigatures() const { return d_->ligatures; }
    double GetFontScaleFactor() const { return d_->fontScaleFactor; }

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
    struct Fields {
        FontDescriptor font;
        double fontSize = 12.0;
        CharacterSizeMode characterSizeMode = CharacterSizeMode::Normal;
        double characterSpacing = 0.0;
        int32_t superscript = 0;
        std::shared_ptr<TextFillBase> fill;
        std::optional<Color> backgroundColor;
        TextStroke stroke;
        bool underline = false;
        std::optional<Color> underlineColor;
        bool strikethrough = false;
        Capitalization capitalization = Capitalization::None;
        bool monospacedDigits = false;
        icu::UnicodeString chord;
        std::vector<Range> chordRanges;
        bool preserveForegroundColor = false;
        bool kerning = true;
        bool ligatures = true;
        double fontScaleFactor = 1.0;
    };

    // The fields to change, copied first when another RunSettings still shares them.
    Fields& Mutable();

    std::shared_ptr<Fields> d_;
};

// The paragraph attributes. Copies share one immutable set of fields until one of them is
// changed, as RunSettings do.
class ParagraphSettings {
public:
    static constexpr double kMinListMarkerScale = 0.01;
    static constexpr double kMaxListMarkerScale = 9.99;

    ParagraphSettings();
    // Copying is a reference count; there is no move, so a moved-from object keeps its fields.
    ParagraphSettings(const ParagraphSettings&) = default;
    ParagraphSettings& operator=(const ParagraphSettings&) = default;

    ParagraphAlignment GetAlignment() const { return d_->alignment; }
    LineSpacingMode GetLineSpacingMode() const { return d_->lineSpacingMode; }
    double GetLineSpacing() const { return d_->lineSpacing; }
    double GetAdditionalLineSpacing() const { return d_->additionalLineSpacing; }
    double GetSpacingBefore() const { return d_->spacingBefore; }
    double GetSpacingAfter() const { return d_->spacingAfter; }
    double GetLeftIndent() const { return d_->leftIndent; }
    double GetRightIndent() const { return d_->rightIndent; }
    int32_t GetRightIndentFlag() const { return d_->rightIndentFlag; }
    double GetFirstLineIndent() const { return d_->firstLineIndent; }
    int32_t GetListIndex() const { return d_->listIndex; }
    int32_t GetListLevel() const { return d_->listLevel; }
    const std::optional<Color>& GetListMarkerColor() const { return d_->listMarkerColor; }
    double GetListMarkerScale() const { return d_->listMarkerScale; }
    const std::vector<TabStop>& GetTabStops() const { return d_->tabStops; }
    int32_t GetTableCell() const { return d_->tableCell; }
    const std::optional<icu::UnicodeString>& GetListMarkerText() const {
        return d_->listMarkerText;
    }
    double GetDefaultTabInterval() const { return d_->defaultTabInterval; }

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

    bool IsListItem() const { return d_->listIndex >= 0 && d_->listLevel >= 0; }
    bool IsInTable() const { return d_->tableCell >= 0; }

    // Height of a line whose natural height is `naturalHeight`; `hasAnnotations` when chords sit
    // above it. Never negative: RTF stores exact spacing as a negative value, so Exact uses its
    // magnitude.
    double GetLineHeight(double naturalHeight, bool hasAnnotations) const;

    // Tab stop queries over a sorted copy of the stops; default stops every `interval` points
    // when `useDefaultStops` (a non-positive interval has no default stops).
    TabStop GetNextTabStop(double x, double interval, bool useDefaultStops) const;
    TabStop GetPreviousTabStop(double x, double interval, bool useDefaultStops) const;
    TabStop GetNextTabStop(double x, bool useDefaultStops = true) const {
        return GetNextTabStop(x, d_->defaultTabInterval, useDefaultStops);
    }
    TabStop GetPreviousTabStop(double x, bool useDefaultStops = true) const {
        return GetPreviousTabStop(x, d_->defaultTabInterval, useDefaultStops);
    }

private:
    struct Fields {
        ParagraphAlignment alignment = ParagraphAlignment::Left;
        LineSpacingMode lineSpacingMode = LineSpacingMode::AtLeast;
        double lineSpacing = 1.0;
        double additionalLineSpacing = 0.0;
        double spacingBefore = 0.0;
        double spacingAfter = 0.0;
        double leftIndent = 0.0;
        double rightIndent = 0.0;
        int32_t rightIndentFlag = 0;
        double firstLineIndent = 0.0;
        int32_t listIndex = -1;
        int32_t listLevel = -1;
        std::optional<Color> listMarkerColor;
        double listMarkerScale = 1.0;
        std::vector<TabStop> tabStops;
        int32_t tableCell = -1;
        std::optional<icu::UnicodeString> listMarkerText;
        double defaultTabInterval = 80.0;
    };

    // The fields to change, copied first when another ParagraphSettings still shares them.
    Fields& Mutable();

    std::shared_ptr<Fields> d_;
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
