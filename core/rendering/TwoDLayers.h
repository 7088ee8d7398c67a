#pragma once

// The layers of a slide element drawn by the 2D library: the element renderer splits an element
// into render layers, and each becomes one of these. A layer creates an engine layer of its kind
// from the element's layer record and then has a 2D renderer attached to it, so the engine pulls
// its frames from the 2D library instead of receiving locked pixels.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/rendering/RenderLayer.h"
#include "kx2d.pb.h"
#include "platform/reroz/Reroz.h"
#include "zelCore.pb.h"

namespace kx2d {
class IRenderer;
}

namespace rendering {

class IElementServices;
class IURLResolver;

namespace elements {
class TwoDElement;
}

namespace layers {

// A video frame as the engine read it: BGRA rows of `width` × 4 bytes.
struct PixelBufferImage {
    bool alpha = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

class TwoDLayerBase : public Layer {
public:
    TwoDLayerBase(const kx::data::Slide_Element& element, const kx::data::RenderLayer& layer);

    virtual reroz::LayerProps& GetLayerProps() { return props_; }
    // True when the engine layer exists afterwards.
    virtual bool CreateEngineLayerOfKind(reroz::Handle parent) = 0;
    // Initialises the renderer's layer `id` at the render layer's size and hands the engine a
    // proxy of it; nothing without an engine layer.
    virtual void AttachRenderer(std::shared_ptr<kx2d::IRenderer> renderer, unsigned id);
    virtual void Update() {}

    const kx::data::RenderLayer& GetRenderLayer() const { return renderLayer_; }

    // Rectangle, pixel size, rotation, flips and builds of the render layer, before creation.
    static void ApplyRenderLayerGeometry(const elements::TwoDElement& element,
                                         reroz::LayerProps& props,
                                         const kx::data::RenderLayer& layer);

protected:
    // Stores the handle the engine answered and the properties' opacity as the base.
    bool Created(reroz::Handle handle, float opacity);
    // Runs `attach` with the engine and handle when both exist, outside the layer's mutex (the
    // renderer's initialisation waits for its render thread).
    bool EngineAndHandle(reroz::ssKXRender** engine, reroz::Handle* handle);

