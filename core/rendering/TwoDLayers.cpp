/*
 * Turns the render layers of a 2D-drawn slide element into engine layers and connects the
 * renderers that paint them. A layer gathers its properties or media record at construction,
 * CreateEngineLayerOfKind hands them to the engine and Created stores the returned handle, and
 * AttachRenderer then uses that handle to attach a KX2DRendererProxy. Creation therefore has to
 * come before attachment. mutex_ guards the engine pointer, the handle and the records that
 * creation adjusts, because attachments run on other threads; the slide-image kind guards its
 * preview and own renderer with a second lock, previewMutex_.
 */
#include "core/rendering/TwoDLayers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <utility>

#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/IElementServices.h"
#include "core/rendering/KX2DRendererProxy.h"
#include "core/rendering/MediaRecords.h"
#include "core/rendering/TwoDElement.h"
#include "kx2d/IRenderer.h"

namespace rendering::layers {
namespace {

// The limit is tested with >=, so a path of 1023 bytes is the longest one accepted and 1024 bytes
// is already refused.
constexpr size_t kMaxMediaPath = 1024;

// The drawing effects of image, video and live-video media; none for other kinds.
std::vector<reroz::ssEffect> DrawingEffects(const kx::data::Media& media) {
    if (media.has_image()) {
        return rendering::EffectsToSsEffects(media.image().drawing().effects());
    }
    if (media.has_video()) {
        return rendering::EffectsToSsEffects(media.video().drawing().effects());
    }
    if (media.has_live_video()) {
        return rendering::EffectsToSsEffects(media.live_video().drawing().effects());
    }
    return {};
}

// Describes a variable that runs from 0 to 1 with 0.5 as its default. The current value is not set
// here; the caller writes value[0] afterwards. `key` becomes the entry's name and `name` its
// label.
reroz::EffectVariableEntry BlurVariable(const char* key, const char* name,
                                        const char* description) {
    reroz::EffectVariableEntry entry;
    entry.name = key;
    entry.label = name;
    entry.description = description;
    entry.kind = 1;
    entry.min[0] = 0.0f;
    entry.max[0] = 1.0f;
    entry.defaultValue[0] = 0.5f;
    return entry;
}

// Width and height of a render layer's bounds, whole pixels.
std::pair<int32_t, int32_t> BoundsSize(const kx::data::RenderLayer& layer) {
    // The casts cut the fraction off, as ApplyRenderLayerGeometry does for the pixel size, so a
    // renderer is initialised at the same size as the layer it draws into: a width of 639.9 gives
    // 639 in both places.
    return {int32_t(layer.bounds().size().width()), int32_t(layer.bounds().size().height())};
}

// Directions 2 and 3 run vertically; every other value counts as horizontal.
bool Vertical(int32_t direction) {
    return direction == 2 || direction == 3;
}

}  // namespace

// ---- TwoDLayerBase

TwoDLayerBase::TwoDLayerBase(const kx::data::Slide_Element& element,
                             const kx::data::RenderLayer& layer)
    : renderLayer_(layer) {
    // Only what the element itself determines is filled in here. The render layer's rectangle,
    // rotation and build transitions come from ApplyRenderLayerGeometry, which needs a TwoDElement
    // to ask about builds.
    FillLayerPropsFromElement(props_, element);
}

// Overwrites the placement fields of `props` with those of the render layer and leaves fields such
// as opacity and effects alone. The transitions and the hidden flag are written only when the
// element has the matching build; otherwise they keep what `props` already held.
void TwoDLayerBase::ApplyRenderLayerGeometry(const elements::TwoDElement& element,
                                             reroz::LayerProps& props,
                                             const kx::data::RenderLayer& layer) {
    const auto& bounds = layer.bounds();
    props.rect = {float(bounds.origin().x()), float(bounds.origin().y()),
                  float(bounds.size().width()), float(bounds.size().height())};
    // The rectangle keeps fractions while the pixel size drops them: a width of 100.7 gives rect
    // width 100.7 and pixelWidth 100.
    props.pixelWidth = int32_t(bounds.size().width());
    props.pixelHeight = int32_t(bounds.size().height());
    props.rotation = float(layer.rotation());
    props.anchorOffset = {0.0f, 0.0f};
    // For the remaining kinds, the flip mode already in `props` stays.
    if (layer.has_output_screen() || layer.has_slide_image()) {
        props.flipMode = ClampFlipMode(int32_t(layer.flip_mode()));
    }
    if (element.HasBuild(0)) {
        // A layer starts hidden when its build index has reached the element's reveal index. With
        // reveal_from_index 2, build index 1 gives 0 (shown from the start), while 2 and 3 give 1.
        props.hiddenUntilBuild =
            element.Element().reveal_from_index() <= uint32_t(layer.build_index()) ? 1 : 0;
        props.transitionIn = element.BuildTransition(0);
    }
    // A render layer marked build_out leaves with build 0, the same index that supplies
    // transitionIn above; any other layer leaves with build 1.
    const int out = layer.build_out() ? 0 : 1;
    if (element.HasBuild(out)) {
        props.transitionOut = element.BuildTransition(out);
    }
}

// Records the outcome of a creation. The create methods call this while they hold mutex_, so the
// mutex must be one the same thread can lock again. A zero handle is stored too and reported as
// false, and EngineAndHandle then treats the layer as not created.
bool TwoDLayerBase::Created(reroz::Handle handle, float opacity) {
    std::lock_guard lock(mutex_);
    baseOpacity_ = opacity;
    engineLayer_ = handle;
    // Taken from props_, so a kind that creates its layer from other properties has to copy them
    // into props_ first, as the slide image does.
    size_ = {props_.pixelWidth, props_.pixelHeight};
    return handle != 0;
}

// Copies both values under the lock so that the caller can make its engine calls without holding
// it. The outputs are written even when the result is false.
bool TwoDLayerBase::EngineAndHandle(reroz::ssKXRender** engine, reroz::Handle* handle) {
    std::lock_guard lock(mutex_);
    *engine = engine_;
    *handle = engineLayer_;
    return engine_ != nullptr && engineLayer_ != 0;
}

// Does nothing without a renderer or before the engine layer exists. The renderer is sized for
// `id` before the engine receives the proxy, so the engine is not handed a renderer that has no
// size for that id yet.
void TwoDLayerBase::AttachRenderer(std::shared_ptr<kx2d::IRenderer> renderer, unsigned id) {
    reroz::ssKXRender* engine = nullptr;
    reroz::Handle handle = 0;
    if (!renderer || !EngineAndHandle(&engine, &handle)) {
        return;
    }
    const auto [width, height] = BoundsSize(renderLayer_);
    renderer->ExternalInit(width, height, id);
    engine->AttachExternalRenderer(handle,
                                   std::make_unique<KX2DRendererProxy>(std::move(renderer), id), 0);
}

// ---- Kinds

bool TwoDCompositeLayer::CreateEngineLayerOfKind(reroz::Handle parent) {
    std::lock_guard lock(mutex_);
    if (!CheckEngine()) {
        return false;
    }
    return Created(engine_->CreateLayer(parent, props_), props_.opacity);
}

// When there are no services, or the effect is not found, the layer simply gets no added effect;
// it can still be created.
TwoDBackgroundEffectLayer::TwoDBackgroundEffectLayer(const kx::data::Slide_Element& element,
                                                     const kx::data::RenderLayer& layer,
                                                     IElementServices* services)
    : TwoDLayerBase(element, layer) {
    if (services == nullptr) {
        return;
    }
    const auto& effect = layer.background_effect();
    reroz::ssTransition found;
    if (effect.has_backgroundinvert()) {
        if (services->FindBackgroundEffect("Background Invert", &found)) {
            props_.effects.push_back(found.effect);
        }
    } else if (effect.has_backgroundblur()) {
        if (services->FindBackgroundEffect("Background Blur", &found)) {
            auto& variables = found.effect.variables;
            // The values below are written by index, so two entries must exist. A shorter list is
            // replaced whole, with saturation first and the blur amount second; a list of two or
            // more is kept and is taken to be in that same order.
            if (variables.size() < 2) {
                variables = {
                    BlurVariable("saturation", "Saturation", "mix between object and effect"),
                    BlurVariable("blurAmount", "Intensity", "amount to blur by")};
            }
            variables[0].value[0] = float(effect.backgroundblur().saturation());
            variables[1].value[0] = float(effect.backgroundblur().blur_amount());
            props_.effects.push_back(found.effect);
        }
    }
}

bool TwoDBackgroundEffectLayer::CreateEngineLayerOfKind(reroz::Handle parent) {
    std::lock_guard lock(mutex_);
    if (!CheckEngine()) {
        return false;
    }
    return Created(engine_->CreateLayer(parent, props_), props_.opacity);
}

TwoDMediaLayer::TwoDMediaLayer(const kx::data::Slide_Element& element,
                               const kx::data::RenderLayer& layer, IURLResolver* resolver,
                               IElementServices* services)
    : TwoDLayerBase(element, layer), element_(element), services_(services) {
    // A failure here is not final: the element is kept as a member so that Resolve can be called
    // again with another resolver.
    Resolve(resolver);
}

// Can be repeated until it succeeds; after that it returns true at once and ignores the resolver
// passed in. Both failure paths leave before record_ is touched, so a failed attempt leaves
// nothing half filled for the next one.
bool TwoDMediaLayer::Resolve(IURLResolver* resolver) {
    std::lock_guard lock(mutex_);
    if (mediaReady_) {
        return true;
    }
    const kx::data::Media& media = renderLayer_.media();
    const kx::data::Slide_Element& element = element_;
    IElementServices* services = services_;
    std::string path;
    if (resolver == nullptr || services == nullptr || !resolver->Resolve(media.url(), &path)) {
        return false;
    }
    // A path the engine's field cannot hold whole would name another file: the layer stays
    // not ready instead.
    if (path.size() >= kMaxMediaPath) {
        return false;
    }
    FillMediaPrerollRecord(record_, element, media, services->BusCount());
    const auto& attributes = element.element().text().attributes().custom_attributes();
    const bool textFill = std::any_of(attributes.begin(), attributes.end(),
                                      [](const auto& a) { return a.has_media_fill(); });
    if (textFill) {
        // The video of a text fill plays silent.
        const int channels = std::min<int>(media.video().audio().audio_channels_size(),
                                           int(record_.audioChannels.size()));
        // The count is the smaller of the media's channel list and the record's array, which keeps
        // the index inside the record. Media without a video has an empty list, so nothing is
        // muted.
        for (int i = 0; i < channels; ++i) {
            record_.audioChannels[size_t(i)].gain = 0.0f;
        }
    }
    record_.path = path;
    effects_ = DrawingEffects(media);
    // Set last, once path, record and effects are complete, because creation relies on this flag
    // alone to know that the record can be used.
    mediaReady_ = true;
    return true;
}

bool TwoDMediaLayer::CreateEngineLayerOfKind(reroz::Handle parent) {
    std::lock_guard lock(mutex_);
    // Media whose address has not resolved makes the creation fail, unlike a live video without an
    // input, which reports success.
    if (!mediaReady_ || !CheckEngine()) {
        return false;
    }
    // A crop is laid out again on the file's own size, and the media placed by it.
    CropRelayout::For(element_, renderLayer_.media()).Apply(record_, engine_, record_.path);
    // The layer's place comes from the render layer; the media's own flip stays the record's,
    // which placed the media inside the element with it.
    const int32_t mediaFlip = record_.layer.flipMode;
    record_.layer = props_;
    record_.layer.flipMode = mediaFlip;
    return Created(engine_->CreateMediaLayer(parent, record_, effects_), props_.opacity);
}

bool TwoDMediaLayer::IsEngineMediaReady() {
    std::lock_guard lock(mutex_);
    return engine_ != nullptr && engineLayer_ != 0 && engine_->IsMediaReady(engineLayer_);
}

// Reads one frame at the file's own size, not the layer's, with the drawing effects applied. It
// needs the engine but no engine layer. The image comes back empty when the engine is missing, the
// file's size is unknown or not positive, or the read fails.
PixelBufferImage TwoDMediaLayer::GrabFrame(const kx::data::Media_VideoTypeProperties& video) {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) {
        return {};
    }
    reroz::MediaInfo info;
    if (!engine_->GetMediaInfo(record_.path, &info) || info.width <= 0 || info.height <= 0) {
        return {};
    }
    reroz::ssKXRender::MediaFrameRequest request;
    request.path = record_.path;
    // The cast through int64_t drops any fraction of the position, so 2.9 asks for 2.0.
    request.time = double(int64_t(video.video().thumbnail_position()));
    request.width = info.width;
    request.height = info.height;
    request.premultiplied = record_.premultipliedAlpha != 0;
    request.effects = effects_;
    PixelBufferImage image;
    if (!engine_->ReadMediaFrame(request, &image.pixels)) {
        return {};
    }
    // Stricter than the request above: any non-zero premultipliedAlpha asks for premultiplied
    // pixels, but only the value 1 marks the image as having alpha.
    image.alpha = record_.premultipliedAlpha == 1;
    image.width = info.width;
    image.height = info.height;
    return image;
}

