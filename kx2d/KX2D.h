#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kx2d/IKX2D.h"

namespace kx2d {

class IKX2DInternal;

// Creates the library's facade from `config`; null when the library cannot be set up.
std::unique_ptr<IKX2D> CreateLibrary(const LibraryConfig& config);

struct LibraryOptions {
    // The system font folders to list; fontconfig's when not given (tests give their own).
    bool useSystemFontFolders = true;
    std::vector<std::string> systemFontFolders;
};
std::unique_ptr<IKX2DInternal> CreateLibraryInternal(const LibraryConfig& config,
                                                     const LibraryOptions& options);

// The back end the library's textures use for a configured type: this platform has only the
// raster one, so every known kind maps to Software; other values stay (and make no texture).
int32_t EffectiveRenderEngineType(int32_t configured);

}  // namespace kx2d
