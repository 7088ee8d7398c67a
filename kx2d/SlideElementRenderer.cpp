/*
 * Splits a slide element into layers and paints each into the texture supplied for it. OnSettings
 * compares an incoming message with the stored state, rebuilds the text and outline where needed,
 * and has BuildLayers fill two parallel lists: the layer messages handed to the host and the
 * private instructions saying which parts each layer holds. Draw renders a layer into a cached
 * picture, redraws it only when it is marked dirty, and copies it to the texture; the flash goes
 * on top, outside the cache. Layers and instructions share their index, which is also the layer id
 * used by OnInitLayer, Draw and OnRelease.
 */
#include "kx2d/SlideElementRenderer.h"

#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "kx2d.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/Image.h"
#include "kx2d/Shapes.h"
#include "kx2d/TextureWrapper.h"
#include "kx2d/WebRenderer.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxtext/TextDocument.h"
#include "kxtext/slidetext/ProtoReader.h"

namespace kx2d::renderer {

namespace {

using kx::data::Graphics_Element;
using LayerMessage = kx::data::RenderLayer;
using kx::data::Slide_Element;
using Scroller = kx::data::Slide_Element_TextScroller;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Length of the flash in the units of the draw time. FlashPass pulses once every 0.4, so this
// makes six pulses.
constexpr double kFlashLength = 2.4000000953674316;

// Equality of messages with approximate floating-point comparison; one comparer per thread.
bool Equal(const google::protobuf::Message& a, const google::protobuf::Message& b) {
    // The differencer keeps a pointer to the comparator, so both live in one object, with the
    // comparator declared first so that it is destroyed last. Approximate comparison keeps tiny
    // rounding differences in a resent message from forcing a rebuild.
    struct Comparer {
        google::protobuf::util::DefaultFieldComparator comparator;
        google::protobuf::util::MessageDifferencer differencer;
        Comparer() {
            comparator.set_float_comparison(
                google::protobuf::util::DefaultFieldComparator::APPROXIMATE);
            differencer.set_field_comparator(&comparator);
        }
    };
    thread_local Comparer comparer;
    return comparer.differencer.Compare(a, b);
}

// Finds the first stage-message link that asks to flash, passing over those that do not. The
// pointer refers into the element, so it must not be kept across a change of that element; null
// means no flash.
const kx::data::Slide_Element_DataLink_StageMessage* FlashingLink(const Slide_Element& element) {
    for (const auto& link : element.data_links()) {
        if (link.has_stage_message() && link.stage_message().should_flash())
            return &link.stage_message();
    }
    return nullptr;
}

kxgfx::Color4f ToColor4f(const kx::data::Color& c) {
    return {float(c.red()), float(c.green()), float(c.blue()), float(c.alpha())};
}

kxgfx::Paint MaskPaint() {
    kxgfx::Paint paint(kxgfx::kColor4fWhite);
    paint.setAntiAlias(true);
    return paint;
}

constexpr kxgfx::Color4f kHatchLine{0.3765f, 0.3765f, 0.1176f, 1};

// Built once, on first use, and shared from then on. If the tile surface cannot be made, the paint
// without a shader is what stays for the rest of the run.
const kxgfx::Paint& PreviewHatchPaint() {
    static const kxgfx::Paint paint = [] {
        kxgfx::Paint made;
        auto tile = kxgfx::Surface::MakeRasterN32Premul(60, 60);
        if (!tile)
            return made;
        kxgfx::Canvas& c = *tile->canvas();
        c.clear(kxgfx::kColor4fBlack);
        kxgfx::Paint line(kHatchLine);
        line.setAntiAlias(true);
        line.setStyle(kxgfx::Paint::Style::Stroke);
        line.setStrokeWidth(0.175f);
        line.setStrokeCap(kxgfx::Paint::Cap::Round);
        // From here one unit is the whole tile, so the 0.175 stroke is 10.5 pixels wide.
        c.scale(60, 60);
        c.translate(0.375f, 0);
        // The two lines are y = x - 0.5 and y = x + 0.5, exactly one tile apart, so the stripes
        // meet when the tile repeats. They run past the tile's edges so that no round cap shows
        // inside it.
        c.drawLine(0, -0.5f, 1.5f, 1, line);
        c.drawLine(-0.5f, 0, 1, 1.5f, line);
        made.setShader(tile->snapshot()->makeShader(
            kxgfx::TileMode::Repeat, kxgfx::TileMode::Repeat, kxgfx::SamplingOptions()));
        return made;
    }();
    return paint;
}

kxgfx::Paint HatchHairline() {
    kxgfx::Paint paint(kHatchLine);
    paint.setAntiAlias(true);
    paint.setStyle(kxgfx::Paint::Style::Stroke);
    paint.setStrokeWidth(0);
    return paint;
}

bool IsWebContent(const kx::data::Graphics_Fill& fill) {
    return fill.has_media() && fill.media().has_web_content();
}

// Shadow offset of the element's drop shadow (angle counter-clockwise, y down).
kxgfx::Point ShadowOffset(const kx::data::Graphics_Shadow& shadow) {
    // An angle of 90 with offset 10 gives (0, -10), straight up; 315 gives about (7.07, 7.07),
    // right and down.
    const float a = float(shadow.angle()) * 3.1415927f / 180.0f;
    return {std::cos(a) * float(shadow.offset()), -std::sin(a) * float(shadow.offset())};
}

// Any other direction value counts as vertical, here and in the equivalent tests in RebuildText
// and AddTextLayers.
bool HorizontalScroll(const Scroller& scroller) {
    return scroller.scrolling_direction() == Scroller::DIRECTION_LEFT ||
           scroller.scrolling_direction() == Scroller::DIRECTION_RIGHT;
}

// Skips empty rectangles, which would otherwise drag the union towards the origin. The flag tells
// a union that has not started from one that holds a rectangle, so the first one replaces u
// instead of joining it.
void JoinRect(kxgfx::Rect& u, bool& any, const kxgfx::Rect& r) {
    if (r.isEmpty())
        return;
    if (any)
        u.join(r);
    else
        u = r;
    any = true;
}

}  // namespace

// Everything derived from the last applied settings. The element and keys are kept as received so
// that the next message can be compared with them; outline, bounds, perimeter, feather and layers
// are recomputed from them together.
struct SlideElementRenderer::State {
    int32_t buildIndex = 0;
    std::vector<kx::data::WebFillTokenAndCookies_Cookie> cookies;
    Slide_Element element;
    kx::data::MusicKeyScale baseKey;
    kx::data::MusicKeyScale targetKey;
    // Empty until settings have been applied, which OnSettings uses to recognise the first
    // message.
    kxgfx::Path outline;
    kxgfx::Rect outlineBounds{};
    float perimeter = 0;
    std::unique_ptr<TextRenderer> textRenderer;
    ElementFeather feather;
    // Kept after the last layer is released, together with the reveal type, so OnInitLayer can
    // hand the text back to the text renderer without arranging it again.
    std::shared_ptr<kxtext::ArrangedText> arrangedText;
    // The instruction at an index describes the layer at the same index. Both lists must be
    // cleared and extended together, because LayerBounds and Draw read them side by side.
    std::vector<LayerMessage> layers;
    std::vector<LayerInstruction> instructions;
    int32_t activeLayerCount = 0;
    IKX2DInternal* library = nullptr;
    std::shared_ptr<kxtext::FontLibrary> fonts;
    TextRenderer::BuildType reveal = TextRenderer::kNoReveal;
    std::unique_ptr<WebRenderer> webPage;
};

SlideElementRenderer::SlideElementRenderer(IKX2DInternal* library)
    : RendererBase(library), state_(std::make_unique<State>()) {
    state_->library = library;
    state_->textRenderer = std::make_unique<TextRenderer>(library);
    state_->webPage = std::make_unique<WebRenderer>(library);
}

SlideElementRenderer::~SlideElementRenderer() = default;

// A new library takes effect at the next RebuildText; an arrangement that already exists is not
// touched here.
void SlideElementRenderer::SetFontLibrary(std::shared_ptr<kxtext::FontLibrary> fonts) {
    std::unique_lock lock(lock_);
    state_->fonts = std::move(fonts);
}

// Hands out a copy made under the lock, because BuildLayers clears and refills the list on new
// settings.
std::vector<kx::data::RenderLayer> SlideElementRenderer::GetRenderLayers() {
    std::shared_lock lock(lock_);
    return state_->layers;
}

std::vector<LayerInstruction> SlideElementRenderer::GetInstructions() {
    std::shared_lock lock(lock_);
    return state_->instructions;
}

void SlideElementRenderer::SetPixelBufferImage(int32_t width, int32_t height, const uint8_t* rgba,
                                               size_t length, int32_t alphaKind) {
    std::shared_ptr<const kxgfx::Image> image;
    // The host's buffer is read only when its size, rows and kind are consistent: a short or
    // mis-sized buffer would otherwise be read past its end.
    if (rgba != nullptr && width > 0 && height > 0 && alphaKind >= 0 && alphaKind <= 2) {
        // Computed in 64 bits: even the largest width and height give less than 2^64, so the size
        // check cannot be fooled by wrapping. A 1920 by 1080 frame has rows of 7680 bytes and
        // needs 8294400 bytes.
        const uint64_t row = uint64_t(width) * 4;
        const uint64_t bytes = row * uint64_t(height);
        if (row < (uint64_t(1) << 31) && bytes <= length) {
            const kxgfx::AlphaType alpha = alphaKind == 0   ? kxgfx::AlphaType::Unpremul
                                           : alphaKind == 1 ? kxgfx::AlphaType::Premul
                                                            : kxgfx::AlphaType::Opaque;
            const auto info =
                kxgfx::ImageInfo::Make(width, height, kxgfx::ColorType::RGBA8888, alpha);
            image = kxgfx::Image::MakeRasterCopy(kxgfx::Pixmap(info, rgba, size_t(row)));
        }
    }
    // Rejected input stores null and so removes the previous image. The swap is atomic because
    // DrawFill loads this pointer without taking the lock; a draw already under way keeps its own
    // reference to the old image.
    std::atomic_store(&pixelImage_, std::move(image));
}

bool SlideElementRenderer::IsFlashing() const {
    return FlashingLink(state_->element) != nullptr;
}

// Reads the text from the new message, but the flash test below still needs the old element in the
// state, so OnSettings must call this before it replaces that element.
void SlideElementRenderer::RebuildText(const kx::data::SlideElement& s) {
    State& st = *state_;
    const Slide_Element& element = s.element();
    const auto& text = element.element().text();
    std::shared_ptr<kxtext::TextDocument> document = kxtext::ProtoReader(2).Read(text);
    // Text that cannot be read becomes an empty document, so the arrangement still has one to work
    // on.
    if (!document)
        document = std::make_shared<kxtext::TextDocument>(false);
    if (text.chord_zud().enabled())
        document->TransposeAllChords(s.base_key(), s.target_key());
    // Starts the flash when the text changes on an element that was already there; the first
    // settings do not flash. The start is the time of the last draw, or 0 if nothing has been
    // drawn, which FlashPass takes as waiting for the first draw. -1 means no flash.
    if (FlashingLink(element) && !document->GetAllText().isEmpty() && st.element.has_element())
        flashStart_.store(lastDrawTime_.load());
    else
        flashStart_.store(-1);
    auto arranged = std::make_shared<kxtext::ArrangedText>();
    if (st.fonts)
        arranged->SetFontLibrary(st.fonts);
    arranged->SetDocument(document);
    arranged->SetShowAnnotations(text.chord_zud().enabled());
    const double w = element.element().bounds().size().width();
    const double h = element.element().bounds().size().height();
    const auto& scroller = element.text_scroller();
    // Scrolling text has no limit along the scroll. An 800 by 100 element scrolling left is
    // arranged in infinity by 100, so its lines are not broken at the width; scrolling up gives
    // 800 by infinity.
    if (scroller.should_scroll()) {
        const bool horizontal = scroller.scrolling_direction() == Scroller::DIRECTION_LEFT ||
                                scroller.scrolling_direction() == Scroller::DIRECTION_RIGHT;
        arranged->SetSize(horizontal ? kInfinity : w, horizontal ? h : kInfinity);
    } else {
        arranged->SetSize(w, h);
    }
    arranged->SetElementFlag(element.data_links_size() > 0);
    st.arrangedText = arranged;
    // The reveal decides how the text renderer splits the text into layers, so it has to be set
    // before BuildLayers asks for them. Other reveal types leave it at no reveal.
    TextRenderer::BuildType reveal = TextRenderer::kNoReveal;
    if (element.reveal_type() == Slide_Element::TEXT_REVEAL_TYPE_BULLET)
        reveal = TextRenderer::kRevealByParagraph;
    else if (element.reveal_type() == Slide_Element::TEXT_REVEAL_TYPE_UNDERLINE)
        reveal = TextRenderer::kRevealByUnderline;
    st.reveal = reveal;
    st.textRenderer->SetArrangedText(arranged, reveal, scroller.should_scroll());
}

// Applies a settings message in a fixed order: build index, keys and cookies, text, then outline
// and layers. The comparisons need the old state, so each part is compared before it is
// overwritten. Messages of another type are ignored.
void SlideElementRenderer::OnSettings(const google::protobuf::Message& message) {
    const auto* settings = dynamic_cast<const kx::data::SlideElement*>(&message);
    if (!settings)
        return;
    State& st = *state_;
    const kx::data::SlideElement& s = *settings;
    // A fill picture has the cut-out text of the builds reached so far drawn into it, so a new
    // build index makes those pictures stale even if nothing else changed. The layers themselves
    // stay as they are. The size check comes first because the cache may hold an id with no layer.
    if (s.build_index() != st.buildIndex) {
        std::unique_lock cache(cacheLock_);
        for (auto& [index, picture] : layerCache_) {
            if (index < st.layers.size() && st.layers[index].build_index() == 0 &&
                (st.instructions[index].parts & kPartFill))
                picture.dirty = true;
        }
        st.buildIndex = s.build_index();
    }
    const bool keysChanged =
        !(Equal(s.base_key(), st.baseKey) && Equal(s.target_key(), st.targetKey));
    // Different counts settle it at once; otherwise the loop stops at the first cookie that
    // differs.
    bool cookiesChanged = int(st.cookies.size()) != s.cookies_size();
    for (int i = 0; !cookiesChanged && i < s.cookies_size(); ++i)
        cookiesChanged = !Equal(s.cookies(i), st.cookies[size_t(i)]);
    if (cookiesChanged)
        st.cookies.assign(s.cookies().begin(), s.cookies().end());
    // Checked apart from the rest of the element, so that moving or recolouring it does not
    // arrange the text again or restart the flash. A key change counts as a text change because
    // chords are transposed while the document is built.
    if (!st.arrangedText || !Equal(s.element().element().text(), st.element.element().text()) ||
        keysChanged)
        RebuildText(s);
    // With the same element and keys the layers and cached pictures are still valid. New cookies
    // alone just reload the web page. An empty outline means there is nothing to reuse, so the
    // full path is taken.
    if (!st.outline.isEmpty() && Equal(s.element(), st.element) && !keysChanged) {
        const auto& fill = st.element.element().fill();
        if (cookiesChanged && IsWebContent(fill))
            st.webPage->Load(fill.media().web_content(), st.cookies);
        return;
    }
    st.element = s.element();
    st.baseKey = s.base_key();
    st.targetKey = s.target_key();
    const Graphics_Element& g = st.element.element();
    // Order matters from here on: the bounds and the perimeter are measured on the new outline,
    // and BuildLayers needs the bounds to size the layers it adds.
    st.outline = BuildElementPath(g.path(), g.bounds());
    st.outlineBounds = st.outline.computeTightBounds();
    st.perimeter = float(st.outline.length(false));
    UpdateElementFeather(st.feather, g);
    {
        // Marks the pictures instead of erasing them; Draw replaces the image the next time the
        // layer is drawn.
        std::unique_lock cache(cacheLock_);
        for (auto& entry : layerCache_)
            entry.second.dirty = true;
    }
    BuildLayers();
}

// Adds layers in the order shadow, fill, text, stroke, leaving out parts that are off, and at the
// end merges them into one if nothing needs a layer of its own. It reads the text layers and the
// outline, so both must be up to date.
void SlideElementRenderer::BuildLayers() {
    State& st = *state_;
    st.layers.clear();
    st.instructions.clear();
    const Graphics_Element& g = st.element.element();
    const auto& fill = g.fill();
    const bool strokeOn = g.stroke().enable();
    // True means the fill is painted here, into a composite layer. False gives it a layer that
    // carries the media or effect message, for the host to fill.
    bool drawnFill = true;
    if (fill.enable()) {
        if (!fill.has_color() && !fill.has_gradient() && !fill.has_media() &&
            !fill.has_backgroundeffect()) {
            // A fill of no known type is reported when its layer is planned and draws nothing.
            drawnFill = false;
        } else if (fill.has_backgroundeffect()) {
            drawnFill = false;
        } else if (fill.has_media() && !IsWebContent(fill)) {
            drawnFill = false;
            // An image that needs no layer of its own is painted here like a colour. Without a
            // library the media cannot be opened and goes into its own layer.
            if (st.library) {
                auto [image, needsLayer] = Image::CreateFromMedia(fill.media(), st.library);
                drawnFill = image && !needsLayer;
            }
        }
    }
    LayerMessage composite;
    composite.mutable_composite();
    // A shadow needs a fill or a stroke to cast it.
    if (g.shadow().enable() && (fill.enable() || strokeOn))
        AddLayer(composite, kPartShadow);
    const bool flashing = IsFlashing();
    const Slide_Element::DataLink* screen = nullptr;
    const Slide_Element::DataLink* slideImage = nullptr;
    // The first link of each kind wins. Below, an output screen goes before a slide image, and
    // both replace the element's own fill.
    for (const auto& link : st.element.data_links()) {
        if (!screen && link.has_output_screen())
            screen = &link;
        if (!slideImage && link.has_slide_image())
            slideImage = &link;
    }
    if (screen && fill.enable()) {
        LayerMessage layer;
        auto* out = layer.mutable_output_screen();
        *out->mutable_screen_id() = screen->output_screen().screen_id();
        out->set_screen_name(screen->output_screen().screen_name());
        AddLayer(layer, kPartFill);
    } else if (slideImage && fill.enable()) {
        LayerMessage layer;
        *layer.mutable_slide_image() = slideImage->slide_image();
        // FlashPass runs in layers that hold the fill part, so a flashing element gets such a
        // layer even when its fill is off. In that case drawnFill is still true and the layer is a
        // plain composite.
        AddLayer(layer, kPartFill);
    } else if (flashing || fill.enable()) {
        if (drawnFill) {
            AddLayer(composite, kPartFill);
            // A fill that is not web content loads default properties, so the page is not left
            // with the content of an earlier web fill.
            st.webPage->Load(IsWebContent(fill) ? fill.media().web_content()
                                                : kx::data::Media_WebContentTypeProperties(),
                             st.cookies);
        } else {
            LayerMessage layer;
            if (fill.has_media()) {
                *layer.mutable_media() = fill.media();
            } else if (fill.has_backgroundeffect()) {
                *layer.mutable_background_effect() = fill.backgroundeffect();
            } else if (st.library) {
                st.library->GetLogFunctions()->ReportFault("Unrecognized fill type");
            }
            AddLayer(layer, kPartFill);
        }
    }
    const bool scrolling = st.element.text_scroller().should_scroll();
    AddTextLayers(scrolling);
    if (strokeOn)
        AddLayer(composite, kPartStroke);
    // These layers must stay apart. The flash is painted over the finished picture and in a merged
    // layer would cover the text too; scrolling text is moved in segments of its own.
    if (flashing || scrolling)
        return;
    const bool textShadow = st.arrangedText && st.arrangedText->GetDocument() &&
                            st.arrangedText->GetDocument()->GetShadow().IsEnabled();
    // Merging is possible when all layers are composite and visible from build 0. An element with
    // no parts also passes and gets one combined layer.
    const bool plain = std::all_of(st.layers.begin(), st.layers.end(), [](const auto& layer) {
        return layer.has_composite() && layer.build_index() == 0;
    });
    if (plain && !textShadow) {
        // Both lists are emptied first, so the merged layer gets index 0 and its bounds are worked
        // out afresh for all parts.
        st.layers.clear();
        st.instructions.clear();
        AddLayer(composite, kPartAll);
    }
}

// Still text gets one layer for each layer of the text renderer. Scrolling text is cut along the
// scroll into segments, each a layer of its own that remembers its stretch as a clip.
void SlideElementRenderer::AddTextLayers(bool scrolling) {
    State& st = *state_;
    const auto& textLayers = st.textRenderer->GetLayers();
    if (!scrolling) {
        for (size_t i = 0; i < textLayers.size(); ++i)
            AddLayer(textLayers[i], kPartText, int32_t(i));
        return;
    }
    const auto content =
        st.arrangedText ? st.arrangedText->GetContentSize() : kxtext::ArrangedText::Size{};
    const auto direction = st.element.text_scroller().scrolling_direction();
    const bool horizontal =
        direction == Scroller::DIRECTION_LEFT || direction == Scroller::DIRECTION_RIGHT;
    const float w = float(st.element.element().bounds().size().width());
    const float h = float(st.element.element().bounds().size().height());
    const float length = horizontal ? float(content.width) : float(content.height);
    // A segment is as long as the element, but at least 512. Text 1200 long scrolling sideways in
    // an element 500 wide gives the stretches 0 to 512, 512 to 1024 and 1024 to 1200.
    const float segment = std::max(512.0f, horizontal ? w : h);
    for (size_t i = 0; i < textLayers.size(); ++i) {
        LayerMessage layer = textLayers[i];
        layer.mutable_scrolling();
        float start = 0;
        while (true) {
            // The last segment takes what is left. The minimum of 1 gives empty text a segment as
            // well, so the layer exists and has a size.
            const float size = std::max(std::min(length - start, segment), 1.0f);
            // Rounded up so the size covers a fractional end, 175.5 becoming 176, and capped
            // because converting a double beyond the int32 range is undefined.
            const double ceiled = std::ceil(double(size));
            layer.mutable_scrolling()->set_segment_size(
                int32_t(std::min(ceiled, double(std::numeric_limits<int32_t>::max()))));
            const float end = start + size;
            AddLayer(layer, kPartText, int32_t(i));
            // Set after AddLayer because that call creates the instruction. The clip is measured
            // from the element's origin, not in slide coordinates; LayerBounds does not use it.
            st.instructions.back().clip = horizontal ? kxgfx::Rect::MakeLTRB(start, 0, end, h)
                                                     : kxgfx::Rect::MakeLTRB(0, start, w, end);
            if (!(length > end))
                break;
            start = end;
        }
    }
}

// Both lists grow before LayerBounds is called, since it looks up the new entry by index in each.
// The reference to the added layer is taken after the push, as growing the vector may move its
// elements.
void SlideElementRenderer::AddLayer(const LayerMessage& layer, uint32_t parts, int32_t textLayer) {
    State& st = *state_;
    st.instructions.push_back(LayerInstruction{parts, textLayer, {}});
    st.layers.push_back(layer);
    const kxgfx::Rect b = LayerBounds(st.layers.size() - 1);
    LayerMessage& added = st.layers.back();
    added.mutable_bounds()->mutable_origin()->set_x(b.left);
    added.mutable_bounds()->mutable_origin()->set_y(b.top);
    added.mutable_bounds()->mutable_size()->set_width(double(b.right - b.left));
    added.mutable_bounds()->mutable_size()->set_height(double(b.bottom - b.top));
    // A composite layer has rotation and flip already painted into its picture, so its message
    // carries neither. The others carry the rotation for the host, and text layers are given no
    // flip, so that letters are not mirrored.
    if (!added.has_composite()) {
        const Graphics_Element& g = st.element.element();
        added.set_rotation(g.rotation());
        added.set_flip_mode((parts & kPartText) ? Graphics_Element::FLIP_MODE_NONE : g.flipmode());
    }
}

// Works out the area a layer's picture must cover: the parts it holds, the reach of their shadows,
// then an even margin about the element's centre. An unknown index or a layer with nothing to show
// gives an empty rectangle, and Draw then skips the layer.
kxgfx::Rect SlideElementRenderer::LayerBounds(size_t index) const {
    const State& st = *state_;
    if (index >= st.instructions.size() || index >= st.layers.size())
        return {};
    const uint32_t parts = st.instructions[index].parts;
    const Graphics_Element& g = st.element.element();
    const kxgfx::Rect e = ElementRect(g.bounds());
    kxgfx::Rect u{};
    bool any = false;
    if (IsFlashing() || (g.fill().enable() && (parts & (kPartShadow | kPartFill))))
        JoinRect(u, any, e);
    if (g.stroke().enable() && (parts & (kPartShadow | kPartStroke))) {
        const float width = float(g.stroke().width());
        // Leaves room for mitred corners, which the stroke paint allows up to five half-widths: a
        // stroke of width 4 adds 10 on each side. A width of 0 or less still gets one unit.
        const float grow = width > 0 ? width * 0.5f * 5.0f : 1.0f;
        kxgfx::Rect s = st.outlineBounds;
        s.outset(grow, grow);
        JoinRect(u, any, s);
    }
    // Moves what has been gathered so far, widens it by the radius and joins it back. An area from
    // 0 to 100 with offset 10 and radius 5 casts a shadow from 5 to 115, so the union is 0 to 115.
    const auto shadowed = [&](const kx::data::Graphics_Shadow& shadow) {
        kxgfx::Rect s = u;
        const kxgfx::Point d = ShadowOffset(shadow);
        s.offset(d.x, d.y);
        s.outset(float(shadow.radius()), float(shadow.radius()));
        JoinRect(u, any, s);
    };
    // Without the last test an empty union, widened by the radius, would turn into a real area at
    // the origin.
    if (g.shadow().enable() && (parts & kPartShadow) && any)
        shadowed(g.shadow());
    if (parts & kPartText) {
        JoinRect(u, any, e);
        const auto& scroller = st.element.text_scroller();
        if (g.text().shadow().enable() && !scroller.should_scroll()) {
            shadowed(g.text().shadow());
        } else if (g.text().shadow().enable()) {
            // The segments of scrolling text follow one another along the scroll; the engine
            // casts the text's shadow inside the layer they make (previews draw it into each
            // segment's stretch): only the reach across the scroll makes them wider, or the
            // shadow is cut at the element's edge.
            const kxgfx::Point d = ShadowOffset(g.text().shadow());
            const float r = float(g.text().shadow().radius());
            kxgfx::Rect s = e;
            if (HorizontalScroll(scroller)) {
                s.offset(0, d.y);
                s.outset(0, r);
            } else {
                s.offset(d.x, 0);
                s.outset(r, 0);
            }
            JoinRect(u, any, s);
        }
    }
    if (!any)
        return {};
    // The larger overhang is used on both sides, so the result keeps the element's centre, about
    // which Draw and the rotation turn it. If the element spans 0 to 100 and the union 0 to 115,
    // the layer spans -15 to 115, centred on 50. A union inside the element gives negative values
    // and a smaller layer.
    const float dx = std::max(u.right - e.right, e.left - u.left);
    const float dy = std::max(u.bottom - e.bottom, e.top - u.top);
    u = kxgfx::Rect::MakeLTRB(e.left - dx, e.top - dy, e.right + dx, e.bottom + dy);
    // The picture of a composite layer contains the turned element, so it needs the upright box
    // around it. Other layers stay unturned because their message carries the rotation.
    if (st.layers[index].has_composite())
        return RotatedBounds(u, -float(g.rotation()));
    return u;
}

bool SlideElementRenderer::OnInitLayer(int32_t width, int32_t height, uint32_t layerId) {
    // Runs on a render thread under the exclusive lock: it never waits for anything. The web
    // page is started here and comes in the background; its frames are drawn when they arrive.
    State& st = *state_;
    if (IsWebContent(st.element.element().fill()) && layerId < st.instructions.size() &&
        (st.instructions[layerId].parts & kPartFill) && !previewMode_)
        st.webPage->CreatePage(width, height);
    // The text is dropped when the last layer is released; layers initialised again (the same
    // slide shown again) get it back instead of drawing no text. The arrangement is kept, so
    // this only rebuilds the layer contents.
    if (st.activeLayerCount == 0 && st.arrangedText && !st.textRenderer->GetArrangedText())
        st.textRenderer->SetArrangedText(st.arrangedText, st.reveal,
                                         st.element.text_scroller().should_scroll());
    // Counts an unknown id too, although false is returned for it, because OnRelease also lowers
    // the count whatever the id.
    ++st.activeLayerCount;
    return layerId < state_->layers.size();
}

// Undoes OnInitLayer for one layer: the web page closes with the layer that holds the fill, and
// the cached picture is dropped. With the last layer the text renderer is emptied and its clip
// settings go back to their defaults.
void SlideElementRenderer::OnRelease(uint32_t layerId) {
    if (layerId < state_->instructions.size() &&
        (state_->instructions[layerId].parts & kPartFill) &&
        IsWebContent(state_->element.element().fill()))
        state_->webPage->Close();
    {
        std::unique_lock cache(cacheLock_);
        layerCache_.erase(layerId);
    }
    // Held at 0 so that surplus releases cannot push it below, which would keep OnInitLayer from
    // finding 0 and giving the text back.
    if (--state_->activeLayerCount <= 0) {
        state_->activeLayerCount = 0;
        TextRenderer& text = *state_->textRenderer;
        text.Reset();
        text.SetClipToLayoutBox(true);
        text.SetClipRectAllowed(false);
        text.SetClipRect({}, false);
    }
}

// Covers the outline in the canvas's current transform and clip: a hatch with an outline in
// previews, solid white otherwise, where the picture serves as a mask for content supplied by the
// host.
void SlideElementRenderer::DrawPlaceholder(kxgfx::Canvas& canvas) const {
    if (previewMode_) {
        canvas.drawPath(state_->outline, PreviewHatchPaint());
        canvas.drawPath(state_->outline, HatchHairline());
    } else {
        canvas.drawPath(state_->outline, MaskPaint());
    }
}

// Paints the first source that applies: output screen, gradient, colour, web page, media, then the
// placeholder. Apart from an output screen, a path whose message is not marked closed gets no
// fill.
void SlideElementRenderer::DrawFill(kxgfx::Canvas& canvas, bool shadowPart) const {
    const State& st = *state_;
    const Graphics_Element& g = st.element.element();
    const auto& fill = g.fill();
    const int saveCount = canvas.save();
    if (g.has_text_line_mask() && g.text_line_mask().enabled())
        canvas.clipPath(LinesOnlyClipPath(), true);
    kxgfx::Paint paint;
    paint.setAntiAlias(true);
    bool screen = false;
    for (const auto& link : st.element.data_links())
        screen = screen || link.has_output_screen();
    const kxgfx::Rect e = ElementRect(g.bounds());
    if (screen) {
        DrawPlaceholder(canvas);
    } else if (fill.enable() && g.path().closed()) {
        if (fill.has_gradient()) {
            paint.setShader(MakeGradientShader(fill.gradient(), g.bounds()));
            canvas.drawPath(st.outline, paint);
        } else if (fill.has_color()) {
            paint.setColor(ToColor4f(fill.color()));
            canvas.drawPath(st.outline, paint);
        } else if (IsWebContent(fill)) {
            if (previewMode_ || !st.webPage->IsAvailable()) {
                // Without a browser the page is unavailable: the placeholder marks it.
                DrawPlaceholder(canvas);
            } else if (auto shader = st.webPage->GetShader(kxgfx::Matrix::Translate(
                           float(g.bounds().origin().x()), float(g.bounds().origin().y())))) {
                paint.setShader(std::move(shader));
                canvas.drawPath(st.outline, paint);
            }
        } else if (fill.has_media()) {
            const auto& media = fill.media();
            // Holds its own reference, so the image stays alive if SetPixelBufferImage swaps it
            // during the draw. The host's pixels are used when the layer has a shadow, so that the
            // shadow follows the picture's real shape.
            auto pixels = std::atomic_load(&pixelImage_);
            if (pixels && shadowPart) {
                const auto placement =
                    Image::PlaceMedia(e, float(pixels->width()), float(pixels->height()),
                                      media.has_video() ? media.video().drawing()
                                                        : kx::data::Media_DrawingProperties(),
                                      0);
                // Order matters: the outline is clipped in slide coordinates, while the source
                // rectangle, after the transform, is in the image's own pixels.
                canvas.clipPath(st.outline, true);
                canvas.concat(placement.transform);
                canvas.clipRect(placement.sourceRect, false);
                canvas.drawImage(pixels, 0, 0,
                                 kxgfx::SamplingOptions(kxgfx::CubicResampler::Mitchell()));
            } else {
                std::shared_ptr<Image> image =
                    st.library ? Image::CreateFromMedia(media, st.library).first : nullptr;
                if (image) {
                    const auto placement = image->ComputePlacement(
                        e, media.has_image() ? media.image().drawing()
                                             : kx::data::Media_DrawingProperties());
                    canvas.clipPath(st.outline, true);
                    canvas.concat(placement.transform);
                    canvas.clipRect(placement.sourceRect, false);
                    image->Draw(canvas);
                } else {
                    const kx::data::Media_DrawingProperties properties =
                        media.has_image()        ? media.image().drawing()
                        : media.has_video()      ? media.video().drawing()
                        : media.has_live_video() ? media.live_video().drawing()
                                                 : kx::data::Media_DrawingProperties();
                    // Media that cannot be opened here is placed by its stated natural size, so
                    // the placeholder covers the area the real picture would. Without a positive
                    // size the element's own is used.
                    float w = e.width(), h = e.height();
                    if (properties.has_natural_size() && properties.natural_size().width() > 0 &&
                        properties.natural_size().height() > 0) {
                        w = float(properties.natural_size().width());
                        h = float(properties.natural_size().height());
                    }
                    const auto placement = Image::PlaceMedia(e, w, h, properties, 0);
                    // The source rectangle is mapped into slide coordinates for the clip instead
                    // of transforming the canvas, because the placeholder draws the outline in
                    // those coordinates.
                    canvas.clipRect(placement.transform.mapRect(placement.sourceRect), false);
                    DrawPlaceholder(canvas);
                }
            }
        } else {
            // A background effect: the engine filters what lies beneath the element where this
            // picture covers, so the element's shape is the effect's mask; a preview, with
            // nothing beneath to filter, marks the shape with the hatch. A fill of no known type
            // (reported when its layer was planned) is marked the same way, so the element is
            // not silently missing.
            DrawPlaceholder(canvas);
        }
    }
    // Drops the clips and transforms of whichever branch ran, so the stroke that Draw paints next
    // is not affected.
    canvas.restoreToCount(saveCount);
}

void SlideElementRenderer::DrawTextPart(kxgfx::Canvas& canvas, size_t layer) const {
    const State& st = *state_;
    const LayerMessage& l = st.layers[layer];
    const bool plain = l.has_composite() || l.has_scrolling();
    TextDrawOptions options;
    options.skipFlags = plain ? 0 : TextDrawOptions::kSkipPlain;
    if (previewMode_ && !plain) {
        options.strokePaint = HatchHairline();
        options.underlinePaint = PreviewHatchPaint();
        options.strikePaint = PreviewHatchPaint();
        options.maskPaint = PreviewHatchPaint();
    }
    // The render engine casts the shadow of scrolling text from the whole moving strip (a
    // segment, cut to its stretch, would cut the shadow off at the text's last letter); only
    // the previews, which lay the segments out themselves, draw it into them.
    options.drawShadows = !l.has_cut_out() && (!l.has_scrolling() || previewMode_);
    // Segments of one scrolling text share this index and draw the same text layer; the clip and
    // shift set up by Draw pick the stretch.
    options.layerIndex = st.instructions[layer].textLayer;
    st.textRenderer->Draw(canvas, options);
}

// Takes a snapshot of everything drawn so far and puts it back through a shadow filter. What is on
// the surface when it is called casts the shadow, so Draw calls it after fill, stroke and cut-outs
// and before the layer's text.
void SlideElementRenderer::ShadowPass(kxgfx::Canvas& canvas, bool shadowOnly) const {
    const auto& shadow = state_->element.element().shadow();
    if (!shadow.enable() || !canvas.surface())
        return;
    const kxgfx::Point d = ShadowOffset(shadow);
    const float r = float(shadow.radius());
    // Turns the radius into a blur sigma: 10 gives about 6.27. A radius of 0 gives 0, a hard-edged
    // shadow, without the extra half.
    const float sigma = r > 0 ? r * 0.57735026f + 0.5f : 0.0f;
    // All four channels: a shadow fades towards black as its opacity falls, as the text's
    // shadows do not (they scale alpha only).
    kxgfx::Color4f color = ToColor4f(shadow.color());
    const float opacity = float(shadow.opacity());
    color.r *= opacity;
    color.g *= opacity;
    color.b *= opacity;
    color.a *= opacity;
    auto filter = MakeDropShadowFilter(d.x, d.y, sigma, sigma, color, shadowOnly);
    auto snapshot = canvas.surface()->snapshot();
    kxgfx::Paint paint;
    // The filter's result replaces the pixels, as it already contains the original drawing unless
    // only the shadow is wanted. Blending it on top would paint translucent parts twice.
    paint.setBlendMode(kxgfx::BlendMode::Src);
    paint.setImageFilter(filter);
    canvas.save();
    // The snapshot is in surface pixels, so it goes back without any transform. The shadow's
    // offset is therefore not turned with the element.
    canvas.resetMatrix();
    canvas.drawImage(snapshot, 0, 0, kxgfx::SamplingOptions(), &paint);
    canvas.restore();
}

// Paints the pulsing flash straight onto the texture, so the cached picture stays clean of it.
// Returns true if it painted, which tells Draw that the texture no longer matches the picture.
bool SlideElementRenderer::FlashPass(kxgfx::Canvas& canvas, double time,
                                     const kxgfx::Matrix& rotation, const kxgfx::Matrix& flip) {
    double start = flashStart_.load();
    if (start < 0)
        return false;
    const auto* link = FlashingLink(state_->element);
    if (!link)
        return false;
    if (start == 0) {
        // Draws of several layers may race here: the first stored start wins.
        flashStart_.compare_exchange_strong(start, time);
        start = flashStart_.load();
    }
    const double elapsed = time - start;
    // Outside its span the flash is over; a negative value means the draw time went back before
    // the start.
    if (elapsed > kFlashLength || elapsed < 0)
        return false;
    const float e = float(elapsed);
    kxgfx::Color4f color = ToColor4f(link->flash_color());
    // The link's own opacity is replaced by a pulse: 0 at the start, 1 after 0.2, 0 again at 0.4,
    // and so on.
    color.a = std::clamp(std::fabs(std::sin(e / 0.4f * 3.1415927f)), 0.0f, 1.0f);
    kxgfx::Paint paint(color);
    paint.setAntiAlias(true);
    canvas.save();
    canvas.concat(rotation);
    canvas.concat(flip);
    const Graphics_Element& g = state_->element.element();
    if (g.has_text_line_mask() && g.text_line_mask().enabled())
        canvas.clipPath(LinesOnlyClipPath(), true);
    canvas.drawPath(state_->outline, paint);
    canvas.restore();
    return true;
}

// Paints one layer: sets up the transforms, refreshes the cached picture if it is dirty, copies it
// to the texture if needed, and adds the flash. An unknown layer, a missing texture or empty
// bounds end it early with nothing drawn.
void SlideElementRenderer::Draw(double time, int32_t, uint32_t n) {
    State& st = *state_;
    if (n >= st.layers.size() || n >= st.instructions.size())
        return;
    const LayerInstruction& instruction = st.instructions[n];
    const LayerMessage& layer = st.layers[n];
    TextureWrapper* texture = GetCurrentTexture(n);
    if (!texture || !texture->surface())
        return;
    kxgfx::Canvas& target = *texture->surface()->canvas();
    const kxgfx::Rect b = LayerBounds(n);
    if (!(b.left < b.right) || !(b.top < b.bottom))
        return;
    const Graphics_Element& g = st.element.element();
    kxgfx::Matrix m, fl;
    if (!layer.has_output_screen()) {
        // Turns about the centre of the layer's bounds, which LayerBounds keeps equal to the
        // element's centre. An output screen is neither turned nor flipped here, and for other
        // layers that are not composite the rotation is dropped because their message carries it.
        ElementTransforms(g, &m, &fl, b, true);
        if (!layer.has_composite())
            m = kxgfx::Matrix();
    }
    // Copied before the shift below, since the feather filter is given the turn and flip without
    // the layer's position.
    const kxgfx::Matrix featherRotation = m, featherFlip = fl;
    // Moves the layer's top left corner to the texture's origin.
    m.postTranslate(-b.left, -b.top);

    LayerPicture* picture = nullptr;
    {
        // Looking up an id may insert it, which changes the map, so this needs the exclusive lock.
        // The drawing afterwards takes the lock shared, so that several layers can be drawn at the
        // same time.
        std::unique_lock cache(cacheLock_);
        picture = &layerCache_[n];
    }
    std::shared_lock cache(cacheLock_);
    // The frames of a web page change without new settings, so its picture is redrawn on every
    // draw.
    if (IsWebContent(g.fill()) && (instruction.parts & kPartFill))
        picture->dirty = true;
    if (!picture->image || picture->dirty) {
        // Drawn on a separate surface, so the texture receives just the finished picture. If no
        // surface can be had, the picture stays due and the next draw tries again.
        auto surface = texture->surface()->makeCompatible(texture->surface()->width(),
                                                          texture->surface()->height());
        if (!surface)
            return;
        kxgfx::Canvas& c = *surface->canvas();
        c.concat(m);
        // Saved after the rotation but before the flip, so the restore further down removes the
        // flip alone and text is drawn turned but not mirrored.
        const int saveCount = c.save();
        c.concat(fl);
        if (instruction.parts & (kPartShadow | kPartFill))
            DrawFill(c, instruction.parts & kPartShadow);
        if ((instruction.parts & (kPartShadow | kPartStroke)) && g.stroke().enable())
            c.drawPath(st.outline, MakeStrokePaint(g.stroke(), st.perimeter));
        // Runs after fill and stroke and before any text, so the soft edge affects the shape and
        // leaves the letters alone. As with the shadow, the filtered snapshot replaces the pixels
        // without a transform.
        if (g.feather().enable() &&
            g.feather().style() == kx::data::Graphics_Feather::STYLE_INSIDE) {
            if (auto filter = MakeFeatherFilter(st.feather, c, featherRotation, featherFlip)) {
                auto drawn = surface->snapshot();
                kxgfx::Paint paint;
                paint.setBlendMode(kxgfx::BlendMode::Src);
                paint.setImageFilter(filter);
                c.save();
                c.resetMatrix();
                c.drawImage(drawn, 0, 0, kxgfx::SamplingOptions(kxgfx::FilterMode::Linear), &paint);
                c.restore();
            }
        }
        c.restoreToCount(saveCount);
        c.translate(float(g.bounds().origin().x()), float(g.bounds().origin().y()));
        // Brings the segment's stretch to the start of the element: the one from 512 to 1024 is
        // shifted left by 512. Layers without a clip are not moved.
        if (instruction.parts & kPartText)
            c.translate(-instruction.clip.left, -instruction.clip.top);
        // Applies the cut-out text of all builds reached so far to this picture, whichever layer
        // it belongs to. That is why a new build index marks pictures dirty in OnSettings.
        for (size_t j = 0; j < st.layers.size(); ++j) {
            if (st.layers[j].has_cut_out() && st.layers[j].build_index() <= st.buildIndex &&
                (st.instructions[j].parts & kPartText))
                DrawTextPart(c, j);
        }
        // A layer with nothing but the shadow part shows the shadow without the shape that cast
        // it; a merged layer keeps both.
        if (instruction.parts & kPartShadow)
            ShadowPass(c, instruction.parts == kPartShadow);
        // Cut-out text was dealt with in the loop above and is not drawn a second time here.
        if ((instruction.parts & kPartText) && !layer.has_cut_out()) {
            if (!instruction.clip.isEmpty())
                c.clipRect(SegmentClip(instruction.clip, b), false);
            DrawTextPart(c, n);
        }
        picture->image = kxgfx::Surface::MakeImage(std::move(surface));
        picture->dirty = false;
        // A new serial for new content, so the comparison below fails and the picture is copied to
        // the texture.
        picture->serial = pictureSerials_.fetch_add(1) + 1;
    }
    // The picture replaces every pixel of the texture, so it names the content unless the flash
    // drew over it; a texture that holds it already (a still element, every other frame) is not
    // copied into again.
    if (picture->serial == kContentUnknown || texture->contentName() != picture->serial) {
        kxgfx::Paint replace;
        replace.setBlendMode(kxgfx::BlendMode::Src);
        target.drawImage(picture->image, 0, 0, kxgfx::SamplingOptions(), &replace);
    }
    const bool flashed = (instruction.parts & kPartFill) && FlashPass(target, time, m, fl);
    // After a flash the picture's serial must not be reported, or a later frame would take the
    // texture as up to date, skip the copy and leave the flash standing.
    ReportContent(n, flashed ? kContentChanged : picture->serial);
    // RebuildText uses this as the start time of a flash.
    lastDrawTime_.store(time);
}

kxgfx::Rect SlideElementRenderer::SegmentClip(const kxgfx::Rect& clip,
                                              const kxgfx::Rect& bounds) const {
    // Along the scroll a segment keeps to its stretch of the text; across it reaches as far as
    // its layer, which a text shadow makes wider than the element.
    const State& st = *state_;
    const auto& origin = st.element.element().bounds().origin();
    const float ox = float(origin.x()), oy = float(origin.y());
    if (!st.element.text_scroller().should_scroll())
        return clip;
    // The bounds are in slide coordinates and the clip starts at the element's origin, so the
    // origin is subtracted. For an element at y = 100 and 50 high with a layer from 90 to 160, the
    // clip grows from 0 to 50 into -10 to 60.
    if (HorizontalScroll(st.element.text_scroller()))
        return kxgfx::Rect::MakeLTRB(clip.left, std::min(clip.top, bounds.top - oy), clip.right,
                                     std::max(clip.bottom, bounds.bottom - oy));
    return kxgfx::Rect::MakeLTRB(std::min(clip.left, bounds.left - ox), clip.top,
                                 std::max(clip.right, bounds.right - ox), clip.bottom);
}

// Builds a path with one rectangle for each visible line of text, in slide coordinates, for
// clipping the fill and the flash to the lines. Without arranged text it is empty.
kxgfx::Path SlideElementRenderer::LinesOnlyClipPath() const {
    const State& st = *state_;
    const Graphics_Element& g = st.element.element();
    const auto mask =
        g.has_text_line_mask() ? g.text_line_mask() : kx::data::Graphics_Text_LineFillMask();
    using Mask = kx::data::Graphics_Text_LineFillMask;
    double hx = mask.horizontal_offset(), vy = mask.vertical_offset();
    // The width and height offsets are totals, split between two sides: a width offset of 20 adds
    // 10 left and 10 right. Full-width lines ignore both horizontal values.
    double ix = mask.width_offset() * 0.5, iy = mask.height_offset() * 0.5;
    const bool full = mask.mask_style() == Mask::LINE_MASK_STYLE_FULL_WIDTH;
    if (full)
        ix = hx = 0;
    const double ox = g.bounds().origin().x() + hx, oy = g.bounds().origin().y() + vy;
    kxgfx::Path path;
    if (!st.arrangedText)
        return path;
    struct Line {
        int32_t alignment;
        kxtext::TextRect box;
    };
    std::vector<Line> lines;
    st.arrangedText->ForEachLine(
        [&](kxtext::ParagraphAlignment alignment, const kxtext::TextRect& box, bool visible) {
            if (visible)
                lines.push_back({int32_t(alignment), box});
        });
    // Needed before the loop below, because the widest-line style gives all lines this width.
    double widest = 0;
    for (const Line& l : lines)
        widest = std::max(widest, l.box.right - l.box.left);
    for (const Line& l : lines) {
        double x0 = l.box.left, x1 = l.box.right;
        if (full) {
            x0 = 0;
            x1 = g.bounds().size().width();
        } else if (mask.mask_style() == Mask::LINE_MASK_STYLE_MAX_LINE_WIDTH) {
            const double d = widest - (l.box.right - l.box.left);
            // Widens a line to the widest one on the side its alignment leaves free. With a widest
            // line of 300, a line from 100 to 300 becomes 50 to 350 for alignments 1 and 3, 0 to
            // 300 for 2, and 100 to 400 otherwise.
            x0 = l.alignment == 1 || l.alignment == 3 ? l.box.left - d / 2
                 : l.alignment == 2                   ? l.box.left - d
                                                      : l.box.left;
            x1 = x0 + widest;
        }
        kxgfx::Rect r = kxgfx::Rect::MakeLTRB(float(x0 + ox - ix), float(l.box.top + oy - iy),
                                              float(x1 + ox + ix), float(l.box.bottom + oy + iy));
        // A negative offset larger than the line turns the rectangle inside out, so its edges are
        // put in order before it is added.
        path.addRect(r.makeSorted());
    }
    const auto& scroller = st.element.text_scroller();
    if (scroller.should_scroll() && (scroller.scrolling_direction() == Scroller::DIRECTION_UP ||
                                     scroller.scrolling_direction() == Scroller::DIRECTION_DOWN)) {
        const float h = float(g.bounds().size().height());
        const kxgfx::Rect b = path.bounds();
        if (g.text().vertical_alignment() == kx::data::Graphics_Text::VERTICAL_ALIGNMENT_MIDDLE)
            path.offset(0, (h - (b.bottom - b.top)) / 2 - b.top);
        else if (g.text().vertical_alignment() ==
                 kx::data::Graphics_Text::VERTICAL_ALIGNMENT_BOTTOM)
            path.offset(0, h - b.bottom);
    }
    return path;
}

}  // namespace kx2d::renderer
