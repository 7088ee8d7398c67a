#pragma once

#include "kxtext/TextSettings.h"
#include "kxtext/layout/ShapedTextRun.h"

#include <unicode/ubidi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace kxtext {

class FontLibrary;
class CharacterStore;
class Glyph;
class Paragraph;
class TextDocument;
class TextFillBase;

struct TextRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// One placed character of an arrangement. Coordinates are points from the box's top-left corner;
// the position is the top-left corner of the em box, the baseline one ascent below it.
class Character {
public:
    using Pair = ShapedCharacter::Pair;

    Character(const ShapedCharacter& shaped, bool indexInParagraph, int32_t position,
              bool whiteSpace, int32_t superscriptLevel, Pair at,
              std::shared_ptr<TextFillBase> fill, const TextStroke& stroke,
              const std::optional<Color>& underlineColor,
              const std::optional<Color>& backgroundColor, bool strikethrough, bool underline,
              double lineHeight, double bitmapBaselineShift, bool chord, bool paragraphEnd);
    // A character of a run (not a chord), its fill, stroke, colours and decorations from the
    // run's settings.
    Character(const ShapedCharacter& shaped, const RunSettings& settings, int32_t position,
              bool whiteSpace, Pair at, double lineHeight, double bitmapBaselineShift,
              bool paragraphEnd);

    ShapedCharacter shaped;
    int32_t documentPosition = 0;
    bool whiteSpace = false;
    // Owned by the character's font (shaped.GetFont()), which the character keeps alive.
    const Glyph* glyph = nullptr;
    TextRect glyphBounds;
    std::optional<double> ascent;
    Pair scriptOffset{0, 0};
    Pair position{0, 0};
    Pair extraAdvance{0, 0};
    std::shared_ptr<TextFillBase> fill;
    // Set only where decorations are not drawn with `fill`: the stroke's colour of an outlined
    // character, and an underline colour (see GetDecorationFill and GetUnderlineFill).
    std::shared_ptr<TextFillBase> strokeDecorationFill;
    std::shared_ptr<TextFillBase> underlineColorFill;
    TextRect fillBounds;
    TextStroke stroke;
    std::optional<Color> backgroundColor;
    bool strikethrough = false;
    double strikethroughPosition = 0;
    double strikethroughThickness = 0;
    bool underline = false;
    double underlinePosition = 0;
    double underlineThickness = 0;
    double lineHeight = 0;
    double bitmapBaselineShift = 0;
    bool chord = false;
    bool paragraphEnd = false;
    TabAlignment tabAlignment = TabAlignment::Left;
    bool tab = false;
    bool decimalSeparator = false;
    double tabDistance = 0;
    bool hangingWhiteSpace = false;

    int32_t GetCodePoint() const { return shaped.GetCodePoint(); }
    // Strikethrough's fill: the stroke's colour when the character is outlined, else its fill.
    const std::shared_ptr<TextFillBase>& GetDecorationFill() const {
        return strokeDecorationFill ? strokeDecorationFill : fill;
    }
    // The underline colour's fill when one is set, else the decoration fill.
    const std::shared_ptr<TextFillBase>& GetUnderlineFill() const {
        return underlineColorFill ? underlineColorFill : GetDecorationFill();
    }
    // Advance plus the extra advance of justification and tabs.
    double GetFullAdvanceX() const { return shaped.GetAdvance().first + extraAdvance.first; }

private:
    // The glyph, its bounds and the font's metrics at the character's scales.
    void Measure(int32_t superscriptLevel, const std::optional<Color>& underlineColor);
};

// A line's characters. They live in the store of their arrangement, which every line (and
// every copy of one) shares: a line kept by a caller keeps its characters valid through
// re-arrangement and the end of its ArrangedText. To keep one character without its line, take
// it with ArrangedLine::ShareCharacter.
using CharacterList = std::vector<Character*>;

// One arranged line: characters in visual order (chords among them).
class ArrangedLine {
public:
    // `store` owns the characters; the line shares it.
    ArrangedLine(CharacterList characters, std::shared_ptr<const CharacterStore> store,
                 int32_t paragraphIndex, double startX, double endX, double topY, double lineHeight,
                 double bitmapBaselineShift, bool hasAnnotations, ParagraphAlignment alignment,
                 int32_t paragraphNumber);

    void OffsetY(double dy);
    // Moves leading hanging white space out and aligns within `available`; justifies when
    // asked, consuming `spacePositions`.
    void Align(double available, bool justify, std::vector<uint32_t>& spacePositions);
    double LeadingHangingWidth() const;
    double TrailingHangingWidth() const;

