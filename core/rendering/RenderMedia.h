#pragma once

// The bridge's render media: one per media resource, made by the controller's CreateMedia from a
// media document. The document becomes the engine's records once, at construction; the engine's
// handle exists from a successful preroll on.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects.pb.h"

#include "core/rendering/IMedia.h"
#include "platform/reroz/Reroz.h"

namespace kx::data {
class Media;
class Media_DrawingProperties;
class URL;
}  // namespace kx::data

namespace rendering {

class IMediaOwner;

class Media : public IMedia {
public:
    enum class State { New = 0, Prerolled = 1, Triggered = 2, Released = 3 };

    ~Media() override;

    // IMedia
    int32_t GetLayer() const override { return layer_; }
    const ZelUUID& GetUUID() const override { return uuid_; }
    bool HasFinished() const override;
    bool IsTransportable() const override { return timed_; }
    double GetDuration() const override { return duration_; }
    bool IsLooping() const override { return looping_; }
    bool RepeatsPlayback() const override { return false; }
    // The host's transport record (TransportRecord.h) of the engine's last report.
    void CopyProperties(ZelTransportStatus* out) const override;
    MediaPlaybackStatus GetPlaybackStatus() const override;
    void StopPlaybackLoop() override { SetPlaybackBehavior(0); }
    // A media triggered with a future start: whether the engine started it, and giving up.
    bool HasStarted() const override;
    void AbortDelayedStart() override;
    // The named fields of the trigger records agree (drawing, crop, end behaviour unless
    // ignored, the pause flag, gain, volume and each channel's routing); object index, times and
    // effects are not compared.
    bool HasSameTriggerProperties(const IMedia& other, bool ignoreEndBehavior) const override;
    std::vector<const kx::data::Effect*> GetEffects() const override;
    void UpdateEffects(const std::vector<const kx::data::Effect*>& effects, double time,
                       bool apply) override;
    bool Preroll(IURLResolver* resolver, double startTime) override;
    bool IsTriggered() const override { return state_ == State::Triggered; }
    int32_t GetVideoInputIndex() const override { return -1; }
    void Detach() override;

    // ---- The controller's side
    State GetState() const { return state_; }
    reroz::Handle EngineHandle() const { return handle_; }
    // -1 until triggered.
    int32_t ObjectIndex() const { return objectIndex_; }
    bool IsStillImage() const override { return false; }
    // Puts the media on the engine layer at `renderTime`; false (reported to the host, the state
    // and object index unchanged) when the engine refuses.
    bool Trigger(const reroz::ssTransition* transition,
                 const std::vector<reroz::ssTransition>& effects, int32_t engineLayer,
                 int32_t objectIndex, double renderTime, double delay, bool flag);
    // Gives the media back to the engine: a prerolled one at once, a triggered one is taken off
    // its layer at the render time first.
    void Release();
    // The engine reported the end.
    void MarkFinished() { finished_ = true; }
    // The engine's progress (its callback thread). Unchanged figures cost a comparison.
    void OnPlaybackStatus(const reroz::EngineMediaStatus& status);
    void SetForegroundAudioMode(int32_t mode);
    const reroz::_triggerProps& TriggerProps() const { return triggerProps_; }
    double Delay() const { return triggerProps_.delay; }
    // Layer kind 1 or 2, timed, flagged at creation and with sound.
    virtual bool IsForegroundAudioMedia() const { return false; }
    virtual void SetPlaybackBehavior(int32_t) {}

protected:
    Media(reroz::ssKXRender* engine, IMediaOwner* controller, const kx::data::Media& media,
          int32_t layer);
    // The engine's handle of the prerolled media; 0 when it cannot be made.
    virtual reroz::Handle PrerollOnEngine(IURLResolver*, double) { return 0; }
    // Resolves the document's URL to a local path.
    bool ResolvePath(IURLResolver* resolver, std::string* path) const;

