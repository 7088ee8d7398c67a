/*
 * Calls the host's functions, looking them up in CreateInfoRegistration at each call. Most Invoke
 * functions follow one pattern: Registered copies the function and its user data, a missing
 * function is reported, and a present one is called with the registration's mutex free. Replies
 * and errors take another path: they are serialized as a SendDataResponse and passed to the
 * sendDataResponse callback, which PublishEngineLogHooks also connects to the logging layer.
 */
#include "core/engine/HostCallbacks.h"

#include <limits>
#include <optional>
#include <string>

#include "core/engine/CreateInfoRegistration.h"
#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"
#include "base/logging/SendErrorToHost.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

// The registered function and user data of one callback pair; the function is null when the
// host supplied none or no instance holds the registration.
template <typename Function>
struct Pair {
    Function function = nullptr;
    void* userData = nullptr;
};

// Takes two member pointers, so one lookup serves every callback type. Both values come from the
// same copy, so a function is never paired with another registration's user data. The
// registration's mutex is free again on return, so a host function may itself lead back into these
// functions without blocking on it.
template <typename Function>
Pair<Function> Registered(Function ZelCoreInstanceCreateInfo::*function,
                          void* ZelCoreInstanceCreateInfo::*userData) {
    std::optional<ZelCoreInstanceCreateInfo> info = CreateInfoRegistration::Current();
    if (!info) {
        return {};
    }
    return {(*info).*function, (*info).*userData};
}

// The message can travel through the sendDataResponse callback, which is why that callback's own
// absence must not be reported from InvokeSendDataResponseCallback.
void ReportMissing(const char* name) {
    SendErrorToHost(std::string(name) + " callback not set");
}

}  // namespace

void InvokeTriggerTransferCallback(const ZelClientContext* context,
                                   ZelTriggerTransferRequest* request) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::triggerTransfer,
                           &ZelCoreInstanceCreateInfo::triggerTransferUserData);
    // A missing function gives only a log warning here, not an error to the host as for the
    // callbacks that use ReportMissing.
    if (pair.function == nullptr) {
        LogWarning("TriggerTransfer callback not set");
        return;
    }
    pair.function(context, request, pair.userData);
}

bool InvokeAsyncTriggerTransferCallback(const ZelClientContext* context,
                                        ZelTriggerTransferRequest* request) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::asyncTriggerTransfer,
                           &ZelCoreInstanceCreateInfo::asyncTriggerTransferUserData);
    // False means that no host function received the request; true says only that one was called,
    // not how the transfer went.
    if (pair.function == nullptr) {
        ReportMissing("AsyncTriggerTransfer");
        return false;
    }
    pair.function(context, request, pair.userData);
    return true;
}

void InvokeOperationStateChangedCallback(const ZelClientContext* operation, int32_t event) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::operationStateChanged,
                           &ZelCoreInstanceCreateInfo::operationStateChangedUserData);
    if (pair.function == nullptr) {
        ReportMissing("OperationStateChanged");
        return;
    }
    // The event number goes to the host unchanged, with no range check.
    pair.function(operation, event, pair.userData);
}

void InvokeResourceStateChangedCallback(const ZelResourceInfo* resource, int32_t state,
                                        const ZelResourceStateDetail* detail) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::resourceStateChanged,
                           &ZelCoreInstanceCreateInfo::resourceStateChangedUserData);
    if (pair.function == nullptr) {
        ReportMissing("ResourceStateChanged");
        return;
    }
    // Resource and detail are passed on as given, null included.
    pair.function(resource, state, detail, pair.userData);
}

void InvokeTransportStatusChangedCallback(const ZelResourceInfo* resource,
                                          const ZelTransportStatus* status) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::transportStatusChanged,
                           &ZelCoreInstanceCreateInfo::transportStatusChangedUserData);
    if (pair.function == nullptr) {
        ReportMissing("TransportStatusChanged");
        return;
    }
    pair.function(resource, status, pair.userData);
}

void InvokeAudioInputStatusCallback(const ZelAudioInputStatus* status) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::audioInputStatus,
                           &ZelCoreInstanceCreateInfo::audioInputStatusUserData);
    if (pair.function == nullptr) {
        ReportMissing("AudioInputStatus");
        return;
    }
    pair.function(status, pair.userData);
}

void InvokeScreenCaptureStatusChangedCallback(const ZelScreenCaptureStatus* status) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::screenCaptureStatusChanged,
                           &ZelCoreInstanceCreateInfo::screenCaptureStatusChangedUserData);
    if (pair.function == nullptr) {
        ReportMissing("ScreenCaptureStatusChanged");
        return;
    }
    pair.function(status, pair.userData);
}