TwoDLiveVideoLayer::TwoDLiveVideoLayer(const kx::data::Slide_Element& element,
                                       const kx::data::RenderLayer& layer,
                                       IElementServices* services)
    : TwoDLayerBase(element, layer) {
    // The negative index means "no input" and is set before the fill, so it still holds when there
    // are no services to fill the record.
    record_.inputIndex = -1;
    if (services != nullptr && FillLiveVideoPrerollRecordFromElement(record_, element, *services)) {
        effects_ = DrawingEffects(layer.media());
    }
}

bool TwoDLiveVideoLayer::CreateEngineLayerOfKind(reroz::Handle parent) {
    std::lock_guard lock(mutex_);
    if (record_.inputIndex < 0) {
        return true;  // no input: nothing to show, and the preroll goes on
    }
    if (!CheckEngine()) {
        return false;
    }
    // Remembers the value this engine layer was created with, whatever firstInputUser_ becomes
    // later.
    firstInputUserSent_ = firstInputUser_;
    const int32_t mediaFlip = record_.layer.flipMode;  // as for media
    record_.layer = props_;
    record_.layer.flipMode = mediaFlip;
    return Created(engine_->CreateLiveVideoLayer(parent, record_, effects_, firstInputUserSent_),
                   props_.opacity);
}

