#pragma once

#include <memory>
#include <vector>

#include "kxgfx/Matrix.h"
#include "kxgfx/Shader.h"

namespace kx::data {
class Media_WebContentTypeProperties;
class WebFillTokenAndCookies_Cookie;
}  // namespace kx::data

namespace kx2d {
class IKX2DInternal;
}

namespace kx2d::renderer {

// The live web page of one web-content fill, shown by the library's headless browser. The web
// page layer (its capture thread) starts with the library and ends first at its destruction; the
// browser itself starts with the first page. Nothing here waits: the page is created and loaded
// in the background and its latest captured frame is what GetShader paints with.
class WebRenderer {
public:
    // Starts the library's web page layer; false when its thread could not be had, and the
    // library then has no layer: CreatePage, Load and Close report "WebRenderer::Initialize was
    // not called at startup" and no page is made. Called once by the library's constructor.
    static bool Initialize(IKX2DInternal* library);
    // Closes every page, stops the browser and joins the layer's threads. Called once by the
    // library's destructor, with no lock held.
    static void Shutdown(IKX2DInternal* library);


    explicit WebRenderer(IKX2DInternal* library);
    // Closes a page that is still open.
    ~WebRenderer();
    WebRenderer(const WebRenderer&) = delete;
    WebRenderer& operator=(const WebRenderer&) = delete;

    // False when web pages are unavailable (no browser): the element shows its placeholder.
    bool IsAvailable() const;
    // Starts the page at that size (once; a later call while open does nothing).
    void CreatePage(int32_t width, int32_t height);
    // The content and cookies, used now or by the page's first navigation.
    void Load(const kx::data::Media_WebContentTypeProperties& properties,
              const std::vector<kx::data::WebFillTokenAndCookies_Cookie>& cookies);
    // A shader of the latest frame with the local matrix; null before the first frame.
    kxgfx::ShaderPtr GetShader(const kxgfx::Matrix& localMatrix) const;
    void Close();

    struct Page;

private:
    // Close without the report of a layer that does not run (the destructor's).
    void ClosePage();

    IKX2DInternal* library_;
    std::shared_ptr<Page> page_;
};

}  // namespace kx2d::renderer
