#include "kx2d/TextWarmUp.h"

#include <memory>

#include "kx2d/TextRenderer.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/layout/ArrangedText.h"

namespace kx2d {

void PrepareTextDrawing() {
    std::shared_ptr<kxtext::FontLibrary> library = kxtext::FontLibrary::GetInstance();
    if (!library) {
        return;
    }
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
    text->SetSize(1920, 200);
    renderer::TextRenderer drawer;
    drawer.SetArrangedText(text, renderer::TextRenderer::kNoReveal, false);
    const auto surface = kxgfx::Surface::MakeRasterN32Premul(1920, 200);
    if (!surface) {
        return;
    }
    for (size_t i = 0; i < drawer.GetLayers().size(); ++i) {
        renderer::TextDrawOptions options;
        options.layerIndex = static_cast<int32_t>(i);
        drawer.Draw(*surface->canvas(), options);
    }
}

}  // namespace kx2d
