/*
 * Draws a still picture of one slide, or of one element cut out of it, into a single texture. A
 * settings message picks the slide and media action out of a cue, asks the host for the media
 * pictures and waits a limited time for them; the result is stored and marked for rebuild. The
 * next draw rebuilds the layer list with one element renderer per slide element, takes over the
 * pictures that have arrived, and then composites media, background and layers. Host answers may
 * come on another thread and meet the settings and draw paths in the shared `Data`, where
 * `previewMutex` guards the picture maps and counters.
 */
#include "kx2d/SlidePreviewRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "action.pb.h"
#include "cue.pb.h"
#include "kx2d.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/Image.h"
#include "kx2d/Shapes.h"
#include "kx2d/SlideElementRenderer.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Data.h"
#include "kxgfx/Surface.h"
#include "kxgfx/codec/Codec.h"
#include "presentationSlide.pb.h"
#include "propSlide.pb.h"
#include "slide.pb.h"

namespace kx2d::renderer {

namespace {

using kx::data::Action;
using kx::data::Media;
using kx::data::Media_DrawingProperties;

// A side in pixels rounded up to a whole one, within 32 bits: not a number or below 0 gives 0,
// past the largest 32-bit value that value (no surface can be made of either).
int32_t CeilSide(double v) {
    // The test is written as "not above 0" so that a NaN, which fails every comparison, also gives
    // 0. For example 100.2 becomes 101, and -0.5 becomes 0.
    const double up = std::ceil(v);
    if (!(up > 0)) {
        return 0;
    }
    // Compared while still a double, because converting a value outside the 32-bit range to an
    // integer is undefined.
    return up >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                              : int32_t(up);
}

// Passed as the build index both when pictures are requested and when layers are built, so the two
// plans come from equal settings.
constexpr int32_t kAllBuilds = std::numeric_limits<int32_t>::max();

// A fingerprint of serialized drawing properties, used to notice that a medium's settings changed.
// The loop variable is unsigned because a signed byte of 0x80 or more would be sign-extended and
// disturb the upper bits of the hash.
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The result points into `media` and is valid only as long as that message is; Request copies the
// properties before it hands anything on.
const Media_DrawingProperties* DrawingOf(const Media& media) {
    if (media.has_image())
        return &media.image().drawing();
    if (media.has_video())
        return &media.video().drawing();
    if (media.has_live_video())
        return &media.live_video().drawing();
    return nullptr;  // audio, web content, none: no still picture to ask for
}

kxgfx::Rect BoundsRect(const kx::data::Graphics_Rect& r) {
    return kxgfx::Rect::MakeXYWH(float(r.origin().x()), float(r.origin().y()),
                                 float(r.size().width()), float(r.size().height()));
}

// `picture` must not be null; the callers test it first.
void DrawPlaced(kxgfx::Canvas& canvas, const std::shared_ptr<const kxgfx::Image>& picture,
                const kxgfx::Rect& destination, const Media_DrawingProperties& properties) {
    const auto placement = Image::PlaceMedia(destination, float(picture->width()),
                                             float(picture->height()), properties, 0);
    canvas.save();
    // The transform comes before the clip, so the source rectangle is read in the picture's own
    // coordinates.
    canvas.concat(placement.transform);
    canvas.clipRect(placement.sourceRect, false);
    canvas.drawImage(picture, 0, 0, kxgfx::SamplingOptions(kxgfx::CubicResampler::Mitchell()));
    canvas.restore();
}

}  // namespace

// Held by a shared pointer so that requests still out at the host can refer to it weakly.
// `previewMutex` guards the preview maps, the request set, the count, the generation and the
// timeout; the slide state above them is written by OnSettings under the renderer's exclusive
// lock.
struct SlidePreviewRenderer::Data {
    struct Entry {
        // Hash of the medium's original drawing properties, while `drawing` below holds the
        // adjusted ones used for placing the picture.
        uint64_t hash = 0;
        std::shared_ptr<const kxgfx::Image> picture;
        Media_DrawingProperties drawing;
        // The settings pass that asked for it; an entry still without a picture when that
        // pass stops waiting is given up, so a later pass asks again.
        uint64_t generation = 0;
    };
    struct Layer {
        // The index within the element's own renderer, not within `layers`, so two elements can
        // both have a layer 0.
        uint32_t layerId = 0;
        kx::data::RenderLayer layer;
        std::shared_ptr<SlideElementRenderer> renderer;
        // The medium's uuid, by which the picture is found in `mediaPreviews`; set for media
        // layers only.
        std::string mediaKey;
        // Set for scrolling text segments: the bounds of the whole text area, while the layer's
        // own bounds cover just its segment.
        std::optional<kxgfx::Rect> clip;
    };

