#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "Sources/Core/CoreRecord.h"
#include "Sources/Core/InstanceLifecycle.h"
#include "base/logging/Log.h"
#include "zelcore/zelcore.h"

// The prologue every export shares: the instance checks, then one controller operation of the
// core record on the calling thread. The call holds the instance for the operation's length, so
// destruction waits for it before the controllers stop and the record goes. An exception from the
// operation never crosses the C boundary; it is logged and answered as the generic failure.
namespace zel::exports {

// The controllers the exports forward to, named once for every export file.
inline constexpr auto kEngine = &CoreRecord::renderEngine;
inline constexpr auto kTrigger = &CoreRecord::trigger;
inline constexpr auto kHub = &CoreRecord::ipcHub;
inline constexpr auto kResi = &CoreRecord::resi;

// What an export answers when it cannot reach its operation.
template <typename Result>
struct Refusals {
    Result nullInstance;
    Result shuttingDown;
    Result failure;
};

inline constexpr Refusals<ZelResult> kResultRefusals{
    ZEL_RESULT_INVALID_ARGUMENT, ZEL_RESULT_SHUTTING_DOWN, ZEL_RESULT_GENERIC_FAILURE};

// Calls `operation(record)` for a live instance.
template <typename Result, typename Operation>
Result WithRecord(ZelCoreInstance instance, const Refusals<Result>& refusals,
                  Operation&& operation) {
    const InstanceCall call(instance);
    if (call.Status() == ZEL_RESULT_INVALID_ARGUMENT) {
        return refusals.nullInstance;
    }
    if (call.Status() != 0) {
        return refusals.shuttingDown;
    }
    try {
        return std::forward<Operation>(operation)(call.Record());
    } catch (const std::exception& error) {
        LogError("Engine call failed: %s", error.what());
    } catch (...) {
        LogError("Engine call failed.");
    }
    return refusals.failure;
}

// Calls `operation(controller)` with the controller that `member` of the core record holds.
template <typename Result, typename Controller, typename Operation>
Result WithController(ZelCoreInstance instance, std::shared_ptr<Controller> CoreRecord::*member,
                      const Refusals<Result>& refusals, Operation&& operation) {
    return WithRecord(instance, refusals, [&](CoreRecord& record) -> Result {
        Controller* controller = (record.*member).get();
        if (controller == nullptr) {
            return refusals.failure;
        }
        return std::forward<Operation>(operation)(*controller);
    });
}

template <typename Controller, typename Operation>
ZelResult Forward(ZelCoreInstance instance, std::shared_ptr<Controller> CoreRecord::*member,
                  Operation&& operation) {
    return WithController(instance, member, kResultRefusals, std::forward<Operation>(operation));
}

}  // namespace zel::exports
