/*
 * Passes the trigger engine's reports on to the host callbacks of the running instance, straight
 * through and on whatever thread the caller is using. Structured reports travel as pointers to the
 * caller's arguments, messages as raw bytes with a 32-bit length. The adapter has no fields, so
 * concurrent calls share nothing here.
 */
#include "core/triggering/TriggerHost.h"

#include "analyticsEvent.pb.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/engine/HostCallbacks.h"
#include "base/logging/SendErrorToHost.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

class InstanceTriggerHost final : public ITriggerHost {
public:
    void OperationStateChanged(const ZelClientContext& operation, int32_t code) override {
        InvokeOperationStateChangedCallback(&operation, code);
    }
    void ResourceStateChanged(const ZelResourceInfo& resource, int32_t state,
                              const ZelResourceStateDetail* detail) override {
        // `detail` is handed on as it came and may be null, as when the engine reports a release.
        InvokeResourceStateChangedCallback(&resource, state, detail);
    }
    void TriggerTransfer(const ZelClientContext& context,
                         ZelTriggerTransferRequest* request) override {
        InvokeTriggerTransferCallback(&context, request);
    }
    void TransportStatusChanged(const ZelResourceInfo& resource,
                                const ZelTransportStatus* status) override {
        InvokeTransportStatusChangedCallback(&resource, status);
    }
    void SendError(const std::string& text) override { SendErrorToHost(text); }
    void SendDataResponse(const kx::data::SendDataResponse& response) override {
        // The named local keeps the serialized bytes alive until the callback returns; the pointer
        // given to the host is good just for that call.
        const std::string bytes = response.SerializeAsString();
        InvokeSendDataResponseCallback(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<int32_t>(bytes.size()));
    }
    void Communication(const std::string& bytes) override {
        // Serialized data may contain zero bytes, so the length and not a terminator marks the
        // end.
        InvokeCommunicationCallback(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()));
    }
    void AudioInputAction(const std::string& bytes) override {
        InvokeAudioInputActionCallback(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<int32_t>(bytes.size()));
    }
    void RecordAnalytics(const kx::analytics::Event& event) override {
        analytics::RecordAnalyticsMessage(event);
    }
};

}  // namespace

// Each call makes a new adapter; since they hold no state, two of them behave alike.
std::shared_ptr<ITriggerHost> MakeInstanceTriggerHost() {
    return std::make_shared<InstanceTriggerHost>();
}

}  // namespace zel::triggering
