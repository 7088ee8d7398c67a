#include "kx2d/TextWarmUp.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "common/BlockPool.h"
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

// The slide size the preparation assumes; pictures of a larger show take fresh memory at first.
constexpr int32_t kPreparedSlideWidth = 1920;
constexpr int32_t kPreparedSlideHeight = 1080;
// What a first cue and the first of another presentation hold at once while the first is still
// on screen: each element layer's two textures, the picture drawn into them and the engine's
// copy of it. Full-slide blocks for full-screen text boxes, and smaller ones (serving a quarter
// to a half of a slide) for the rest, so that a smaller box does not hold a slide's worth.
constexpr int kPreparedSlideBlocks = 4;
constexpr int kPreparedPictureBlocks = 10;
// The sample line's surface: wide enough for the line at a lyric's size.
constexpr int32_t kSampleWidth = 1920;
constexpr int32_t kSampleHeight = 160;

// One short line in the default text font, arranged and drawn into a surface made and dropped
// here.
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
    const auto surface = kxgfx::Surface::MakeRasterN32Premul(kSampleWidth, kSampleHeight);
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

void PreparePictureMemory() {
    const size_t slide = size_t(kPreparedSlideWidth) * size_t(kPreparedSlideHeight) * 4;
    common::BlockPool::Shared().Prepare(slide, kPreparedSlideBlocks);
    // The slide-sized blocks serve these too and count toward them.
    common::BlockPool::Shared().Prepare(slide / 2, kPreparedPictureBlocks);
}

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
