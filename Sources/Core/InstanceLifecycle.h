#pragma once

#include <chrono>
#include <functional>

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
};

InstanceSetup DefaultInstanceSetup();

// zelCreateInstance. A creation while another instance holds the create-info registration (live
// or abandoned) is refused with -1000000000 and changes nothing of the other instance.
ZelResult CreateInstance(const ZelCoreInstanceCreateInfo* info, const char* options,
                         ZelCoreInstance* instance, const InstanceSetup& setup);

// zelDestroyInstance.
void DestroyInstance(ZelCoreInstance instance);

// The prologue of every export that takes the handle: -1 for a null handle, -3 once the instance
// is shutting down, else 0 with *record set.
ZelResult CheckInstance(ZelCoreInstance instance, CoreRecord** record);

}  // namespace zel
