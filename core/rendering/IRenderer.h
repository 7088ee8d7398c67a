#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "zelcore/zel_uuid.h"

namespace kx::data {
class ControlTransport;
class Effect;
class QuorvaneWorkspace;
class ZelAudienceLook;
}  // namespace kx::data

namespace rendering {

class IClientImage;
class IMedia;
class ISlide;
class ITestPattern;
struct RenderTransition;

// Output-wide rendering: putting prerolled render objects on layers and taking them off, looks,
// workspaces and transport. The trigger engine calls the trigger, clear and group operations on
// its event loop inside IRenderAccess::LockRender/UnlockRender, at the locked render time.
// The format of a video input as the render side sees it; all zero when unknown.
struct VideoInputFormat {
    int32_t width = 0;
    int32_t height = 0;
    float frameRate = 0.0f;
    int32_t audioChannels = 0;
};

class IRenderer {
public:
    virtual ~IRenderer() = default;

    // Screen identification overlays on (true) or off.
    virtual void SetScreenIdentification(bool on) = 0;
    // The video delay of the output with that render id.
    virtual void SetOutputVideoDelay(std::string_view renderId, int32_t delay) = 0;

    // Render changes between the two calls are applied together.
    virtual void BeginTriggerGroup() = 0;
    virtual void EndTriggerGroup() = 0;

    // Workspaces and looks.
    virtual bool ApplyWorkspace(const kx::data::QuorvaneWorkspace& workspace) = 0;
    virtual void ApplyAudienceLook(const kx::data::ZelAudienceLook& look) = 0;

    // Triggering. `previous` is the object the new one replaces on its layer (it reuses its
    // object index), or null. Transitions may be null (the layer's own).
    virtual bool TriggerClientImage(IClientImage& image, IClientImage* previous) = 0;
    // `play` false leaves the media paused at its first frame; `renderTime` above 0 starts it at
    // that engine time instead of the locked render time.
    virtual bool TriggerMedia(const std::shared_ptr<IMedia>& media,
                              const RenderTransition* transition,
                              const std::vector<const kx::data::Effect*>& effects,
                              IMedia* previous, bool play, double renderTime) = 0;
    // `backgroundColor` is four floats or null.
    virtual bool TriggerSlide(const std::shared_ptr<ISlide>& slide,
                              const RenderTransition* transition, ISlide* previous,
                              const float* backgroundColor, bool suppressBackground) = 0;
    // The slide names its target screen; it goes to that screen's layer 14.
    virtual bool TriggerSlideToScreen(const std::shared_ptr<ISlide>& slide, ISlide* previous) = 0;
    virtual bool TriggerTestPattern(ITestPattern& pattern, ITestPattern* previous) = 0;
    // Moves the slide to `build` (clamped to its last build); writes the reached build to
    // `reached` when given; true when the reached build is not below `build`.
    virtual bool GoToSlideBuild(ISlide* slide, int32_t build, int32_t* reached) = 0;

    // Clearing.
    virtual void ReleaseMedia(IMedia* media) = 0;
    virtual void ClearMedia(IMedia* media) = 0;
    virtual void ClearSlide(ISlide* slide, const RenderTransition* transition) = 0;
    virtual void ClearTestPattern(ITestPattern* pattern) = 0;
    virtual void ClearClientImage(IClientImage* image) = 0;
    // Every object of every slot of that layer (0..16).
    virtual void ClearLayer(int32_t layer) = 0;
    // Every layer 0..8 except `keep`.
    virtual void ClearLayersExcept(int32_t keep) = 0;

    // Transport of the media on `layer` (0..16).
    virtual void ControlAction(int32_t layer, const kx::data::ControlTransport& control) = 0;
    // Foreground audio mode of a media (the audio-input behaviours).
    virtual void SetMediaForegroundAudioMode(IMedia* media, int32_t mode) = 0;
    virtual VideoInputFormat GetVideoInputFormat(int32_t /*index*/) { return {}; }
};

}  // namespace rendering