    reroz::ssKXRender* engine_;
    IMediaOwner* controller_;
    std::unique_ptr<kx::data::URL> url_;
    reroz::_triggerProps triggerProps_;
    std::vector<reroz::ssTransition> effects_;
    int32_t layer_;
    ZelUUID uuid_{};
    bool timed_ = false;
    bool looping_ = false;
    double duration_ = 0.0;
    double playRate_ = 1.0;
    double timeRemaining_ = 0.0;
    State state_ = State::New;
    reroz::Handle handle_ = 0;
    std::atomic<bool> finished_{false};
    int32_t objectIndex_ = -1;
    bool detached_ = false;
    std::vector<kx::data::Effect> effectDocuments_;

    // The engine's last progress: written on its callback thread, read on the loop.
    mutable std::mutex statusMutex_;
    MediaPlaybackStatus status_;
    reroz::EngineMediaStatus engineStatus_;
    bool statusReported_ = false;
    // The callback thread's own copy of what it last stored, compared without a lock.
    reroz::EngineMediaStatus lastSeen_;
    bool seenAny_ = false;
    std::atomic<bool> published_{false};  // a render-state media state exists for this media
};

class MediaAudio final : public Media {
public:
    MediaAudio(reroz::ssKXRender* engine, IMediaOwner* controller, const kx::data::Media& media,
               int32_t layer);
    bool RepeatsPlayback() const override { return loops_; }

protected:
    reroz::Handle PrerollOnEngine(IURLResolver* resolver, double time) override;

private:
    reroz::_prerollAudioProps props_;
    bool loops_ = false;
};

// Video files and still images.
class MediaVideo final : public Media {
public:
    MediaVideo(reroz::ssKXRender* engine, IMediaOwner* controller, const kx::data::Media& media,
               int32_t layer, bool foregroundAudioCandidate);
    bool RepeatsPlayback() const override { return hasLoopBehavior_; }
    bool IsStillImage() const override { return stillImage_; }
    bool IsMediaVideo() const override { return true; }
    int32_t GetPlaybackBehavior() const override { return behavior_; }
    bool HasEqualPrerollProperties(const IMedia& other) const override;
    // Known once the preroll came back; the foreground-media audio rules read it at execution.
    bool HasAudioTrack() const override { return hasAudioTrack_; }
    bool IsForegroundAudioMedia() const override;
    void SetPlaybackBehavior(int32_t behavior) override;

protected:
    reroz::Handle PrerollOnEngine(IURLResolver* resolver, double time) override;

private:
    reroz::_prerollVideoProps props_;
    // The picture's drawing while it crops: the crop is laid out again on the file's own size
    // once the path is known (see SizeCropByFile).
    std::shared_ptr<const kx::data::Media_DrawingProperties> cropDrawing_;
    bool stillImage_ = false;
    bool hasAudioTrack_ = false;
    bool foregroundAudioCandidate_ = false;
    bool hasLoopBehavior_ = false;
    int32_t behavior_ = 0;
    double inPoint_ = 0.0;
    double outPoint_ = 0.0;
    double loopTime_ = 0.0;
    uint32_t loopCount_ = 0;
};

class MediaVideoInput final : public Media {
public:
    MediaVideoInput(reroz::ssKXRender* engine, IMediaOwner* controller,
                    const kx::data::Media& media, int32_t layer);
    int32_t GetVideoInputIndex() const override { return liveVideoIndex_; }
    bool IsMediaVideoInput() const override { return true; }
    bool HasEqualPrerollProperties(const IMedia& other) const override;

protected:
    reroz::Handle PrerollOnEngine(IURLResolver* resolver, double time) override;

private:
    reroz::_prerollLiveVideoProps props_;
    int32_t liveVideoIndex_ = -1;
};

// Web content: made, reported as not implemented, never prerolled.
class MediaWeb final : public Media {
public:
    MediaWeb(reroz::ssKXRender* engine, IMediaOwner* controller, const kx::data::Media& media,
             int32_t layer);
};

}  // namespace rendering
