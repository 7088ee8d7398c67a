#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::data {
class URL;
class MediaPreview;
class TestPatternDefinition;
}  // namespace kx::data

namespace kx2d {

class IKX2DInternal;
class IMediaPreview;
class IRenderer;

// Graphics back end of the library's textures.
enum class RenderEngineType : int32_t {
    Software = 0,
    OpenGL = 1,
    Metal = 2,
    Angle = 3,
    Direct3D12 = 4,
};

// The test patterns are built on this library (core/testpatterns), so the facade cannot make
// them itself: whoever creates the facade hands it these. Any of them left empty makes the
// facade's test-pattern operations answer nothing.
struct TestPatternFunctions {
    // The pattern definitions in catalogue order.
    std::function<std::vector<kx::data::TestPatternDefinition>()> catalogue;
    // A new composite that draws with `library`; it has not been given settings yet.
    std::function<std::unique_ptr<IRenderer>(IKX2DInternal* library)> makeComposite;
    // PNG bytes of the composite's pattern drawn at width x height; empty when it has none.
    std::function<std::vector<uint8_t>(IRenderer& composite, int32_t width, int32_t height)> encode;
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
    TestPatternFunctions testPatterns;
};

}  // namespace kx2d