    kx::data::Slide slide;
    std::optional<kx::data::Slide_Element> element;
    std::optional<Action> mediaAction;
    // The previewed element's bounds, or the slide's size placed at the origin when no single
    // element is asked for.
    kxgfx::Rect bounds{};
    kxgfx::Color4f background = kxgfx::kColor4fTransparent;
    std::shared_ptr<const kxgfx::Image> elementMask;
    std::vector<Layer> layers;
    // Set by OnSettings and cleared by Draw, because building layers needs the canvas to make
    // matching surfaces from.
    bool needsRebuild = false;
    bool drawsBackground = true;

    std::mutex previewMutex;
    // Pictures ready for drawing. Entries get here from `pendingPreviews` in Settle, during a
    // rebuild.
    std::map<std::string, Entry> mediaPreviews;
    std::map<std::string, Entry> pendingPreviews;
    std::condition_variable previewsArrived;
    // Answers still awaited by the pass `generation`; answers of earlier passes never count.
    int32_t pendingCount = 0;
    uint64_t generation = 0;
    // Keys and hashes asked for since the last rebuild. Settle drops ready pictures that are not
    // listed here.
    std::set<std::pair<std::string, uint64_t>> requestedPreviews;
    std::chrono::milliseconds waitTimeout{2000};

    // Held for a whole settings pass, including the wait for the host, so passes run one after the
    // other.
    std::mutex settingsMutex;
    IKX2DInternal::MediaPreviewCallback previewFunction;
    IKX2DInternal* library = nullptr;
    std::shared_ptr<kxtext::FontLibrary> fonts;

    void Request(const std::string& key, const Media& media, double width, double height,
                 const kx::data::MediaPreview& message, const std::weak_ptr<Data>& self);
    void RequestElement(const kx::data::Slide_Element& element, const std::weak_ptr<Data>& self);
    void Settle(kxgfx::Canvas& canvas);
};

// The host's answer to one request: delivered once, on any thread.
class SlidePreviewRenderer::MediaPreview final : public IMediaPreview {
public:
    MediaPreview(int32_t width, int32_t height, std::string key, std::weak_ptr<Data> data,
                 uint64_t generation, uint64_t hash, Media_DrawingProperties drawing)
        : width_(width),
          height_(height),
          key_(std::move(key)),
          data_(std::move(data)),
          generation_(generation),
          hash_(hash),
          drawing_(std::move(drawing)) {}

    // The sizes are hints for the host: a delivered picture may have other dimensions and is
    // scaled when it is placed.
    int32_t WidthHint() const override { return width_; }
    int32_t HeightHint() const override { return height_; }

