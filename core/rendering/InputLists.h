#pragma once

// The engine's audio and video inputs kept in step with the workspace's lists: one engine input
// per entry, opened, routed, monitored, moved and closed as the lists change.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/rendering/ParallelProtoList.h"
#include "base/runtime/Event.h"
#include "input.pb.h"
#include "platform/reroz/Reroz.h"
#include "zelcore/zel_uuid.h"

namespace kx::data {
class AudioInputSettings;
class DigitalAudio_Device_Routing;
}  // namespace kx::data

namespace rendering {

class IMedia;

// Gain (linear) and channel records of an input routing: a muted master is silent, else its
// level in decibels becomes a linear gain.
struct InputRouting {
    double gain = 0.0;
    reroz::AudioChannels channels{};
    uint32_t channelCount = 0;
};
InputRouting ComputeInputRouting(const kx::data::DigitalAudio_Device_Routing& routing);

struct AudioInput {
    ZelUUID uuid{};
    std::string description;
    std::string deviceId;
    reroz::Handle handle = 0;
    reroz::Handle monitorHandle = 0;
    bool monitoring = false;
    int32_t mode = 0;  // 0 off, 1 on, 2 auto off, 3 auto on
    std::vector<uint32_t> linkedVideoInputs;
    InputRouting routing;
};

struct VideoInput {
    ZelUUID uuid{};
    std::string description;
    std::string deviceName;
    std::string deviceUniqueId;
    bool defaultAudio = false;
    std::string audioName;
    std::string audioId;
    reroz::Handle monitorHandle = 0;
    bool monitoring = false;
    int32_t formatIndex = 0;
    InputRouting routing;
    int32_t alphaPremultiplied = 0;
};

// Driven by the render engine controller under its audio-input mutex; takes no lock of its own.
class AudioInputList final : public zel::ParallelProtoList<kx::data::AudioInput, AudioInput> {
public:
    ~AudioInputList() override;

    void Apply(reroz::ssKXRender* engine, const kx::data::AudioInputSettings& settings);
    // A media with sound was triggered: inputs in auto off follow it. The list holds the media
    // until another takes its place or MediaEnded names it. The media it held before is handed
    // back, for the caller to let go of after its lock.
    [[nodiscard]] std::shared_ptr<IMedia> OnMediaTriggered(reroz::ssKXRender* engine,
                                                           std::shared_ptr<IMedia> media,
                                                           reroz::Handle engineMedia);
    // The media left the engine: inputs bound to it let go, and the list hands it back.
    [[nodiscard]] std::shared_ptr<IMedia> MediaEnded(reroz::ssKXRender* engine,
                                                     const IMedia* media);
    bool StartMonitoring(reroz::ssKXRender* engine, int32_t index);
    bool StopMonitoring(reroz::ssKXRender* engine, int32_t index);
    // Closes every engine input, last first; hands back the media it held.
    [[nodiscard]] std::shared_ptr<IMedia> Clear(reroz::ssKXRender* engine);
    const AudioInput* Get(int32_t index) const { return At(index); }
    bool HasActiveMedia() const { return activeMedia_ != nullptr; }

protected:
    bool Matches(const kx::data::AudioInput& proto, const AudioInput& entry) const override;
    void OnCreateItem(std::unique_ptr<AudioInput>& out, const kx::data::AudioInput& proto) override;
    void OnRemoveItem(int32_t previousIndex, std::unique_ptr<AudioInput> entry) override;
    void OnItemUpdated(int32_t previousIndex, int32_t newIndex, const kx::data::AudioInput& proto,
                       AudioInput* entry) override;

private:
    void ApplyMode(reroz::ssKXRender* engine, AudioInput& entry);

    double transitionTime_ = 0.0;
    reroz::ssKXRender* engine_ = nullptr;  // set only while an update runs
    std::shared_ptr<IMedia> activeMedia_;
    reroz::Handle activeEngineMedia_ = 0;
};

// Follows the workspace store's video-input list once it has an engine. Every operation takes
// the list's own mutex, so the store's notification, the engine's format reports and the
// controller's monitoring calls never overlap.
class VideoInputList final : public zel::ParallelProtoList<kx::data::VideoInput, VideoInput> {
public:
    // Subscribes to the workspace store's video-input list.
    VideoInputList();
    ~VideoInputList() override;

    // Lists published before this are applied at the next change. Null detaches the engine
    // (the controller's stop); nothing reaches it afterwards.
    void SetEngine(reroz::ssKXRender* engine);
    void Apply(const std::vector<kx::data::VideoInput>& inputs);
    bool StartMonitoring(int32_t index);
    bool StopMonitoring(int32_t index);
    void SetFormatIndex(const char* deviceUniqueId, int32_t formatIndex);
    // A copy of entry `index`; false outside the list or for an empty entry.
    bool Get(int32_t index, VideoInput* out) const;
    size_t Count() const;

protected:
    bool Matches(const kx::data::VideoInput& proto, const VideoInput& entry) const override;
    void OnCreateItem(std::unique_ptr<VideoInput>& out, const kx::data::VideoInput& proto) override;
    void OnRemoveItem(int32_t previousIndex, std::unique_ptr<VideoInput> entry) override;
    void OnItemUpdated(int32_t previousIndex, int32_t newIndex, const kx::data::VideoInput& proto,
                       VideoInput* entry) override;
    void OnUpdatesBegin() override;

private:
    // The engine's position of list entry `index` before the update; -1 for an empty entry.
    int32_t EngineIndexBefore(int32_t index) const;

    mutable std::mutex mutex_;
    reroz::ssKXRender* engine_ = nullptr;
    zel_data::EventId subscription_;
    // An empty entry (a UUID that did not parse) has no engine input, so the engine's positions
    // skip it: these translate the list's positions into the engine's during one update.
    std::vector<int32_t> engineIndexBefore_;
    int32_t nextEngineIndex_ = 0;
};

}  // namespace rendering