TwoDOutputScreenLayer::TwoDOutputScreenLayer(const kx::data::Slide_Element& element,
                                             const kx::data::RenderLayer& layer,
                                             IElementServices* services)
    : TwoDLayerBase(element, layer) {
    props_.scaleMode = 0;
    if (services == nullptr) {
        return;
    }
    ZelUUID id{};
    // An id that does not parse is reset, so the lookup gets an empty id together with the
    // screen's name rather than a partly written one.
    if (!zel::ParseUUIDString(layer.output_screen().screen_id().string(), &id)) {
        id = ZelUUID{};
    }
    found_ = services->FindScreenInfo(id, layer.output_screen().screen_name(), &screen_);
}

bool TwoDOutputScreenLayer::CreateEngineLayerOfKind(reroz::Handle parent) {
    std::lock_guard lock(mutex_);
    // A screen that was not found at construction makes the creation fail; the lookup is not
    // repeated here.
    if (!found_ || !CheckEngine()) {
        return false;
    }
    return Created(engine_->CreateOutputScreenLayer(parent, props_, screen_), props_.opacity);
}

// ---- TwoDMultiSegmentLayer

TwoDMultiSegmentLayer::TwoDMultiSegmentLayer(const kx::data::Slide_Element& element,
                                             const std::vector<kx::data::RenderLayer>& run)
    : TwoDLayerBase(element, run.empty() ? kx::data::RenderLayer{} : run.front()) {
    // The text's shadow included: the engine casts it from the whole strip as it moves, so it
    // reaches past the last letter as far as the offset takes it. The 2D library draws the
    // segments without it, their bounds (and so this layer's rectangle) widened across the
    // scroll by the shadow's reach to give it room.
    FillScrollRecord(scroll_, element);
    // One size per render layer, in run order. The base was built from the first layer of the run,
    // so that layer's bounds stand for the whole strip.
    scroll_.segmentSizes = SegmentSizes(run);
    startsOffScreen_ = element.text_scroller().starts_off_screen();
    shouldRepeat_ = element.text_scroller().should_repeat();
}