    void DeliverImage(int32_t width, int32_t height, const uint8_t* bytes, size_t length,
                      uint64_t stride) override {
        // The locked pointer keeps the data alive until this answer is stored. If the renderer is
        // already gone, the answer is dropped.
        auto data = data_.lock();
        if (!data)
            return;
        std::shared_ptr<const kxgfx::Image> picture;
        bool tried = false;
        // Raw pixels come with width, height and stride all nonzero; otherwise the bytes are taken
        // as an encoded image. An answer with neither brings no picture and no fault report, but
        // still counts as an answer below.
        if (width != 0 && height != 0 && stride != 0) {
            tried = true;
            // The host's buffer is read only within the size it says it has.
            const auto info = kxgfx::ImageInfo::Make(width, height, kxgfx::ColorType::BGRA8888,
                                                     kxgfx::AlphaType::Unpremul);
            // Negative sides pass the nonzero test above and are stopped here, before the row and
            // size checks. A refused buffer leaves `picture` null, which is reported below.
            if (bytes && width > 0 && height > 0 && info.validRowBytes(size_t(stride)) &&
                info.computeByteSize(size_t(stride)) != 0 &&
                info.computeByteSize(size_t(stride)) <= length)
                picture = kxgfx::Image::MakeRasterCopy(kxgfx::Pixmap(info, bytes, size_t(stride)));
        } else if (length != 0 && bytes) {
            tried = true;
            picture = kxgfx::MakeImageFromEncoded(kxgfx::Data::MakeWithCopy(bytes, length));
        }
        if (tried && !picture && data->library)
            data->library->GetLogFunctions()->ReportFault("Invalid image passed");
        {
            // Taken after the copying or decoding, so a large picture does not hold up other
            // answers or the draw path.
            std::lock_guard lock(data->previewMutex);
            if (picture) {
                // An answer that comes after its pass gave the request up finds no entry: it
                // brings the media's own drawing properties, so the picture is still placed the
                // way the media scales, not with the defaults.
                auto [entry, made] = data->pendingPreviews.try_emplace(key_);
                if (made) {
                    entry->second.hash = hash_;
                    entry->second.drawing = drawing_;
                    entry->second.generation = generation_;
                }
                entry->second.picture = std::move(picture);
            }
            // Runs with or without a picture, so a failed answer also lets the waiting pass go on
            // instead of using up its timeout.
            if (generation_ == data->generation && data->pendingCount > 0)
                --data->pendingCount;
        }
        // Waking one thread is enough: `settingsMutex` lets a single pass wait at a time, and that
        // pass tests the count again under the mutex.
        data->previewsArrived.notify_one();
    }

private:
    int32_t width_;
    int32_t height_;
    std::string key_;
    // Weak, so a request the host never answers does not keep the renderer's data alive.
    std::weak_ptr<Data> data_;
    uint64_t generation_;
    uint64_t hash_;
    Media_DrawingProperties drawing_;
};

void SlidePreviewRenderer::Data::Request(const std::string& key, const Media& media, double width,
                                         double height, const kx::data::MediaPreview& message,
                                         const std::weak_ptr<Data>& self) {
    const Media_DrawingProperties* drawing = DrawingOf(media);
    if (!drawing)
        return;
    // Hashed before the changes below, so a new flip, rotation or crop still counts as a change
    // and is asked for again, although the stored copy has those settings reset and places the
    // picture without them.
    const uint64_t hash = Fnv1a(drawing->SerializeAsString());
    uint64_t pass = 0;
    Media_DrawingProperties placed = *drawing;
    placed.set_flipped_horizontally(false);
    placed.set_flipped_vertically(false);
    placed.set_native_rotation(Media_DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_STANDARD);
    placed.set_crop_enable(false);
    {
        std::lock_guard lock(previewMutex);
        // Recorded even when the picture is already there and no request follows; otherwise Settle
        // would drop a picture that is still in use.
        requestedPreviews.emplace(key, hash);
        const auto ready = mediaPreviews.find(key);
        const auto pending = pendingPreviews.find(key);
        // Two layers with the same medium and equal drawing properties share one request: the
        // second finds the first one's entry and returns, so the count rises by 1 and the first
        // layer's size is the hint the host gets.
        if ((ready != mediaPreviews.end() && ready->second.hash == hash) ||
            (pending != pendingPreviews.end() && pending->second.hash == hash))
            return;
        // Counted and entered before the host is called, since the host may deliver from inside
        // that call and the answer must find its count and its entry.
        ++pendingCount;
        Entry& entry = pendingPreviews[key];
        entry.hash = hash;
        entry.drawing = placed;
        entry.generation = generation;
        pass = generation;
    }
    const auto ceiling = [](double v) {
        return int32_t(std::clamp(std::ceil(v), 0.0, double(std::numeric_limits<int32_t>::max())));
    };
    if (!previewFunction) {
        // Nothing can answer: the request is given up at once instead of being waited for.
        std::lock_guard lock(previewMutex);
        if (pass == generation && pendingCount > 0)
            --pendingCount;
        const auto it = pendingPreviews.find(key);
        if (it != pendingPreviews.end() && !it->second.picture)
            pendingPreviews.erase(it);
        return;
    }
    // Sent with the mutex released; the callee owns the object from here on.
    previewFunction(message, new MediaPreview(ceiling(width), ceiling(height), key, self, pass,
                                              hash, std::move(placed)));
}

// Plans the element's layers with a temporary renderer, just to learn which media they show and at
// what size. No textures are attached and nothing is drawn; AddLayers plans again with the same
// settings when it builds the real layers.
void SlidePreviewRenderer::Data::RequestElement(const kx::data::Slide_Element& element,
                                                const std::weak_ptr<Data>& self) {
    kx::data::SlideElement settings;
    *settings.mutable_element() = element;
    settings.set_build_index(kAllBuilds);
    SlideElementRenderer probe(library);
    probe.SetFontLibrary(fonts);
    probe.EnablePreviewMode();
    probe.ApplySettings(settings);
    for (const auto& layer : probe.GetRenderLayers()) {
        if (!layer.has_media())
            continue;
        kx::data::MediaPreview message;
        *message.mutable_media() = layer.media();
        // Keyed by the medium's uuid, the same key AddLayers stores as `mediaKey`. The two must
        // agree or the layer does not find its picture.
        Request(layer.media().uuid().string(), layer.media(), layer.bounds().size().width(),
                layer.bounds().size().height(), message, self);
    }
}

// Call with `previewMutex` held. Unused pictures go first and new arrivals are moved in
// afterwards, so a picture that has just come is not tested against the request list.
void SlidePreviewRenderer::Data::Settle(kxgfx::Canvas& canvas) {
    for (auto it = mediaPreviews.begin(); it != mediaPreviews.end();) {
        // Key and hash must both match. When a medium's drawing properties change, its old picture
        // goes here even if the new one has not come yet, and the layer is drawn black meanwhile.
        if (requestedPreviews.count({it->first, it->second.hash}) == 0)
            it = mediaPreviews.erase(it);
        else
            ++it;
    }
    requestedPreviews.clear();
    for (auto it = pendingPreviews.begin(); it != pendingPreviews.end();) {
        // Frames can run while a settings pass still waits; its unanswered entries must stay for
        // the answer to fill.
        if (!it->second.picture) {
            ++it;
            continue;
        }
        Entry& ready = mediaPreviews[it->first];
        ready.hash = it->second.hash;
        ready.drawing = it->second.drawing;
        // A copy where the canvas draws, made once instead of per frame.
        ready.picture = it->second.picture;
        // Without a surface, or when the copy cannot be made, the delivered picture is used as it
        // is.
        if (canvas.surface()) {
            auto copy = canvas.surface()->makeCompatible(it->second.picture->width(),
                                                         it->second.picture->height());
            if (copy) {
                copy->canvas()->drawImage(it->second.picture, 0, 0);
                ready.picture = kxgfx::Surface::MakeImage(std::move(copy));
            }
        }
        it = pendingPreviews.erase(it);
    }
}

SlidePreviewRenderer::SlidePreviewRenderer(IKX2DInternal* library)
    : RendererBase(library), data_(std::make_shared<Data>()) {
    MarkDirty();
    data_->library = library;
    // The callback is read once, here. With no library it stays empty, and requests are then given
    // up at once.
    if (library)
        data_->previewFunction = library->GetMediaPreviewCallback();
}

SlidePreviewRenderer::~SlidePreviewRenderer() {
    // An answer being delivered right now may hold the data a little longer; later ones find their
    // weak pointer expired.
    data_.reset();
}

void SlidePreviewRenderer::SetFontLibrary(std::shared_ptr<kxtext::FontLibrary> fonts) {
    // Waits for a running settings pass to finish, so its probes all use one library. Nothing is
    // marked dirty: layers already built keep their fonts.
    std::lock_guard settings(data_->settingsMutex);
    data_->fonts = std::move(fonts);
}

// Read when a pass starts to wait, so a change does not shorten or lengthen a wait already under
// way.
void SlidePreviewRenderer::SetPreviewWaitTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(data_->previewMutex);
    data_->waitTimeout = timeout;
}

