// The software engine's side of a workspace (kept for the hooks), its clock sources (the output
// refresh clocks among them), the video input list the bridge keeps in step with the workspace,
// and the media information asked with effects.

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/reroz/MediaDecoder.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SyntheticDevices.h"

namespace reroz {

struct SoftwareEngine::InputTable {
    std::mutex mutex;
    std::vector<VideoInputDescription> videoInputs;
    // The list as it stood when the round of changes began (removals, then Begin).
    std::vector<VideoInputDescription> before;
    bool roundOpen = false;
    std::vector<WorkspaceRecord> workspaces;
    std::vector<std::pair<int64_t, uint64_t>> triggers;
    int32_t clockRefreshes = 0;
    NDIFinderSettings finder;
};

std::shared_ptr<SoftwareEngine::InputTable> SoftwareEngine::MakeInputTable() {
    return std::make_shared<InputTable>();
}

namespace {

constexpr const char* kUseIndex = "useIndex";
constexpr size_t kMaxVideoInputs = 256;
constexpr size_t kMaxWorkspaceRecords = 64;
// The host's layer kind of the video-input preview.
constexpr int32_t kInputPreviewKind = 15;

std::string OutputClockId(const std::string& renderId) {
    return "output:" + renderId;
}

// Every entry's index is its position.
void Renumber(std::vector<VideoInputDescription>& inputs) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        inputs[i].index = int32_t(i);
    }
}

}  // namespace

// ---- Workspace

void SoftwareEngine::ReceiveWorkspace(const std::string& serialized, int64_t a, uint64_t b) {
    std::lock_guard lock(inputTable_->mutex);
    auto& records = inputTable_->workspaces;
    if (records.size() == kMaxWorkspaceRecords) {
        records.erase(records.begin());  // the hooks need the newest only
    }
    records.push_back({serialized.size(), a, b});
}

int32_t SoftwareEngine::TriggerWorkspace(int64_t handle, uint64_t value) {
    std::lock_guard lock(inputTable_->mutex);
    auto& triggers = inputTable_->triggers;
    if (triggers.size() == kMaxWorkspaceRecords) {
        triggers.erase(triggers.begin());
    }
    triggers.emplace_back(handle, value);
    return 0;
}

std::vector<SoftwareEngine::WorkspaceRecord> SoftwareEngine::ReceivedWorkspaces() {
    std::lock_guard lock(inputTable_->mutex);
    return inputTable_->workspaces;
}

std::vector<std::pair<int64_t, uint64_t>> SoftwareEngine::WorkspaceTriggers() {
    std::lock_guard lock(inputTable_->mutex);
    return inputTable_->triggers;
}

// ---- Clock sources

std::vector<ClockSource> SoftwareEngine::GetClockSources() {
    std::vector<ClockSource> sources = Devices().ClockSources();
    if (!OutputsRunning()) {
        return sources;
    }
    std::set<std::string> listed;
    for (const ClockSource& source : sources) {
        listed.insert(source.uuid);
    }
    // The internal clock comes first; the outputs' clocks follow it in render id order.
    auto at = sources.begin() + 1;
    for (const std::string& renderId : OutputIds(false)) {
        const std::string id = OutputClockId(renderId);
        if (listed.count(id) != 0) {
            continue;  // selected: listed already, as the active one
        }
        at = sources.insert(at, ClockSource{id, renderId + " refresh", false, true, 1}) + 1;
    }
    return sources;
}

void SoftwareEngine::RefreshClockSources() {
    int32_t count = 0;
    {
        std::lock_guard lock(inputTable_->mutex);
        count = ++inputTable_->clockRefreshes;
    }
    EmitLog(1, "Clock sources refreshed (" + std::to_string(count) + ")");
}

int32_t SoftwareEngine::ClockSourceRefreshes() {
    std::lock_guard lock(inputTable_->mutex);
    return inputTable_->clockRefreshes;
}

// ---- Video inputs

// Changes come in rounds: removals (positions of the list before the round, last first), then
// BeginVideoInputChanges, then one call per position of the new list in ascending order: Add and
// Update give the entry's description, Move names the position it had before the round.

void SoftwareEngine::BeginVideoInputChanges() {
    std::lock_guard lock(inputTable_->mutex);
    InputTable& t = *inputTable_;
    if (!t.roundOpen) {
        t.before = t.videoInputs;
    }
    t.roundOpen = false;
    t.videoInputs.clear();
}

namespace {

void Place(std::vector<VideoInputDescription>& inputs, VideoInputDescription entry, int32_t index,
           bool replace) {
    if (index < 0) {
        return;
    }
    if (replace && size_t(index) < inputs.size()) {
        inputs[size_t(index)] = std::move(entry);
    } else {
        if (inputs.size() >= kMaxVideoInputs) {
            return;
        }
        // A position past the end appends: the list never has holes.
        const size_t at = std::min(size_t(index), inputs.size());
        inputs.insert(inputs.begin() + ptrdiff_t(at), std::move(entry));
    }
    Renumber(inputs);
}

}  // namespace

void SoftwareEngine::AddVideoInput(const VideoInputDescription& description, int32_t index) {
    std::lock_guard lock(inputTable_->mutex);
    Place(inputTable_->videoInputs, description, index, false);
}

