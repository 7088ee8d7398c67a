#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "kx2d/ElementFeather.h"
#include "kx2d/RendererBase.h"
#include "kx2d/TextRenderer.h"
#include "kxgfx/Path.h"
#include "kxgfx/Types.h"

namespace kx::data {
class SlideElement;
class Slide_Element;
class MusicKeyScale;
class WebFillTokenAndCookies_Cookie;
}  // namespace kx::data

namespace kxtext {
class FontLibrary;
}

namespace kx2d::renderer {

// The parts of an element one layer's picture holds.
enum ElementPart : uint32_t {
    kPartShadow = 1,
    kPartFill = 2,
    kPartStroke = 4,
    kPartText = 8,
    kPartAll = 15,
};

struct LayerInstruction {
    uint32_t parts = 0;
    int32_t textLayer = 0;  // the text renderer's layer for the text part
    kxgfx::Rect clip{};     // the text's segment for scrolling text; empty otherwise
};

// One slide element as render layers: plans the layers from the element's settings
// (kx::data::SlideElement) and draws each layer's picture on its render thread.
//
// Entry point for owners and tests: construct with the library, optionally EnablePreviewMode,
// ApplySettings(SlideElement), read GetRenderLayers, then ExternalInit(width, height, index) per
// layer with the size of the layer's bounds, and ExternalRender for frames.
class SlideElementRenderer : public RendererBase<ISlideElementRenderer> {
public:
    explicit SlideElementRenderer(IKX2DInternal* library);
    ~SlideElementRenderer() override;

    // Placeholders become a hatch and advanced text layers are drawn visibly; call before the
    // first settings.
    void EnablePreviewMode() { previewMode_ = true; }

    std::vector<kx::data::RenderLayer> GetRenderLayers() override;
    // The picture of a pixel-buffer fill: `rgba` holds `length` bytes of rows width × 4 bytes
    // long. A buffer whose size does not match is refused (the picture is dropped).
    void SetPixelBufferImage(int32_t width, int32_t height, const uint8_t* rgba, size_t length,
                             int32_t alphaKind) override;

    // The fonts the element's text is laid out with; the process-wide library when none is set.
    // Call before the first settings.
    void SetFontLibrary(std::shared_ptr<kxtext::FontLibrary> fonts);

    // Whether a pixel buffer was accepted as the current picture.
    bool HasPixelImage() const { return std::atomic_load(&pixelImage_) != nullptr; }
    // Test access: the instructions planned with the layers.
    std::vector<LayerInstruction> GetInstructions();
    // The bounds of layer `index` in slide units; empty when it has none.
    kxgfx::Rect LayerBounds(size_t index) const;

protected:
    bool NeedsRender(double, int32_t) override { return true; }
    bool OnInitLayer(int32_t width, int32_t height, uint32_t layerId) override;
    void Draw(double time, int32_t frame, uint32_t layerId) override;
    void OnRelease(uint32_t layerId) override;
    void OnSettings(const google::protobuf::Message& settings) override;

private:
    struct State;
    struct LayerPicture {
        std::shared_ptr<const kxgfx::Image> image;
        bool dirty = false;
        uint64_t serial = 0;  // names `image` to the engine: a new one for every picture made
    };

    void RebuildText(const kx::data::SlideElement& settings);
    void BuildLayers();
    void AddTextLayers(bool scrolling);
    void AddLayer(const kx::data::RenderLayer& layer, uint32_t parts, int32_t textLayer = 0);
    bool IsFlashing() const;

    void DrawFill(kxgfx::Canvas& canvas, bool shadowPart) const;
    void DrawPlaceholder(kxgfx::Canvas& canvas) const;
    void DrawTextPart(kxgfx::Canvas& canvas, size_t layer) const;
    void ShadowPass(kxgfx::Canvas& canvas, bool shadowOnly) const;
    // The clip of a scrolling text segment (`clip`, in the element's units) within its layer's
    // `bounds` (slide units).
    kxgfx::Rect SegmentClip(const kxgfx::Rect& clip, const kxgfx::Rect& bounds) const;
    // True when it drew the flash (the layer moves with the clock while it runs).
    bool FlashPass(kxgfx::Canvas& canvas, double time, const kxgfx::Matrix& rotation,
                   const kxgfx::Matrix& flip);

public:
    kxgfx::Path LinesOnlyClipPath() const;

private:
    std::unique_ptr<State> state_;
    mutable std::shared_mutex cacheLock_;
    std::unordered_map<uint32_t, LayerPicture> layerCache_;
    std::atomic<bool> previewMode_{false};
    std::atomic<double> lastDrawTime_{0};
    std::atomic<double> flashStart_{-1};  // negative: no flash
    std::atomic<uint64_t> pictureSerials_{0};
    std::shared_ptr<const kxgfx::Image> pixelImage_;  // swapped with std::atomic_* functions
};

}  // namespace kx2d::renderer
