/*
 * Draws labelled frames for a screen's outputs, plus the screen's own name, from a cached list of
 * laid-out labels. New settings or fonts just empty that list, and the next draw rebuilds it
 * before painting. While rebuilding, the screen's name is merged into the label of each output
 * whose text would collide with it, so the two are not painted over each other. Frames and text
 * are then repainted on a cleared surface at every draw.
 */
#include "kx2d/IdentificationOverlay.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <limits>

#include "kx2d.pb.h"
#include "kx2d/OverlayText.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"

namespace kx2d::renderer {

namespace {

using Output = kx::data::IdentificationOverlay_Output;

// Callers add position and size in 64 bits, so an output at x = 2147483647 with width 10 is
// clamped here instead of wrapping to a negative edge.
float Saturated(int64_t v) {
    return float(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

}  // namespace

// An empty `labels` means the cache is stale. A rebuild leaves at least one entry, since without
// outputs the screen's label is added, so the list is not rebuilt at every draw.
struct IdentificationOverlay::Data {
    std::string screenName;
    std::vector<Output> outputs;
    std::vector<Label> labels;
    std::shared_ptr<kxtext::FontLibrary> fonts;
};

IdentificationOverlay::IdentificationOverlay(IKX2DInternal* library)
    : RendererBase(library), data_(std::make_unique<Data>()) {}

IdentificationOverlay::~IdentificationOverlay() = default;

// Existing labels were laid out with the previous fonts, so they are dropped here and built again
// by the next Draw.
void IdentificationOverlay::SetFontLibrary(std::shared_ptr<kxtext::FontLibrary> fonts) {
    std::unique_lock lock(lock_);
    data_->fonts = std::move(fonts);
    data_->labels.clear();
}

// A message of another type is ignored and leaves the current state untouched.
void IdentificationOverlay::OnSettings(const google::protobuf::Message& message) {
    const auto* s = dynamic_cast<const kx::data::IdentificationOverlay*>(&message);
    if (!s)
        return;
    if (s->screen_name() != data_->screenName) {
        data_->screenName = s->screen_name();
        MarkDirty();
        data_->labels.clear();
    }
    // The counts are compared first, which keeps the index into the stored outputs in range.
    // Outputs are compared by position, so a mere reordering also rebuilds the labels.
    bool changed = int(data_->outputs.size()) != s->outputs_size();
    for (int i = 0; !changed && i < s->outputs_size(); ++i)
        changed = !google::protobuf::util::MessageDifferencer::Equals(s->outputs(i),
                                                                      data_->outputs[size_t(i)]);
    if (changed) {
        data_->outputs.assign(s->outputs().begin(), s->outputs().end());
        data_->labels.clear();
    }
}

std::unique_ptr<OverlayText> IdentificationOverlay::BuildLabelParagraph(int32_t w, int32_t h,
                                                                        bool withScreenName,
                                                                        const Output* o) const {
    const double base = o ? double(o->height()) : double(h);
    const double width = o ? double(o->width()) : double(w);
    std::vector<OverlayText::Line> lines;
    if (withScreenName) {
        lines.push_back({data_->screenName, base * 0.125, true});
        // In a merged label the screen's resolution is left out when the output has the same size,
        // as the output's own line below would repeat it.
        if (!o || o->width() != w || o->height() != h)
            lines.push_back({FormatResolution(w, h), base / 18, false});
    }
    if (o) {
        lines.push_back({o->name(), base / 12, true});
        lines.push_back({FormatResolution(o->width(), o->height()), base / 18, false});
        lines.push_back({FormatFrameRate(o->frame_rate()), base / 18, false});
    }
    auto text = std::make_unique<OverlayText>(lines, true, data_->fonts);
    // The minimum of 1 keeps the layout width positive for an output of width 0.
    text->Layout(std::max(width, 1.0));
    return text;
}

void IdentificationOverlay::Draw(double, int32_t, uint32_t) {
    TextureWrapper* texture = GetCurrentTexture(0);
    if (!texture || !texture->surface())
        return;
    kxgfx::Canvas& canvas = *texture->surface()->canvas();
    canvas.clear(kxgfx::kColor4fTransparent);
    const int32_t w = texture->surface()->width();
    const int32_t h = texture->surface()->height();
    auto& labels = data_->labels;
    if (labels.empty()) {
        // Built before the outputs' labels because its measured box, centred at a quarter of the
        // screen's height, is what they are tested against.
        auto screen = BuildLabelParagraph(w, h, true, nullptr);
        const float left0 = float(w) * 0.5f - float(screen->Width()) / 2;
        const float top0 = float(h) * 0.25f - float(screen->Height()) / 2;
        const kxgfx::Rect box0 =
            kxgfx::Rect::MakeXYWH(left0, top0, float(screen->Width()), float(screen->Height()));
        bool screenDropped = false;
        for (const Output& o : data_->outputs) {
            const kxgfx::Rect r = kxgfx::Rect::MakeLTRB(Saturated(o.x()), Saturated(o.y()),
                                                        Saturated(int64_t(o.x()) + o.width()),
                                                        Saturated(int64_t(o.y()) + o.height()));
            auto label = BuildLabelParagraph(w, h, false, &o);
            const float left = (r.left + r.right) * 0.5f - float(label->Width()) / 2;
            const float top = r.top + (r.bottom - r.top) * 0.25f - float(label->Height()) / 2;
            const kxgfx::Rect box =
                kxgfx::Rect::MakeXYWH(left, top, float(label->Width()), float(label->Height()));
            // Strict comparisons, so boxes that merely touch do not count as overlapping. Several
            // outputs can collide, and then each of them carries the screen's name.
            if (box.left < box0.right && box0.left < box.right && box.top < box0.bottom &&
                box0.top < box.bottom) {
                label = BuildLabelParagraph(w, h, true, &o);
                screenDropped = true;
            }
            labels.push_back(Label{std::move(label), true, r});
        }
        // The separate screen label is kept only if no output took over its text. It is not marked
        // as an output, so it gets no frame.
        if (!screenDropped)
            labels.push_back(
                Label{std::move(screen), false, kxgfx::Rect::MakeWH(float(w), float(h))});
    }
    static constexpr kxgfx::Color kFrames[] = {0xFF00FFFF, 0xFFFF0000, 0xFFFF00FF, 0xFFFFFF00};
    size_t next = 0;
    for (const Label& label : labels) {
        if (label.isOutput) {
            kxgfx::Paint frame;
            // The index advances for outputs alone, and the fifth output starts again with the
            // first colour.
            frame.setColor(kFrames[next++ % 4]);
            frame.setAntiAlias(true);
            frame.setStyle(kxgfx::Paint::Style::Stroke);
            frame.setStrokeWidth(4);
            kxgfx::Rect inset = label.rect;
            // Half of the 4 wide stroke falls on each side of the rectangle, so moving it in by 2
            // keeps the frame within the output: edges at 0 and 100 become 2 and 98, and the
            // stroke covers 0 to 4 and 96 to 100.
            inset.inset(2, 2);
            canvas.drawRect(inset, frame);
        }
        if (label.paragraph) {
            const kxgfx::Rect& r = label.rect;
            // The top is worked out from the final paragraph, since a merged label is taller than
            // the one measured for the overlap test. In an area 1080 high starting at 0, a text
            // 200 high begins at 270 - 100 = 170.
            label.paragraph->Paint(
                canvas, r.left,
                r.top + (r.bottom - r.top) * 0.25f - float(label.paragraph->Height()) * 0.5f);
        }
    }
}

}  // namespace kx2d::renderer