// A layer without scrolling data counts as 0 instead of being skipped, so position i in the result
// still matches layer i of the run.
std::vector<int32_t> TwoDMultiSegmentLayer::SegmentSizes(
    const std::vector<kx::data::RenderLayer>& run) {
    std::vector<int32_t> sizes;
    sizes.reserve(run.size());
    for (const auto& layer : run) {
        sizes.push_back(layer.has_scrolling() ? layer.scrolling().segment_size() : 0);
    }
    return sizes;
}

size_t TwoDMultiSegmentLayer::SegmentCount() const {
    std::lock_guard lock(mutex_);
    return scroll_.segmentSizes.size();
}

reroz::EngineScrollRecord TwoDMultiSegmentLayer::ScrollRecord() const {
    std::lock_guard lock(mutex_);
    return scroll_;
}

bool TwoDMultiSegmentLayer::CreateEngineLayerOfKind(reroz::Handle parent) {
    std::lock_guard lock(mutex_);
    if (!CheckEngine()) {
        return false;
    }
    const bool vertical = Vertical(scroll_.direction);
    // The extent across the scroll: the width for a vertical strip, the height for a horizontal
    // one.
    scroll_.crossExtent = vertical ? props_.pixelWidth : props_.pixelHeight;
    if (startsOffScreen_) {
        scroll_.startPosition = 1.0;
    } else {
        // The 0.0 start value makes the sum a double, so the later division keeps its fraction.
        const double sum =
            std::accumulate(scroll_.segmentSizes.begin(), scroll_.segmentSizes.end(), 0.0);
        const double extent = vertical ? props_.rect[3] : props_.rect[2];
        // Centres a strip shorter than the layer, as a fraction of the extent: segments of 300 and
        // 100 in an extent of 1000 start at 0.5 - 400/2000 = 0.3. A strip of 1500 would give -0.25
        // and is held at 0. An empty extent also gives 0, which avoids dividing by zero.
        scroll_.startPosition = extent > 0 ? std::max(0.0, 0.5 - sum / (2.0 * extent)) : 0.0;
    }
    // Directions 1 and 3 measure from the opposite end, so the position is mirrored: 0.3 becomes
    // 0.7, and an off-screen start of 1.0 becomes 0.0.
    if (scroll_.direction == 1 || scroll_.direction == 3) {
        scroll_.startPosition = 1.0 - scroll_.startPosition;
    }
    // The link to the same ticker of the slide before (LinkScroll, when the slide resource
    // prerolls this slide) is kept: the engine reads it here to carry that scroll on.
    return Created(engine_->CreateMultiSegmentLayer(parent, props_, scroll_), props_.opacity);
}

