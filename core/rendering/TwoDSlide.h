#pragma once

// A render-side slide whose elements the 2D library draws: every element of the document becomes
// a TwoDElement whose layers pull their frames from a slide element renderer. The slide owns the
// engine slide object the elements' layers hang under, and the builds that fade those layers in
// and out by their render layers' build numbers.
//
// Threads: like every render slide it is used from one thread at a time (the trigger loop);
// Preroll hands the elements' content preparation to pool threads and waits for all of it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rendering/ITriggerableSlide.h"
#include "core/rendering/SlideBuilds.h"
#include "core/rendering/TwoDElement.h"
#include "platform/reroz/Reroz.h"
#include "slide.pb.h"

namespace rendering {

// Always owned by a shared pointer: its elements refer back to it weakly.
class TwoDSlide final : public ITriggerableSlide, public std::enable_shared_from_this<TwoDSlide> {
public:
    explicit TwoDSlide(reroz::ssKXRender* engine);
    ~TwoDSlide() override;

    // False when the slide's UUID does not parse; nothing else changes then.
    bool Init(const kx::data::Slide& data, int32_t layer);
    void SetSource(const ZelUUID& id, const std::string* name);
    // Makes a TwoDElement for every element of the document whose UUID parses, then the builds.
    // `presentation` and `state` are what the elements resolve their data links against. Throws
    // std::bad_weak_ptr on a slide that no shared pointer owns.
    void BuildElements(const TwoDElementServices& services, const kx::data::Slide& data,
                       const kx::data::Presentation& presentation,
                       const std::optional<SlideState>& state);

    // ISlide
    int32_t GetLayer() const override { return layer_; }
    const ZelUUID& GetUUID() const override { return uuid_; }
    const std::string& GetSourceName() const override { return sourceName_; }
    void GetSize(float* width, float* height) const override;
    // Creates the engine slide, hands every element the engine and the slide, and (unless
    // skipped) prepares every element's content on the pool, returning when all of it is done.
    bool Preroll(IURLResolver* resolver) override;
    std::shared_ptr<ISlideElement> FindElement(const ZelUUID& element) override;
    void Refresh() override {}
    bool HasBuilds() const override { return builds_.UsesBuilds(); }
    int32_t GetCurrentBuildIndex() const override { return builds_.CurrentBuild(); }
    int32_t GetBuildCount() const override;
    void SetBuildCount(int32_t count) override { storedBuildCount_ = count; }
    void OffsetTimedBuilds(double seconds) override { builds_.DelayFirst(seconds, elements_); }
    // The 2D library times its own builds: the trigger side gets no duration to wait for.
    double GetBuildDuration(int32_t) const override { return 0.0; }
    // Read from the document: an element whose fill is that live video input.
    bool UsesVideoInput(int32_t inputIndex) const override;
    void SetSkipElementPreroll(bool skip) override { skipElementPreroll_ = skip; }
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
    bool SkipsElementPreroll() const { return skipElementPreroll_; }
    size_t GetElementCount() const { return elements_.size(); }
    const SlideBuilds& Builds() const { return builds_; }
    const kx::data::Slide& Data() const { return data_; }
    // The element made for that slot of the element list (nullptr out of range).
    elements::TwoDElement* ElementAt(size_t index) const;

private:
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
    kx::data::Slide data_;
    int32_t storedBuildCount_ = 0;
    bool skipElementPreroll_ = false;
    SlideBuilds::Elements elements_;
    // The slide resource's view of each element, parallel to elements_.
    std::vector<std::shared_ptr<ISlideElement>> views_;
    SlideBuilds builds_;
};

}  // namespace rendering
