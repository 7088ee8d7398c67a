#pragma once

#include <cstdint>
#include <string>

#include "zelcore/zelcore.h"

namespace kx::data {
class SendDataResponse;
}

// The only code that calls the host's callback pointers. Each forwarder adds the user data of the
// registered create info; a missing callback is reported as the text "<Name> callback not set"
// (TriggerTransfer: a warning in the log, the request's answer fields stay zero).
namespace zel {

void InvokeTriggerTransferCallback(const ZelClientContext* context,
                                   ZelTriggerTransferRequest* request);
// False when the host supplied no AsyncTriggerTransfer callback (nothing was sent).
bool InvokeAsyncTriggerTransferCallback(const ZelClientContext* context,
                                        ZelTriggerTransferRequest* request);
void InvokeOperationStateChangedCallback(const ZelClientContext* operation, int32_t event);
void InvokeResourceStateChangedCallback(const ZelResourceInfo* resource, int32_t state,
                                        const ZelResourceStateDetail* detail);
void InvokeTransportStatusChangedCallback(const ZelResourceInfo* resource,
                                          const ZelTransportStatus* status);
void InvokeAudioInputStatusCallback(const ZelAudioInputStatus* status);
void InvokeScreenCaptureStatusChangedCallback(const ZelScreenCaptureStatus* status);
void InvokeResiCallback(const ZelResiEventStatus* status);
// Flags of 0 are not reported: the host is told only about buttons to show.
void InvokeCloseDisplayButtonCallback(int32_t flags);
void InvokeCommunicationCallback(const uint8_t* data, int32_t length);
void InvokeVideoInputStatusCallback(const ZelVideoInputStatus* status);
void InvokeAudioInputActionCallback(const uint8_t* data, int32_t length);
void InvokeImageRequestCallback(ZelImageRequest* request);
// False when the host supplied no SendDataResponse callback.
bool InvokeSendDataResponseCallback(const uint8_t* data, int32_t length);

// The host side of zel::SendErrorToHost: the text travels as a SendDataResponse whose
// handled_exception carries it, with message id 0. False when SendDataResponse is missing.
bool SendErrorTextToHost(const char* text);

// Serializes `response` and passes it to SendDataResponse; "SendDataResponse callback not set"
// when there is none. False when nothing reached the host.
bool SendResponseToHost(const kx::data::SendDataResponse& response);

// Publishes the engine's log functions and SendErrorTextToHost as the process's log hooks.
void PublishEngineLogHooks();

}  // namespace zel
