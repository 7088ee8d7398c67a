#pragma once

// The builds of a render-side slide: the timed appearance and disappearance of its elements and
// of their numbered parts after the slide itself has appeared. Build 0 runs when the slide is
// triggered; each later build is opened by a step that starts on click.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace kx::data {
class Slide;
}  // namespace kx::data

namespace rendering {

namespace elements {
class ElementBase;
}  // namespace elements

// One element (or one part of it) that builds in or out.
struct BuildStep {
    static constexpr uint32_t kOutBit = 0x80000000u;
    uint32_t element = 0;  // low 31 bits: index into the slide's render elements
    int32_t part = -1;     // -1 the whole element, else a child build's index
    double span = 0.0;     // delay plus the transition's duration
    double startTime = 0.0;
    int32_t startKind = 0;  // 0 on click, 1 with previous, 2 after previous, 3 with slide

    bool Out() const { return (element & kOutBit) != 0; }
    size_t Index() const { return element & ~kOutBit; }
};
using Build = std::vector<BuildStep>;

class SlideBuilds {
public:
    using Elements = std::vector<std::shared_ptr<elements::ElementBase>>;

    // Makes the steps from the document. `renderIndex[j]` is the render element of the
    // document's element j, or -1 when that element got none; both passes address elements
    // through it, so an element skipped at creation never shifts the ones after it. With
    // `unmatchedEndsChain` (slides the 2D library draws) an order entry no element answers
    // still ends the first step's chain restart.
    void Make(const kx::data::Slide& data, const Elements& elements,
              const std::vector<int32_t>& renderIndex, bool unmatchedEndsChain = false);

    // Runs every build after the current one up to `last`, each step at its start time plus
    // `baseTime`. Answers the current build afterwards.
    int32_t RunUpTo(int32_t last, double baseTime, const Elements& elements,
                    reroz::Handle engineSlide);
    // Moves forward to `build` (clamped to the last one); never back. 0 on a slide that was never
    // triggered (`triggered` false).
    int32_t GoTo(int32_t build, double time, bool triggered, const Elements& elements,
                 reroz::Handle engineSlide);
    // Pushes the first qualifying step of build 0 (and the steps chained to it) back by
    // `seconds` when it starts after the previous one.
    void DelayFirst(double seconds, const Elements& elements);
    // Seconds the steps of that build take; steps starting together count once, by the longest.
    double Duration(int32_t build) const;

    bool UsesBuilds() const { return usesBuilds_; }
    int32_t CurrentBuild() const { return currentBuild_; }
    size_t Count() const { return builds_.size(); }
    const std::vector<Build>& Builds() const { return builds_; }

private:
    void AddStep(BuildStep step, double& running, bool setsBuildIn, bool restartChain,
                 const Elements& elements);
    void RunStep(const BuildStep& step, double baseTime, const Elements& elements,
                 reroz::Handle engineSlide);

    std::vector<Build> builds_;
    int32_t currentBuild_ = -1;
    int32_t chainMarker_ = -1;
    bool usesBuilds_ = false;
};

}  // namespace rendering
