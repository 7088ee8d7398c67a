#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kx::data {
class URL;
class MediaPreview;
}  // namespace kx::data

namespace kx2d {

class IMediaPreview;

// Graphics back end of the library's textures.
enum class RenderEngineType : int32_t {
    Software = 0,
    OpenGL = 1,
    Metal = 2,
    Angle = 3,
    Direct3D12 = 4,
};

// What the engine gives the renderer library when it creates it.
struct LibraryConfig {
    using LogFunction = void (*)(const char* format, ...);
    using ReportFunction = bool (*)(const std::string& text);

    std::string fontsFolder;  // UTF-8
    // Resolves a document URL to a local path (UTF-8); true when resolved.
    std::function<bool(const kx::data::URL&, std::string*)> urlResolver;
    LogFunction logInfo = nullptr;
    LogFunction logWarning = nullptr;
    LogFunction logError = nullptr;
    ReportFunction logReport = nullptr;
    // Asks the host for a preview picture of a media item or action.
    std::function<bool(const kx::data::MediaPreview&, IMediaPreview*)> mediaPreviewCallback;
    std::string webCacheFolder;  // UTF-8
    // Web pages may reach loopback, link-local and private addresses (off: only public ones).
    bool webPagesReachPrivateAddresses = false;
    int32_t renderEngineType = 0;
};

}  // namespace kx2d
