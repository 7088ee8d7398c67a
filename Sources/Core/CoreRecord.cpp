#include "Sources/Core/CoreRecord.h"

#include "core/datalinks/DataLinkResolver.h"
#include "core/network/ZelIPCHub.h"
#include "core/rendering/RenderEngineController.h"
#include "core/filewatcher/FileSystemWatcher.h"
#include "core/services/ResiController.h"
#include "core/testpatterns/TestPatternController.h"
#include "core/triggering/TriggerController.h"
#include "core/rendering/KX2DController.h"

namespace zel {

void DestroyCoreRecord(CoreRecord& record) {
    record.startOrder.clear();
    record.fileSystemWatcher.reset();
    record.dataLinks.reset();
    record.testPatterns.reset();
    record.ipcHub.reset();
    record.resi.reset();
    record.trigger.reset();
    record.renderEngine.reset();
    record.kx2d.reset();
    while (!record.otherControllers.empty()) {
        record.otherControllers.pop_back();
    }
    record.analytics.reset();
}

}  // namespace zel
