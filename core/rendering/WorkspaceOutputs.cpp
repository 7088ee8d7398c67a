/*
 * Stateless helpers over render states, so any locking is left to the caller. Output records come
 * from EngineOutputs and are joined to devices by render id, the first fitting record winning; a
 * device without one falls back to zeros or to its own mode. WorkspaceScreens::Apply first uses
 * them to complete the new state, then has OutputsChanged compare it with the old one.
 * CollectAirCastReceivers stands apart and reads the workspace's inputs directly.
 */
#include "core/rendering/WorkspaceOutputs.h"

#include <cmath>

#include "graphicsData.pb.h"
#include "input.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

// A device without a record yields four zeros, so two devices that both lack one count as having
// the same layout.
std::array<float, 4> LayoutOf(const std::vector<reroz::OutputRecord>& records,
                              const std::string& renderId) {
    for (const reroz::OutputRecord& record : records) {
        if (record.renderId == renderId) {
            return record.sourceRect;
        }
    }
    return {};
}

}  // namespace

// Devices are compared by position, so the same devices in another order count as a change. The
// size check also keeps current.devices[i] within range below.
bool OutputsChanged(const RenderState& current, const RenderState& next) {
    if (next.devices.empty() || next.devices.size() != current.devices.size()) {
        return true;
    }
    const auto before = EngineOutputs(current);
    const auto after = EngineOutputs(next);
    for (size_t i = 0; i < next.devices.size(); ++i) {
        const RenderDevice& a = current.devices[i];
        const RenderDevice& b = next.devices[i];
        if (a.available != b.available || a.name != b.name || a.renderId != b.renderId ||
            a.width != b.width || a.height != b.height || a.modeIndex != b.modeIndex ||
            a.interlaced != b.interlaced || a.refreshRate != b.refreshRate ||
            LayoutOf(before, a.renderId) != LayoutOf(after, b.renderId)) {
            return true;
        }
    }
    return false;
}

uint32_t MatchEngineMode(const std::vector<reroz::ssIOMode>& modes, const RenderDevice& device) {
    for (size_t i = 0; i < modes.size(); ++i) {
        const reroz::ssIOMode& mode = modes[i];
        // Field dominances 1 and 2 are the interlaced ones (as the host's mode records read).
        const bool interlaced = mode.fieldDominance == 1 || mode.fieldDominance == 2;
        // A 59.94 Hz mode is not taken for a 60 Hz device, as they differ by 0.06. The extra 1e-9
        // leaves room for rounding when the difference is exactly 0.01.
        if (mode.width == device.width && mode.height == device.height &&
            std::fabs(mode.rate - device.refreshRate) <= 0.01 + 1e-9 &&
            interlaced == device.interlaced) {
            return static_cast<uint32_t>(i);
        }
    }
    // 0 is also the index of the first mode, so the result alone does not tell a missing match
    // from a match there.
    return 0;
}

std::vector<reroz::OutputRecord> RenderedOutputs(const RenderState& state) {
    std::vector<reroz::OutputRecord> out;
    for (reroz::OutputRecord& record : EngineOutputs(state)) {
        for (const RenderDevice& device : state.devices) {
            if (device.renderId == record.renderId &&
                (device.kind == kOutputScreen || device.kind == kOutputCustom)) {
                // The record is moved from here, so the loop over devices must end: the next
                // comparison would read its render id again.
                out.push_back(std::move(record));
                break;
            }
        }
    }
    return out;
}

reroz::OutputRecord OutputRecordFor(const RenderState& state, const RenderDevice& device) {
    for (const reroz::OutputRecord& record : EngineOutputs(state)) {
        if (record.renderId == device.renderId) {
            return record;
        }
    }
    reroz::OutputRecord record;
    record.renderId = device.renderId;
    record.name = device.name;
    record.mode.width = device.width;
    record.mode.height = device.height;
    record.mode.rate = device.refreshRate;
    return record;
}

EngineVideoOutput DescribeStateDevice(const RenderDevice& device) {
    EngineVideoOutput output;
    output.uuid = device.renderId;
    output.name = device.name;
    reroz::ssIOMode mode;
    mode.width = device.width;
    mode.height = device.height;
    mode.rate = device.refreshRate;
    // 1 is one of the two values MatchEngineMode reads as interlaced, so the mode described here
    // matches the device it came from.
    mode.fieldDominance = device.interlaced ? 1 : 0;
    output.modes.push_back(mode);
    output.currentMode = 0;
    output.rect = {0, 0, device.width, device.height};
    return output;
}

int32_t FindDevice(const RenderState& state, const RenderDevice& device) {
    for (size_t i = 0; i < state.devices.size(); ++i) {
        const RenderDevice& candidate = state.devices[i];
        if (candidate.renderId == device.renderId &&
            (device.kind != kOutputNetwork || candidate.name == device.name)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

AirCastConfiguration CollectAirCastReceivers(const kx::data::QuorvaneWorkspace& workspace) {
    AirCastConfiguration out;
    // A receiver named by several inputs is listed once for each of them, and found is set only
    // when the device is a wireless one.
    const auto collect = [&](const kx::data::Media_VideoDevice& device, bool* found) {
        if (device.type() != kx::data::Media_VideoDevice_Type_TYPE_AIRCAST) {
            return;
        }
        out.receivers.emplace_back(device.unique_id(), device.name());
        out.passwordEnabled = out.passwordEnabled || device.aircast().password_enabled();
        *found = true;
    };
    for (const auto& input : workspace.audio_inputs()) {
        if (input.has_video_device()) {
            collect(input.video_device(), &out.fromAudioSources);
        }
    }
    for (const auto& input : workspace.videoinputs()) {
        if (input.has_video_device()) {
            collect(input.video_device(), &out.fromAudioSources);
        }
    }
    for (const auto& input : workspace.videoinputs()) {
        if (input.has_video_input_device()) {
            collect(input.video_input_device(), &out.fromVideoInputs);
        }
    }
    return out;
}

}  // namespace rendering
