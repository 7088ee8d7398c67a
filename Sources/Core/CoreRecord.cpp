/*
 * Prepares an instance's first cue on a background thread and tears its record down. The record's
 * mutex guards the thread handle, which the start fills and the join empties. Teardown joins
 * before it releases anything, since the thread holds a bare engine pointer.
 */
#include "Sources/Core/CoreRecord.h"

#include <chrono>

#include "base/logging/Log.h"
#include "core/datalinks/DataLinkResolver.h"
#include "core/filewatcher/FileSystemWatcher.h"
#include "core/network/ZelIPCHub.h"
#include "core/rendering/KX2DController.h"
#include "core/rendering/RenderEngineController.h"
#include "core/services/ResiController.h"
#include "core/testpatterns/TestPatternController.h"
#include "core/triggering/TriggerController.h"
#include "kx2d/TextWarmUp.h"

namespace zel {

void StartTextWarmUp(CoreRecord& record) {
    if (!record.loadsFonts || record.shuttingDown.load()) {
        return;
    }
    std::lock_guard lock(record.textWarmUpMutex);
    // A finished thread stays joinable until it is joined, so a repeated call starts no second
    // preparation.
    if (record.textWarmUp.joinable()) {
        return;
    }
    std::shared_ptr<kx2d::IKX2D> library = record.kx2d ? record.kx2d->Facade() : nullptr;
    // The engine outlives this thread: it is joined before the controllers stop.
    reroz::ssKXRender* engine = record.renderEngine ? record.renderEngine->Engine() : nullptr;
    record.textWarmUp = std::thread([library = std::move(library), engine] {
        const auto began = std::chrono::steady_clock::now();
        try {
            // The frame's own memory first: it is quick, and a cue may come any moment.
            if (engine != nullptr) {
                engine->PrepareFirstFrames();
            }
            kx2d::PreparePictureMemory();
            kx2d::PrepareTextDrawing();
            if (library) {
                kx2d::PrepareRenderThreads(*library);
            }
        } catch (const std::exception& error) {
            // An exception leaving the thread would terminate the process; caught here, it only
            // skips the remaining steps.
            LogWarning("Preparing text drawing failed: %s", error.what());
            return;
        }
        LogInfo("Prepared for the first cue in %lld ms",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()));
    });
}

void JoinTextWarmUp(CoreRecord& record) {
    // Moving the handle out under the lock lets the wait run without the mutex. A second call
    // finds nothing joinable and returns at once.
    std::thread warmUp;
    {
        std::lock_guard lock(record.textWarmUpMutex);
        warmUp = std::move(record.textWarmUp);
    }
    if (warmUp.joinable()) {
        warmUp.join();
    }
}

void DestroyCoreRecord(CoreRecord& record) {
    JoinTextWarmUp(record);
    // These entries hold raw controller pointers, so they go before the owners do.
    record.startOrder.clear();
    record.fileSystemWatcher.reset();
    record.dataLinks.reset();
    record.testPatterns.reset();
    record.ipcHub.reset();
    record.resi.reset();
    record.trigger.reset();
    record.renderEngine.reset();
    record.kx2d.reset();
    // Popping from the back releases the last added first.
    while (!record.otherControllers.empty()) {
        record.otherControllers.pop_back();
    }
    record.analytics.reset();
}

}  // namespace zel
