#pragma once

// What workspace application decides about output devices, apart from the controller: whether
// the outputs changed (and must restart), which engine mode a card device asks for, which devices
// this engine renders into memory, and the host's record of a device that appeared or went.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/rendering/DeviceRecords.h"
#include "core/rendering/RenderState.h"
#include "platform/reroz/Reroz.h"

namespace kx::data {
class QuorvaneWorkspace;
}

namespace rendering {

// Output device kinds (`OutputDisplay.type`).
enum OutputDeviceKind : int32_t {
    kOutputScreen = 1,
    kOutputCard = 2,
    kOutputNetwork = 3,      // NDI
    kOutputWindowShare = 4,  // Syphon
    kOutputCustom = 5,
};

// True when `next` has no devices, a different number of them, or any device that differs in
// available flag, name, render id, mode, layout, interlacing or refresh rate.
bool OutputsChanged(const RenderState& current, const RenderState& next);

// The first engine mode of the device's size whose rate is within 0.01 Hz and whose interlacing
// matches; 0 when none does.
uint32_t MatchEngineMode(const std::vector<reroz::ssIOMode>& modes, const RenderDevice& device);

// The outputs this engine composes into memory: screen and custom devices. Card, network and
// window-sharing outputs need hardware or closed protocols and are not available here.
std::vector<reroz::OutputRecord> RenderedOutputs(const RenderState& state);

// The engine's record for the device's first output; a record of the device's mode when none.
reroz::OutputRecord OutputRecordFor(const RenderState& state, const RenderDevice& device);

// The engine face of a device the engine does not list (custom outputs): its render id, name and
// mode from the render state.
EngineVideoOutput DescribeStateDevice(const RenderDevice& device);

// The index of the device with that render id (and, for network outputs, that name); -1 if none.
int32_t FindDevice(const RenderState& state, const RenderDevice& device);

// The wireless (AirCast) receivers a workspace's inputs name: first the audio inputs' source
// devices, then the video inputs' alternate audio sources, then the video inputs' own devices.
struct AirCastConfiguration {
    std::vector<std::pair<std::string, std::string>> receivers;  // unique id, name
    bool fromAudioSources = false;                               // found among the first two groups
    bool fromVideoInputs = false;                                // found among the third
    bool passwordEnabled = false;  // any found device has its password on
};
AirCastConfiguration CollectAirCastReceivers(const kx::data::QuorvaneWorkspace& workspace);

}  // namespace rendering
