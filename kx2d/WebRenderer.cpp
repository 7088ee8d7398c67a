#include "kx2d/WebRenderer.h"

#include <mutex>
#include <string>

#include "graphicsData.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/codec/Codec.h"
#include "platform/webview/WebPageHost.h"
#include "url.pb.h"
#include "zelCore.pb.h"

namespace kx2d::renderer {

namespace {

// The library's web page layer: made and its thread started with the library, its browser
// started with the first page, all of it ended with the library.
struct WebBrowserContext {
    std::mutex mutex;
    std::shared_ptr<zel::webview::WebPageHost> host;  // from Initialize to Shutdown
    bool browserTried = false;

    // Whether the layer runs (its thread started at the library's creation and not ended);
    // reported when not.
    bool CheckLayer(IKX2DInternal* library) {
        bool running;
        {
            std::lock_guard lock(mutex);
            running = host != nullptr;
        }
        if (!running)
            ReportUninitialised(library);
        return running;
    }

    static void ReportUninitialised(IKX2DInternal* library) {
        library->GetLogFunctions()->ReportFault(
            "WebRenderer::Initialize was not called at startup");
    }

    // The layer with its browser started, or null (no layer, or no browser to be had).
    std::shared_ptr<zel::webview::WebPageHost> Get(IKX2DInternal* library) {
        std::shared_ptr<zel::webview::WebPageHost> layer;
        bool tryBrowser = false;
        {
            std::lock_guard lock(mutex);
            layer = host;
            tryBrowser = layer != nullptr && !browserTried;
            browserTried = browserTried || tryBrowser;
        }
        if (!layer) {
            ReportUninitialised(library);
            return nullptr;
        }
        if (tryBrowser) {
            layer->Start();
        }
        return layer->IsRunning() ? layer : nullptr;
    }
};

}  // namespace

struct WebRenderer::Page {
    std::mutex mutex;
    std::shared_ptr<zel::webview::WebPageHost> host;
    uint64_t id = 0;
    std::string url;
    std::vector<zel::webview::WebCookie> cookies;
    kxgfx::ImagePtr frame;
    // The page has no picture of its own (refused, its browser or page process ended): the
    // element shows the placeholder until a frame arrives again.
    bool failed = false;
};

bool WebRenderer::Initialize(IKX2DInternal* library) {
    zel::webview::WebPageHost::Options options;
    options.profileParent = library->GetWebCacheFolder();
    options.allowPrivateAddresses = library->GetConfig().webPagesReachPrivateAddresses;
    const LogFunctions* log = library->GetLogFunctions();
    options.logger = [log](int32_t level, std::string_view text) {
        if (level >= 2)
            log->Error(std::string(text));
        else
            log->Info(std::string(text));
    };
    auto layer = std::make_shared<zel::webview::WebPageHost>(options);
    if (!layer->StartThread()) {
        // Without its thread there is no layer: pages asked for later are reported as asked of
        // a layer never started, and none is made.
        log->Error("Failed to create window for CoreWebView2 control");
        return false;
    }
    auto& context = library->Context<WebBrowserContext>();
    std::lock_guard lock(context.mutex);
    context.host = std::move(layer);
    return true;
}

void WebRenderer::Shutdown(IKX2DInternal* library) {
    std::shared_ptr<zel::webview::WebPageHost> layer;
    {
        auto& context = library->Context<WebBrowserContext>();
        std::lock_guard lock(context.mutex);
        layer = std::move(context.host);
    }
    // Joined with no lock held: the layer's threads take their own locks to the end.
    if (layer) {
        layer->Shutdown();
    }
}

WebRenderer::WebRenderer(IKX2DInternal* library)
    : library_(library), page_(std::make_shared<Page>()) {}

WebRenderer::~WebRenderer() {
    ClosePage();
}

bool WebRenderer::IsAvailable() const {
    if (!library_ || !zel::webview::WebPageHost::IsAvailable("/usr/bin/chromium")) {
        return false;
    }
    std::lock_guard lock(page_->mutex);
    return !page_->failed;
}

void WebRenderer::CreatePage(int32_t width, int32_t height) {
    if (!library_)
        return;
    auto host = library_->Context<WebBrowserContext>().Get(library_);
    if (!host)
        return;
    std::string url;
    std::vector<zel::webview::WebCookie> cookies;
    {
        std::lock_guard lock(page_->mutex);
        if (page_->id != 0)
            return;
        url = page_->url;
        cookies = page_->cookies;
    }
    std::weak_ptr<Page> weak = page_;
    const uint64_t id = host->CreatePage(width, height, [weak](std::vector<uint8_t> png) {
        auto page = weak.lock();
        if (!page)
            return;
        if (png.empty()) {
            std::lock_guard lock(page->mutex);
            page->frame.reset();
            page->failed = true;
            return;
        }
        auto image = kxgfx::MakeImageFromEncoded(kxgfx::Data::MakeWithCopy(png.data(), png.size()));
        if (!image)
            return;
        std::lock_guard lock(page->mutex);
        page->frame = std::move(image);
        page->failed = false;
    });
    {
        std::lock_guard lock(page_->mutex);
        page_->host = host;
        page_->id = id;
    }
    if (id != 0 && !url.empty() && !host->Load(id, url, cookies)) {
        std::lock_guard lock(page_->mutex);
        page_->failed = true;  // a refused address shows the placeholder
    }
}

void WebRenderer::Load(const kx::data::Media_WebContentTypeProperties& properties,
                       const std::vector<kx::data::WebFillTokenAndCookies_Cookie>& cookies) {
    // The content is kept all the same, as for a page whose web view does not exist yet.
    if (library_)
        library_->Context<WebBrowserContext>().CheckLayer(library_);
    std::string url = properties.url().Storage_case() == kx::data::URL::kAbsoluteString
                          ? properties.url().absolute_string()
                          : std::string();
    std::vector<zel::webview::WebCookie> list;
    for (const auto& c : cookies)
        list.push_back({c.name(), c.value(), c.domain(), c.expiry()});
    std::shared_ptr<zel::webview::WebPageHost> host;
    uint64_t id;
    {
        std::lock_guard lock(page_->mutex);
        page_->url = url;
        page_->cookies = list;
        page_->failed = false;
        host = page_->host;
        id = page_->id;
    }
    if (host && id != 0 && !url.empty() && !host->Load(id, url, list)) {
        std::lock_guard lock(page_->mutex);
        page_->frame.reset();
        page_->failed = true;  // a refused address shows the placeholder
    }
}

kxgfx::ShaderPtr WebRenderer::GetShader(const kxgfx::Matrix& localMatrix) const {
    kxgfx::ImagePtr frame;
    {
        std::lock_guard lock(page_->mutex);
        frame = page_->frame;
    }
    if (!frame || !localMatrix.invert())
        return nullptr;
    return frame->makeShader(kxgfx::TileMode::Decal, kxgfx::TileMode::Decal,
                             kxgfx::SamplingOptions(), &localMatrix);
}

void WebRenderer::Close() {
    if (library_)
        library_->Context<WebBrowserContext>().CheckLayer(library_);
    ClosePage();
}

void WebRenderer::ClosePage() {
    std::shared_ptr<zel::webview::WebPageHost> host;
    uint64_t id;
    {
        std::lock_guard lock(page_->mutex);
        host = std::move(page_->host);
        id = page_->id;
        page_->id = 0;
        page_->frame.reset();
    }
    if (host && id != 0)
        host->Close(id);
}

}  // namespace kx2d::renderer
