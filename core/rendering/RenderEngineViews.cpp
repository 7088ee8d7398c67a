// Render views, previews and output windows of the controller, the display-close report and the
// small engine switches the host reaches through it.

#include <algorithm>
#include <climits>
#include <cstddef>

#include "analyticsEvent.pb.h"
#include "analyticsUI.pb.h"
#include "common/Uuid.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/logging/SendErrorToHost.h"
#include "core/rendering/RenderEngineController.h"
#include "zelcore/zel_linux.h"

namespace rendering {
namespace {

// Location code written into the descriptor of each output window. ViewLocationCode does not
// return it, so a host location cannot ask for this kind of view through CreateRenderView.
constexpr int32_t kOutputWindowLocation = 8;
constexpr int32_t kInstanceKindWithoutWindows = 2;

// The engine's code for a preview location; -1 (reported) for the unknown ones.
int32_t ViewLocationCode(int32_t location) {
    // The engine's codes are neither the host's numbers nor a fixed shift of them: 2 becomes 3,
    // but 3 becomes 7. Both -1 and INT32_MAX count as unknown. A value not listed, such as 4,
    // becomes 0, which passes the callers' test for a negative code and goes on to the engine.
    switch (location) {
        case -1:
        case INT32_MAX:
            zel::SendErrorToHost("should have a preview location != unknown");
            return -1;
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        case 3:
            return 7;
        default:
            return 0;
    }
}

}  // namespace

// The host's view buffer is handed to the engine as it stands.
static_assert(sizeof(ZelViewBuffer) == sizeof(reroz::HostViewBuffer));
// Equal size alone would let two fields of the same width trade places unnoticed, so the offsets
// are pinned too. A change to one struct has to be mirrored in the other.
static_assert(offsetof(ZelViewBuffer, width) == offsetof(reroz::HostViewBuffer, width));
static_assert(offsetof(ZelViewBuffer, height) == offsetof(reroz::HostViewBuffer, height));
static_assert(offsetof(ZelViewBuffer, frameReady) == offsetof(reroz::HostViewBuffer, frameReady));
static_assert(offsetof(ZelViewBuffer, userData) == offsetof(reroz::HostViewBuffer, user));

void* RenderEngineController::CreateRenderView(int32_t location, void* window, void* value) {
    // A null window is refused except for the one instance kind that works without windows.
    if (window == nullptr && instanceKind_ != kInstanceKindWithoutWindows) {
        return nullptr;
    }
    // An unknown location is reported even when no engine could make the view.
    const int32_t code = ViewLocationCode(location);
    if (code < 0 || engine_ == nullptr) {
        return nullptr;
    }
    reroz::RenderViewDescriptor descriptor;
    descriptor.location = code;
    descriptor.parentWindow = window;
    // The integer handle travels to the host inside a pointer and is not an address to
    // dereference. DestroyRenderView casts it back the same way, and a handle of 0 reaches the
    // host as null.
    return reinterpret_cast<void*>(
        static_cast<uintptr_t>(engine_->CreateRenderView(descriptor, window, value)));
}

ZelResult RenderEngineController::DestroyRenderView(void* view, void* first, void* second) {
    if (engine_ == nullptr) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    const auto handle = static_cast<reroz::Handle>(reinterpret_cast<uintptr_t>(view));
    return engine_->DestroyRenderView(handle, first, second) == 0 ? 0 : ZEL_RESULT_GENERIC_FAILURE;
}

ZelResult RenderEngineController::RenderPreview(int32_t location, void* first, void* second,
                                                int32_t value) {
    // The location is tested before the engine, so a bad one yields the invalid-argument result
    // even while no engine exists.
    const int32_t code = ViewLocationCode(location);
    if (code < 0) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (engine_ == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    engine_->RenderPreview(code, first, second, value);
    return 0;
}

ZelResult RenderEngineController::CreateOutputWindow(const ZelUUID& screen) {
    if (engine_ == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    reroz::RenderViewDescriptor descriptor;
    bool stage = false;
    {
        // Only the lookup and the descriptor need the state. The lock is dropped before the engine
        // is called, and the stage flag is copied out because the found pointer must not be used
        // after that.
        std::lock_guard lock(stateMutex_);
        const RenderScreen* found = nullptr;
        if (renderState_) {
            for (const RenderScreen& entry : renderState_->screens) {
                if (entry.uuid == screen) {
                    found = &entry;
                    break;
                }
            }
        }
        if (found == nullptr) {
            return ZEL_RESULT_NOT_FOUND;
        }
        descriptor = OutputWindowDescriptor(*found);
        stage = found->stage;
    }
    // Output windows are destroyed at the stop before the engine goes, so the engine never
    // calls this back into a controller that is gone.
    descriptor.closed = [this](reroz::Handle view) { OnOutputWindowClosed(view); };
    const reroz::Handle view = engine_->CreateRenderView(descriptor, nullptr, nullptr);
    if (view == 0) {
        return ZEL_RESULT_OUT_OF_MEMORY;  // -2: the engine created no output window
    }
    int32_t count = 0;
    {
        std::lock_guard lock(windowMapMutex_);
        // Nothing stops a screen from having several windows: each call adds its own pair, and the
        // handle, not the screen, tells them apart. The count is read under the same lock, so it
        // includes this window.
        outputWindows_.emplace_back(screen, view);
        count = int32_t(outputWindows_.size());
    }
    kx::analytics::Event event;
    auto* created = event.mutable_ui_windowed_output_created();
    created->set_screen_type(stage ? kx::analytics::ui::WindowedOutputCreated::STAGE
                                   : kx::analytics::ui::WindowedOutputCreated::AUDIENCE);
    created->set_num_active_windowed_outputs(count);
    zel::analytics::RecordAnalyticsMessage(event);
    return 0;
}

reroz::RenderViewDescriptor RenderEngineController::OutputWindowDescriptor(
    const RenderScreen& screen) {
    reroz::RenderViewDescriptor descriptor;
    descriptor.location = kOutputWindowLocation;
    descriptor.screenId = zel::UUIDToString(screen.uuid);
    descriptor.screenName = screen.name;
    // A negative size is sent as 0.
    descriptor.width = std::max(0, screen.width);
    descriptor.height = std::max(0, screen.height);
    return descriptor;
}

void RenderEngineController::OnOutputWindowClosed(reroz::Handle view) {
    std::lock_guard lock(windowMapMutex_);
    // Matches by handle, so other windows of the same screen stay. A handle no longer in the list
    // removes nothing, which makes a close reported after DestroyOutputWindows has emptied the
    // list harmless.
    outputWindows_.erase(std::remove_if(outputWindows_.begin(), outputWindows_.end(),
                                        [view](const auto& entry) { return entry.second == view; }),
                         outputWindows_.end());
}

void RenderEngineController::DestroyOutputWindows() {
    std::vector<std::pair<ZelUUID, reroz::Handle>> windows;
    {
        std::lock_guard lock(windowMapMutex_);
        // The swap empties the shared list in one step, so close reports arriving during the loop
        // below find no entry and cannot disturb the iteration, which runs over the local copy.
        // engine_ must still be set when there are windows to destroy.
        windows.swap(outputWindows_);
    }
    // Outside the lock: an engine may report the close from inside the destroy.
    for (const auto& [screen, view] : windows) {
        engine_->DestroyRenderView(view, nullptr, nullptr);
    }
}

size_t RenderEngineController::OutputWindowCount() {
    std::lock_guard lock(windowMapMutex_);
    return outputWindows_.size();
}

// Finds which kinds of screen use the output with this render id and tells the host as a bit mask:
// 1 for audience, 2 for stage. An output used by one audience and one stage screen gives 1 | 2 =
// 3. One used by no screen gives 0, and the host is not called. The owner must be the controller
// itself, passed as an untyped pointer.
void RenderEngineController::NotifyCloseDisplayButton(void* owner, const std::string& renderId) {
    auto* self = static_cast<RenderEngineController*>(owner);
    int32_t mask = 0;
    {
        std::lock_guard lock(self->stateMutex_);
        if (self->renderState_) {
            const RenderState& state = *self->renderState_;
            for (const RenderScreen& screen : state.screens) {
                for (const int32_t device : screen.devices) {
                    // A screen holds indexes into the state's device list; one that is negative or
                    // past its end is skipped.
                    if (device >= 0 && size_t(device) < state.devices.size() &&
                        state.devices[size_t(device)].renderId == renderId) {
                        mask |= screen.stage ? 2 : 1;
                    }
                }
                // Both bits are set, so further screens could not change the mask.
                if (mask == 3) {
                    break;
                }
            }
        }
    }
    // The host hears it with no controller lock held: it may call straight back in.
    if (mask != 0 && self->hostCloseDisplay_ != nullptr) {
        self->hostCloseDisplay_(mask, self->hostCloseDisplayUser_);
    }
}

ZelResult RenderEngineController::SetOnScreenStatsVisible(bool visible) {
    if (engine_ == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    engine_->SetStatisticsVisible(visible);
    return 0;
}

ZelResult RenderEngineController::GpuMeetsMinRequirement(int32_t* out) {
    // Both refusals return before out is written, so the caller's value stays as it was.
    if (out == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (engine_ == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    *out = engine_->CheckGpu(out, 0, 0) ? 1 : 0;
    return 0;
}

}  // namespace rendering