void SoftwareEngine::UpdateVideoInput(const VideoInputDescription& description, int32_t index) {
    std::lock_guard lock(inputTable_->mutex);
    Place(inputTable_->videoInputs, description, index, true);
}

void SoftwareEngine::MoveVideoInput(int32_t from, int32_t to) {
    std::lock_guard lock(inputTable_->mutex);
    InputTable& t = *inputTable_;
    if (from < 0 || size_t(from) >= t.before.size()) {
        return;
    }
    Place(t.videoInputs, t.before[size_t(from)], to, false);
}

void SoftwareEngine::RemoveVideoInput(int32_t index) {
    std::lock_guard lock(inputTable_->mutex);
    InputTable& t = *inputTable_;
    if (!t.roundOpen) {
        t.before = t.videoInputs;
        t.roundOpen = true;
    }
    if (index < 0 || size_t(index) >= t.videoInputs.size()) {
        return;
    }
    t.videoInputs.erase(t.videoInputs.begin() + index);
    Renumber(t.videoInputs);
}

std::vector<VideoInputDescription> SoftwareEngine::VideoInputs() {
    std::lock_guard lock(inputTable_->mutex);
    return inputTable_->videoInputs;
}

bool SoftwareEngine::GetVideoInputFormat(int32_t index, VideoInputFormatRecord* out) {
    std::string deviceId;
    int32_t formatIndex = 0;
    {
        std::lock_guard lock(inputTable_->mutex);
        const auto& inputs = inputTable_->videoInputs;
        if (index < 0 || size_t(index) >= inputs.size()) {
            return false;
        }
        deviceId = inputs[size_t(index)].deviceId;
        formatIndex = inputs[size_t(index)].formatIndex;
    }
    SyntheticDevices& devices = Devices();
    for (int32_t i = 0, n = devices.InputCount(); i < n; ++i) {
        const std::optional<InputDescription> input = devices.Input(i);
        if (!input || input->uuid != deviceId || input->modes.empty()) {
            continue;
        }
        // The format the input list asks for, else the one the device runs in.
        int32_t mode = formatIndex;
        if (mode < 0 || size_t(mode) >= input->modes.size()) {
            mode = std::clamp(input->currentMode, 0, int32_t(input->modes.size()) - 1);
        }
        if (out != nullptr) {
            const ssIOMode& chosen = input->modes[size_t(mode)];
            out->width = chosen.width;
            out->height = chosen.height;
            out->frameRate = float(chosen.rate);
            out->audioChannels = int32_t(input->channelNames.size());
        }
        return true;
    }
    return false;
}

_prerollLiveVideoProps SoftwareEngine::ResolveVideoInput(const _prerollLiveVideoProps& props) {
    if (props.deviceId != kUseIndex && props.inputName != kUseIndex) {
        return props;
    }
    _prerollLiveVideoProps resolved = props;
    std::lock_guard lock(inputTable_->mutex);
    const auto& inputs = inputTable_->videoInputs;
    if (props.inputIndex >= 0 && size_t(props.inputIndex) < inputs.size()) {
        resolved.deviceId = inputs[size_t(props.inputIndex)].deviceId;
    } else if (props.deviceId == kUseIndex) {
        resolved.deviceId.clear();  // no input there: nothing to open
    }
    return resolved;
}

int32_t SoftwareEngine::ClearLayerAction(int32_t, int32_t kind, int32_t) {
    if (kind == kInputPreviewKind) {
        Clear(kLayerIndexInputPreview, -1, 0.0, nullptr);
    }
    return 0;
}

int32_t SoftwareEngine::UpdateNDIFinderSettings(bool enabled, uint64_t first, uint64_t second) {
    std::lock_guard lock(inputTable_->mutex);
    inputTable_->finder = {enabled, first, second};
    return 0;
}

SoftwareEngine::NDIFinderSettings SoftwareEngine::NDIFinder() {
    std::lock_guard lock(inputTable_->mutex);
    return inputTable_->finder;
}

// ---- Media information

bool SoftwareEngine::QueryMediaInfo(const std::string& path, const std::vector<ssEffect>& effects,
                                    bool audioOnly, MediaInfo* out) {
    if (!effects.empty()) {
        std::set<std::string> known;
        for (const ssTransition& entry : GetTransitions()) {
            known.insert(entry.effect.renderId);
        }
        for (const ssEffect& entry : GetEffects()) {
            known.insert(entry.renderId);
        }
        for (const ssTransition& entry : GetBackgroundEffects()) {
            known.insert(entry.effect.renderId);
        }
        for (const ssEffect& effect : effects) {
            if (known.count(effect.renderId) == 0) {
                EmitLog(3, "Media information asked with an effect this engine does not have: \"" +
                               effect.name + "\"");
                return false;
            }
        }
    }
    std::string error;
    std::unique_ptr<MediaDecoder> decoder = MediaDecoder::Open(
        path, &error, audioOnly ? MediaDecoder::Streams::SoundOnly : MediaDecoder::Streams::All);
    if (!decoder) {
        EmitLog(3, "Cannot read media: " + error);
        return false;
    }
    if (out != nullptr) {
        *out = decoder->Info();
    }
    return true;
}

}  // namespace reroz
