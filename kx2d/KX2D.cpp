/*
 * Implements the library facade, which owns the configuration, the log functions, the font manager
 * and a store of per-type contexts. The constructor sets up logging and fonts before it starts the
 * web renderer and the render threads, as both are handed this object. Renderers are created on
 * request and get their settings before the caller sees them. Other parts keep shared state, such
 * as the image cache, in the context store, which one mutex guards. CreateLibrary and
 * CreateLibraryInternal are the ways in.
 */
#include "kx2d/KX2D.h"

#include <mutex>
#include <unordered_map>

#include "kx2d.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/IdentificationOverlay.h"
#include "kx2d/Image.h"
#include "kx2d/LayerIdentificationOverlay.h"
#include "kx2d/RenderThread.h"
#include "kx2d/SlideElementRenderer.h"
#include "kx2d/SlidePreviewRenderer.h"
#include "kx2d/SystemFontLoader.h"
#include "kx2d/TextureWrapper.h"
#include "kx2d/WebRenderer.h"
#include "kxgfx/text/FontMgr.h"
#include "testPattern.pb.h"

namespace kx2d {
namespace {

class KX2D final : public IKX2DInternal {
public:
    KX2D(const LibraryConfig& config, const LibraryOptions& options) : config_(config) {
        // A callback left null in the configuration keeps the default that LogFunctions brings.
        if (config_.logInfo != nullptr) {
            logs_.logInfo = config_.logInfo;
        }
        if (config_.logWarning != nullptr) {
            logs_.logWarning = config_.logWarning;
        }
        if (config_.logError != nullptr) {
            logs_.logError = config_.logError;
        }
        if (config_.logReport != nullptr) {
            logs_.logReport = config_.logReport;
        }
        SystemFontLoader loader;
        if (options.useSystemFontFolders) {
            loader.AddSystemFontsFolder();
        } else {
            for (const std::string& folder : options.systemFontFolders) {
                loader.AddFolder(folder);
            }
        }
        // The library's own folder is added in both cases, after the system folders. The lambda
        // below holds its own copy of the loader, so it does not depend on this local.
        loader.AddFolder(config_.fontsFolder);
        // Listed here, once, while the library is made: text drawn later finds the families
        // the folders held at start-up.
        fontManager_ = kxgfx::FontMgr::MakeCustom(
            [loader](const kxgfx::FontScanner& scanner, kxgfx::FontFamilies& families) {
                loader.loadSystemFonts(scanner, families);
            });
        renderer::WebRenderer::Initialize(this);
        RenderThread::CreateThreads(this);
        logs_.Info("Library initialized");
    }

    // Takes the library down while its members still exist. The web renderer goes first, and the
    // image cache is emptied before the other contexts because clearing the map destroys them in
    // no fixed order. FindContext is used so that a cache nobody asked for is not created just to
    // be cleared.
    ~KX2D() override {
        renderer::WebRenderer::Shutdown(this);
        fontManager_.reset();
        RenderThread::StopThreads(this);
        if (auto* cache = FindContext<Image::Cache>()) {
            cache->Clear();
        }
        contexts_.clear();
    }

    std::unique_ptr<IRenderer> CreateTestPatternComposite(
        const kx::data::TestPatternRenderSettings& settings) override {
        // Without a maker, or when it returns null, the result is null.
        const auto& make = config_.testPatterns.makeComposite;
        std::unique_ptr<IRenderer> composite = make ? make(this) : nullptr;
        if (composite) {
            composite->ApplySettings(settings);
        }
        return composite;
    }

    std::vector<kx::data::TestPatternDefinition> GetTestPatternCatalogue() override {
        const auto& catalogue = config_.testPatterns.catalogue;
        return catalogue ? catalogue() : std::vector<kx::data::TestPatternDefinition>{};
    }

    std::vector<uint8_t> RenderTestPatternToBuffer(
        const kx::data::TestPatternRenderSettings& settings, unsigned width,
        unsigned height) override {
        // Twice a side must still be a texture the library can make.
        constexpr unsigned kMaxAsked = unsigned(TextureWrapper::kMaxSide / 2);
        const auto& encode = config_.testPatterns.encode;
        // The limit is tested before the sides are doubled, so neither the doubling nor the
        // conversion to int32_t can overflow. A request for 960 x 540 is encoded at 1920 x 1080.
        if (!encode || width == 0 || height == 0 || width > kMaxAsked || height > kMaxAsked) {
            return {};
        }
        const std::unique_ptr<IRenderer> composite = CreateTestPatternComposite(settings);
        if (!composite) {
            return {};
        }
        return encode(*composite, int32_t(width * 2), int32_t(height * 2));
    }