void SlidePreviewRenderer::Report(const char* text) const {
    if (data_->library)
        data_->library->GetLogFunctions()->ReportFault(text);
}

// Expects the caller to hold `lock_` exclusively and returns with it held again. A message of
// another type changes nothing.
void SlidePreviewRenderer::OnSettings(const google::protobuf::Message& message) {
    const auto* preview = dynamic_cast<const kx::data::SlidePreview*>(&message);
    if (!preview)
        return;
    // Frames go on while the host is asked for pictures: the exclusive lock is given up for the
    // requests and the wait and taken again to store the result.
    struct Relock {
        std::shared_mutex& lock;
        bool held = false;
        explicit Relock(std::shared_mutex& l) : lock(l) { lock.unlock(); }
        void Take() {
            lock.lock();
            // Tells the destructor not to lock a second time, which would block this thread on its
            // own lock.
            held = true;
        }
        // The caller's lock is held again on every way out.
        ~Relock() {
            if (!held)
                lock.lock();
        }
    } relock(lock_);
    Data& d = *data_;
    // Taken after `lock_` is released: a second caller waiting here with `lock_` held would block
    // the first one for good when it takes `lock_` back to store its result.
    std::lock_guard settings(d.settingsMutex);
    std::optional<kx::data::Slide> slide;
    std::optional<Action> mediaAction;
    // When the cue has several actions of a kind, the last one wins; presentation and prop slides
    // compete for the same place.
    for (const Action& action : preview->cue().actions()) {
        if (action.type() == Action::ACTION_TYPE_MEDIA)
            mediaAction = action;
        else if (action.type() == Action::ACTION_TYPE_PRESENTATION_SLIDE)
            slide = action.slide().presentation().base_slide();
        else if (action.type() == Action::ACTION_TYPE_PROP_SLIDE)
            slide = action.slide().prop().base_slide();
    }
    std::optional<kx::data::Slide_Element> element;
    kxgfx::Rect bounds{};
    kxgfx::Color4f background = kxgfx::kColor4fTransparent;
    bool drawsBackground = true;
    // Without a slide nothing is requested, and the empty slide and bounds stored below leave no
    // layers and no background to draw.
    if (slide) {
        if (preview->has_element())
            element = preview->element();
        // The slide's own colour counts only when it is both present and switched on; otherwise
        // the preview's colour is used.
        const kx::data::Color& c = slide->has_background_color() && slide->draws_background_color()
                                       ? slide->background_color()
                                       : preview->background();
        background = {float(c.red()), float(c.green()), float(c.blue()), float(c.alpha())};
        bounds = element ? BoundsRect(element->element().bounds())
                         : kxgfx::Rect::MakeWH(float(slide->size().width()),
                                               float(slide->size().height()));
        {
            std::lock_guard lock(d.previewMutex);
            ++d.generation;
            d.pendingCount = 0;
        }
        if (mediaAction) {
            kx::data::MediaPreview request;
            *request.mutable_action() = *mediaAction;
            // The media action's picture is keyed by the action's uuid, not the medium's; Draw
            // looks it up by the same key.
            d.Request(mediaAction->uuid().string(), mediaAction->media().element(), bounds.width(),
                      bounds.height(), request, data_);
            drawsBackground = mediaAction->media().layer_type() == Action::LAYER_TYPE_BACKGROUND;
        }
        // Elements are all requested even for a single-element preview, because the rebuild also
        // draws the whole slide and cuts the element out afterwards.
        for (const auto& e : slide->elements())
            d.RequestElement(e, data_);
        std::unique_lock lock(d.previewMutex);
        // One timeout covers all requests together, not one each. The mutex is released while
        // waiting so that answers can be stored, and the wait ends at once when nothing was asked
        // for.
        d.previewsArrived.wait_for(lock, d.waitTimeout, [&] { return d.pendingCount <= 0; });
        // Whatever did not come is given up for this pass: a later pass asks again, and a late
        // answer is still settled at the next rebuild.
        for (auto it = d.pendingPreviews.begin(); it != d.pendingPreviews.end();) {
            if (!it->second.picture && it->second.generation == d.generation)
                it = d.pendingPreviews.erase(it);
            else
                ++it;
        }
        d.pendingCount = 0;
        // Closes the pass. The first pass runs as generation 1 and leaves 2, so an answer stamped
        // 1 that comes now no longer touches the count, not even during the next pass, which runs
        // as 3.
        ++d.generation;
    }
    // Stored under the exclusive lock again; the settings mutex is still held (it comes first
    // in the lock order) and the preview mutex is not.
    relock.Take();
    d.slide = slide ? *slide : kx::data::Slide();
    d.element = element;
    d.mediaAction = mediaAction;
    d.bounds = bounds;
    d.background = background;
    d.drawsBackground = drawsBackground;
    d.needsRebuild = true;
    MarkDirty();
}

