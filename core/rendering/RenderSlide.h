#pragma once

// Render-side slides and client images: the engine objects the trigger side prerolls and the
// controller puts on layers. Slides draw their own background colour here; their elements are not
// drawn by this build.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/rendering/IClientImage.h"
#include "core/rendering/ISlide.h"
#include "platform/reroz/Reroz.h"

namespace kx::data {
class Slide;
}

namespace rendering {

class Slide final : public ISlide {
public:
    explicit Slide(reroz::ssKXRender* engine);
    ~Slide() override;

    // False when the slide's UUID does not parse; nothing else changes then.
    bool Init(const kx::data::Slide& data, int32_t layer);
    // Shows what `primary` shows. The primary is kept alive by the secondary, so a secondary
    // never draws from a destroyed slide. False (reported) for a null primary.
    bool InitFromPrimary(const std::shared_ptr<ISlide>& primary, int32_t layer);
    void SetSource(const ZelUUID& id, const std::string* name);

    // ISlide
    int32_t GetLayer() const override { return layer_; }
    const ZelUUID& GetUUID() const override { return uuid_; }
    const std::string& GetSourceName() const override { return sourceName_; }
    void GetSize(float* width, float* height) const override;
    bool Preroll(IURLResolver* resolver) override;
    std::shared_ptr<ISlideElement> FindElement(const ZelUUID&) override { return nullptr; }
    void Refresh() override {}
    bool HasBuilds() const override { return false; }
    int32_t GetCurrentBuildIndex() const override { return currentBuild_; }
    int32_t GetBuildCount() const override { return storedBuildCount_; }
    void SetBuildCount(int32_t count) override { storedBuildCount_ = count; }
    void OffsetTimedBuilds(double) override {}
    double GetBuildDuration(int32_t) const override { return 0.0; }
    bool UsesVideoInput(int32_t) const override { return false; }

    // ---- The controller's side
    const ZelUUID& GetSourceUUID() const { return sourceUUID_; }
    reroz::Handle GetEngineHandle() const { return engineSlide_; }
    int32_t GetObjectIndex() const { return objectIndex_; }
    int32_t GetEngineLayerIndex() const { return engineLayer_; }
    bool DrawsBackgroundColor() const { return drawsBackgroundColor_; }
    std::array<float, 4> GetBackgroundColor() const { return backgroundColor_; }
    // Puts the engine slide on (engineLayer, objectIndex) at `time`. `colour` (four floats, may
    // be null) replaces the background unless the slide draws its own; `clearColor` empties it.
    void Trigger(const reroz::ssTransition* transition, int32_t objectIndex, int32_t engineLayer,
                 double time, const float* colour, bool clearColor);

private:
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
    int32_t currentBuild_ = -1;
    int32_t storedBuildCount_ = 0;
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
