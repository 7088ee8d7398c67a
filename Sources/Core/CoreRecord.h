#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/StoppableThread.h"
#include "zelcore/zelcore.h"

namespace rendering {
class KX2DController;
class RenderEngineController;
}  // namespace rendering

namespace zel::analytics {
class AnalyticManager;
}

namespace zel {

class Controller;
class InterfaceRegistry;
class TriggerController;
class ResiController;
class ZelIPCHub;
class TestPatternController;
class DataLinkResolver;
class FileSystemWatcher;

// One controller in start order, with the name its shutdown is logged under.
struct StartEntry {
    Controller* controller = nullptr;
    std::string className;  // qualified class name, e.g. "zel::TriggerController"
};

// The engine's instance state. The record owns the controllers; everything else holds them
// weakly (through the interface registry) or briefly.
struct CoreRecord {
    InterfaceRegistry* registry = nullptr;

    std::shared_ptr<rendering::KX2DController> kx2d;
    std::shared_ptr<rendering::RenderEngineController> renderEngine;
    std::shared_ptr<TriggerController> trigger;
    std::shared_ptr<ResiController> resi;
    std::shared_ptr<ZelIPCHub> ipcHub;
    std::shared_ptr<TestPatternController> testPatterns;
    std::shared_ptr<DataLinkResolver> dataLinks;
    std::shared_ptr<FileSystemWatcher> fileSystemWatcher;
    // Controllers of other kinds (tests put theirs here); released after the ones above.
    std::vector<std::shared_ptr<Controller>> otherControllers;

    std::vector<StartEntry> startOrder;

    // Made before the controllers start and released after them, so every usage event the
    // controllers raise reaches it.
    std::shared_ptr<analytics::AnalyticManager> analytics;

    // Set once by destruction and never cleared; the exports refuse work from then on.
    std::atomic<bool> shuttingDown{false};
    ZelCoreInstanceCreateInfo createInfo{};

    // How long destruction waits for each controller's stop.
    std::chrono::milliseconds shutdownWait{std::chrono::seconds(10)};
    // Whether creation started the process-wide font library (destruction releases it then).
    bool loadsFonts = false;
    // Stop threads that did not finish in time. They belong to an abandoned instance, which is
    // never freed, so they are never detached and never outlive the record that references them.
    std::vector<common::StoppableThread> unfinishedStops;
    // Prepares text drawing once the host reports its show loaded, so that the first cue does
    // not pay for it (StartTextWarmUp); joined at destruction before the controllers stop.
    std::mutex textWarmUpMutex;
    std::thread textWarmUp;
};

// Releases the controllers in reverse member order.
void DestroyCoreRecord(CoreRecord& record);

// Starts preparing the first cue on a thread of the instance's own (the engine's first-frame
// pictures, then kx2d::PrepareTextDrawing and PrepareRenderThreads), once per instance, when it
// draws text of its own; it ends by itself.
void StartTextWarmUp(CoreRecord& record);
// Waits for that preparation to end (at most the time it takes).
void JoinTextWarmUp(CoreRecord& record);

}  // namespace zel

// What the host holds: a copy of the create info and the core record.
struct ZelCoreInstance_T {
    ZelCoreInstanceCreateInfo info;
    zel::CoreRecord* core;
};
