// Engine services for the slide resources and the handlers that post from other threads.

#include "base/runtime/EventLoop.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/resources/SlideResource.h"

namespace zel {

// Passes the flag to the slides active on layer 10. The type check is what makes the static cast
// valid, and entries without an active resource are passed over.
void TriggerEngine::SetLayer10SlidesFirstUpdate(bool value) {
    ThreadCheck();
    constexpr int32_t kStageLayer = 10;
    for (const auto& entry : layerSlots_[kStageLayer]) {
        if (entry.active && entry.active->Type() == triggering::resources::kResourceSlide) {
            static_cast<triggering::resources::SlideResource&>(*entry.active).SetFirstUpdate(value);
        }
    }
}

}  // namespace zel

namespace zel {

// The returned function holds the loop and a weak token rather than the engine, so it may outlive
// the engine. The token is tested when the call runs on the loop, not when it is posted.
TriggerEngine::LoopPost TriggerEngine::LoopPoster() const {
    auto loop = loop_;
    std::weak_ptr<TriggerEngine*> alive = self_;
    return [loop, alive](std::function<void()> call) {
        if (!loop || !call) {
            return;
        }
        loop->Post([alive, call = std::move(call)] {
            if (alive.lock()) {
                call();
            }
        });
    };
}

}  // namespace zel