void InvokeResiCallback(const ZelResiEventStatus* status) {
    auto pair =
        Registered(&ZelCoreInstanceCreateInfo::resi, &ZelCoreInstanceCreateInfo::resiUserData);
    if (pair.function == nullptr) {
        ReportMissing("Resi");
        return;
    }
    pair.function(status, pair.userData);
}

void InvokeCloseDisplayButtonCallback(int32_t flags) {
    // With no flag set there is nothing to tell, so this returns before the lookup and a missing
    // callback isn't reported either.
    if (flags == 0) {
        return;
    }
    auto pair = Registered(&ZelCoreInstanceCreateInfo::closeDisplayButton,
                           &ZelCoreInstanceCreateInfo::closeDisplayButtonUserData);
    if (pair.function == nullptr) {
        ReportMissing("CloseDisplayButton");
        return;
    }
    pair.function(flags, pair.userData);
}

void InvokeCommunicationCallback(const uint8_t* data, int32_t length) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::communication,
                           &ZelCoreInstanceCreateInfo::communicationUserData);
    if (pair.function == nullptr) {
        ReportMissing("Communication");
        return;
    }
    // Nothing here copies the bytes, so the caller's buffer has to stay valid until the host
    // function returns.
    pair.function(data, length, pair.userData);
}

void InvokeVideoInputStatusCallback(const ZelVideoInputStatus* status) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::videoInputStatus,
                           &ZelCoreInstanceCreateInfo::videoInputStatusUserData);
    if (pair.function == nullptr) {
        ReportMissing("VideoInputStatus");
        return;
    }
    pair.function(status, pair.userData);
}

void InvokeAudioInputActionCallback(const uint8_t* data, int32_t length) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::audioInputAction,
                           &ZelCoreInstanceCreateInfo::audioInputActionUserData);
    if (pair.function == nullptr) {
        ReportMissing("AudioInputAction");
        return;
    }
    pair.function(data, length, pair.userData);
}

void InvokeImageRequestCallback(ZelImageRequest* request) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::imageRequest,
                           &ZelCoreInstanceCreateInfo::imageRequestUserData);
    if (pair.function == nullptr) {
        ReportMissing("ImageRequest");
        return;
    }
    // The request is passed as non-const, so the host function can write into it.
    pair.function(request, pair.userData);
}

bool InvokeSendDataResponseCallback(const uint8_t* data, int32_t length) {
    auto pair = Registered(&ZelCoreInstanceCreateInfo::sendDataResponse,
                           &ZelCoreInstanceCreateInfo::sendDataResponseUserData);
    // Only returns false, without a report: ReportMissing could send its error through this same
    // callback and end up here again.
    if (pair.function == nullptr) {
        return false;
    }
    // User data comes first in this callback and last in the others.
    pair.function(pair.userData, data, length);
    return true;
}

namespace {

bool SendSerialized(const kx::data::SendDataResponse& response) {
    std::string bytes;
    // The host's length is an int32; a response that does not fit cannot be described to it.
    if (!response.SerializeToString(&bytes) ||
        bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        LogError("Couldn't serialize a response for the host.");
        return false;
    }
    // The bytes live in a local string, so the pointer is valid only during the call; a host that
    // needs them later has to copy them.
    return InvokeSendDataResponseCallback(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<int32_t>(bytes.size()));
}

}  // namespace

// Wraps the text as the response's handled exception. Being the error hook, it only returns false
// when no callback is set; calling SendErrorToHost from here could lead straight back.
bool SendErrorTextToHost(const char* text) {
    kx::data::SendDataResponse response;
    // A null text becomes an empty description, because building a string from a null pointer is
    // undefined.
    response.mutable_handled_exception()->set_description(text != nullptr ? text : "");
    return SendSerialized(response);
}

bool SendResponseToHost(const kx::data::SendDataResponse& response) {
    if (SendSerialized(response)) {
        return true;
    }
    // A false can also mean that serializing failed, which SendSerialized has already logged, so
    // only a missing registration or callback is reported here.
    if (!CreateInfoRegistration::Current().has_value() ||
        CreateInfoRegistration::Current()->sendDataResponse == nullptr) {
        // Goes nowhere when SendDataResponse itself is missing, but the log keeps it.
        SendErrorToHost("SendDataResponse callback not set");
    }
    return false;
}

void PublishEngineLogHooks() {
    // The logging layer gets plain function pointers, so it can reach the host without depending
    // on this code.
    PublishLogHooks(LogHooks{&LogInfo, &LogWarning, &LogError, &SendErrorTextToHost});
}

}  // namespace zel
