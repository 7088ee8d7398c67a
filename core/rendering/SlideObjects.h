#pragma once

// Slides and elements: slides (drawn by the engine or by the 2D library), their elements, client
// images and test patterns, made, put on their screens' engine layers and taken off. Its state is
// set before the controller is shared and read-only after; the layer slots it uses belong to the
// workspace part, so it holds no lock of its own.

#include <functional>
#include <memory>
#include <string>

#include "core/rendering/ElementServices.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/ISlide.h"
#include "core/rendering/ITestPattern.h"
#include "core/rendering/RenderParts.h"
#include "core/rendering/ScreenTestPattern.h"
#include "core/rendering/SlideTextElementInfo.h"

namespace kx::data {
class Presentation;
class Slide;
class TestPatternRenderSettings;
class TriggerTransferRenderState_SlideState;
}  // namespace kx::data

namespace rendering {

struct RenderTransition;
struct TwoDElementServices;

class SlideObjects final {
public:
    SlideObjects(RenderEngineContext& context, IScreenSlots& screens, IRenderClock& clock)
        : context_(context), screens_(screens), clock_(clock), elementServices_(context, screens) {}

    using TwoDServicesCompleter = std::function<void(TwoDElementServices&)>;
    void SetTwoDServicesCompleter(TwoDServicesCompleter complete) {
        twoDServicesCompleter_ = std::move(complete);
    }
    void SetTestPatternMaker(TestPatternMaker maker) { testPatternMaker_ = std::move(maker); }
    ElementServices& GetElementServices() { return elementServices_; }
    TwoDElementServices MakeTwoDElementServices();

    std::unique_ptr<IClientImage> CreateClientImage(int32_t width, int32_t height, int32_t layer,
                                                    const ZelUUID& screen);
    std::shared_ptr<ISlide> CreateSlide(const kx::data::Slide& slide, uint32_t layer,
                                        const ZelUUID& sourceId, const std::string& sourceName);
    std::shared_ptr<ISlide> CreateSecondarySlide(const std::shared_ptr<ISlide>& primary,
                                                 uint32_t layer, const ZelUUID& sourceId,
                                                 const std::string& sourceName);
    // `presentation` and `state` (null: none) are what the trigger holds for the slide; only
    // elements drawn by the 2D library use them.
    bool BuildSlideWithTextInfo(ISlide& slide, const kx::data::Slide& document,
                                const SlideTextElementInfo& textInfo,
                                const kx::data::Presentation& presentation,
                                const kx::data::TriggerTransferRenderState_SlideState* state);
    std::unique_ptr<ITestPattern> CreateTestPattern(
        const ZelUUID& screen, const kx::data::TestPatternRenderSettings& settings);

    bool TriggerClientImage(IClientImage& image, IClientImage* previous);
    bool TriggerSlide(const std::shared_ptr<ISlide>& slide, const RenderTransition* transition,
                      ISlide* previous, const float* backgroundColor, bool suppressBackground);
    bool TriggerSlideToScreen(const std::shared_ptr<ISlide>& slide, ISlide* previous);
    bool TriggerTestPattern(ITestPattern& pattern, ITestPattern* previous);
    bool GoToSlideBuild(ISlide* slide, int32_t build, int32_t* reached);
    void ClearSlide(ISlide* slide, const RenderTransition* transition);
    void ClearTestPattern(ITestPattern* pattern);
    void ClearClientImage(IClientImage* image);

private:
    RenderEngineContext& context_;
    IScreenSlots& screens_;
    IRenderClock& clock_;
    ElementServices elementServices_;
    TestPatternMaker testPatternMaker_;
    TwoDServicesCompleter twoDServicesCompleter_;
};

}  // namespace rendering
