#pragma once

#include <cstdint>

#include "zelcore/zelcore.h"

namespace zel {

// The IPC hub as the network API server, its handlers and the network trigger controller reach
// it.
class IIPCHub {
public:
    virtual ~IIPCHub() = default;

    // Hands `buffer` to the handler registered for `handlerKind`, which writes it to `clientId`;
    // a kind without a handler sends nothing.
    virtual ZelResult Send(int32_t handlerKind, uint64_t clientId, const ZelDataBuffer& buffer) = 0;
    // Runs the network helper process while true and the hub is up.
    virtual void SetControlTowerEnabled(bool enabled) = 0;
};

}  // namespace zel