// Attaches the one renderer once per segment, each time through its own proxy and layer id. With
// id 5 and three segments, the ids are 5, 6 and 7 for segments 0, 1 and 2. The scroll data is
// copied under the lock first, so the calls to the renderer and engine run without it.
void TwoDMultiSegmentLayer::AttachRenderer(std::shared_ptr<kx2d::IRenderer> renderer, unsigned id) {
    std::vector<int32_t> sizes;
    int32_t direction = 0;
    reroz::ssKXRender* engine = nullptr;
    reroz::Handle handle = 0;
    {
        std::lock_guard lock(mutex_);
        sizes = scroll_.segmentSizes;
        direction = scroll_.direction;
        engine = engine_;
        handle = engineLayer_;
    }
    if (!renderer || engine == nullptr) {
        return;
    }
    const auto [width, height] = BoundsSize(renderLayer_);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const uint32_t layerId = id + uint32_t(i);
        // The segment size runs along the scroll and the bounds give the other side: in bounds of
        // 1920 by 80, a horizontal segment of 300 is initialised at 300 by 80.
        if (Vertical(direction)) {
            renderer->ExternalInit(width, sizes[i], layerId);
        } else {
            renderer->ExternalInit(sizes[i], height, layerId);
        }
        engine->AttachExternalRenderer(
            handle, std::make_unique<KX2DRendererProxy>(renderer, layerId), uint32_t(i));
    }
}

