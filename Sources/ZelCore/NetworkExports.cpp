// The network side (remote clients, the remote stage service) and linked machines.
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Sources/ZelCore/ExportForwarding.h"
#include "core/engine/IRemoteStage.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/network/ZelIPCHub.h"
#include "core/rendering/RenderEngineController.h"
#include "zelcore/zelcore.h"

// Remote clients, stage settings and linked machines are served here, mostly by a ZelIPCHub that
// Forward looks up on the instance. The two send calls share SendOwned, which takes over the
// host's buffer. The service configuration works on the whole CoreRecord instead, because it must
// also succeed without a hub, and finds the remote stage through the InterfaceRegistry. Stopping
// the listener goes to the render engine's clock synchronisation.
static_assert(sizeof(ZelServiceConfig) == 16, "ZelServiceConfig is 16 bytes");

using zel::CoreRecord;
using zel::ZelIPCHub;
using zel::exports::Forward;
using zel::exports::kHub;

namespace {

// The host's buffer becomes the engine's once the send is under way, and is released with the
// C runtime's free whatever the send does.
ZelResult SendOwned(ZelCoreInstance instance, int32_t handlerKind, uint64_t clientId,
                    ZelDataBuffer* message) {
    // Ownership passes only inside the lambda. If Forward refuses the instance or message is null,
    // nothing is freed and the buffer still belongs to the caller.
    return Forward(instance, kHub, [&](ZelIPCHub& hub) -> ZelResult {
        if (message == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        // The guard is set up before Send, so the bytes are released on every way out, an
        // exception included. They must come from malloc or its kin. Only the data is freed, not
        // the ZelDataBuffer record itself, and the hub must not keep the pointer after Send
        // returns.
        const std::unique_ptr<uint8_t, decltype(&std::free)> owned(message->data, &std::free);
        hub.Send(handlerKind, clientId, *message);
        return 0;
    });
}

// These two numbers are the handler kinds the send calls below pass to the hub's Send.
constexpr int32_t kRemoteControlHandler = 1;
constexpr int32_t kNetworkApiHandler = 7;

}  // namespace

// The second argument is ignored, so the result speaks only for the instance.
ZEL_API ZelResult zelNetStartListener(ZelCoreInstance instance, void*) {
    return zel::exports::WithRecord(instance, zel::exports::kResultRefusals,
                                    [](CoreRecord&) -> ZelResult { return 0; });
}

ZEL_API ZelResult zelNetWSCloseClient(ZelCoreInstance instance, uint64_t) {
    return zel::exports::WithRecord(instance, zel::exports::kResultRefusals,
                                    [](CoreRecord&) -> ZelResult { return 0; });
}

ZEL_API ZelResult zelNetStopListener(ZelCoreInstance instance, void*, void*, void*) {
    return Forward(instance, &CoreRecord::renderEngine,
                   [&](rendering::RenderEngineController& engine) -> ZelResult {
                       // The three pointers are ignored, and the host gets 0 once the call has
                       // returned.
                       engine.ClockSync().NetStopListener();
                       return 0;
                   });
}

ZEL_API ZelResult zelNetSetServiceConfig(ZelCoreInstance instance, const ZelServiceConfig* config) {
    return zel::exports::WithRecord(
        instance, zel::exports::kResultRefusals, [&](CoreRecord& core) -> ZelResult {
            if (config == nullptr) {
                return ZEL_RESULT_INVALID_ARGUMENT;
            }
            auto& registry = zel::InterfaceRegistry::Instance();
            // A null text leaves the password as it is and still sends the version below. An empty
            // text is not null, so it is passed on as a password.
            if (config->text != nullptr) {
                // The stage is looked up before the hub is tried, so without a stage the password
                // is not set on either path.
                const auto stage = registry.Get<zel::IRemoteStage>();
                if (!stage) {
                    return ZEL_RESULT_SHUTTING_DOWN;
                }
                // With a hub the password goes through it; the stage is set directly only when the
                // instance has none.
                if (core.ipcHub) {
                    core.ipcHub->SetStagePassword(config->text);
                } else {
                    stage->SetPassword(config->text);
                }
            }
            const auto stage = registry.Get<zel::IRemoteStage>();
            if (!stage) {
                return ZEL_RESULT_SHUTTING_DOWN;
            }
            // The version the host created the instance with: the stage service reports its
            // first number to signing-in displays.
            std::array<int32_t, 4> hostVersion{};
            // This copies 4 × 4 = 16 bytes, so the field in createInfo must stay at least that
            // large.
            std::memcpy(hostVersion.data(), core.createInfo.hostVersion, sizeof(hostVersion));
            stage->SetServiceConfig(hostVersion);
            return 0;
        });
}

ZEL_API ZelResult zelNetSetWSCallbacks(ZelCoreInstance instance, void* userData,
                                       ZelWSOpenedCallback opened, ZelWSClosedCallback closed,
                                       ZelWSMessageCallback message) {
    return Forward(instance, kHub, [&](ZelIPCHub& hub) -> ZelResult {
        // The three callbacks are passed on unchecked, null ones included.
        hub.SetWebSocketCallbacks(userData, opened, closed, message);
        return 0;
    });
}

ZEL_API ZelResult zelNetWSSendClient(ZelCoreInstance instance, uint64_t clientId,
                                     ZelDataBuffer* message) {
    return SendOwned(instance, kRemoteControlHandler, clientId, message);
}

ZEL_API ZelResult zelNetSendNetworkAPIMessage(ZelCoreInstance instance, ZelDataBuffer* message) {
    // There is no client to name on this path, so the id is 0.
    return SendOwned(instance, kNetworkApiHandler, 0, message);
}

ZEL_API ZelResult zelNetSetNetworkMessageData(ZelCoreInstance instance, const uint8_t* data,
                                              int32_t length) {
    return Forward(instance, kHub, [&](ZelIPCHub& hub) -> ZelResult {
        // Null with length 0 is accepted as empty data. A negative length must go before the cast
        // below, which would turn -1 into a huge size.
        if (length < 0 || (data == nullptr && length != 0)) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        hub.SetNetworkMessageData(data, static_cast<size_t>(length));
        return 0;
    });
}

ZEL_API ZelResult zelNetSetConfigurationData(ZelCoreInstance instance, const uint8_t* data,
                                             int32_t length) {
    return Forward(instance, kHub, [&](ZelIPCHub& hub) -> ZelResult {
        // The same rule as for the network message data: null is accepted only with length 0.
        if (length < 0 || (data == nullptr && length != 0)) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        hub.SetConfigurationData(data, length);
        return 0;
    });
}

// Exported with C++ linkage, under its mangled name (declared so in the header).
ZEL_EXPORT ZelResult zelLinkRegisterCallback(ZelCoreInstance instance, void* userData,
                                          ZelLinkCallback callback) {
    return Forward(instance, kHub, [&](ZelIPCHub& hub) -> ZelResult {
        // A null callback is refused, so this call cannot be used to clear one set earlier.
        if (callback == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        return hub.RegisterLinkCallback(userData, callback);
    });
}

ZEL_API ZelResult zelLinkAction(ZelCoreInstance instance, const uint8_t* data, int32_t length) {
    // The bytes are not judged here; whatever the hub returns is the host's answer.
    return Forward(instance, kHub,
                   [&](ZelIPCHub& hub) -> ZelResult { return hub.LinkAction(data, length); });
}
