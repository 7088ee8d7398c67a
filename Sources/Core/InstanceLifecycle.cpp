#include "Sources/Core/InstanceLifecycle.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <google/protobuf/stubs/common.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Sources/Core/EngineControllers.h"
#include "Sources/Core/SendDataDispatch.h"
#include "common/TestHook.h"
#include "common/LetGoThreads.h"
#include "core/analytics/AnalyticManager.h"
#include "core/engine/Controller.h"
#include "core/engine/CreateInfoRegistration.h"
#include "core/engine/EngineStores.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/logging/LibxmlErrorHook.h"
#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"
#include "base/logging/SendErrorToHost.h"
#include "base/logging/TerminateHandler.h"
#include "core/rendering/RenderLayer.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/FontLibrary.h"

namespace zel {
namespace {

// The instance kind whose host supplies the render engine.
constexpr int32_t kHostRenderedInstanceKind = 3;

void PrepareLibraries() {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    LIBXML_TEST_VERSION;
    xmlInitParser();
    InstallLibxmlErrorHook();
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(0, nullptr);
}

// The exports' view of the one live instance. The handle is compared, never dereferenced, before
// a call is counted, so a call racing destruction (or one made with a freed handle) cannot touch
// freed memory: destruction stops admitting the handle before it waits for the count to drain,
// and frees the record only when the count is zero.
struct CallGate {
    std::atomic<ZelCoreInstance_T*> live{nullptr};
    std::atomic<int64_t> inFlight{0};
    std::atomic<int> waiters{0};
    std::mutex mutex;  // only pairs the drain wait with its wake-up
    std::condition_variable drained;
};

CallGate& Gate() {
    static CallGate* gate = new CallGate();  // exports may run during exit
    return *gate;
}

// Calls this thread holds: a destruction made from inside an export does not wait for itself.
thread_local int64_t t_heldCalls = 0;

void EnterCall() {
    Gate().inFlight.fetch_add(1);
    ++t_heldCalls;
}

void LeaveCall() {
    --t_heldCalls;
    CallGate& gate = Gate();
    if (gate.inFlight.fetch_sub(1) == 1 && gate.waiters.load() > 0) {
        std::lock_guard lock(gate.mutex);
        gate.drained.notify_all();
    }
}

zel::TestHook<> g_callWaitHook;

void RunCallWaitHook() {
    g_callWaitHook.Run();
}

// Waits up to `wait` until no call but this thread's own holds the instance.
bool WaitForCalls(std::chrono::milliseconds wait) {
    CallGate& gate = Gate();
    const int64_t own = t_heldCalls;
    gate.waiters.fetch_add(1);
    if (g_callWaitHook.IsSet() && wait.count() > 0 &&
        gate.inFlight.load() > own) {
        RunCallWaitHook();
    }
    bool drained = false;
    {
        std::unique_lock lock(gate.mutex);
        drained = gate.drained.wait_for(lock, wait, [&] { return gate.inFlight.load() <= own; });
    }
    gate.waiters.fetch_sub(1);
    return drained && own == 0;
}

std::vector<std::unique_ptr<CoreRecord>>& AbandonedRecords() {
    static auto* records = new std::vector<std::unique_ptr<CoreRecord>>();
    return *records;
}
std::mutex g_abandonedMutex;

// Ends what creation connected to the host, once nothing of the instance can log or call it any
// more: the registration goes last, so a concurrent creation cannot overlap the controllers.
void DisconnectHost() {
    PublishLogHooks(LogHooks{});
    SetLogSink(nullptr, nullptr);
    CreateInfoRegistration::Release();
}

std::string ShutdownName(const StartEntry& entry) {
    return "controller class " + entry.className;
}

void ShutdownControllerThreadProc(std::promise<int>& started, std::promise<ZelResult>& result,
                                  Controller* controller, common::stop_token) {
    started.set_value(1);
    ZelResult outcome = ZEL_RESULT_GENERIC_FAILURE;
    try {
        outcome = controller->Shutdown();
    } catch (const std::exception& error) {
        // The host hears of it, and the log keeps it: with a host attached SendErrorToHost
        // writes no log line of its own.
        LogError("%s", error.what());
        SendErrorToHost(error.what());
    } catch (...) {
        SendErrorToHost("Unknown exception");
    }
    result.set_value(outcome);
}

// Stops one controller on a thread of its own and waits a bounded time. False when it did not
// stop cleanly; a stop that overran leaves its thread in the record. The progress lines belong to
// destruction; a failed creation logs only what went wrong.
bool StopController(CoreRecord& record, const StartEntry& entry, bool logProgress = true) {
    const std::string name = ShutdownName(entry);
    if (logProgress) {
        LogInfo("Starting shutdown of %s", name.c_str());
    }
    const auto start = std::chrono::steady_clock::now();

    auto started = std::make_shared<std::promise<int>>();
    auto result = std::make_shared<std::promise<ZelResult>>();
    std::future<int> startedSignal = started->get_future();
    std::future<ZelResult> outcome = result->get_future();
    common::StoppableThread thread;
    try {
        thread = common::StoppableThread(
            [started, result](Controller* controller, common::stop_token token) {
                ShutdownControllerThreadProc(*started, *result, controller, std::move(token));
            },
            entry.controller);
    } catch (const std::exception&) {
        LogError("Error shutting down zelcore; Shutdown of %s failed.", name.c_str());
        return false;
    }
    startedSignal.wait();
    if (outcome.wait_for(record.shutdownWait) != std::future_status::ready) {
        LogError("Error shutting down zelcore; waiting on %s. Shutdown timed out.", name.c_str());
        record.unfinishedStops.push_back(std::move(thread));
        return false;
    }
    const ZelResult code = outcome.get();
    if (code != 0) {
        LogError("Error shutting down zelcore; Shutdown of %s failed.", name.c_str());
        return false;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (logProgress) {
        LogInfo("Shutdown of %s took %llums", name.c_str(),
                static_cast<unsigned long long>(elapsed.count()));
    }
    return true;
}

// Undoes a creation that cannot finish: stops the first `started` controllers in reverse order
// and frees the record, or keeps it for the process when one of them did not stop in time.
void RollBackCreation(std::unique_ptr<CoreRecord> record, size_t started) {
    bool allStopped = true;
    for (size_t position = started; position-- > 0;) {
        const StartEntry& entry = record->startOrder[position];
        if (entry.controller != nullptr && !StopController(*record, entry, false)) {
            allStopped = false;
        }
    }
    if (!allStopped) {
        // A controller may still be running: nothing it can reach goes away.
        std::lock_guard lock(g_abandonedMutex);
        AbandonedRecords().push_back(std::move(record));
        return;
    }
    DestroyCoreRecord(*record);
    record.reset();
    DisconnectHost();
}

}  // namespace

void SetCallWaitHookForTesting(std::function<void()> hook) {
    g_callWaitHook.Set(std::move(hook));
}

InstanceSetup DefaultInstanceSetup() {
    InstanceSetup setup;
    setup.buildControllers = &BuildEngineControllers;
    setup.withAnalytics = true;
    return setup;
}

ZelResult CreateInstance(const ZelCoreInstanceCreateInfo* info, const char* options,
                         ZelCoreInstance* instance, const InstanceSetup& setup) {
    PrepareLibraries();
    if (info == nullptr || instance == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    *instance = nullptr;
    // Taken before anything process-wide is replaced: a refused creation must leave the log
    // sink, hooks and callbacks of the instance that holds the registration untouched.
    if (!CreateInfoRegistration::Register(*info)) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    const char* startOptions = options != nullptr ? options : "";
    // The stores keep the last instance's workspace; this instance's trigger side still needs
    // its first one, equal or not, before it carries out anything else.
    ForgetFirstWorkspace();

    InstallTerminateHandler();
    SetLogSink(info->logCallback, info->logUserData);
    EndStoreShutdown();
    PublishEngineLogHooks();
    StoreFeatureFlags(info->featureFlagsData, info->featureFlagsLength);

    auto handle = std::make_unique<ZelCoreInstance_T>();
    std::memset(&handle->info, 0, sizeof handle->info);
    handle->core = nullptr;
    auto record = std::make_unique<CoreRecord>();
    record->registry = &InterfaceRegistry::Instance();
    record->createInfo = *info;
    record->shutdownWait = setup.shutdownWait;
    if (setup.withAnalytics) {
        record->analytics = std::make_shared<analytics::AnalyticManager>();
    }

    LogInfo("Starting up...");
    // Kind 3 hosts bring their own renderer and draw no text of ours, unless the feature flags
    // have the engine draw slides itself: then their text needs the fonts as any other kind.
    // The installed fonts are loaded on a task of their own, started here; creation does not
    // wait for it (text that asks before the load finished waits for it).
    record->loadsFonts = record->createInfo.instanceKind != kHostRenderedInstanceKind ||
                         rendering::CoreSlideRenderingEnabled();
    if (record->loadsFonts) {
        kxtext::FontLibrary::Initialize<kxtext::AvailableFonts>(kxtext::FontsFolderPath());
        kxtext::FontLibrary::LoadInBackground();
    }
    if (setup.buildControllers) {
        setup.buildControllers(*record);
    }

    for (size_t position = 0; position < record->startOrder.size(); ++position) {
        Controller* controller = record->startOrder[position].controller;
        if (controller == nullptr) {
            continue;
        }
        const ZelResult result = controller->Startup(&record->createInfo, startOptions);
        if (result == 0) {
            LogInfo("%s Controller Started", controller->Name().c_str());
        } else if (result < 0) {
            LogError("Couldn't start Controller: %s", controller->Name().c_str());
            handle.reset();
            RollBackCreation(std::move(record), position);
            return result;
        }
    }

    handle->info = record->createInfo;
    handle->core = record.get();
    // The registration this creation holds keeps every other handle from being live; a handle
    // the exports would not accept is not handed out.
    if (!AdmitInstance(handle.get())) {
        LogError("Couldn't start Controller: %s", "instance handle");
        handle.reset();
        const size_t started = record->startOrder.size();
        RollBackCreation(std::move(record), started);
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    record.release();
    LogInfo("Startup complete.");
    *instance = handle.release();
    return 0;
}

void DestroyInstance(ZelCoreInstance instance) {
    CoreRecord* target = nullptr;
    {
        // Held while the flag is taken, so that a second destruction racing this one never reads
        // a record this one has freed.
        InstanceCall call(instance);
        if (call.Status() != 0) {
            return;
        }
        LogInfo("Shutting down...");
        if (call.Record().shuttingDown.exchange(true)) {
            return;
        }
        target = &call.Record();
    }
    CoreRecord& record = *target;
    BeginStoreShutdown();

    // Calls admitted before the flag was set finish before their controllers stop. One that
    // overruns does not hold destruction up for longer than a controller would.
    bool callsDone = WaitForCalls(record.shutdownWait);
    if (!callsDone) {
        LogError("Error shutting down zelcore; waiting on engine calls. Shutdown timed out.");
    }

    // The text preparation uses the renderer library: it ends before the controllers stop.
    JoinTextWarmUp(record);
    bool allClean = true;
    for (size_t position = record.startOrder.size(); position-- > 0;) {
        const StartEntry& entry = record.startOrder[position];
        if (entry.controller != nullptr && !StopController(record, entry)) {
            allClean = false;
        }
    }
    // Controllers that were stopped from their own threads let those threads go; none may
    // outlive the instance (the host may unload the library once this returns).
    if (allClean) {
        common::JoinLetGoThreads();
    }
    // A call still inside the instance keeps it (and its handle answering -3): freeing it would
    // pull the record from under the call.
    if (!callsDone) {
        callsDone = WaitForCalls(std::chrono::milliseconds(0));
    }
    if (!callsDone) {
        LogError("Error shutting down zelcore; engine calls did not return.");
        allClean = false;
    }
    // Retiring the handle lets only calls that were just being refused go on; they hold it for
    // the moment it takes to read the flag.
    if (allClean && !RetireInstance(instance, record.shutdownWait)) {
        LogError("Error shutting down zelcore; engine calls did not return.");
        allClean = false;
    }
    if (allClean && record.loadsFonts) {
        kxtext::ReleaseFontLibrary();
    }
    // libxml2's global state is only torn down when nothing of this instance can still use it.
    if (allClean) {
        xmlCleanupParser();
    }
    LogInfo("Shutdown complete.");
    if (!allClean) {
        return;  // abandoned: stays in memory with the registration and the host's callbacks
    }
    DestroyCoreRecord(record);
    delete instance->core;
    delete instance;
    DisconnectHost();
}

InstanceCall::InstanceCall(ZelCoreInstance instance) noexcept {
    CallGate& gate = Gate();
    // Compared before counting: a handle that is not live is answered without being read.
    if (instance == nullptr || gate.live.load() != instance) {
        return;
    }
    EnterCall();
    counted_ = true;
    // Read again once counted: destruction retires the handle before it waits for the count.
    if (gate.live.load() != instance || instance->core == nullptr) {
        return;
    }
    if (instance->core->shuttingDown.load()) {
        status_ = ZEL_RESULT_SHUTTING_DOWN;
        return;
    }
    record_ = instance->core;
    status_ = 0;
}

InstanceCall::~InstanceCall() {
    if (counted_) {
        LeaveCall();
    }
}

ZelResult CheckInstance(ZelCoreInstance instance, CoreRecord** record) {
    InstanceCall call(instance);
    if (call.Status() == 0 && record != nullptr) {
        *record = &call.Record();
    }
    return call.Status();
}

bool AdmitInstance(ZelCoreInstance instance) {
    ZelCoreInstance_T* expected = nullptr;
    return instance != nullptr && Gate().live.compare_exchange_strong(expected, instance);
}

bool RetireInstance(ZelCoreInstance instance, std::chrono::milliseconds wait) {
    ZelCoreInstance_T* expected = instance;
    Gate().live.compare_exchange_strong(expected, nullptr);
    return WaitForCalls(wait);
}

std::vector<std::unique_ptr<CoreRecord>> TakeAbandonedRecordsForTesting() {
    std::lock_guard lock(g_abandonedMutex);
    return std::exchange(AbandonedRecords(), {});
}

}  // namespace zel
