#pragma once

#include <memory>

#include "kx2d/IKX2D.h"

namespace kx2d {

// Creates the library's facade from `config`; null when the library cannot be set up.
std::unique_ptr<IKX2D> CreateLibrary(const LibraryConfig& config);

}  // namespace kx2d
