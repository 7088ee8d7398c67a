#pragma once

// Bounds the software engine puts on what callers hand it.

#include <cstddef>
#include <cstdint>

namespace reroz {

constexpr int32_t kMaxLayers = 4096;
constexpr int32_t kMaxDimension = 16384;
constexpr size_t kMaxMediaPath = 1024;
constexpr size_t kMaxStillBytes = size_t(256) << 20;

inline bool ValidSize(int32_t w, int32_t h) {
    return w > 0 && h > 0 && w <= kMaxDimension && h <= kMaxDimension;
}

}  // namespace reroz
