#pragma once

// The program-cache hand-over of GPU contexts: byte blocks stored and loaded by key. The layer
// has no GPU back end on this platform, so nothing here calls it; the renderer's shader cache
// implements it (and locks inside, as callers may come from any render thread).

#include <string>

#include "kxgfx/Data.h"

namespace kxgfx {

class PersistentCache {
public:
    virtual ~PersistentCache() = default;
    // The block stored under `key`, or null.
    virtual DataPtr load(const Data& key) = 0;
    virtual void store(const Data& key, const Data& data, const std::string& description) = 0;
};

}  // namespace kxgfx
