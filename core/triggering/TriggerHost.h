#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zelcore/zelcore.h"

namespace kx::data {
class SendDataResponse;
}
namespace kx::analytics {
class Event;
}

namespace zel::triggering {

// Everything the trigger engine tells the host goes through this interface, so that tests can
// watch the exact sequence of reports. Called on the trigger loop, its workers and pool threads;
// implementations must be thread-safe and must never wait for the trigger loop.
class ITriggerHost {
public:
    virtual ~ITriggerHost() = default;

    virtual void OperationStateChanged(const ZelClientContext& operation, int32_t code) = 0;
    virtual void ResourceStateChanged(const ZelResourceInfo& resource, int32_t state,
                                      const ZelResourceStateDetail* detail) = 0;
    // The host fills the answer fields of `request` before it returns.
    virtual void TriggerTransfer(const ZelClientContext& context,
                                 ZelTriggerTransferRequest* request) = 0;
    virtual void TransportStatusChanged(const ZelResourceInfo& resource,
                                        const ZelTransportStatus* status) = 0;
    virtual void SendError(const std::string& text) = 0;
    // Messages the host did not ask for (timer state reports); dropped by default.
    virtual void SendDataResponse(const kx::data::SendDataResponse& /*response*/) {}
    // The serialized action data of the actions the host carries out itself (device commands,
    // audio input changes); dropped by default.
    virtual void Communication(const std::string& /*bytes*/) {}
    virtual void AudioInputAction(const std::string& /*bytes*/) {}
    // One usage-analytics event of a handler; dropped by default.
    virtual void RecordAnalytics(const kx::analytics::Event& /*event*/) {}
};

// Forwards to the instance's host callbacks.
std::shared_ptr<ITriggerHost> MakeInstanceTriggerHost();

}  // namespace zel::triggering
