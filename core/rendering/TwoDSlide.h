#pragma once

// A render-side slide whose elements the 2D library draws: every element of the document becomes
// a TwoDElement whose layers pull their frames from a slide element renderer. The slide owns the
// engine slide object the elements' layers hang under, and the builds that fade those layers in
// and out by their render layers' build numbers.
//
// Threads: like every render slide it is used from one thread at a time (the trigger loop);
// Preroll hands the elements' content preparation to pool threads and waits for all of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/rendering/EngineSlide.h"
#include "core/rendering/TwoDElement.h"
#include "platform/reroz/Reroz.h"
#include "slide.pb.h"

namespace rendering {

// Always owned by a shared pointer: its elements refer back to it weakly.
class TwoDSlide final : public EngineSlide {
public:
    explicit TwoDSlide(reroz::ssKXRender* engine) : EngineSlide(engine) {}

    // False when the slide's UUID does not parse; nothing else changes then.
    bool Init(const kx::data::Slide& data, int32_t layer);
    // Makes a TwoDElement for every element of the document whose UUID parses, then the builds.
    // `presentation` and `state` are what the elements resolve their data links against. Throws
    // std::bad_weak_ptr on a slide that no shared pointer owns.
    void BuildElements(const TwoDElementServices& services, const kx::data::Slide& data,
                       const kx::data::Presentation& presentation,
                       const std::optional<SlideState>& state);

    // ISlide
    // Creates the engine slide, hands every element the engine and the slide, and (unless
    // skipped) prepares every element's content on the pool, returning when all of it is done.
    bool Preroll(IURLResolver* resolver) override;
    void OffsetTimedBuilds(double seconds) override { builds_.DelayFirst(seconds, elements_); }
    // The 2D library times its own builds: the trigger side gets no duration to wait for.
    double GetBuildDuration(int32_t) const override { return 0.0; }
    // Read from the document: an element whose fill is that live video input.
    bool UsesVideoInput(int32_t inputIndex) const override;
    void SetSkipElementPreroll(bool skip) override { skipElementPreroll_ = skip; }

    bool SkipsElementPreroll() const { return skipElementPreroll_; }
    const kx::data::Slide& Data() const { return data_; }
    // The element made for that slot of the element list (nullptr out of range).
    elements::TwoDElement* ElementAt(size_t index) const;

private:
    kx::data::Slide data_;
    bool skipElementPreroll_ = false;
};

}  // namespace rendering
