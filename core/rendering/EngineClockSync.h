#pragma once

// The engine's clock shared with other machines: the peers it syncs with and the listener that
// hears their clock values. Every call asks the engine of the moment; without one the calls do
// nothing and the questions answer their engine-less value. No state of its own, so no lock.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/engine/ClockSyncMachine.h"
#include "core/rendering/RenderParts.h"

namespace rendering {

class EngineClockSync final {
public:
    explicit EngineClockSync(RenderEngineContext& context) : context_(context) {}

    // The machines the engine syncs its clock with; the group secret is the last machine's.
    void SetClockSyncMachines(const std::vector<ClockSync::SyncMachine>& machines);
    // -5 without an engine, the generic failure when the engine cannot listen on `port`.
    ZelResult NetStartListener(uint16_t port, std::function<void(uint64_t)> receiver);
    void NetStopListener();
    // The engine's offset to the shared clock; 0 without an engine.
    uint64_t GetClockOffset();

private:
    RenderEngineContext& context_;
};

}  // namespace rendering