// Gives a layer of an element renderer two textures of its own size, cloned from this renderer's
// texture. If either clone fails, nothing is registered and the caller reports it.
bool SlidePreviewRenderer::AttachLayerTextures(SlideElementRenderer& renderer, int32_t width,
                                               int32_t height, uint32_t layerId) {
    TextureWrapper* own = GetCurrentTexture(0);
    if (!own)
        return false;
    auto first = own->Clone(width, height);
    auto second = own->Clone(width, height);
    if (!first || !second)
        return false;
    return renderer.RegisterLayerTextures(width, height, layerId, std::move(first),
                                          std::move(second));
}

// Appends one element's layers to the list, all sharing one renderer. An entry stays in the list
// even when its textures could not be made.
void SlidePreviewRenderer::AddLayers(const kx::data::Slide_Element& element) {
    Data& d = *data_;
    kx::data::SlideElement settings;
    *settings.mutable_element() = element;
    settings.set_build_index(kAllBuilds);
    auto renderer = std::make_shared<SlideElementRenderer>(library());
    renderer->SetFontLibrary(d.fonts);
    renderer->EnablePreviewMode();
    renderer->ApplySettings(settings);
    const auto layers = renderer->GetRenderLayers();
    // The layer's own size, as large as it is. Not a number or past 32 bits has no defined
    // conversion: they become 0 and the largest 32-bit side, of which no surface is made, so the
    // clone fails and says so, as it does for an empty layer.
    const auto size = [](double v) { return CeilSide(v); };
    // No step in the loop header: the scrolling branch jumps past a whole run of segments, while
    // the other path moves on by one.
    for (size_t i = 0; i < layers.size();) {
        const kx::data::RenderLayer& layer = layers[i];
        if (layer.has_scrolling()) {
            const auto direction = element.text_scroller().scrolling_direction();
            // Relies on the order of the enum: the directions from UP on are the vertical ones.
            const bool vertical = direction >= kx::data::Slide_Element_TextScroller::DIRECTION_UP;
            const kxgfx::Rect r = BoundsRect(layer.bounds());
            size_t end = i;
            float total = 0;
            // Consecutive scrolling layers are segments of one text, so their sizes are added up
            // before the first can be placed.
            while (end < layers.size() && layers[end].has_scrolling())
                total += float(layers[end++].scrolling().segment_size());
            float o = 0;
            if (vertical) {
                const auto alignment = element.element().text().vertical_alignment();
                // With an area 300 high and segments of 200 and 300, the total is 500: bottom
                // alignment starts at 300 - 500 = -200, middle at -250 + 150 = -100, and other
                // alignments at 0. Horizontal text starts at 0.
                const float h = std::ceil(r.height());
                if (alignment == kx::data::Graphics_Text::VERTICAL_ALIGNMENT_BOTTOM)
                    o = h - total;
                else if (alignment == kx::data::Graphics_Text::VERTICAL_ALIGNMENT_MIDDLE)
                    o = total * -0.5f + h * 0.5f;
            }
            for (size_t j = i; j < end; ++j) {
                const float n = float(layers[j].scrolling().segment_size());
                // Leaves out segments wholly outside the area; one that just touches an edge is
                // kept. In the middle-aligned example the segments span -100 to 100 and 100 to
                // 400, so both stay and the clip trims them.
                if (!(n + o < 0) && !(o > (vertical ? r.height() : r.width()))) {
                    kx::data::RenderLayer copy = layers[j];
                    auto* b = copy.mutable_bounds();
                    if (vertical) {
                        b->mutable_origin()->set_y(r.top + o);
                        b->mutable_size()->set_height(n);
                    } else {
                        b->mutable_origin()->set_x(r.left + o);
                        b->mutable_size()->set_width(n);
                    }
                    // The id is the segment's index in its renderer, so left-out segments leave
                    // gaps in the ids. The full area `r` is stored as the clip.
                    d.layers.push_back({uint32_t(j), copy, renderer, {}, r});
                    if (!AttachLayerTextures(*renderer, size(b->size().width()),
                                             size(b->size().height()), uint32_t(j)))
                        Report("SlidePreviewRenderer::AddScrollingLayers - Failed on Clone()");
                }
                // Advances past left-out segments too, or the following ones would move into their
                // place.
                o += n;
            }
            i = end;
            continue;
        }
        Data::Layer entry{uint32_t(i), layer, renderer, {}, std::nullopt};
        if (layer.has_media())
            entry.mediaKey = layer.media().uuid().string();
        d.layers.push_back(std::move(entry));
        if (!AttachLayerTextures(*renderer, size(layer.bounds().size().width()),
                                 size(layer.bounds().size().height()), uint32_t(i)))
            Report(layer.has_media() ? "SlidePreviewRenderer::AddMediaLayer - Failed on Clone()"
                                     : "SlidePreviewRenderer::UpdateRenderers - Failed on Clone()");
        ++i;
    }
}