    std::unique_ptr<IRenderer> CreateIdentificationOverlay(
        const kx::data::IdentificationOverlay& settings) override {
        return Configured<renderer::IdentificationOverlay, IRenderer>(settings);
    }
    std::unique_ptr<IRenderer> CreateLayerIdentificationOverlay(
        const kx::data::LayerIdentificationOverlay& settings) override {
        return Configured<renderer::LayerIdentificationOverlay, IRenderer>(settings);
    }
    std::unique_ptr<ISlideElementRenderer> CreateSlideElementRenderer(
        const kx::data::SlideElement& settings) override {
        return Configured<renderer::SlideElementRenderer, ISlideElementRenderer>(settings);
    }
    std::unique_ptr<IRenderer> CreateSlidePreviewRenderer(
        const kx::data::SlidePreview& settings) override {
        return Configured<renderer::SlidePreviewRenderer, IRenderer>(settings);
    }

    std::string GetFontsFolder() const override {
        std::lock_guard lock(mutex_);
        return config_.fontsFolder;
    }
    std::string GetWebCacheFolder() const override {
        std::lock_guard lock(mutex_);
        return config_.webCacheFolder;
    }
    int32_t GetRenderEngineType() const override {
        return EffectiveRenderEngineType(config_.renderEngineType);
    }
    const LibraryConfig& GetConfig() const override { return config_; }

    UrlResolver GetUrlResolver() const override {
        // The caller gets its own copy and runs it after the lock is gone, so a resolver may call
        // back into the library.
        std::lock_guard lock(mutex_);
        return config_.urlResolver;
    }
    MediaPreviewCallback GetMediaPreviewCallback() const override {
        std::lock_guard lock(mutex_);
        return config_.mediaPreviewCallback;
    }
    std::shared_ptr<const kxgfx::FontMgr> GetFontManager() const override { return fontManager_; }
    const LogFunctions* GetLogFunctions() const override { return &logs_; }

    // Creates a context on first use and returns the same one afterwards. The factory runs with
    // the mutex held, so it must not call methods here that lock it, or the thread blocks itself.
    // The returned reference survives later insertions, because an unordered_map never moves its
    // elements, but the lock no longer covers its use: a context must do its own locking, as the
    // image cache does.
    MoveAny& GetContext(std::type_index type, const ContextFactory& factory) override {
        std::lock_guard lock(mutex_);
        auto it = contexts_.find(type);
        if (it == contexts_.end()) {
            if (!factory) {
                throw std::bad_function_call();
            }
            it = contexts_.emplace(type, factory()).first;
        }
        return it->second;
    }

private:
    // Settings are applied before the renderer is handed out, and the caller becomes its only
    // owner.
    template <typename Renderer, typename Interface>
    std::unique_ptr<Interface> Configured(const google::protobuf::Message& settings) {
        std::unique_ptr<Interface> made = std::make_unique<Renderer>(this);
        made->ApplySettings(settings);
        return made;
    }

    // Looks a context up without creating it; null when the type was never asked for.
    template <typename T>
    T* FindContext() {
        std::lock_guard lock(mutex_);
        const auto it = contexts_.find(std::type_index(typeid(T)));
        return it == contexts_.end() ? nullptr : it->second.Get<T>();
    }

    mutable std::mutex mutex_;
    // Const after construction, so GetConfig can hand out a reference without taking the lock.
    const LibraryConfig config_;
    std::shared_ptr<const kxgfx::FontMgr> fontManager_;
    LogFunctions logs_;
    std::unordered_map<std::type_index, MoveAny> contexts_;
};

}  // namespace

// Metal (2) becomes Software (0), while -1 or 7 comes back unchanged.
int32_t EffectiveRenderEngineType(int32_t configured) {
    if (configured >= 0 && configured <= int32_t(RenderEngineType::Direct3D12)) {
        return int32_t(RenderEngineType::Software);
    }
    return configured;
}

std::unique_ptr<IKX2DInternal> CreateLibraryInternal(const LibraryConfig& config,
                                                     const LibraryOptions& options) {
    return std::make_unique<KX2D>(config, options);
}

std::unique_ptr<IKX2D> CreateLibrary(const LibraryConfig& config) {
    return CreateLibraryInternal(config, LibraryOptions{});
}

}  // namespace kx2d
