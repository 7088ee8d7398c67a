#include "kx2d/TextWarmUp.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "kx2d/IKX2DInternal.h"
#include "kx2d/RenderThread.h"
#include "kx2d/TextRenderer.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/layout/ArrangedText.h"

namespace kx2d {

namespace {

// One short line in the default text font, arranged and drawn into a slide-sized surface made
// and dropped here.
void DrawSampleText(const std::shared_ptr<kxtext::FontLibrary>& library) {
    // The descriptor a slide's text falls back to (its default family), at a lyric's size.
    kxtext::RunSettings settings;
    settings.SetFont(kxtext::FontDescriptor(u"Arial", u"Regular", u""));
    settings.SetFontSize(72);
    settings.SetFill(std::make_shared<kxtext::SolidTextFill>(kxtext::kOpaqueWhite));
    auto document = std::make_shared<kxtext::TextDocument>(false);
    auto paragraph = std::make_shared<kxtext::Paragraph>(kxtext::ParagraphSettings());
    paragraph->AppendRun(std::make_shared<kxtext::PlainTextRun>(
        icu::UnicodeString::fromUTF8("Amazing grace, 0123456789"), settings));
    document->AppendParagraph(paragraph);
    auto text = std::make_shared<kxtext::ArrangedText>();
    text->SetFontLibrary(library);
    text->SetDocument(document);
    text->SetSize(1920, 1080);
    renderer::TextRenderer drawer;
    drawer.SetArrangedText(text, renderer::TextRenderer::kNoReveal, false);
    // A slide's size: a first slide's layers are surfaces of that size, and a thread that has
    // made and let go of one takes the next from memory its allocator already holds.
    const auto surface = kxgfx::Surface::MakeRasterN32Premul(1920, 1080);
    if (!surface) {
        return;
    }
    for (size_t i = 0; i < drawer.GetLayers().size(); ++i) {
        renderer::TextDrawOptions options;
        options.layerIndex = static_cast<int32_t>(i);
        drawer.Draw(*surface->canvas(), options);
    }
}

}  // namespace

void PrepareTextDrawing() {
    if (std::shared_ptr<kxtext::FontLibrary> library = kxtext::FontLibrary::GetInstance()) {
        DrawSampleText(library);
    }
}

void PrepareRenderThreads(IKX2D& library) {
    auto* internal = dynamic_cast<IKX2DInternal*>(&library);
    if (internal == nullptr) {
        return;
    }
    std::vector<std::shared_ptr<RenderThread>> threads;
    {
        auto& pool = internal->Context<RenderThread::StaticData>();
        std::lock_guard lock(pool.mutex);
        threads = pool.threads;
    }
    std::vector<std::future<void>> done;
    for (const auto& thread : threads) {
        if (!thread->Ended()) {
            done.push_back(thread->Execute([library = kxtext::FontLibrary::GetInstance()] {
                if (library) {
                    DrawSampleText(library);
                }
            }));
        }
    }
    for (auto& future : done) {
        if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
            try {
                future.get();
            } catch (const std::exception&) {
                // A thread that stopped meanwhile broke its promise: nothing to prepare.
            }
        }
    }
}

}  // namespace kx2d
