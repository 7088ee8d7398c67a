// The host's entry to the engine instance: creation, destruction and the transfer allocator.
#include <cstdlib>

#include "Sources/Core/InstanceLifecycle.h"
#include "zelcore/zelcore.h"

ZEL_API ZelResult zelCreateInstance(const ZelCoreInstanceCreateInfo* info, const char* options,
                                    ZelCoreInstance* instance) {
    return zel::CreateInstance(info, options, instance, zel::DefaultInstanceSetup());
}

ZEL_API void zelDestroyInstance(ZelCoreInstance instance) {
    zel::DestroyInstance(instance);
}

ZEL_API void* zelDataTransferAlloc(uint32_t size) {
    // A zero-byte buffer carries nothing; null tells the host so instead of a pointer it must
    // not write to.
    return size == 0 ? nullptr : std::malloc(size);
}
