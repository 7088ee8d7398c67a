#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kxgfx/Image.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Path.h"
#include "kxgfx/Types.h"
#include "kxgfx/text/Font.h"
#include "kxtext/layout/ArrangedText.h"

namespace kx::data {
class RenderLayer;
}
namespace kxgfx {
class Canvas;
}
namespace kxtext {
class TextDocument;
class TextFillBase;
}  // namespace kxtext

namespace kx2d {
class IKX2DInternal;
}

namespace kx2d::renderer {

// What one Draw call paints; every field belongs to that call alone.
struct TextDrawOptions {
    enum SkipBits : int32_t {
        kSkipBody = 1,        // line boxes, backgrounds, shadows, strokes, fills, strikes
        kSkipUnderlines = 2,  // underlines and their shadows
        kSkipPlain = 4,       // line boxes, backgrounds, strokes, plain fills
        kSkipAdvanced = 8,    // fills whose fill is advanced
    };
    int32_t skipFlags = 0;
    std::optional<kxgfx::Paint> fillPaint;
    std::optional<kxgfx::Paint> strokePaint;
    std::optional<kxgfx::Paint> underlinePaint;
    std::optional<kxgfx::Paint> strikePaint;
    bool drawShadows = true;
    bool drawText = true;
    bool drawStrokes = true;
    bool drawDecorations = true;
    bool maskAdvancedFills = false;
    std::optional<kxgfx::Paint> maskPaint;
    bool anchorMaskShader = true;
    int32_t layerIndex = 0;
};

// Turns an arranged text into render layers and draws each of them. Settings calls (the setters
// and SetArrangedText) need exclusive use; Draw only reads, so draws of different layers may run
// on different threads at once. Holds no lock of its own: its owner serialises the two.
class TextRenderer {
public:
    enum BuildType : int32_t { kNoReveal = 0, kRevealByParagraph = 1, kRevealByUnderline = 2 };

    using FillPtr = std::shared_ptr<kxtext::TextFillBase>;

    // Glyphs to fill: drawn through the canvas's glyph drawing (cached coverage masks) where a
    // glyph scales the same on both axes, filled as outlines otherwise.
    struct GlyphShapes {
        struct Run {
            kxgfx::Font font;
            std::vector<uint16_t> glyphs;
            std::vector<kxgfx::Point> positions;  // baseline origins
        };
        std::vector<Run> runs;
        kxgfx::Path path;    // outlines of glyphs no mask can draw
        kxgfx::Rect bounds;  // ink bounds (from control points) of all of them
        bool hasBounds = false;

        bool isEmpty() const { return runs.empty() && path.isEmpty(); }
        void Draw(kxgfx::Canvas& canvas, const kxgfx::Paint& paint) const;
        void AddBounds(const kxgfx::Rect& rect);
    };
    struct StrokeItem {
        kxgfx::Paint paint;
        kxgfx::Path path;
        bool knockout = false;
    };
    struct OutlineShadow {
        kxgfx::Paint paint;
        kxgfx::Path path;
        bool knockout = false;
    };
    struct FilledShadow {
        FillPtr fill;
        kxtext::TextRect runBox;
        GlyphShapes shapes;
    };
    using ShadowShape = std::variant<OutlineShadow, FilledShadow>;
    struct FillItem {
        FillPtr fill;
        kxtext::TextRect runBox;
        GlyphShapes shapes;
    };
    struct BitmapGlyphItem {
        kxgfx::ImagePtr image;  // may be null: then nothing is drawn for it
        kxgfx::Rect rect;
    };
    struct RectItem {
        kxgfx::Paint paint;
        kxgfx::Rect rect;
    };
    struct TextLayerContent {
        std::vector<StrokeItem> strokes;
        std::vector<ShadowShape> shadowShapes;
        std::vector<kxgfx::Rect> underlineShadows;
        std::vector<kxgfx::Rect> strikeShadows;
        std::vector<FillItem> fills;
        std::vector<BitmapGlyphItem> bitmapGlyphs;
        std::vector<RectItem> underlines;
        std::vector<RectItem> strikes;
        std::vector<RectItem> backgrounds;

        bool Empty() const;
        void Append(TextLayerContent&& other);
    };

    // `imageContext` loads the pictures of media fills; may be null (no pictures then).
    explicit TextRenderer(IKX2DInternal* imageContext = nullptr);
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Rebuilds the layers and their contents from `text` (arranged first when stale).
    void SetArrangedText(std::shared_ptr<kxtext::ArrangedText> text, BuildType buildType,
                         bool scrolling);
    const std::vector<kx::data::RenderLayer>& GetLayers() const { return layers_; }
    const std::vector<TextLayerContent>& GetContents() const { return contents_; }
    const std::shared_ptr<kxtext::ArrangedText>& GetArrangedText() const { return text_; }
    // Drops the arranged text and the layers: nothing is drawn until the next SetArrangedText.
    void Reset();

    // Draws one layer; the canvas's save count is the same on return.
    void Draw(kxgfx::Canvas& canvas, const TextDrawOptions& options) const;

    // The arranged text's inputs. Each makes an arranged text (unbounded) when none is held and
    // marks it stale only when the value changes.
    std::shared_ptr<kxtext::TextDocument> GetDocument() const;
    void SetDocument(std::shared_ptr<kxtext::TextDocument> document);
    std::pair<double, double> GetLayoutSize() const;
    void SetLayoutSize(double width, double height);
    void SetShowAnnotations(bool show);

    void SetClipToLayoutBox(bool clip) { clipToLayoutBox_ = clip; }
    void SetClipRectAllowed(bool allowed) { clipRectAllowed_ = allowed; }
    void SetClipRect(const kxgfx::Rect& rect, bool enabled) {
        clipRect_ = rect;
        clipRectEnabled_ = enabled;
    }

    // The paint of a fill over a run box, as a draw without overrides makes it.
    kxgfx::Paint MakeFillPaint(const FillPtr& fill, const kxtext::TextRect& runBox,
                               bool forDecoration, const TextDrawOptions& options) const;

private:
    struct Builder;
    friend struct Builder;

    kxtext::ArrangedText& EnsureText();
    void DrawLayer(kxgfx::Canvas& canvas, const TextDrawOptions& options) const;
    void DrawTextShadow(kxgfx::Canvas& canvas, const TextLayerContent& content) const;
    void DrawStrokes(kxgfx::Canvas& canvas, const TextLayerContent& content,
                     const TextDrawOptions& options) const;
    void DrawFills(kxgfx::Canvas& canvas, const TextLayerContent& content,
                   const TextDrawOptions& options) const;
    void DrawRects(kxgfx::Canvas& canvas, const std::vector<RectItem>& items,
                   const std::optional<kxgfx::Paint>& override) const;
    kxgfx::Paint MakeMaskPaint(bool cutOut, const kxtext::TextRect& runBox,
                               const TextDrawOptions& options) const;
    kxgfx::ImageFilterPtr MakeShadowFilter() const;

    std::shared_ptr<kxtext::ArrangedText> text_;
    bool clipToLayoutBox_ = true;
    bool clipRectAllowed_ = false;
    bool scrolling_ = false;
    kxgfx::Rect clipRect_{};
    bool clipRectEnabled_ = false;
    std::vector<kx::data::RenderLayer> layers_;
    IKX2DInternal* imageContext_ = nullptr;
    std::vector<TextLayerContent> contents_;
    // The document shadow as of the last SetArrangedText; Draw never arranges.
    std::optional<kxtext::TextShadow> shadow_;
    std::vector<kxtext::ArrangedTableCell> lineBoxes_;
};

}  // namespace kx2d::renderer
