#pragma once

#include <cstdint>

#include "zelcore/zelcore.h"

namespace zel {

// The IPC hub as the network API server, its handlers and the network trigger controller reach
// it.
class IIPCHub {
public:
    virtual ~IIPCHub() = default;

    // Hands a copy of `buffer` to the handler registered for `handlerKind`; a kind without a
    // handler sends nothing.
    virtual ZelResult Send(int32_t handlerKind, uint64_t clientId, const ZelDataBuffer& buffer) = 0;
};

}  // namespace zel
