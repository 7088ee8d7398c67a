/*
 * Gives the API handlers one interface to the engine's trigger controller, the client channel and
 * the host. EngineOwnSide looks the controller up in the registry on each call and turns a missing
 * one into a result code, so callers need no null check. GetEngineSide prefers an implementation
 * registered from elsewhere and otherwise returns one shared default.
 */
#include "core/networkapi/EngineSide.h"

#include "action.pb.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/triggering/ClientChannel.h"
#include "core/triggering/ITriggerController.h"
#include "core/triggering/TriggerController.h"
#include "zelCore.pb.h"

namespace ipc_v1 {
namespace {

// The registered trigger controller; the calls the interface lacks reach the engine's own class.
class EngineOwnSide final : public IEngineSide {
public:
    bool HasTriggerController() override { return Controller() != nullptr; }

    uint64_t AcquireTriggerHandle() override {
        auto controller = Controller();
        if (!controller) {
            return 0;
        }
        const int64_t handle = controller->AcquireTriggerHandle();
        // Folds failures into 0, which callers can test as "no handle": a controller result of -1
        // gives 0, while 7 stays 7. Without the test, the cast would turn -1 into a huge,
        // seemingly valid handle.
        return handle > 0 ? static_cast<uint64_t>(handle) : 0;
    }

    ZelResult PrerollAction(uint64_t handle, const kx::data::Action& action,
                            const kx::data::TriggerOptions& options,
                            uint64_t clientData) override {
        auto controller = Controller();
        if (!controller) {
            return kNoTriggerController;
        }
        std::string actionBytes;
        std::string optionBytes;
        // The controller takes lengths as int32_t, so a larger message is refused with -1 before
        // the casts below could cut its size short.
        if (!action.SerializeToString(&actionBytes) || !options.SerializeToString(&optionBytes) ||
            actionBytes.size() > INT32_MAX || optionBytes.size() > INT32_MAX) {
            return -1;
        }
        // The pointers lead into the local strings and are valid only until this method returns.
        return controller->PrerollAction(
            static_cast<int64_t>(handle), reinterpret_cast<const uint8_t*>(actionBytes.data()),
            static_cast<int32_t>(actionBytes.size()),
            reinterpret_cast<const uint8_t*>(optionBytes.data()),
            static_cast<int32_t>(optionBytes.size()), clientData);
    }

    ZelResult TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) override {
        // Needs the engine's own class. A different registered implementation gives
        // kNoTriggerController here, even though HasTriggerController returns true for it.
        auto controller = EngineController();
        if (!controller) {
            return kNoTriggerController;
        }
        return controller->TriggerCue(std::move(cue));
    }

    ZelResult ClearLayer(int32_t layer, const ZelUUID& slot, int32_t value) override {
        auto controller = Controller();
        return controller ? controller->ClearLayer(layer, slot, value) : kNoTriggerController;
    }

    ZelResult RequestPropPause(const kx::data::PropPauseRequest& request,
                               int32_t value) override {
        auto controller = EngineController();
        return controller ? controller->RequestPropPause(request, value) : kNoTriggerController;
    }

    ZelResult SendStageMessage(const std::string& text) override {
        auto controller = Controller();
        return controller ? controller->SendStageMessage(text.c_str()) : kNoTriggerController;
    }

    ZelResult HideStageMessage() override {
        auto controller = Controller();
        return controller ? controller->HideStageMessage() : kNoTriggerController;
    }

    bool NotifyTrigger(const ZelClientContext& context, uint64_t handle,
                       const kx::data::Action& action, const kx::data::TriggerSource& source,
                       uint64_t* clientData) override {
        // The channel lives for this one request only, built from the context of the client being
        // asked.
        zel::ClientChannel channel(context);
        return channel.RequestClientContext(handle, action, source, 0.0, clientData);
    }

    void SendResponseToHost(const kx::data::SendDataResponse& response) override {
        zel::SendResponseToHost(response);
    }

private:
    // Nothing is cached, so a controller registered or replaced later is picked up by the next
    // call. The shared_ptr keeps the controller alive while that call runs.
    static std::shared_ptr<zel::triggering::ITriggerController> Controller() {
        return zel::InterfaceRegistry::Instance().Get<zel::triggering::ITriggerController>();
    }
    // Cue triggers and prop pauses are calls of the engine's controller class only.
    static std::shared_ptr<zel::TriggerController> EngineController() {
        // The cast yields null both for a missing controller and for one of another class, so
        // callers need just one test.
        return std::dynamic_pointer_cast<zel::TriggerController>(Controller());
    }
};

}  // namespace

std::shared_ptr<IEngineSide> GetEngineSide() {
    // Checked on every call, so a registered side takes over even after the default has been
    // handed out. The default is created once, on first need, and holds no state.
    if (auto registered = zel::InterfaceRegistry::Instance().Get<IEngineSide>()) {
        return registered;
    }
    static const std::shared_ptr<IEngineSide> own = std::make_shared<EngineOwnSide>();
    return own;
}

}  // namespace ipc_v1
