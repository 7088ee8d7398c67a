#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Sources/Core/CoreRecord.h"
#include "zelcore/zelcore.h"

namespace zel {

// How an instance is put together. The engine uses DefaultInstanceSetup(); tests replace the
// controllers and shorten the wait for their stops.
struct InstanceSetup {
    // Constructs the controllers into the record, registers their interfaces and fills the start
    // order.
    std::function<void(CoreRecord& record)> buildControllers;
    std::chrono::milliseconds shutdownWait{std::chrono::seconds(10)};
    // The usage-analytics manager (the engine's own setup has it; test setups leave it out).
    bool withAnalytics = false;
};

InstanceSetup DefaultInstanceSetup();

// zelCreateInstance. A creation while another instance holds the create-info registration (live
// or abandoned) is refused with -1000000000 and changes nothing of the other instance. A failed
// creation stops the controllers it started like destruction does (bounded, each on a thread of
// its own); when one of them does not stop in time the record is kept for the rest of the process
// with the registration, the log sink and the host callbacks, and the result is still the start
// failure.
ZelResult CreateInstance(const ZelCoreInstanceCreateInfo* info, const char* options,
                         ZelCoreInstance* instance, const InstanceSetup& setup);

// zelDestroyInstance. Sets the shutting-down flag, waits (bounded by the setup's shutdown wait)
// for the export calls already inside the instance, then stops the controllers. The instance is
// freed only when every controller stopped and no call still holds it; the log sink, the log
// hooks and (last) the create-info registration are released after the controllers are gone.
void DestroyInstance(ZelCoreInstance instance);

// One export call's hold on the instance: the prologue of every export that takes the handle.
// Status() is -1 for a null handle or one that is not (or no longer) the live instance, -3 once
// the instance is shutting down, else 0 and Record() is usable until the hold ends. Destruction
// does not free the record while a hold exists. Never blocks.
class InstanceCall {
public:
    explicit InstanceCall(ZelCoreInstance instance) noexcept;
    ~InstanceCall();
    InstanceCall(const InstanceCall&) = delete;
    InstanceCall& operator=(const InstanceCall&) = delete;

    ZelResult Status() const noexcept { return status_; }
    CoreRecord& Record() const noexcept { return *record_; }

private:
    ZelResult status_ = ZEL_RESULT_INVALID_ARGUMENT;
    CoreRecord* record_ = nullptr;
    bool counted_ = false;
};

// A momentary InstanceCall: the answer its prologue would give now, with *record set on 0.
ZelResult CheckInstance(ZelCoreInstance instance, CoreRecord** record);

// Makes `instance` the handle the exports accept. Creation does it; code that builds a handle by
// hand (tests) does it too. False when another handle is live.
bool AdmitInstance(ZelCoreInstance instance);

// Stops the exports from accepting `instance` and waits up to `wait` for the calls that hold it.
// False when some call still holds it afterwards; the handle must then not be freed.
bool RetireInstance(ZelCoreInstance instance, std::chrono::milliseconds wait);

// Runs `hook` when a destruction finds export calls inside the instance and is about to wait for
// them, with no lock held; an empty hook removes it. Not for production code: one atomic load per
// wait when unset.
void SetCallWaitHookForTesting(std::function<void()> hook);

// Records of failed creations whose controllers did not stop in time. The process keeps them;
// tests take them to clean up once their controllers are released.
std::vector<std::unique_ptr<CoreRecord>> TakeAbandonedRecordsForTesting();

}  // namespace zel