    const CharacterList& GetCharacters() const { return characters_; }
    // The character at `index`, kept alive by the pointer alone.
    std::shared_ptr<Character> ShareCharacter(size_t index) const {
        return std::shared_ptr<Character>(store_, characters_.at(index));
    }
    int32_t GetParagraphIndex() const { return paragraphIndex_; }
    int32_t GetParagraphNumber() const { return paragraphNumber_; }
    double GetStartX() const { return startX_; }
    double GetEndX() const { return endX_; }
    double GetTopY() const { return topY_; }
    double GetLineHeight() const { return lineHeight_; }
    double GetBitmapBaselineShift() const { return bitmapBaselineShift_; }
    double GetAscent() const { return ascent_; }
    double GetAnnotationRowHeight() const { return annotationRowHeight_; }
    double GetJustificationExtra() const { return justificationExtra_; }
    ParagraphAlignment GetAlignment() const { return alignment_; }

private:
    CharacterList characters_;
    std::shared_ptr<const CharacterStore> store_;
    int32_t paragraphIndex_ = 0;
    int32_t paragraphNumber_ = 0;
    double startX_ = 0;
    double endX_ = 0;
    double topY_ = 0;
    double lineHeight_ = 0;
    double bitmapBaselineShift_ = 0;
    double ascent_ = 0;
    double annotationRowHeight_ = 0;
    double justificationExtra_ = 0;
    ParagraphAlignment alignment_ = ParagraphAlignment::Left;
};

struct ArrangedTableCell {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    Color backgroundColor;
    std::optional<Color> borderColor;
    std::optional<double> borderWidth;
};

struct FloatRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

// Turns the underlined or struck-through characters of lines into rectangles. Feed every
// character of a line in order with Add, then EndLine.
class DecorationCollector {
public:
    enum Kind { Strikethrough = 0, Underline = 1 };
    using Paint = std::shared_ptr<void>;
    using DrawCallback = std::function<void(const FloatRect&, const Paint&,
                                            const std::shared_ptr<TextFillBase>&, bool)>;
    using PaintCallback =
        std::function<Paint(const std::shared_ptr<TextFillBase>&, const Character*)>;

    DecorationCollector(Kind kind, DrawCallback draw, PaintCallback paint);
    // `character` belongs to `line` and lives until EndLine.
    void Add(const ArrangedLine& line, const Character* character);
    void EndLine(const ArrangedLine& line);

private:
    bool Switch(const Character& c) const;
    double Position(const Character& c) const;
    double Thickness(const Character& c) const;
    const std::shared_ptr<TextFillBase>& FillOf(const Character& c) const;
    void Emit(const ArrangedLine& line, const Character* end);
    void SkipInk(const ArrangedLine& line, const Character& c);

    Kind kind_;
    DrawCallback draw_;
    PaintCallback paint_;
    const Character* first_ = nullptr;
    const Character* last_ = nullptr;
    const Character* lastVisible_ = nullptr;
    double startX_ = 0;
    bool inkSkipped_ = false;
};

class BackgroundCollector {
public:
    using DrawCallback = std::function<void(const FloatRect&, const Color&)>;

    explicit BackgroundCollector(DrawCallback draw);
    void Add(const ArrangedLine& line, const Character& character);
    void Flush();

private:
    DrawCallback draw_;
    std::optional<Color> color_;
    std::optional<TextRect> rect_;
};

// Width of characters with a spacing `spacing` between them; never below 0.
double CharactersWidth(const CharacterList& characters, double spacing);

// Lays a document out in a box: lines of positioned characters, bounds, overflow and fitting.
// Arrangement is lazy: setters mark the object stale and every query arranges first. One thread
// at a time; shaping takes the shared typefaces' locks one at a time.
class ArrangedText {
public:
    struct Size {
        double width = 0;
        double height = 0;
    };

    ArrangedText();
    ~ArrangedText();
    ArrangedText(const ArrangedText&) = delete;
    ArrangedText& operator=(const ArrangedText&) = delete;

    void SetDocument(std::shared_ptr<TextDocument> document);
    const std::shared_ptr<TextDocument>& GetDocument() const { return document_; }
    Size GetSize() const { return size_; }
    void SetSize(const double& width, const double& height);
    void SetShowAnnotations(bool show);
    void SetElementFlag(bool flag);
    // The font library fonts are resolved with; when none is set, the process-wide one
    // (FontLibrary::GetInstance) is used at every arrangement.
    void SetFontLibrary(std::shared_ptr<FontLibrary> library);

    void EnsureArranged();
    const std::vector<ArrangedLine>& GetLines();
    bool HasOverflowed();
    bool IsTruncating() const { return truncationMode_ != 0; }
    TextRect GetBounds();
    void ForEachLine(std::function<void(ParagraphAlignment, const TextRect&, bool)> callback);
    const std::vector<ArrangedTableCell>& GetTableCells();
    Size GetContentSize();
    std::optional<TextShadow> GetShadow();
    std::optional<TextRect> GetTextArea();
    std::pair<int32_t, int32_t> GetOverflowLine();
    bool GetWordSplit();
    double GetScale() const { return scale_; }
    double GetFontSizeFactor() const { return fontSizeFactor_; }
    bool IsArranged() const { return arranged_; }
    // How many arrangements ran since the object was made (fitting runs several).
    int32_t GetArrangeCount() const { return arrangeCount_; }

