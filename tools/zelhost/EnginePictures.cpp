// The pictures a network client asks of the show: slide thumbnails drawn by the picture tool's
// process, and a media item's picture taken by the engine's inspector, encoded as PNG here.
#include "EnginePictures.h"

#include <dlfcn.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HostApi.h"
#include "HostCommon.h"

namespace fs = std::filesystem;

namespace zelhost {

namespace {

// The slide picture tool the network API's thumbnails are drawn with: ZEL_PICTURE_TOOL, else the
// build tree's, else zelthumb beside the host executable.
fs::path PictureTool() {
    if (const char* chosen = std::getenv("ZEL_PICTURE_TOOL"); chosen != nullptr && *chosen != 0) {
        return chosen;
    }
    std::error_code ec;
#ifdef ZEL_DEFAULT_PICTURE_TOOL
    if (fs::exists(ZEL_DEFAULT_PICTURE_TOOL, ec)) {
        return ZEL_DEFAULT_PICTURE_TOOL;
    }
#endif
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("zelthumb") : self.parent_path() / "zelthumb";
}

// A PNG of straight BGRA rows (width x 4 bytes each); empty when it cannot be made.
std::string EncodePngBgra(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr) ||
        size == 0) {
        return {};
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), 0, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

// A picture of a media item the engine takes: the inspector is given the media's action
// (zelInspectAction) and its picture is taken at the size that fits the box
// (zelGetPreviewSnapshot, source 1), cut and turned as the media's drawing says; a video's first
// picture may take the engine's player a moment, so the snapshot is asked again for up to 2 s.
// The picture is centred in the box, the rest transparent, and the inspector is cleared again.
using MediaInspectFn = ZelResult (*)(ZelCoreInstance, const uint8_t*, int32_t);
using MediaSnapshotFn = ZelResult (*)(ZelCoreInstance, int32_t, int32_t, int32_t, const float*,
                                      int32_t, void*, ZelSnapshotCallback);
using MediaClearFn = ZelResult (*)(ZelCoreInstance, int32_t, int32_t, void*);
bool EngineMediaPicture(ZelCoreInstance instance, MediaInspectFn inspect, MediaSnapshotFn snapshot,
                        MediaClearFn clear, const std::string& action, int32_t width,
                        int32_t height, const zelhost::HostApi::MediaCut& cut,
                        const std::string& what, std::string* picture) {
    constexpr int32_t kInspectorLayer = 11;
    constexpr int32_t kInspectorPreview = 1;
    if (inspect == nullptr || snapshot == nullptr ||
        action.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    const ZelResult inspected = inspect(instance, reinterpret_cast<const uint8_t*>(action.data()),
                                        static_cast<int32_t>(action.size()));
    if (inspected < 0) {
        Print("zelhost: no picture of %s for a network client: zelInspectAction -> %d\n",
              what.c_str(), inspected);
        return false;
    }
    struct Shot {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> bgra;
    } shot;
    const auto take = [](const void* pixels, uint32_t w, uint32_t h, void* user) {
        auto* out = static_cast<Shot*>(user);
        if (pixels == nullptr || w == 0 || h == 0) {
            return;
        }
        out->width = w;
        out->height = h;
        const auto* bytes = static_cast<const uint8_t*>(pixels);
        out->bgra.assign(bytes, bytes + size_t{w} * h * 4);
    };
    ZelResult taken = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((taken = snapshot(instance, kInspectorPreview, width, height, cut.crop.data(),
                             cut.rotation, &shot, take)) < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (clear != nullptr) {
        clear(instance, 0, kInspectorLayer, nullptr);
    }
    if (taken < 0 || shot.bgra.empty() || shot.width > static_cast<uint32_t>(width) ||
        shot.height > static_cast<uint32_t>(height)) {
        Print("zelhost: no picture of %s for a network client: zelGetPreviewSnapshot -> %d\n",
              what.c_str(), taken);
        return false;
    }
    std::vector<uint8_t> box(size_t(width) * size_t(height) * 4, 0);
    const size_t left = (size_t(width) - shot.width) / 2;
    const size_t top = (size_t(height) - shot.height) / 2;
    for (uint32_t y = 0; y < shot.height; ++y) {
        std::memcpy(&box[((top + y) * size_t(width) + left) * 4],
                    &shot.bgra[size_t(y) * shot.width * 4], size_t(shot.width) * 4);
    }
    *picture = EncodePngBgra(box, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (picture->empty()) {
        return false;
    }
    Print(
        "zelhost: a picture of %s for a network client (the engine's, %d pixels wide, %zu "
        "byte(s))\n",
        what.c_str(), width, picture->size());
    return true;
}
}  // namespace

// A client's thumbnail is drawn by the picture tool, which reads the show's media below the show
// folder as the engine does. The engine hands this host one network request at a time, so the ones
// behind a picture wait for it: a picture is given 3 s, and one that finds the tool still starting
// waits at most 1.5 s for it, which leaves them time before the helper answers 504 (after 5 s).
// The tool's set-up takes longer than a picture, so one process serves them all; it is started
// with the API, so that it sets up while the engine does and the first client does not wait for
// it.
std::shared_ptr<SlidePictures> StartSlidePictures(const fs::path& show, bool serving) {
    fs::path folder;
    if (!show.empty()) {
        std::error_code ec;
        folder = fs::weakly_canonical(fs::absolute(show, ec), ec);
    }
    auto pictures = std::make_shared<SlidePictures>(PictureTool(), folder, SlidePictures::Limits{});
    if (serving) {
        std::string error;
        if (const pid_t tool = pictures->Start(&error); tool > 0) {
            Print("zelhost: the picture tool started (process %d)\n", static_cast<int>(tool));
        } else {
            Print("zelhost: the picture tool cannot start yet: %s\n", error.c_str());
        }
    }
    g_hostApi.SetPictureMaker([pictures](const std::string& preview, int32_t width, bool jpeg,
                                         bool mediaRequired, const std::string& what,
                                         std::string* picture, HostApi::NoPicture* why,
                                         int* retryAfter) {
        const auto asked = std::chrono::steady_clock::now();
        SlidePictures::Picture drawn =
            pictures->Draw(preview, width, jpeg, mediaRequired, g_hostApi.OtherAnswers());
        const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - asked)
                                   .count();
        *why = drawn.noMedia ? HostApi::NoPicture::kNoMedia
               : drawn.later ? HostApi::NoPicture::kLater
                             : HostApi::NoPicture::kFailed;
        *retryAfter = drawn.retryAfterSeconds;
        if (!drawn.ok) {
            Print(
                "zelhost: no picture of %s for a network client: %s (picture tool process "
                "%d)\n",
                what.c_str(), drawn.error.c_str(), static_cast<int>(drawn.tool));
            return false;
        }
        Print(
            "zelhost: a picture of %s for a network client (%s, %d pixels wide, %zu "
            "byte(s), %lld ms, picture tool process %d)\n",
            what.c_str(), jpeg ? "JPEG" : "PNG", width, drawn.bytes.size(), took,
            static_cast<int>(drawn.tool));
        *picture = std::move(drawn.bytes);
        return true;
    });
    return pictures;
}

std::shared_ptr<SlidePictures> StartEngineMediaPictures(const fs::path& show, bool early) {
    fs::path folder;
    if (!show.empty()) {
        std::error_code ec;
        folder = fs::weakly_canonical(fs::absolute(show, ec), ec);
    }
    // The engine waits 2 s for its pictures: a picture that takes longer is of no use, and one
    // that finds the tool starting waits for it nearly as long.
    SlidePictures::Limits limits;
    limits.picture = std::chrono::milliseconds(2000);
    limits.startWait = std::chrono::milliseconds(1800);
    auto pictures = std::make_shared<SlidePictures>(PictureTool(), folder, limits);
    if (early) {
        std::string error;
        if (const pid_t tool = pictures->Start(&error); tool > 0) {
            Print(
                "zelhost: the picture tool for the engine's media pictures started (process %d)\n",
                static_cast<int>(tool));
        } else {
            Print(
                "zelhost: the picture tool for the engine's media pictures cannot start yet: %s\n",
                error.c_str());
        }
    }
    return pictures;
}

void TakeMediaPicturesWithEngine(void* handle, ZelCoreInstance instance) {
    g_hostApi.SetMediaPictureMaker(
        [instance, inspect = reinterpret_cast<MediaInspectFn>(dlsym(handle, "zelInspectAction")),
         snapshot = reinterpret_cast<MediaSnapshotFn>(dlsym(handle, "zelGetPreviewSnapshot")),
         clear = reinterpret_cast<MediaClearFn>(dlsym(handle, "zelTriggerClearLayerAction"))](
            const std::string& action, int32_t width, int32_t height,
            const zelhost::HostApi::MediaCut& cut, const std::string& what, std::string* picture) {
            return EngineMediaPicture(instance, inspect, snapshot, clear, action, width, height,
                                      cut, what, picture);
        });
}

}  // namespace zelhost
