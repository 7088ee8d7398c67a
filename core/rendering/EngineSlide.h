#pragma once

// What every render slide that owns an engine slide object shares, however its elements are
// drawn: its identity and size from the document, the source it is meant for, the engine object
// and where it was triggered, the trigger itself and the builds that run from it. The kinds of
// slide add how their elements are made and prerolled.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/rendering/ITriggerableSlide.h"
#include "core/rendering/SlideBuilds.h"
#include "platform/reroz/Reroz.h"

namespace kx::data {
class Slide;
}

namespace rendering {

// Always owned by a shared pointer: its elements refer back to it weakly.
class EngineSlide : public ITriggerableSlide, public std::enable_shared_from_this<EngineSlide> {
public:
    // Releases an engine object that was never triggered: a triggered one is the engine's to
    // drop when its layer is cleared.
    ~EngineSlide() override;

    void SetSource(const ZelUUID& id, const std::string* name);

    // ISlide
    int32_t GetLayer() const override { return layer_; }
    const ZelUUID& GetUUID() const override { return uuid_; }
    const std::string& GetSourceName() const override { return sourceName_; }
    void GetSize(float* width, float* height) const override;
    std::shared_ptr<ISlideElement> FindElement(const ZelUUID& element) override;
    void Refresh() override {}
    bool HasBuilds() const override { return builds_.UsesBuilds(); }
    int32_t GetCurrentBuildIndex() const override { return builds_.CurrentBuild(); }
    int32_t GetBuildCount() const override;
    void SetBuildCount(int32_t count) override { storedBuildCount_ = count; }
    std::array<float, 4> GetBackgroundColor() const override { return backgroundColor_; }

    // ITriggerableSlide
    const ZelUUID& GetSourceUUID() const override { return sourceUUID_; }
    reroz::Handle GetEngineHandle() const override { return engineSlide_; }
    int32_t GetObjectIndex() const override { return objectIndex_; }
    bool Trigger(const reroz::ssTransition* transition, int32_t objectIndex, int32_t engineLayer,
                 double time, const float* colour, bool clearColor) override;
    int32_t GoToBuild(int32_t build, double time) override;

    int32_t GetEngineLayerIndex() const { return engineLayer_; }
    bool DrawsBackgroundColor() const { return drawsBackgroundColor_; }
    size_t GetElementCount() const { return elements_.size(); }
    const SlideBuilds& Builds() const { return builds_; }

protected:
    explicit EngineSlide(reroz::ssKXRender* engine) : engine_(engine) {}

    // Takes the UUID, size, layer and background of the document; false when the UUID does not
    // parse, and then nothing changes.
    bool InitFromDocument(const kx::data::Slide& data, int32_t layer);
    // Makes the engine slide object for the slide's size; false when the size is out of the
    // engine's range or the engine refuses.
    bool CreateEngineSlide();
    // Time 0 asks for the next frame; build steps are placed after a base that is a real time.
    double BuildBaseTime(double time) const;

    reroz::ssKXRender* engine_;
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

}  // namespace rendering