// Rebuilds the layer list from the stored settings. Old layers are released while the list still
// holds their renderers, and arrived pictures are settled before new layers are added.
void SlidePreviewRenderer::UpdateRenderers(kxgfx::Canvas& canvas) {
    Data& d = *data_;
    for (auto& layer : d.layers)
        layer.renderer->ReleaseLayer(layer.layerId);
    d.layers.clear();
    d.elementMask.reset();
    {
        std::lock_guard lock(d.previewMutex);
        d.Settle(canvas);
    }
    if (d.element) {
        auto surface = canvas.surface()
                           ? canvas.surface()->makeCompatible(CeilSide(d.bounds.width()),
                                                              CeilSide(d.bounds.height()))
                           : nullptr;
        // Without a mask the element cannot be cut out, so no layers are added rather than showing
        // the whole slide.
        if (!surface)
            return;
        kxgfx::Path shape = BuildShapePath(d.element->element().path(), d.bounds);
        // The path is in slide coordinates and the mask starts at the element's corner: for an
        // element at (300, 200) the shape moves by (-300, -200).
        shape.offset(-d.bounds.left, -d.bounds.top);
        kxgfx::Paint white(kxgfx::kColor4fWhite);
        white.setAntiAlias(true);
        surface->canvas()->drawPath(shape, white);
        d.elementMask = kxgfx::Surface::MakeImage(std::move(surface));
    }
    // Added from last to first, and Draw paints in list order: of elements 0, 1 and 2, element 2
    // is painted first and element 0 ends up on top.
    for (int i = d.slide.elements_size() - 1; i >= 0; --i)
        AddLayers(d.slide.elements(i));
}

