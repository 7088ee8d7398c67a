// The pictures a network client asks of the show: slide thumbnails drawn by the picture tool's
// process, and a media item's picture taken by the engine's inspector, encoded as PNG here.
#pragma once

#include <filesystem>
#include <memory>

#include "SlidePictures.h"
#include "zelcore/zelcore.h"

namespace zelhost {

// The picture tool for the show in `show` (none: no show), started at once when `serving` so that
// it sets up while the engine does; the host's API draws its thumbnails with it from now on.
std::shared_ptr<SlidePictures> StartSlidePictures(const std::filesystem::path& show, bool serving);

// The picture tool for the engine's own requests for media pictures (EngineThumbnails.h) of the
// show in `show`, a process beside the network API's so that neither waits for the other:
// started at once when `early` (the show's stage layouts preview slides), else with the first
// request.
std::shared_ptr<SlidePictures> StartEngineMediaPictures(const std::filesystem::path& show,
                                                        bool early);

// The host's API takes a media item's picture with the engine of `instance` (from the exports of
// the library `handle`).
void TakeMediaPicturesWithEngine(void* handle, ZelCoreInstance instance);

}  // namespace zelhost
