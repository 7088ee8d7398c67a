#pragma once

#include <optional>

#include "zelcore/zelcore.h"

namespace zel {

// The process-wide copy of the live instance's create info, through which the host callbacks
// and the error path reach the host from any thread, without a handle.
//
// Only one copy may be held. A creation that finds one held is refused, so that a second host
// can never take over (or, by failing, release) the callbacks of the instance that owns them.
class CreateInfoRegistration {
public:
    // Copies `info` and returns true when no copy is held. Otherwise sends "Multiple instances of
    // CoreInstanceCreateInfo cannot be in memory at the same time." to the host and returns false
    // with the held copy unchanged.
    static bool Register(const ZelCoreInstanceCreateInfo& info);

    // Zeroes the copy and clears the flag. Only the owner of the registration calls it.
    static void Release();

    static bool IsHeld();

    // A copy of the held create info, empty when none is held.
    static std::optional<ZelCoreInstanceCreateInfo> Current();
};

}  // namespace zel