// Returns the layer's finished picture at the layer's size, or null when there is nothing to show;
// Draw paints a black box for null.
std::shared_ptr<const kxgfx::Image> SlidePreviewRenderer::RenderLayerImage(size_t index,
                                                                           kxgfx::Canvas& canvas,
                                                                           double time,
                                                                           int32_t frame) {
    Data& d = *data_;
    const Data::Layer& layer = d.layers[index];
    if (!layer.renderer)
        return nullptr;
    layer.renderer->RenderLayer(time, frame, false, layer.layerId);
    auto image = layer.renderer->MakeLayerSnapshot(layer.layerId);
    // For other layers the snapshot is the result; for a media layer it serves as the mask for the
    // host's picture.
    if (!layer.layer.has_media() || !image)
        return image;
    std::shared_ptr<const kxgfx::Image> picture;
    Media_DrawingProperties drawing;
    {
        std::lock_guard lock(d.previewMutex);
        const auto it = d.mediaPreviews.find(layer.mediaKey);
        if (it == d.mediaPreviews.end())
            return nullptr;
        // Copied out so that drawing runs without the mutex; the shared pointer keeps the picture
        // alive even if its entry is removed meanwhile.
        picture = it->second.picture;
        drawing = it->second.drawing;
    }
    if (!picture || !canvas.surface())
        return nullptr;
    auto surface = canvas.surface()->makeCompatible(image->width(), image->height());
    if (!surface)
        return nullptr;
    DrawPlaced(*surface->canvas(), picture,
               kxgfx::Rect::MakeWH(float(image->width()), float(image->height())), drawing);
    kxgfx::Paint in;
    // Keeps the picture only where the snapshot is opaque: where the snapshot's alpha is 0.5, the
    // picture is left at half strength.
    in.setBlendMode(kxgfx::BlendMode::DstIn);
    surface->canvas()->resetMatrix();
    surface->canvas()->drawImage(image, 0, 0, kxgfx::SamplingOptions(), &in);
    return kxgfx::Surface::MakeImage(std::move(surface));
}

