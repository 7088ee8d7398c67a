#pragma once

// What the software engine keeps for sound and its synthetic devices, shared by its audio and
// input files.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/reroz/AudioMixer.h"
#include "platform/reroz/MediaAudio.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SyntheticDevices.h"

namespace reroz {

struct SoftwareEngine::AudioState {
    explicit AudioState(const std::string& inputs) : devices(inputs) {}

    AudioMixer mixer;
    SyntheticDevices devices;

    // One frame's sound at a time, even when two threads render (manual-clock tests).
    std::mutex stepMutex;
    std::mutex mutex;
    std::string mainDevice = SyntheticDevices::kMainOutput;
    std::string monitorDevice = SyntheticDevices::kMonitorOutput;
    struct OpenInput {
        std::string id;
        std::string name;
        AudioMixer::SourceId source = 0;
        int32_t channels = 0;
        double nextStatus = 0.0;
    };
    std::vector<OpenInput> inputs;
    bool sdiNdi = false;
    // The sound of media, by handle: opened at their first trigger, fed while they play.
    struct MediaSound {
        std::string path;
        std::unique_ptr<MediaAudio> audio;
        bool opened = false;
        bool seenPlaying = false;
        bool released = false;
        int32_t layer = -1;
        float gain = 1.0f;
        // The level of its fades at the last block, and whether it is the foreground audio.
        float fade = 1.0f;
        bool foreground = false;
    };
    std::map<Handle, std::shared_ptr<MediaSound>> media;
    // External objects (test patterns) whose renderers hand their sound to the mixer.
    std::set<Handle> externals;
    // Input sources count down from the top, away from media handles.
    AudioMixer::SourceId nextSource = ~AudioMixer::SourceId(0);
    // Streams of inputs the bridge's input lists opened (OpenInput), by their handles.
    struct InputStream {
        std::string id;
        AudioMixer::SourceId source = 0;
        bool monitoring = false;
        bool started = false;
        AudioChannels routing{};
        int32_t count = 0;
        double gain = 0.0;
        int32_t mode = 0;
        // An auto-off input's media, and whether that media's sound silences it now.
        Handle boundMedia = 0;
        bool ducked = false;
        // An auto-on input's video inputs (positions in the video input list), and whether one
        // of them is shown now.
        std::vector<uint32_t> linkedVideoInputs;
        bool shown = false;
        // Seconds over which it goes on and off; its level on that way (0 off, 1 on) and the
        // gain last handed to the mixer.
        double transitionTime = 0.0;
        double level = 0.0;
        float applied = 0.0f;
    };
    std::map<Handle, InputStream> streams;
    // Live video objects by handle, with the device each shows (auto-on inputs follow them).
    std::map<Handle, std::string> liveInputs;
    // Switched on while a foreground media is on the presentation layer.
    bool foregroundAudio = false;
    Handle nextStream = 1;
};

}  // namespace reroz
