#pragma once

// Render-side slides and client images: the engine objects the trigger side prerolls and the
// controller puts on layers. A slide owns the render elements of its document's elements and
// their builds; the host draws the elements' layers through them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "core/rendering/IClientImage.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/ITriggerableSlide.h"
#include "core/rendering/RenderElement.h"
#include "core/rendering/SlideBuilds.h"
#include "platform/reroz/Reroz.h"

namespace kx::data {
class Slide;
}

namespace rendering {

class IElementServices;

// Always owned by a shared pointer: its elements refer back to it weakly.
class Slide final : public ITriggerableSlide, public std::enable_shared_from_this<Slide> {
public:
    explicit Slide(reroz::ssKXRender* engine);
    ~Slide() override;

    // False when the slide's UUID does not parse; nothing else changes then.
    bool Init(const kx::data::Slide& data, int32_t layer);
    // Shows what `primary` shows. The primary is kept alive by the secondary, so a secondary
    // never draws from a destroyed slide. False (reported) for a null primary.
    bool InitFromPrimary(const std::shared_ptr<ISlide>& primary, int32_t layer);
    void SetSource(const ZelUUID& id, const std::string* name);
    // Makes a render element for every element of the document that gets one, then the builds.
    // A secondary slide builds nothing: it shows its primary.
    void BuildElements(IElementServices& services, const kx::data::Slide& data,
                       const SlideTextElementInfo& textInfo);

    // ISlide
    int32_t GetLayer() const override { return layer_; }
    const ZelUUID& GetUUID() const override { return uuid_; }
    const std::string& GetSourceName() const override { return sourceName_; }
    void GetSize(float* width, float* height) const override;
    bool Preroll(IURLResolver* resolver) override;
    std::shared_ptr<ISlideElement> FindElement(const ZelUUID& element) override;
    void Refresh() override {}
    bool HasBuilds() const override { return builds_.UsesBuilds(); }
    int32_t GetCurrentBuildIndex() const override { return builds_.CurrentBuild(); }
    int32_t GetBuildCount() const override;
    void SetBuildCount(int32_t count) override { storedBuildCount_ = count; }
    void OffsetTimedBuilds(double seconds) override;
    double GetBuildDuration(int32_t build) const override;
    bool UsesVideoInput(int32_t inputIndex) const override;

    // ---- The controller's side
    const ZelUUID& GetSourceUUID() const override { return sourceUUID_; }
    reroz::Handle GetEngineHandle() const override { return engineSlide_; }
    int32_t GetObjectIndex() const override { return objectIndex_; }
    int32_t GetEngineLayerIndex() const { return engineLayer_; }
    bool DrawsBackgroundColor() const { return drawsBackgroundColor_; }
    std::array<float, 4> GetBackgroundColor() const override { return backgroundColor_; }
    bool Trigger(const reroz::ssTransition* transition, int32_t objectIndex, int32_t engineLayer,
                 double time, const float* colour, bool clearColor) override;
    int32_t GoToBuild(int32_t build, double time) override;
    size_t GetElementCount() const { return elements_.size(); }
    const SlideBuilds& Builds() const { return builds_; }

private:
    double BuildBaseTime(double time) const;

    reroz::ssKXRender* engine_;
    std::shared_ptr<ISlide> primary_;
    ZelUUID uuid_{};
    ZelUUID sourceUUID_{};
    std::string sourceName_;
    reroz::Handle engineSlide_ = 0;
    float width_ = 0.0f;
    float height_ = 0.0f;
    std::array<float, 4> backgroundColor_{0, 0, 0, 0};
    bool drawsBackgroundColor_ = false;
    int32_t layer_ = 0;
    int32_t engineLayer_ = -1;
    int32_t objectIndex_ = -1;
    int32_t storedBuildCount_ = 0;
    SlideBuilds::Elements elements_;
    // The slide resource's view of each element, parallel to elements_.
    std::vector<std::shared_ptr<ISlideElement>> views_;
    SlideBuilds builds_;
};

// A picture of a fixed size whose pixels its user writes, for one layer kind and screen.
class ClientImage final : public IClientImage {
public:
    ClientImage(reroz::ssKXRender* engine, int32_t width, int32_t height, int32_t layerKind,
                const ZelUUID& screen);
    ~ClientImage() override;

    // IClientImage
    int32_t GetLayer() const override { return layerKind_; }
    bool CreateEngineImage() override;
    // Reports "Can't lock before prerolling." when there is no engine image yet.
    void Fill(const DrawCallback& draw) override;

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