// Returns true only when the engine took new sizes. False covers unchanged sizes, a layer not yet
// created and a false from the engine itself.
bool TwoDMultiSegmentLayer::UpdateSegments(reroz::Handle parent,
                                           const std::vector<kx::data::RenderLayer>& run) {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> sizes = SegmentSizes(run);
    if (sizes == scroll_.segmentSizes) {
        return false;
    }
    // Stored before the engine check, so sizes that arrive before creation are the ones
    // CreateEngineLayerOfKind uses.
    scroll_.segmentSizes = std::move(sizes);
    if (engine_ == nullptr || engineLayer_ == 0) {
        return false;
    }
    return engine_->UpdateSegments(parent, props_, engineLayer_, scroll_);
}

void TwoDMultiSegmentLayer::StartScrolling() {
    std::lock_guard lock(mutex_);
    if (engine_ != nullptr && engineLayer_ != 0) {
        engine_->ApplySegmentUpdate(engineLayer_);
    }
}

// Has to run before this layer is created, since the link travels in the record passed at
// creation. The two mutexes are taken one after the other and never together, so two layers
// linking to each other from different threads cannot deadlock.
void TwoDMultiSegmentLayer::LinkScroll(const TwoDMultiSegmentLayer* other) {
    if (other == nullptr || other == this) {
        return;
    }
    int32_t otherDirection = 0;
    reroz::Handle otherHandle = 0;
    {
        std::lock_guard lock(other->mutex_);
        otherDirection = other->scroll_.direction;
        otherHandle = other->engineLayer_;
    }
    std::lock_guard lock(mutex_);
    // A scroll is carried on only between strips of the same direction, and only if this one
    // repeats and does not start off screen. Otherwise the existing link value stays as it was.
    if (otherDirection == scroll_.direction && !startsOffScreen_ && shouldRepeat_) {
        scroll_.linked = otherHandle;
    }
}

// ---- TwoDSlideImageLayer

TwoDSlideImageLayer::TwoDSlideImageLayer(const kx::data::Slide_Element& element,
                                         const kx::data::RenderLayer& layer,
                                         PreviewRendererFactory factory, SlideStateSource state,
                                         CueFinder findCue, ElementResolver resolve)
    : TwoDLayerBase(element, layer),
      state_(std::move(state)),
      findCue_(std::move(findCue)),
      resolve_(std::move(resolve)) {
    FillLayerPropsFromElement(ownProps_, element);
    *preview_.mutable_element() = element;
    // Without a factory the preview holds just the element, and AttachRenderer finds no renderer
    // to attach.
    if (!factory) {
        return;
    }
    // Called before any lock is taken here, because it locks previewMutex_ exclusively itself.
    RebuildPreview();
    std::shared_ptr<kx2d::IRenderer> made;
    {
        std::shared_lock lock(previewMutex_);
        if (previewRenderer_) {
            previewRenderer_->ApplySettings(preview_);
        }
        made = factory(preview_);
    }
    // Declared outside the locked block so that a renderer being replaced is released only after
    // previewMutex_ is free.
    std::shared_ptr<kx2d::IRenderer> replaced;
    {
        std::unique_lock lock(previewMutex_);
        replaced = std::exchange(previewRenderer_, std::move(made));
    }
}

