#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/triggering/resources/TriggerableResource.h"

namespace kx::data {
class Action_MediaType;
class ZelAudienceLook;
class TestPatternRenderSettings;
}  // namespace kx::data

namespace rendering {
class IClientImage;
class IMedia;
class ITestPattern;
}  // namespace rendering

namespace zel::triggering {
class IInternalSequenceTriggering;
}

namespace zel::triggering::resources {

// A media file, stream or input on its layer. Prerolls its render media at most once, reports its
// transport while it plays and its end once; on the sound-effect layer (8) it leaves by itself.
class MediaResource final : public TriggerableResource {
public:
    MediaResource(const ZelClientContext& operation, ResourceKey key,
                  std::unique_ptr<rendering::IMedia> media, const ZelUUID& slotUUID,
                  bool isForeground, bool hasTransition, int32_t retrigger,
                  const ZelUUID& sourceUUID);
    ~MediaResource() override;

    bool Preroll(IClientChannel* channel) override { return Preroll(channel, 0.0); }
    bool Preroll(IClientChannel* channel, double startTime);
    void OnActivate() override;
    void OnDeactivate() override;
    bool Update(ITriggerEngine* engine, IClientChannel* channel,
                std::weak_ptr<rendering::IRenderer> renderer) override;

    // Runs the markers of `media` as a session of the sequence engine, keyed by the operation's
    // handle and the layer the media has now: enabled while the media is on air, ended when it
    // leaves the air, or with the resource when it never went on air.
    void AttachMarkerSession(std::weak_ptr<IInternalSequenceTriggering> sessions, uint64_t handle,
                             const kx::data::Action_MediaType& media);

    rendering::IMedia* GetRenderMedia() const override { return media_.get(); }
    std::shared_ptr<rendering::IMedia> SharedMedia() const { return media_; }
    bool IsForeground() const override { return isForeground_; }
    bool HasTransition() const { return hasTransition_; }
    int32_t Retrigger() const { return retrigger_; }
    void CopySourceUUIDFrom(const std::shared_ptr<MediaResource>& other);
    bool HasSourceUUID(const ZelUUID& source) const;
    void StopLooping();
    // This (foreground) media paused the audio layer; resumed when what replaces it did not.
    bool PausedAudioLayer() const { return pausedAudioLayer_; }
    void SetPausedAudioLayer(bool on) { pausedAudioLayer_ = on; }
    // A foreground media paused the audio layer while this audio media was pending.
    bool StartPaused() const { return startPaused_; }
    void SetStartPaused(bool on) { startPaused_ = on; }

private:
    void EndMarkerSession();

    bool pausedAudioLayer_ = false;
    bool startPaused_ = false;
    std::shared_ptr<rendering::IMedia> media_;
    std::weak_ptr<IInternalSequenceTriggering> markerSessions_;
    uint64_t markerHandle_ = 0;
    int32_t markerLayer_ = 0;
    bool markerSessionOpen_ = false;
    bool prerollAttempted_ = false;
    bool prerollResult_ = false;
    bool endReported_ = false;
    ZelUUID sourceUUID_{};
    bool isForeground_ = false;
    bool hasTransition_ = false;
    int32_t retrigger_ = 0;
};

// A test pattern: drawn by the host into a client image, or by the render side on layer 14.
class TestPatternResource final : public TriggerableResource {
public:
    TestPatternResource(const ZelClientContext& operation, ResourceKey key, const ZelUUID& uuid,
                        std::unique_ptr<rendering::IClientImage> image);
    TestPatternResource(const ZelClientContext& operation, ResourceKey key, const ZelUUID& uuid,
                        std::unique_ptr<rendering::ITestPattern> pattern);
    ~TestPatternResource() override;

    bool Preroll(IClientChannel* channel) override;
    void UpdateSettings(const kx::data::TestPatternRenderSettings& settings);
    rendering::IClientImage* ClientImage() const { return image_.get(); }
    rendering::ITestPattern* Pattern() const { return pattern_.get(); }

private:
    std::unique_ptr<rendering::IClientImage> image_;
    std::unique_ptr<rendering::ITestPattern> pattern_;
};

// One screen look of an audience look, with the audience screen's size (0 when the workspace has
// no such audience screen). Handed to the host as it stands.
struct ScreenLook {
    ZelUUID mask{};
    ZelUUID templateSlide{};
    ZelUUID screen{};
    int32_t width = 0;
    int32_t height = 0;
    bool presentationForeground = false;
    bool announcements = false;
};

// An audience look on layer 12; every look shares the default entry.
class AudienceLookResource final : public TriggerableResource {
public:
    AudienceLookResource(const ZelClientContext& operation, ResourceKey key,
                         const ZelUUID& alternateUUID, const ZelUUID& uuid,
                         std::shared_ptr<const kx::data::ZelAudienceLook> look);

    void MarkAlternateApplied() { alternateApplied_ = true; }
    const ZelUUID& GetEffectiveLookUUID() const;
    const kx::data::ZelAudienceLook* Look() const { return look_.get(); }
    std::vector<ScreenLook>& ScreenLooks() { return screenLooks_; }

private:
    std::shared_ptr<const kx::data::ZelAudienceLook> look_;
    std::vector<ScreenLook> screenLooks_;
    ZelUUID alternateUUID_{};
    bool alternateApplied_ = false;
};

}  // namespace zel::triggering::resources
