// The host's general data channel, the workspace trigger and document migration.
#include "Sources/Core/SendDataDispatch.h"
#include "Sources/ZelCore/CoreSendDataControllers.h"
#include "Sources/ZelCore/ExportForwarding.h"
#include "base/logging/Log.h"
#include "core/migration/MigrateDocument.h"
#include "core/migration/SoftwareEffectCatalog.h"
#include "zelcore/zelcore.h"

using zel::CoreRecord;
using zel::exports::kResultRefusals;
using zel::exports::WithRecord;

ZEL_API ZelResult zelSendData(ZelCoreInstance instance, const uint8_t* data, int32_t length) {
    return WithRecord(instance, kResultRefusals, [&](CoreRecord& record) -> ZelResult {
        zel::CoreSendDataControllers controllers(record);
        return zel::SendDataDispatch(controllers).Dispatch(data, length);
    });
}

ZEL_API ZelResult zelTriggerWorkspace(ZelCoreInstance instance, int64_t handle, const uint8_t* data,
                                      int32_t length, uint64_t clientData) {
    return WithRecord(instance, kResultRefusals, [&](CoreRecord& record) -> ZelResult {
        zel::CoreSendDataControllers controllers(record);
        return zel::SendDataDispatch(controllers)
            .TriggerWorkspace(handle, data, length, clientData);
    });
}

ZEL_API ZelResult zelMigrateDocument(ZelCoreInstance instance, const char* sourcePath,
                                     const char* destinationPath, int32_t type) {
    return WithRecord(instance, kResultRefusals, [&](CoreRecord&) -> ZelResult {
        if (sourcePath == nullptr || destinationPath == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        // Transitions and effects of old documents become the software engine's
        // (docs/migration.md). The catalogue is immutable: no lock is taken.
        zel::MessageLog log;
        return zel::MigrateDocument(sourcePath, destinationPath, type,
                                    &zel::SoftwareEffectCatalog::Shared(), &log);
    });
}
