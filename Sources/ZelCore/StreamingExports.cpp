// The streaming service.
#include <cstddef>
#include <string>

#include "Sources/ZelCore/ExportForwarding.h"
#include "core/services/ResiController.h"
#include "zelcore/zelcore.h"

// The streaming service's settings, update steps, aborts and lists are passed to the
// ResiController that Forward finds on the instance. Operations without arguments share
// NoArguments; the two lists share HostItemCallback, which turns the controller's callback order
// into the host's. Group records are handed over by casting the pointer, not by copying, and this
// assertion on size and uuid offset guards that cast.
static_assert(sizeof(ZelResiDestinationGroup) == sizeof(zel::ZelResiNamedItem) &&
                  offsetof(ZelResiDestinationGroup, uuid) == offsetof(zel::ZelResiNamedItem, uuid),
              "the host's group record is the controller's");

using zel::CoreRecord;
using zel::ResiController;
using zel::exports::Forward;
using zel::exports::kResi;

namespace {

// The controller calls with its user data first; the host expects its own last.
template <typename Record, typename Callback>
struct HostItemCallback {
    // Holds the host's function and user data for one enumeration; a pointer to this pair travels
    // through the controller as its user data.
    Callback callback;
    void* userData;

    // Item is the controller's record type and Record the host's. For encoder profiles they are
    // the same; for groups the cast relies on the matching layouts asserted above.
    template <typename Item>
    static void Deliver(void* self, const Item* item) {
        // self must point to this very instantiation, since the cast from void* cannot check it.
        const auto& host = *static_cast<const HostItemCallback*>(self);
        host.callback(reinterpret_cast<const Record*>(item), host.userData);
    }
};

// The operations return nothing, so 0 means that the call was made, not that work it began has
// finished. A new operation fits here only if it is a void member without parameters.
ZelResult NoArguments(ZelCoreInstance instance, void (ResiController::*operation)()) {
    return Forward(instance, kResi, [&](ResiController& resi) -> ZelResult {
        (resi.*operation)();
        return 0;
    });
}

}  // namespace

ZEL_API ZelResult zelResiSetProcessLocation(ZelCoreInstance instance, const char* path) {
    return Forward(instance, kResi, [&](ResiController& resi) -> ZelResult {
        // Only null is refused; an empty path is passed on.
        if (path == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        resi.SetProcessLocation(path);
        return 0;
    });
}

ZEL_API ZelResult zelResiSetAccessToken(ZelCoreInstance instance, const char* token) {
    return Forward(instance, kResi, [&](ResiController& resi) -> ZelResult {
        // Null is refused, so it cannot serve to clear the token.
        if (token == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        resi.SetAccessToken(token);
        return 0;
    });
}

ZEL_API ZelResult zelResiSetPreserveFiles(ZelCoreInstance instance, int32_t) {
    // The setting is ignored, so the result speaks only for the instance.
    return zel::exports::WithRecord(instance, zel::exports::kResultRefusals,
                                    [](CoreRecord&) -> ZelResult { return 0; });
}

ZEL_API ZelResult zelResiBeginPluginRemoval(ZelCoreInstance instance) {
    return NoArguments(instance, &ResiController::BeginPluginRemoval);
}

ZEL_API ZelResult zelResiBeginUpdate(ZelCoreInstance instance) {
    return NoArguments(instance, &ResiController::BeginUpdate);
}

ZEL_API ZelResult zelResiEndUpdate(ZelCoreInstance instance) {
    return NoArguments(instance, &ResiController::EndUpdate);
}

ZEL_API ZelResult zelResiRefreshDestinationGroups(ZelCoreInstance instance) {
    return NoArguments(instance, &ResiController::RefreshDestinationGroups);
}

ZEL_API ZelResult zelResiAbortRemoteStream(ZelCoreInstance instance) {
    // The controller's name for this differs from the exported one: it aborts the remote request.
    return NoArguments(instance, &ResiController::AbortRemoteRequest);
}

ZEL_API ZelResult zelResiPrepareForShutdown(ZelCoreInstance instance) {
    return NoArguments(instance, &ResiController::PrepareForShutdown);
}

ZEL_API ZelResult zelResiAbortFileUpload(ZelCoreInstance instance) {
    return NoArguments(instance, &ResiController::AbortFileUpload);
}

ZEL_API ZelResult zelResiEnumerateEncoderProfiles(ZelCoreInstance instance, void* userData,
                                                  ZelResiEncoderProfileCallback callback) {
    return Forward(instance, kResi, [&](ResiController& resi) -> ZelResult {
        if (callback == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        using Host = HostItemCallback<ZelResiEncoderProfile, ZelResiEncoderProfileCallback>;
        // The pair lives on the stack, so the controller must deliver every item before the
        // enumeration returns and must not keep the pointer.
        Host host{callback, userData};
        resi.EnumerateEncoderProfiles(&host, &Host::Deliver<ZelResiEncoderProfile>);
        return 0;
    });
}

ZEL_API ZelResult zelResiEnumerateDestinationGroups(ZelCoreInstance instance, void* userData,
                                                    ZelResiDestinationGroupCallback callback) {
    return Forward(instance, kResi, [&](ResiController& resi) -> ZelResult {
        if (callback == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        using Host = HostItemCallback<ZelResiDestinationGroup, ZelResiDestinationGroupCallback>;
        Host host{callback, userData};
        // Deliver is instantiated with the controller's named item, and the host's callback sees
        // it as a ZelResiDestinationGroup. The record is the controller's own, not a copy made
        // here.
        resi.EnumerateDestinationGroups(&host, &Host::Deliver<zel::ZelResiNamedItem>);
        return 0;
    });
}
