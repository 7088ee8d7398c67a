// The digital audio setup applied to the engine, from the workspace and from the store.

#include "core/rendering/DigitalAudioRouting.h"
#include "core/rendering/RenderEngineController.h"
#include "core/runtime/WorkspaceStore.h"
#include "digitalAudio.pb.h"

namespace rendering {

void RenderEngineController::ApplyDigitalAudioSetup(const kx::data::DigitalAudio_Setup& setup) {
    // The count is what the engine routes (at most 16), so media channels spread as "i mod
    // busCount" always land on a routed bus.
    const int32_t buses = RoutedBusCount(setup);
    busCount_.store(buses);
    reroz::ssKXRender* engine = engine_;
    if (engine != nullptr) {
        SendDigitalAudioSetup(*engine, setup, buses);
    }
}

void RenderEngineController::AddDigitalAudioSetupEvent() {
    if (digitalAudioSubscription_) {
        return;  // subscribed already
    }
    digitalAudioSubscription_ = zel_data::GetWorkspaceStore().DigitalAudioSetup().Subscribe(
        [this](const kx::data::DigitalAudio_Setup& setup) { ApplyDigitalAudioSetup(setup); });
}

}  // namespace rendering
