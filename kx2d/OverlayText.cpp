/*
 * Builds styled text from a list of lines, lays it out for a given width and paints it on a
 * canvas; two helpers format resolution and frame-rate labels. The constructor turns the lines
 * into one document held by an ArrangedText, Layout sizes that object and hands it to the
 * renderer, and Paint draws the renderer's layers. Layout therefore has to run before Paint, and
 * before the width and height are read.
 */
#include "kx2d/OverlayText.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "kx2d.pb.h"
#include "kxgfx/Canvas.h"
#include "kxtext/FontDescriptor.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/TextRuns.h"

namespace kx2d::renderer {

namespace {

constexpr kxtext::Color kLabelGrey{0.8f, 0.8f, 0.8f, 1};

}  // namespace

OverlayText::OverlayText(const std::vector<Line>& lines, bool centred,
                         std::shared_ptr<kxtext::FontLibrary> fonts) {
    auto document = std::make_shared<kxtext::TextDocument>(false);
    document->SetVerticalAlignment(kxtext::VerticalAlignment::Top);
    document->SetMargins(kxtext::Margins{});
    // A black drop shadow of offset (3, 3) and blur sigma 3.4: offset 3√2 at −45 degrees, and
    // the radius whose sigma (radius / √3 + 0.5) is 3.4.
    document->GetShadow()
        .SetEnabled(true)
        .SetColor(kxtext::kOpaqueBlack)
        .SetOpacity(1)
        .SetOffset(3 * std::sqrt(2.0))
        .SetAngle(-45)
        .SetRadius((3.4 - 0.5) * std::sqrt(3.0));
    kxtext::ParagraphSettings paragraph;
    paragraph.SetAlignment(centred ? kxtext::ParagraphAlignment::Center
                                   : kxtext::ParagraphAlignment::Left);
    for (const Line& line : lines) {
        kxtext::RunSettings run;
        run.SetFont(kxtext::FontDescriptor(u"Roboto", line.bold ? u"Bold" : u"Regular", u""));
        run.SetFontSize(std::max(line.size, kxtext::RunSettings::kMinFontSize));
        run.SetFill(std::make_shared<kxtext::SolidTextFill>(kLabelGrey));
        // The outline is a stroke of width 1 (the text stroke is painted twice its width).
        run.SetStroke({0.5, kxtext::kOpaqueBlack});
        auto p = std::make_shared<kxtext::Paragraph>(paragraph);
        // A line of size 0 or less loses its text but still adds an empty paragraph, so the
        // document keeps one paragraph per line. Sizes above 0 but below kMinFontSize are raised
        // to it by the std::max above.
        if (line.size > 0) {
            p->AppendRun(std::make_shared<kxtext::PlainTextRun>(
                icu::UnicodeString::fromUTF8(line.text), run));
        }
        document->AppendParagraph(p);
    }
    text_ = std::make_shared<kxtext::ArrangedText>();
    if (fonts)
        text_->SetFontLibrary(std::move(fonts));
    text_->SetDocument(std::move(document));
}

OverlayText::~OverlayText() = default;

// Only the width constrains the text. The height is unbounded, so width_ and height_ record what
// the content came to, not the width passed in.
void OverlayText::Layout(double width) {
    text_->SetSize(width, std::numeric_limits<double>::infinity());
    renderer_.SetArrangedText(text_, TextRenderer::kNoReveal, false);
    const auto size = text_->GetContentSize();
    width_ = size.width;
    height_ = size.height;
}

void OverlayText::Paint(kxgfx::Canvas& canvas, float x, float y) const {
    const int saveCount = canvas.save();
    canvas.translate(x, y);
    // Layers go down in index order, so a later one covers an earlier one.
    for (size_t i = 0; i < renderer_.GetLayers().size(); ++i) {
        TextDrawOptions options;
        options.layerIndex = static_cast<int32_t>(i);
        renderer_.Draw(canvas, options);
    }
    canvas.restoreToCount(saveCount);
}

std::string FormatResolution(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The fraction split off by modf picks the format: 60.005 leaves 0.005 and gives "60fps", while
// 23.976 leaves 0.976 and gives "23.98fps".
std::string FormatFrameRate(double rate) {
    double whole = 0;
    const double fraction = std::fabs(std::modf(rate, &whole));
    char text[64];
    std::snprintf(text, sizeof text, fraction < 0.01 ? "%.0ffps" : "%.2ffps", rate);
    return text;
}

}  // namespace kx2d::renderer