void TwoDSlideImageLayer::RebuildPreview() {
    // Read the live state before taking the preview lock: the store has its own lock.
    std::optional<kx::data::TriggerTransferRenderState_SlideState> state;
    if (state_) {
        state = state_();
    }
    std::unique_lock lock(previewMutex_);
    // Cue and background are cleared first, so without a live state nothing of the previous one
    // stays in the preview. The element set at construction is kept.
    preview_.clear_cue();
    preview_.clear_background();
    if (state) {
        const kx::data::Presentation& presentation = state->presentation();
        // Only an enabled colour background is taken over; with any other the preview has none.
        if (presentation.has_background() && presentation.background().is_enabled() &&
            presentation.background().has_color()) {
            *preview_.mutable_background() = presentation.background().color();
        }
        const bool next = renderLayer_.slide_image().source_slide() ==
                          kx::data::Slide_Element_DataLink::SLIDE_SOURCE_TYPE_NEXT_SLIDE;
        if (findCue_) {
            if (auto cue = findCue_(*state, next)) {
                *preview_.mutable_cue() = std::move(*cue);
            }
        }
    }
    // Without a resolver the links stay as they are. With one, mutable_cue() below creates an
    // empty cue if none was found, and the loop then has no actions to visit.
    if (!resolve_) {
        return;
    }
    // The slide the preview draws is that of the cue's slide action wherever it stands (a media
    // action often comes first); the other actions are left as they are, the media one included.
    for (auto& action : *preview_.mutable_cue()->mutable_actions()) {
        kx::data::Slide* slide = nullptr;
        if (action.type() == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE &&
            action.slide().has_presentation()) {
            slide = action.mutable_slide()->mutable_presentation()->mutable_base_slide();
        } else if (action.type() == kx::data::Action::ACTION_TYPE_PROP_SLIDE &&
                   action.slide().has_prop()) {
            slide = action.mutable_slide()->mutable_prop()->mutable_base_slide();
        }
        if (slide == nullptr) {
            continue;
        }
        // The elements are handed over for rewriting one by one, so the resolver gets an unchanged
        // copy of the slide; otherwise later elements would be resolved against ones already
        // altered.
        const kx::data::Slide copy = *slide;
        for (auto& element : *slide->mutable_elements()) {
            resolve_(element, copy);
        }
    }
}

kx::data::SlidePreview TwoDSlideImageLayer::Preview() const {
    std::shared_lock lock(previewMutex_);
    return preview_;
}

bool TwoDSlideImageLayer::CreateEngineLayerOfKind(reroz::Handle parent) {
    std::lock_guard lock(mutex_);
    if (!CheckEngine()) {
        return false;
    }
    // Created reads the layer's size from props_, so it must match the properties the engine is
    // given.
    props_ = ownProps_;
    return Created(engine_->CreateLayer(parent, ownProps_), ownProps_.opacity);
}

// Ignores the renderer and id it is given: a slide image is drawn by its own preview renderer,
// under id 0. The shared pointer is copied under the lock, which keeps that renderer alive through
// the calls below.
void TwoDSlideImageLayer::AttachRenderer(std::shared_ptr<kx2d::IRenderer>, unsigned) {
    std::shared_ptr<kx2d::IRenderer> own;
    {
        std::shared_lock lock(previewMutex_);
        own = previewRenderer_;
    }
    reroz::ssKXRender* engine = nullptr;
    reroz::Handle handle = 0;
    if (!own || !EngineAndHandle(&engine, &handle)) {
        return;
    }
    const auto [width, height] = BoundsSize(renderLayer_);
    own->ExternalInit(width, height, 0);
    engine->AttachExternalRenderer(handle, std::make_unique<KX2DRendererProxy>(own, 0), 0);
}

// The renderer already attached is kept and just receives new settings, so no new attachment is
// needed. RebuildPreview releases its exclusive lock before the shared one is taken, and the
// shared lock keeps preview_ from changing while ApplySettings reads it.
void TwoDSlideImageLayer::Update() {
    RebuildPreview();
    std::shared_lock lock(previewMutex_);
    if (previewRenderer_) {
        previewRenderer_->ApplySettings(preview_);
    }
}

}  // namespace rendering::layers
