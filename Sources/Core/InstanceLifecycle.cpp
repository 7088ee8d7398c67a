#include "Sources/Core/InstanceLifecycle.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <google/protobuf/stubs/common.h>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "Sources/Core/Controller.h"
#include "Sources/Core/CreateInfoRegistration.h"
#include "Sources/Core/EngineControllers.h"
#include "Sources/Core/EngineStores.h"
#include "Sources/Core/HostCallbacks.h"
#include "Sources/Core/InterfaceRegistry.h"
#include "core/logging/LibxmlErrorHook.h"
#include "core/logging/Log.h"
#include "core/logging/SendErrorToHost.h"
#include "core/logging/TerminateHandler.h"

namespace zel {
namespace {

void PrepareLibraries() {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    LIBXML_TEST_VERSION;
    xmlInitParser();
    InstallLibxmlErrorHook();
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(0, nullptr);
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
        // SendErrorToHost also writes the text to the log at error level.
        SendErrorToHost(error.what());
    } catch (...) {
        SendErrorToHost("Unknown exception");
    }
    result.set_value(outcome);
}

// Stops one controller on a thread of its own and waits a bounded time. False when it did not
// stop cleanly; a stop that overran leaves its thread in the record.
bool StopController(CoreRecord& record, const StartEntry& entry) {
    const std::string name = ShutdownName(entry);
    LogInfo("Starting shutdown of %s", name.c_str());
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
    LogInfo("Shutdown of %s took %llums", name.c_str(),
            static_cast<unsigned long long>(elapsed.count()));
    return true;
}

}  // namespace

InstanceSetup DefaultInstanceSetup() {
    InstanceSetup setup;
    setup.buildControllers = &BuildEngineControllers;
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

    LogInfo("Starting up...");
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
            for (size_t earlier = position; earlier-- > 0;) {
                if (Controller* started = record->startOrder[earlier].controller) {
                    started->Shutdown();
                }
            }
            DestroyCoreRecord(*record);
            record.reset();
            handle.reset();
            CreateInfoRegistration::Release();
            return result;
        }
    }

    handle->info = record->createInfo;
    handle->core = record.release();
    LogInfo("Startup complete.");
    *instance = handle.release();
    return 0;
}

void DestroyInstance(ZelCoreInstance instance) {
    if (instance == nullptr || instance->core == nullptr || instance->core->shuttingDown.load()) {
        return;
    }
    CoreRecord& record = *instance->core;
    LogInfo("Shutting down...");
    if (record.shuttingDown.exchange(true)) {
        return;
    }
    BeginStoreShutdown();

    bool allClean = true;
    for (size_t position = record.startOrder.size(); position-- > 0;) {
        const StartEntry& entry = record.startOrder[position];
        if (entry.controller != nullptr && !StopController(record, entry)) {
            allClean = false;
        }
    }
    // libxml2's global state is only torn down when nothing of this instance can still use it.
    if (allClean) {
        xmlCleanupParser();
    }
    LogInfo("Shutdown complete.");
    if (!allClean) {
        return;  // abandoned: stays in memory, every export keeps answering -3
    }
    CreateInfoRegistration::Release();
    DestroyCoreRecord(record);
    delete instance->core;
    delete instance;
}

ZelResult CheckInstance(ZelCoreInstance instance, CoreRecord** record) {
    if (instance == nullptr || instance->core == nullptr) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (instance->core->shuttingDown.load()) {
        return ZEL_RESULT_SHUTTING_DOWN;
    }
    if (record != nullptr) {
        *record = instance->core;
    }
    return 0;
}

}  // namespace zel