    kx::data::RenderLayer renderLayer_;
    reroz::LayerProps props_;
};

class TwoDCompositeLayer final : public TwoDLayerBase {
public:
    using TwoDLayerBase::TwoDLayerBase;
    bool CreateEngineLayerOfKind(reroz::Handle parent) override;
};

class TwoDBackgroundEffectLayer final : public TwoDLayerBase {
public:
    TwoDBackgroundEffectLayer(const kx::data::Slide_Element& element,
                              const kx::data::RenderLayer& layer, IElementServices* services);
    bool CreateEngineLayerOfKind(reroz::Handle parent) override;
};

class TwoDMediaLayer final : public TwoDLayerBase {
public:
    TwoDMediaLayer(const kx::data::Slide_Element& element, const kx::data::RenderLayer& layer,
                   IURLResolver* resolver, IElementServices* services);
    bool CreateEngineLayerOfKind(reroz::Handle parent) override;
    // Resolves the media's address with `resolver` when it is not resolved yet (the slide hands
    // its preroll's resolver over); true when the media is ready afterwards.
    bool Resolve(IURLResolver* resolver);
    bool IsMediaReady() const { return mediaReady_; }
    bool IsEngineMediaReady();
    // The frame at the video's time; empty when the engine cannot read it.
    PixelBufferImage GrabFrame(const kx::data::Media_VideoTypeProperties& video);
    const reroz::EngineMediaLayerRecord& Record() const { return record_; }

private:
    kx::data::Slide_Element element_;
    IElementServices* services_;
    reroz::EngineMediaLayerRecord record_;
    std::vector<reroz::ssEffect> effects_;
    bool mediaReady_ = false;
};

class TwoDLiveVideoLayer final : public TwoDLayerBase {
public:
    TwoDLiveVideoLayer(const kx::data::Slide_Element& element, const kx::data::RenderLayer& layer,
                       IElementServices* services);
    bool CreateEngineLayerOfKind(reroz::Handle parent) override;
    void SetFirstInputUser(bool first) { firstInputUser_ = first; }
    bool FirstInputUserSent() const { return firstInputUserSent_; }

private:
    reroz::EngineLiveVideoLayerRecord record_;
    bool firstInputUserSent_ = false;
    std::vector<reroz::ssEffect> effects_;
    bool firstInputUser_ = false;
};

class TwoDOutputScreenLayer final : public TwoDLayerBase {
public:
    TwoDOutputScreenLayer(const kx::data::Slide_Element& element,
                          const kx::data::RenderLayer& layer, IElementServices* services);
    bool CreateEngineLayerOfKind(reroz::Handle parent) override;
    bool ScreenFound() const { return found_; }

private:
    reroz::EngineScreenInfo screen_;
    bool found_ = false;
};

class TwoDMultiSegmentLayer final : public TwoDLayerBase {
public:
    // `run`: the scrolling render layers of one run, the first starting it.
    TwoDMultiSegmentLayer(const kx::data::Slide_Element& element,
                          const std::vector<kx::data::RenderLayer>& run);
    bool CreateEngineLayerOfKind(reroz::Handle parent) override;
    // Segment i is the renderer's layer id + i.
    void AttachRenderer(std::shared_ptr<kx2d::IRenderer> renderer, unsigned id) override;
    // False when the sizes did not change, without an engine layer, or when the engine refuses.
    bool UpdateSegments(reroz::Handle parent, const std::vector<kx::data::RenderLayer>& run);
    void StartScrolling();
    void LinkScroll(const TwoDMultiSegmentLayer* other);
    size_t SegmentCount() const;
    reroz::EngineScrollRecord ScrollRecord() const;

    static std::vector<int32_t> SegmentSizes(const std::vector<kx::data::RenderLayer>& run);

private:
    reroz::EngineScrollRecord scroll_;
    bool startsOffScreen_ = false;
    bool shouldRepeat_ = false;
};

// The current or next slide of the presentation shown, drawn by its own preview renderer.
class TwoDSlideImageLayer final : public TwoDLayerBase {
public:
    using PreviewRendererFactory =
        std::function<std::shared_ptr<kx2d::IRenderer>(const kx::data::SlidePreview&)>;
    using SlideStateSource =
        std::function<std::optional<kx::data::TriggerTransferRenderState_SlideState>()>;
    // The cue at the state's current position, or the one after it (`next`): in arrangement
    // order, or on the timeline for a timeline source.
    using CueFinder = std::function<std::optional<kx::data::Cue>(
        const kx::data::TriggerTransferRenderState_SlideState&, bool next)>;
    // Resolves the data links of one element of the preview's slide in place.
    using ElementResolver = std::function<void(kx::data::Slide_Element&, const kx::data::Slide&)>;

    TwoDSlideImageLayer(const kx::data::Slide_Element& element, const kx::data::RenderLayer& layer,
                        PreviewRendererFactory factory, SlideStateSource state, CueFinder findCue,
                        ElementResolver resolve);
    reroz::LayerProps& GetLayerProps() override { return ownProps_; }
    bool CreateEngineLayerOfKind(reroz::Handle parent) override;
    // Attaches its own preview renderer with id 0, whatever it is given.
    void AttachRenderer(std::shared_ptr<kx2d::IRenderer> renderer, unsigned id) override;
    void Update() override;
    void RebuildPreview();
    kx::data::SlidePreview Preview() const;

private:
    SlideStateSource state_;
    CueFinder findCue_;
    ElementResolver resolve_;
    mutable std::shared_mutex previewMutex_;  // guards the preview and the renderer
    std::shared_ptr<kx2d::IRenderer> previewRenderer_;
    reroz::LayerProps ownProps_;
    kx::data::SlidePreview preview_;
};

}  // namespace layers
}  // namespace rendering
