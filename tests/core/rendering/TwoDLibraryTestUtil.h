#pragma once
// The 2D library's own facade for tests that draw with its real renderers: fonts from the
// fixture folders only, so results do not depend on the machine's system fonts.

#include <filesystem>
#include <memory>

#include "kx2d/IKX2DInternal.h"
#include "kx2d/KX2D.h"

namespace rendering::twod_test {

inline std::shared_ptr<kx2d::IKX2DInternal> MakeTwoDLibrary() {
    kx2d::LibraryConfig config;
    for (const char* folder :
         {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF",
          "/usr/share/fonts/truetype/roboto/hinted", "/usr/share/fonts/truetype/roboto"}) {
        if (std::filesystem::exists(std::filesystem::path(folder) / "Roboto-Regular.ttf")) {
            config.fontsFolder = folder;
            break;
        }
    }
    kx2d::LibraryOptions options;
    options.useSystemFontFolders = false;
    return kx2d::CreateLibraryInternal(config, options);
}

}  // namespace rendering::twod_test
