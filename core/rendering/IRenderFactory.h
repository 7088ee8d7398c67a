#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/rendering/SlideTextElementInfo.h"
#include "zelcore/zel_uuid.h"

namespace kx::data {
class ClearGroupsDocument_ClearGroup;
class Media;
class Presentation;
class QuorvaneScreen;
class RecordRequest;
class Slide;
class TestPatternRenderSettings;
class TriggerTransferRenderState_SlideState;
}  // namespace kx::data

namespace rendering {

class IClientImage;
class IMedia;
class ISlide;
class ITestPattern;
class IURLResolver;

// A screen of the current workspace as the render side knows it.
struct ZelScreenInfo {
    ZelUUID uuid{};
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t kind = 0;  // 1 audience, 2 stage
};

// What the trigger engine, the test patterns and the streaming controller make render objects
// with. Creation never registers anything with the engine: objects reach the engine when they are
// triggered. Called on the trigger event loop or its worker threads.
class IRenderFactory {
public:
    virtual ~IRenderFactory() = default;

    // What a recording reports when it starts (phase 1) or stops (phase 0). Destination kinds:
    // 0 file on disk, 1 RTMP, 2 the streaming service; the texts are what the streaming
    // controller's start takes.
    struct StartStopCallbackData {
        int32_t destinationKind = 0;
        int32_t phase = 0;
        std::string texts[4];
    };
    using StartStopCallable = std::function<void(const StartStopCallbackData&)>;

    // A client image of that size for that layer and screen; null when it cannot be made.
    virtual std::unique_ptr<IClientImage> CreateClientImage(int32_t width, int32_t height,
                                                            int32_t layer,
                                                            const ZelUUID& screen) = 0;
    // A render media of the media's type for `layer`; null for an unknown type.
    virtual std::unique_ptr<IMedia> CreateMedia(const kx::data::Media& media, uint32_t layer,
                                                bool foreground) = 0;
    // A render slide for `layer`, tagged with its source; empty when it cannot be made.
    virtual std::shared_ptr<ISlide> CreateSlide(const kx::data::Slide& slide, uint32_t layer,
                                                const ZelUUID& sourceId,
                                                const std::string& sourceName) = 0;
    // A slide that shows what `primary` shows, on another layer or screen.
    virtual std::shared_ptr<ISlide> CreateSecondarySlide(const std::shared_ptr<ISlide>& primary,
                                                         uint32_t layer, const ZelUUID& sourceId,
                                                         const std::string& sourceName) = 0;
    // Builds the elements of `document` into `slide` (slides the host adds content to: alternate
    // and copyright slides). False when nothing was built; the default builds nothing.
    virtual bool BuildSlide(ISlide& /*slide*/, const kx::data::Slide& /*document*/) {
        return false;
    }
    // As BuildSlide, with the host's text layers of the document's elements (keyed by element
    // UUID text); a factory that has no use for them builds as BuildSlide does.
    virtual bool BuildSlideWithTextInfo(ISlide& slide, const kx::data::Slide& document,
                                        const SlideTextElementInfo& /*textInfo*/) {
        return BuildSlide(slide, document);
    }
    // As BuildSlideWithTextInfo, for the slide of a trigger: elements the 2D library draws are
    // made with the presentation the trigger holds for the slide's action (empty when it holds
    // none) and resolve their links against its position (`state`; null: the live one).
    virtual bool BuildTriggeredSlide(ISlide& slide, const kx::data::Slide& document,
                                     const SlideTextElementInfo& textInfo,
                                     const kx::data::Presentation& /*presentation*/,
                                     const kx::data::TriggerTransferRenderState_SlideState*
                                     /*state*/) {
        return BuildSlideWithTextInfo(slide, document, textInfo);
    }
    // Null when the pattern cannot be set up.
    virtual std::unique_ptr<ITestPattern> CreateTestPattern(
        const ZelUUID& uuid, const kx::data::TestPatternRenderSettings& settings) = 0;

    // Screens of the current workspace.
    virtual int32_t GetScreenCount() = 0;
    virtual int32_t GetStageScreenCount() = 0;
    // False for a null `out` or an index out of range.
    virtual bool GetScreenAt(int32_t index, ZelScreenInfo* out) = 0;
    // By UUID, then by name (an empty name matches the first screen with an empty name).
    virtual bool FindScreen(const ZelUUID& screen, const std::string& name, ZelScreenInfo* out) = 0;
    // Each output of the screen: its name, its rectangle in the screen's pixels (x, y from the
    // screen's top-left corner, width, height) and its frame rate. False when the screen is not
    // known; the default knows no outputs.
    using ScreenOutputCallback = std::function<void(const std::string& name, float x, float y,
                                                    float width, float height, double frameRate)>;
    virtual bool EnumerateScreenOutputs(const ZelUUID& /*screen*/,
                                        const ScreenOutputCallback& /*callback*/) {
        return false;
    }
    // Computed from a screen document alone; false for screen types other than 1 and 2.
    virtual bool DescribeScreen(const kx::data::QuorvaneScreen& screen, ZelScreenInfo* out) = 0;
    // The clear group with that UUID, else that name; an empty group when none matches.
    virtual void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out, const ZelUUID& group,
                                const std::string& name) = 0;

    // Output recording and streaming.
    virtual int32_t StartOutputRecording(const kx::data::RecordRequest& request, int32_t* value,
                                         IURLResolver* resolver,
                                         const StartStopCallable& callback) = 0;
    virtual void StopOutputRecording(const StartStopCallable& callback) = 0;
    virtual bool IsRecording() = 0;

    // The render engine's time in seconds; 0 while there is no engine.
    virtual double GetEngineTime() = 0;
};

}  // namespace rendering
