#pragma once

// Devices: what the engine offers (outputs, audio devices, inputs, clock sources, NDI modes),
// handed to the host as its fixed-layout records, and the host's device-change callbacks with the
// changes that came before a callback of their type registered. One mutex guards the callbacks
// and the pending changes; host callbacks are called after it is released.

#include <mutex>
#include <optional>
#include <vector>

#include "core/rendering/RenderParts.h"

namespace rendering {

class DeviceNotices final {
public:
    DeviceNotices(RenderEngineContext& context, IScreenSlots& screens)
        : context_(context), screens_(screens) {}

    struct Callback {
        int32_t kind;
        ZelDeviceChangedCallback callback;
        void* userData;
    };
    // The first callback registered for every device kind (kind 0), which hears of outputs the
    // workspace made or dropped.
    std::optional<Callback> OutputCallback();

    ZelResult EnumerateDevices(int32_t kind, void* userData, ZelDeviceCallback callback);
    // 1 when an equal entry exists already.
    ZelResult AddDeviceChangedCallback(int32_t kind, ZelDeviceChangedCallback callback,
                                       void* userData);
    // -5 when no equal entry exists.
    ZelResult RemoveDeviceChangedCallback(int32_t kind, ZelDeviceChangedCallback callback,
                                          void* userData);
    // The engine's change report; `owner` is this part.
    static void NotifyDeviceChanged(void* owner, int32_t type,
                                    const reroz::DeviceDescription& device, uint32_t flags);

    ZelResult EnumerateClockSources(void* userData, ZelMessageCallback callback);
    ZelResult SetClockSource(const uint8_t* data, int32_t length);
    ZelResult AddClockSourceChangedCallback(void* first, void* second);
    ZelResult RemoveClockSourceChangedCallback(void* first, void* second, void* third);
    ZelResult EnumerateAvailableNDIModes(ZelNDIModeCallback callback, void* userData);

private:
    // Delivers one engine change to the first matching callback; false (kept pending) when none
    // matches.
    bool DeliverDeviceChange(int32_t type, const reroz::DeviceDescription& device, uint32_t flags);

    struct PendingDeviceChange {
        int32_t type;
        reroz::DeviceDescription device;
        uint32_t flags;
    };
    RenderEngineContext& context_;
    IScreenSlots& screens_;
    std::mutex mutex_;
    std::vector<Callback> callbacks_;
    std::vector<PendingDeviceChange> pending_;
};

}  // namespace rendering