void SlidePreviewRenderer::Draw(double time, int32_t frame, uint32_t) {
    TextureWrapper* texture = GetCurrentTexture(0);
    if (!texture || !texture->surface())
        return;
    Data& d = *data_;
    kxgfx::Canvas& canvas = *texture->surface()->canvas();
    canvas.clear(kxgfx::kColor4fTransparent);
    // Done before any of the state below is read, since the rebuild replaces the layers, the mask
    // and the ready pictures.
    if (d.needsRebuild) {
        UpdateRenderers(canvas);
        d.needsRebuild = false;
    }
    const float w = d.bounds.width(), h = d.bounds.height();
    if (d.mediaAction) {
        std::shared_ptr<const kxgfx::Image> picture;
        Media_DrawingProperties drawing;
        {
            std::lock_guard lock(d.previewMutex);
            const auto it = d.mediaPreviews.find(d.mediaAction->uuid().string());
            if (it != d.mediaPreviews.end()) {
                picture = it->second.picture;
                drawing = it->second.drawing;
            }
        }
        if (picture)
            DrawPlaced(canvas, picture, kxgfx::Rect::MakeWH(w, h), drawing);
    }
    if (d.drawsBackground && w > 0 && h > 0) {
        kxgfx::Paint paint(d.background);
        canvas.drawRect(kxgfx::Rect::MakeWH(w, h), paint);
    }
    const float tw = float(texture->surface()->width());
    const float th = float(texture->surface()->height());
    const float sw = float(d.slide.size().width()), sh = float(d.slide.size().height());
    // Fits the slide into the texture, centred and with its proportions kept. A 1920 by 1080 slide
    // in a 960 by 960 texture gets the scale min(960/1080, 960/1920) = 0.5, and its corner (0, 0)
    // lands at (0, 210).
    kxgfx::Matrix m;
    // A slide without a size would mean dividing by zero; the matrix then stays the identity.
    if (sw > 0 && sh > 0) {
        const float s = std::min(th / sh, tw / sw);
        m.postTranslate(-sw / 2, -sh / 2);
        m.postConcat(kxgfx::Matrix::Scale(s, s));
        m.postTranslate(tw / 2, th / 2);
    }
    for (size_t i = 0; i < d.layers.size(); ++i) {
        const Data::Layer& layer = d.layers[i];
        const kxgfx::Rect dst = m.mapRect(BoundsRect(layer.layer.bounds()));
        auto image = RenderLayerImage(i, canvas, time, frame);
        if (!image) {
            canvas.drawRect(dst, kxgfx::Paint(kxgfx::kColor4fBlack));
            continue;
        }
        // Segments of a scrolling text use the whole text area for rotation and flip, so they turn
        // together as one block instead of each within its own bounds.
        const kxgfx::Rect r = layer.clip ? m.mapRect(*layer.clip) : dst;
        kxgfx::Matrix rotation, flip;
        LayerTransforms(layer.layer, &rotation, &flip, r, true);
        canvas.save();
        canvas.concat(rotation);
        canvas.concat(flip);
        // Set after the transforms, so the clip turns with the text.
        if (layer.clip)
            canvas.clipRect(r, false);
        canvas.drawImageRect(image, dst, kxgfx::SamplingOptions(kxgfx::CubicResampler::Mitchell()));
        canvas.restore();
    }
    // Comes last so that it cuts everything drawn so far, media and background included, to the
    // element's shape.
    if (d.elementMask) {
        kxgfx::Paint in;
        in.setBlendMode(kxgfx::BlendMode::DstIn);
        canvas.drawImage(d.elementMask, 0, 0, kxgfx::SamplingOptions(), &in);
    }
}

void SlidePreviewRenderer::OnRelease(uint32_t) {
    Data& d = *data_;
    for (auto& layer : d.layers)
        layer.renderer->ReleaseLayer(layer.layerId);
    d.layers.clear();
    d.elementMask.reset();
    // Ready pictures may be copies made for the drawing surface, so they go together with the
    // layers. Pending entries are kept.
    std::lock_guard lock(d.previewMutex);
    d.mediaPreviews.clear();
}

}  // namespace kx2d::renderer
