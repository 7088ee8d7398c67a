/*
 * Passes clock sync requests on to the render engine, fetching the engine pointer from the context
 * again in each method instead of keeping one here. Peers, listener and offset all live in the
 * engine.
 */
#include "core/rendering/EngineClockSync.h"

#include <string>
#include <utility>

namespace rendering {

void EngineClockSync::SetClockSyncMachines(const std::vector<ClockSync::SyncMachine>& machines) {
    std::vector<reroz::ClockSyncPeer> peers;
    std::string secret;
    peers.reserve(machines.size());
    for (const auto& machine : machines) {
        peers.push_back(reroz::ClockSyncPeer{machine.address, machine.port});
        secret = machine.groupSecret;
    }
    reroz::ssKXRender* engine = context_.Engine();
    // An empty machine list is still sent, so the engine then gets a list of no peers.
    if (engine != nullptr) {
        engine->SetClockSyncMachines(peers, secret);
    }
}

ZelResult EngineClockSync::NetStartListener(uint16_t port, std::function<void(uint64_t)> receiver) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    // The engine answers 0 for success; its other codes are all folded into one generic failure.
    return engine->StartClockSyncListener(port, std::move(receiver)) == 0
               ? ZelResult{0}
               : ZelResult{ZEL_RESULT_GENERIC_FAILURE};
}

void EngineClockSync::NetStopListener() {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine != nullptr) {
        engine->StopClockSyncListener();
    }
}

uint64_t EngineClockSync::GetClockOffset() {
    reroz::ssKXRender* engine = context_.Engine();
    return engine != nullptr ? engine->GetClockOffset() : 0;
}

}  // namespace rendering
