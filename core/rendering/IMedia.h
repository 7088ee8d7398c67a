#pragma once

#include <cstdint>
#include <vector>

#include "zelcore/zel_uuid.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Effect;
}

namespace rendering {

class IURLResolver;

// The playback figures the trigger side reads from a media's transport record. The full
// 1088-byte record goes to the host through CopyProperties; the engine reads only these.
struct MediaPlaybackStatus {
    bool playing = false;
    bool scrubbing = false;
    double rate = 0.0;
    double currentTime = 0.0;    // seconds
    double timeRemaining = 0.0;  // seconds
    int32_t loopCount = 0;
    // Both 0 while no position is being reported.
    int32_t statusA = 0;
    int32_t statusB = 0;
};

// A render media object (audio, image, video, live video, web content). Made by
// IRenderFactory::CreateMedia, owned by the trigger side's media resource, touched on the trigger
// event loop only (except the finished flag and the status, which the engine's callbacks set).
class IMedia {
public:
    virtual ~IMedia() = default;

    // The layer index (0..16) the media was created for.
    virtual int32_t GetLayer() const = 0;
    virtual const ZelUUID& GetUUID() const = 0;
    // False before the media is triggered; true once it was released; while triggered, whether
    // the engine reported its end.
    virtual bool HasFinished() const = 0;
    // True for media with a playback timeline (audio, video); false for images.
    virtual bool IsTransportable() const = 0;
    // Effective playback duration in seconds under the media's playback behaviour.
    virtual double GetDuration() const = 0;
    virtual bool IsLooping() const = 0;
    // Loop, loop a number of times or loop for a time (video); loop (audio).
    virtual bool RepeatsPlayback() const = 0;
    // Copies the full transport record handed to the host's TransportStatusChanged callback.
    virtual void CopyProperties(ZelTransportStatus* out) const = 0;
    virtual MediaPlaybackStatus GetPlaybackStatus() const = 0;
    // Sets the playback behaviour to stop, so a looping media ends at its next end.
    virtual void StopPlaybackLoop() = 0;
    // Opens the media in the engine, starting at `startTime` seconds; resolver finds its file.
    virtual bool Preroll(IURLResolver* resolver, double startTime) = 0;
    virtual bool IsTriggered() const = 0;
    // The live video input index of a video input media; -1 for any other media.
    virtual int32_t GetVideoInputIndex() const = 0;
    // Detaches from the render engine; called once, before destruction.
    virtual void Detach() = 0;

    // Whether the media carries sound (the foreground-media audio rules look at it).
    virtual bool HasAudioTrack() const { return false; }
    // For a media triggered with a future render time: whether it has really started, and how to
    // give up waiting when its resource is canceled first.
    virtual bool HasStarted() const { return IsTriggered(); }
    virtual void AbortDelayedStart() {}

    // What decides whether a media already on air continues instead of being triggered again.
    // The defaults describe a media that never continues.
    virtual bool IsMediaVideo() const { return false; }
    virtual bool IsMediaVideoInput() const { return false; }
    virtual bool IsStillImage() const { return false; }
    // The playback behaviour of a video (1 loop); 0 for anything else.
    virtual int32_t GetPlaybackBehavior() const { return 0; }
    // Videos: the preroll video properties agree (file, looping, rate, in and out points, fades,
    // tail and rotation, alpha; not crop or start time). Video inputs: the live video properties
    // agree (input name, mode, scale mode, index).
    virtual bool HasEqualPrerollProperties(const IMedia& /*other*/) const { return false; }
    // Whether this media, already on air, accepts `other` as a retrigger of itself.
    virtual bool HasSameTriggerProperties(const IMedia& /*other*/,
                                          bool /*ignoreEndBehavior*/) const {
        return false;
    }
    // The effects the media plays with, and their replacement (`apply` false: kept, not redrawn).
    virtual std::vector<const kx::data::Effect*> GetEffects() const { return {}; }
    virtual void UpdateEffects(const std::vector<const kx::data::Effect*>& /*effects*/,
                               double /*amount*/, bool /*apply*/) {}
};

}  // namespace rendering
