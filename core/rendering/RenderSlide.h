#pragma once

// Render-side slides and client images: the engine objects the trigger side prerolls and the
// controller puts on layers. A slide owns the render elements of its document's elements and
// their builds; the host draws the elements' layers through them.

#include <cstdint>
#include <memory>

#include "core/rendering/EngineSlide.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/RenderElement.h"
#include "platform/reroz/Reroz.h"

namespace kx::data {
class Slide;
}

namespace rendering {

class IElementServices;

// Always owned by a shared pointer: its elements refer back to it weakly.
class Slide final : public EngineSlide {
public:
    explicit Slide(reroz::ssKXRender* engine) : EngineSlide(engine) {}

    // False when the slide's UUID does not parse; nothing else changes then.
    bool Init(const kx::data::Slide& data, int32_t layer) { return InitFromDocument(data, layer); }
    // Shows what `primary` shows. The primary is kept alive by the secondary, so a secondary
    // never draws from a destroyed slide. False (reported) for a null primary.
    bool InitFromPrimary(const std::shared_ptr<ISlide>& primary, int32_t layer);
    // Makes a render element for every element of the document that gets one, then the builds.
    // A secondary slide builds nothing: it shows its primary.
    void BuildElements(IElementServices& services, const kx::data::Slide& data,
                       const SlideTextElementInfo& textInfo);

    // ISlide
    bool Preroll(IURLResolver* resolver) override;
    void OffsetTimedBuilds(double seconds) override;
    double GetBuildDuration(int32_t build) const override;
    bool UsesVideoInput(int32_t inputIndex) const override;

    // ITriggerableSlide
    int32_t GoToBuild(int32_t build, double time) override;

private:
    std::shared_ptr<ISlide> primary_;
};

// A picture of a fixed size whose pixels its user writes, for one layer kind and screen.
class ClientImage final : public IClientImage {
public:
    ClientImage(reroz::ssKXRender* engine, int32_t width, int32_t height, int32_t layerKind,
                const ZelUUID& screen);
    ~ClientImage() override;

    // IClientImage
    int32_t GetLayerKind() const override { return layerKind_; }
    bool Preroll() override;
    // Reports "Can't lock before prerolling." when there is no engine image yet.
    void Lock(const DrawCallback& draw) override;

    const ZelUUID& GetScreen() const { return screen_; }
    int32_t GetObjectIndex() const { return objectIndex_; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    int64_t GetStride() const { return int64_t(width_) * 4; }
    reroz::Handle GetEngineHandle() const { return handle_; }
    // False when the engine refused.
    bool Trigger(int32_t engineLayer, int32_t objectIndex, double renderTime);

private:
    reroz::ssKXRender* engine_;
    reroz::Handle handle_ = 0;
    ZelUUID screen_{};
    int32_t layerKind_;
    int32_t objectIndex_ = -1;
    uint16_t width_;
    uint16_t height_;
};

}  // namespace rendering