    // Pixel size of a run with these settings (clamped to 10..4000), and the nominal size.
    double PixelSize(const RunSettings& settings, double factor) const;
    double NominalSize(const RunSettings& settings) const;

    struct ArrangeState;
    // One character of a line being laid out: pointers only, so a line's entries cost no copies
    // and no count traffic. What they point at lives at least as long as the paragraph: its
    // shaped records and settings, or what the arrangement holds for it (list markers, tabs,
    // parts shaped on their own, chords).
    struct CharacterLookup {
        // Copied once, into the arranged character.
        const ShapedCharacter* shaped = nullptr;
        const std::shared_ptr<const RunSettings>* settings = nullptr;
        // The chord's characters shown above this one; null without them.
        const std::vector<ShapedCharacter>* annotations = nullptr;
        bool hangingWhiteSpace = false;
        // The document position the annotations record: the start of the line's part of the
        // segment the character came from.
        int32_t annotationPosition = 0;

        const ShapedCharacter& Get() const { return *shaped; }
        const RunSettings& Settings() const { return **settings; }
        bool HasAnnotations() const { return annotations && !annotations->empty(); }
    };

private:
    void ArrangeAtScale(double scale, std::optional<double> factor, bool continueAfterOverflow,
                        double& ratio, bool& overflow);
    void DoArrange(bool continueAfterOverflow);
    double ScaleTableX(double x) const;
    void ComputeBounds();

    // `lookup(cluster)` gives (base, settings, superscript level replacing the settings' own);
    // a template so the per-glyph call inlines (defined where it is used).
    template <class Lookup>
    std::vector<ShapedCharacter> ConvertShapedRun(ShapedTextRun& run, const Lookup& lookup,
                                                  double factor, ArrangeState& state) const;
    std::vector<ShapedCharacter> GetAnnotationCharacters(ArrangeState& state,
                                                         const RunSettings& settings,
                                                         const std::shared_ptr<Font>& font) const;
    // Appends the run's characters to `out` in visual order.
    void ProcessDirectionalRun(ArrangeState& state, int32_t start, int32_t end,
                               UBiDiDirection direction,
                               const std::shared_ptr<Paragraph>& paragraph,
                               std::vector<CharacterLookup>& out);
    void ArrangeParagraph(ArrangeState& state, bool continueAfterOverflow,
                          const std::shared_ptr<Paragraph>& paragraph);
    std::vector<CharacterLookup> GetListCharacters(ArrangeState& state,
                                                   const std::shared_ptr<Paragraph>& paragraph,
                                                   const std::shared_ptr<Font>& font) const;
    std::tuple<int32_t, int32_t, double, int32_t> GetNextLineWidth(
        ArrangeState& state, const std::shared_ptr<Paragraph>& paragraph, int32_t lineStart,
        double indent, const std::vector<CharacterLookup>& marker);
    // `bidiOffset`: the paragraph position of the bidi object's first unit (a line object's
    // start; 0 for the paragraph object).
    void ArrangeLine(ArrangeState& state, UBiDi* bidi, int32_t bidiOffset, int32_t start,
                     int32_t end, const std::shared_ptr<Paragraph>& paragraph,
                     bool continueAfterOverflow, bool last, std::vector<CharacterLookup> marker);
    void ResolvePendingTab(ArrangeState& state);
    void FinishLine(ArrangeState& state, bool continueAfterOverflow, double xOffset, bool last);

    std::shared_ptr<TextDocument> document_;
    std::shared_ptr<FontLibrary> fontLibrary_;
    Size size_;
    std::optional<TextRect> textArea_;
    bool showAnnotations_ = false;
    bool arranged_ = false;
    std::vector<ArrangedLine> lines_;
    // The characters of lines_ (kept for the next arrangement when no one else holds them).
    std::shared_ptr<CharacterStore> characters_;
    std::optional<TextShadow> shadow_;
    Size contentSize_;
    int32_t truncationMode_ = 0;
    bool overflowed_ = false;
    std::pair<int32_t, int32_t> overflowLine_{-1, -1};
    double fontSizeFactor_ = 1.0;
    double scale_ = 1.0;
    TextRect bounds_;
    bool boundsValid_ = false;
    bool wordSplit_ = false;
    std::vector<ArrangedTableCell> tableCells_;
    UChar32 decimalSeparator_ = u'.';
    bool elementFlag_ = false;
    int32_t arrangeCount_ = 0;
};

}  // namespace kxtext
