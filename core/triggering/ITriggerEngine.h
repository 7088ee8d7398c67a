#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zelcore/zelcore.h"

namespace zel::triggering {

// What a client channel reads of the trigger engine when it is made for an operation.
class ITriggerEngine {
public:
    virtual ~ITriggerEngine() = default;

    // The host record of the active resource in the slot of `layer` keyed by `slot` (or, when
    // given, by `name`); empty when the slot holds none.
    virtual std::optional<ZelResourceInfo> FindResourceInfo(int32_t layer, const ZelUUID& slot,
                                                            const std::string* name) const = 0;
    // The resource record the engine keeps for the host, or null when its context has no cue.
    virtual const ZelResourceInfo* GetHostResourceInfo() const = 0;
};

}  // namespace zel::triggering
