#include "core/rendering/ElementKinds.h"

#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaRecords.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace rendering {

namespace {

// The key of an element in the text render information.
std::string ElementKey(const kx::data::Slide_Element& element) {
    ZelUUID uuid{};
    // Parsing and formatting again gives the same spelling CreateElement uses for its lookup, so
    // both find the same entry. An unparsable UUID yields no key, and TextLayersOf then reports no
    // text layers.
    if (!zel::ParseUUIDString(element.element().uuid().string(), &uuid)) {
        return {};
    }
    return zel::UUIDToString(uuid);
}

// The result points into `textInfo`, so it may be used only while that map is unchanged;
// LayeredElement reads it during construction and does not store it. Null means no entry, which is
// different from an entry with an empty list.
const std::vector<SlideTextElementLayerInfo>* TextLayersOf(const kx::data::Slide_Element& element,
                                                           const SlideTextElementInfo& textInfo) {
    const std::string key = ElementKey(element);
    if (key.empty()) {
        return nullptr;
    }
    const auto found = textInfo.find(key);
    return found != textInfo.end() ? &found->second : nullptr;
}

reroz::LayerProps PropsFromElement(const kx::data::Slide_Element& element) {
    reroz::LayerProps props;
    FillLayerPropsFromElement(props, element);
    return props;
}

// Describes a float variable (kind 1) with range 0 to 1 and default 0.5. The value itself is
// passed on without clamping.
reroz::EffectVariableEntry FloatVariable(const char* name, const char* label,
                                         const char* description, double value) {
    reroz::EffectVariableEntry entry;
    entry.name = name;
    entry.label = label;
    entry.description = description;
    entry.kind = 1;
    entry.min[0] = 0.0f;
    entry.max[0] = 1.0f;
    entry.defaultValue[0] = 0.5f;
    entry.value[0] = float(value);
    return entry;
}

// Only the first two values move; the other two stay. An offset of (1920, 0) turns {2000, 100,
// 640, 360} into {80, 100, 640, 360}. The change is made in place, so calling this twice on one
// rectangle shifts it twice.
void MoveOrigin(std::array<float, 4>& rect, const ZelPoint& offset) {
    rect[0] -= offset.x;
    rect[1] -= offset.y;
}

}  // namespace

void ApplyBackgroundEffect(IElementServices& services,
                           const kx::data::Graphics_BackgroundEffect& effect,
                           reroz::LayerProps& props) {
    // A local record that the lookup fills, so the blur values added below belong to this element
    // only.
    reroz::ssTransition found;
    switch (effect.EffectType_case()) {
        case kx::data::Graphics_BackgroundEffect::kBackgroundInvert:
            // The effect is found by its catalogue name. If the engine offers none of that name,
            // `props` stays as it was and the layer is drawn without the effect.
            if (services.FindBackgroundEffect("Background Invert", &found)) {
                props.effects.push_back(found.effect);
            }
            break;
        case kx::data::Graphics_BackgroundEffect::kBackgroundBlur:
            if (services.FindBackgroundEffect("Background Blur", &found)) {
                const auto& blur = effect.backgroundblur();
                found.effect.variables.push_back(FloatVariable("saturation", "Saturation",
                                                               "mix between object and effect",
                                                               blur.saturation()));
                found.effect.variables.push_back(FloatVariable(
                    "blurAmount", "Intensity", "amount to blur by", blur.blur_amount()));
                // Appended after the variables are added, because push_back copies the effect as
                // it stands at that moment.
                props.effects.push_back(found.effect);
            }
            break;
        default:
            break;
    }
}

namespace elements {

// ---- CompositeElement

CompositeElement::CompositeElement(const kx::data::Slide_Element& element)
    : props_(PropsFromElement(element)) {}

// A composite element has exactly one layer, so any other kind or index gives null.
layers::Layer* CompositeElement::GetLayer(ElementLayerKind kind, int index) {
    return kind == kCompositeLayer && index == 0 ? &layer_ : nullptr;
}

bool CompositeElement::PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                                    const ZelIntSize& size, const std::vector<int32_t>&) {
    if (kind != kCompositeLayer || index != 0) {
        return false;
    }
    // Makes repeated prerolls harmless: an existing engine layer is kept and counts as success.
    if (layer_.HasEngineLayer()) {
        return true;
    }
    layer_.SetEngine(engine_);
    FillLayerProps(props_, offset, size);
    return layer_.CreateEngineLayer(parentHandle_, props_, size);
}

// ---- LayeredElement

LayeredElement::LayeredElement(bool flash, const kx::data::Slide_Element& element,
                               IElementServices& services, const SlideTextElementInfo& textInfo,
                               bool forceBackground)
    : services_(services) {
    const auto& graphics = element.element();
    // Null or not decides the whole shape below: with text layers the build layers come from them,
    // without them from the child builds.
    const auto* textLayers = TextLayersOf(element, textInfo);
    hasFlashLayer_ = flash;
    // Text gets a foreground layer only when it has render layers and does not scroll. An enabled
    // stroke is enough by itself, with or without text.
    hasForegroundLayer_ = (textLayers != nullptr && element.has_element() && graphics.has_text() &&
                           !element.text_scroller().should_scroll()) ||
                          graphics.stroke().enable();
    if (hasForegroundLayer_) {
        FillLayerPropsFromElement(foregroundProps_, element);
    }
    // A shadow needs the background layer even when the fill is off. Media, live video and layered
    // web content force one regardless of both.
    hasBackgroundLayer_ =
        graphics.shadow().enable() ? true : (graphics.fill().enable() || forceBackground);
    if (hasBackgroundLayer_) {
        FillLayerPropsFromElement(backgroundProps_, element);
    }
    if (flash) {
        FillLayerPropsFromElement(flashProps_, element);
    }
    const auto add = [this](int32_t key, BuildLayerEntry entry) {
        // The index is taken before the push, so it is the position the new entry is about to get.
        // Several layers can share a key: build indices 0, 0, 1 give key 0 the positions 0 and 1,
        // and key 1 the position 2.
        buildLayerIndex_[key].push_back(buildLayers_.size());
        buildLayers_.push_back(std::move(entry));
    };
    if (textLayers != nullptr) {
        using Info = kx::data::SlideElementTextRenderInfo_Layer;
        for (const Info& info : *textLayers) {
            BuildLayerEntry entry;
            const auto type = info.layer_type();
            if (type == kx::data::SlideElementTextRenderInfo::LAYER_TYPE_MASK) {
                // What fills the mask picks the layer: a cut-out, media or a background effect,
                // tested in that order. A mask with none of them gets no layer.
                if (info.has_cut_out_fill()) {
                    entry.layer = std::make_unique<layers::Layer>();
                    entry.props = CutOutProps{PropsFromElement(element)};
                } else if (info.has_media_fill()) {
                    const kx::data::Media& media = info.media_fill().media();
                    MediaProps props;
                    // The record is complete except for the file path, which PrerollLayer adds
                    // once ResolveMedia has found the local file.
                    FillMediaFillPrerollRecord(props, media, element, services.BusCount());
                    if (media.has_video()) {
                        // The media plays silently inside the text: its sound is not routed.
                        for (auto& channel : props.record.audioChannels) {
                            channel.gain = 0.0f;
                            channel.count = 0;
                        }
                    }
                    auto layer = std::make_unique<layers::MediaLayer>();
                    // The effects go to the layer before `props` is moved into the entry below.
                    layer->SetEffects(props.effects);
                    entry.layer = std::move(layer);
                    entry.props = std::move(props);
                } else if (info.has_background_effect()) {
                    reroz::LayerProps props = PropsFromElement(element);
                    ApplyBackgroundEffect(services, info.background_effect(), props);
                    entry.layer = std::make_unique<layers::Layer>();
                    entry.props = BackgroundEffectProps{std::move(props)};
                } else {
                    continue;
                }
            } else if (type == kx::data::SlideElementTextRenderInfo::LAYER_TYPE_COMPOSITE ||
                       type == kx::data::SlideElementTextRenderInfo::LAYER_TYPE_OVER ||
                       type == kx::data::SlideElementTextRenderInfo::LAYER_TYPE_UNDER) {
                entry.layer = std::make_unique<layers::Layer>();
                entry.props = PlainProps{PropsFromElement(element)};
            } else {
                // Skipped layers take no position, so a position in buildLayers_ need not match
                // one in the text information. Use the key to find the layers of a build.
                continue;
            }
            add(info.text_build_index(), std::move(entry));
        }
        // The child-build layers and the scroller below are set up only for elements without text
        // layers.
        return;
    }
    for (int32_t i = 0; i < element.childbuilds_size(); ++i) {
        BuildLayerEntry entry;
        entry.layer = std::make_unique<layers::Layer>();
        // A child build starts hidden and waits for its build, whereas text layers keep the
        // entry's initial flag. SetBuildLayerFlag can change either before preroll.
        entry.hiddenUntilBuild = 1;
        entry.props = PlainProps{PropsFromElement(element)};
        add(i, std::move(entry));
    }
    isScrolling_ = element.text_scroller().should_scroll();
    if (isScrolling_) {
        FillLayerPropsFromElement(scrollProps_, element);
        scrollStartsOffScreen_ = element.text_scroller().starts_off_screen();
        scrollRepeats_ = element.text_scroller().should_repeat();
        scrollLayer_.InitScroller(element);
    }
}

// The flags convert to 0 or 1. These counts have to agree with GetLayer: an index below the count
// must give a layer there.
int LayeredElement::GetLayerCount(ElementLayerKind kind) const {
    switch (kind) {
        case kBackgroundLayer:
            return hasBackgroundLayer_;
        case kFlashLayer:
            return hasFlashLayer_;
        case kScrollLayer:
            return isScrolling_;
        case kForegroundLayer:
            return hasForegroundLayer_;
        case kBuildLayer:
            return int(buildLayers_.size());
        default:
            return 0;
    }
}

layers::Layer* LayeredElement::GetLayer(ElementLayerKind kind, int index) {
    if (kind == kBuildLayer) {
        // The sign is tested before the cast, since a negative index would turn into a huge
        // size_t.
        return index >= 0 && size_t(index) < buildLayers_.size()
                   ? buildLayers_[size_t(index)].layer.get()
                   : nullptr;
    }
    // The remaining kinds have at most one layer, so only index 0 can name one.
    if (index != 0) {
        return nullptr;
    }
    switch (kind) {
        case kBackgroundLayer:
            return hasBackgroundLayer_ ? &backgroundLayer_ : nullptr;
        case kFlashLayer:
            return hasFlashLayer_ ? &flashLayer_ : nullptr;
        case kScrollLayer:
            return isScrolling_ ? &scrollLayer_ : nullptr;
        case kForegroundLayer:
            return hasForegroundLayer_ ? &foregroundLayer_ : nullptr;
        default:
            return nullptr;
    }
}

// Creates a fully transparent layer where the real content cannot be shown, so that the element
// still has an engine layer of the right size. `standIn` is changed in place, and the hidden flag
// is set after FillLayerProps so that the caller's value is the one that counts.
bool LayeredElement::PrerollStandIn(layers::Layer& layer, reroz::LayerProps& standIn,
                                    const ZelPoint& offset, const ZelIntSize& size,
                                    int32_t hiddenUntilBuild) {
    standIn.opacity = 0.0f;
    FillLayerProps(standIn, offset, size);
    standIn.hiddenUntilBuild = hiddenUntilBuild;
    layer.SetEngine(engine_);
    return layer.CreateEngineLayer(parentHandle_, standIn, size);
}

bool LayeredElement::PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                                  const ZelIntSize& size, const std::vector<int32_t>& segments) {
    // Besides finding the layer, this rejects a bad index, which the unchecked access to
    // buildLayers_ further down relies on.
    layers::Layer* layer = GetLayer(kind, index);
    if (layer == nullptr) {
        return false;
    }
    if (layer->HasEngineLayer()) {
        return true;
    }
    layer->SetEngine(engine_);
    if (kind == kScrollLayer && isScrolling_) {
        FillLayerProps(scrollProps_, offset, size);
        // The scroller needs the element's bounds in addition to the layer size, so SetBounds has
        // to come before preroll, as MakeSlideElement does it.
        const ZelRect rect{bounds_[0], bounds_[1], bounds_[2], bounds_[3]};
        return scrollLayer_.CreateSegmentedEngineLayer(parentHandle_, scrollProps_, size, offset,
                                                       segments, rect);
    }
    if (kind == kBackgroundLayer && hasBackgroundLayer_) {
        FillLayerProps(backgroundProps_, offset, size);
        return layer->CreateEngineLayer(parentHandle_, backgroundProps_, size);
    }
    if (kind == kFlashLayer && hasFlashLayer_) {
        FillLayerProps(flashProps_, offset, size);
        const bool created = layer->CreateEngineLayer(parentHandle_, flashProps_, size);
        if (created) {
            // A flash layer starts invisible; the stage message fades it in and out.
            layer->SetOpacity(0.0f);
        }
        return created;
    }
    if (kind == kBuildLayer) {
        BuildLayerEntry& entry = buildLayers_[size_t(index)];
        if (auto* media = std::get_if<MediaProps>(&entry.props)) {
            auto* mediaLayer = dynamic_cast<layers::MediaLayer*>(entry.layer.get());
            if (!media->localPath.empty() && mediaLayer != nullptr &&
                CopyEnginePath(media->localPath, &media->record.path)) {
                // The crop goes into the stored record before the copy is taken, so the copy
                // already includes it.
                media->crop.Apply(media->record, engine_, media->localPath);
                // A copy: a later preroll after ResetLayers must not shift the rectangle again.
                reroz::EngineMediaLayerRecord record = media->record;
                FillLayerProps(record.layer, offset, size);
                record.layer.hiddenUntilBuild = entry.hiddenUntilBuild;
                MoveOrigin(record.mediaRect, offset);
                if (mediaLayer->CreateMediaEngineLayer(parentHandle_, record, size)) {
                    return true;
                }
            }
            return PrerollStandIn(*layer, media->standInProps, offset, size,
                                  entry.hiddenUntilBuild);
        }
        // Media entries have returned above, so the visitor always meets one of the other
        // alternatives and the pointer is set. The constexpr test is there because MediaProps has
        // no `props` member to compile against.
        reroz::LayerProps* props = nullptr;
        std::visit(
            [&props](auto& variant) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(variant)>, MediaProps>) {
                    props = &variant.props;
                }
            },
            entry.props);
        FillLayerProps(*props, offset, size);
        props->hiddenUntilBuild = entry.hiddenUntilBuild;
        return layer->CreateEngineLayer(parentHandle_, *props, size);
    }
    if (kind == kForegroundLayer && hasForegroundLayer_) {
        FillLayerProps(foregroundProps_, offset, size);
        return layer->CreateEngineLayer(parentHandle_, foregroundProps_, size);
    }
    return false;
}

// Resolves the media that fills text. Without such media there is nothing to fail and the result
// is true.
bool LayeredElement::ResolveMedia(IURLResolver& resolver) {
    bool all = true;
    for (BuildLayerEntry& entry : buildLayers_) {
        if (auto* media = std::get_if<MediaProps>(&entry.props)) {
            // The resolver is called before `all` is looked at, so one failure does not stop the
            // rest. If the first file is missing and the second is found, the result is false but
            // the second still gets its path.
            all = resolver.Resolve(media->url, &media->localPath) && all;
        }
    }
    return all;
}

// Takes a position in buildLayers_, not a build key; an index out of range reads as 0.
int LayeredElement::GetBuildLayerFlag(int index) const {
    return index >= 0 && size_t(index) < buildLayers_.size()
               ? buildLayers_[size_t(index)].hiddenUntilBuild
               : 0;
}

// Returns the layers of one build in the order they were added, or an empty list for an unknown
// key. The element keeps ownership, so the pointers must not outlive it.
std::vector<layers::Layer*> LayeredElement::GetBuildLayersForKey(int32_t key) {
    std::vector<layers::Layer*> out;
    const auto found = buildLayerIndex_.find(key);
    if (found == buildLayerIndex_.end()) {
        return out;
    }
    for (const size_t position : found->second) {
        if (position < buildLayers_.size()) {
            out.push_back(buildLayers_[position].layer.get());
        }
    }
    return out;
}

// Stores the flag for all layers of a build. PrerollLayer reads it when it creates the engine
// layer, so a change made afterwards does not reach a layer that already exists.
void LayeredElement::SetBuildLayerFlag(int32_t key, int32_t value) {
    const auto found = buildLayerIndex_.find(key);
    if (found == buildLayerIndex_.end()) {
        return;
    }
    for (const size_t position : found->second) {
        if (position < buildLayers_.size()) {
            buildLayers_[position].hiddenUntilBuild = value;
        }
    }
}

void LayeredElement::UpdateScroll(const ZelPoint& offset, const ZelIntSize& size,
                                  const std::vector<int32_t>& segments) {
    if (!isScrolling_) {
        return;
    }
    // The properties are brought up to date first, because the segments are laid out again with
    // the new offset and size.
    FillLayerProps(scrollProps_, offset, size);
    const ZelRect rect{bounds_[0], bounds_[1], bounds_[2], bounds_[3]};
    scrollLayer_.UpdateSegments(parentHandle_, scrollProps_, offset, size, segments, rect);
}

void LayeredElement::StartScroll() {
    if (isScrolling_) {
        scrollLayer_.StartScrolling();
    }
}

bool LayeredElement::LinkScroll(const std::shared_ptr<IScrollingElement>& other) {
    // Linking is for a repeating scroller that starts on screen, next to another scrolling element
    // with the same bounds. In other cases this returns false and leaves both scrollers as they
    // were.
    if (!isScrolling_ || scrollStartsOffScreen_ || other == nullptr) {
        return false;
    }
    if (!other->HasSameBounds(bounds_) || !scrollRepeats_) {
        return false;
    }
    // The interface does not expose the scroll layer, so the other element has to be a
    // LayeredElement itself.
    auto* layered = dynamic_cast<LayeredElement*>(other.get());
    if (layered == nullptr || !layered->isScrolling_) {
        return false;
    }
    // The address is that of a member of the other element and is valid only as long as that
    // element lives.
    scrollLayer_.LinkScroll(&layered->scrollLayer_);
    return true;
}

// Compares the floats exactly, without tolerance: a left edge of 100 and one of 100.001 do not
// match.
bool LayeredElement::HasSameBounds(const std::array<float, 4>& rect) const {
    return rect[0] == bounds_[0] && rect[1] == bounds_[1] && rect[3] == bounds_[3] &&
           rect[2] == bounds_[2];
}

ZelIntSize LayeredElement::GetSegmentSize(int index) {
    return scrollLayer_.GetSegmentSize(index);
}

// ---- BackgroundEffectElement

BackgroundEffectElement::BackgroundEffectElement(const kx::data::Graphics_BackgroundEffect& effect,
                                                 const kx::data::Slide_Element& element,
                                                 IElementServices& services,
                                                 const SlideTextElementInfo& textInfo)
    : LayeredElement(false, element, services, textInfo, false),
      contentProps_(PropsFromElement(element)) {
    // The effect goes only into the content layer's properties; background, foreground and build
    // layers are built by the base class without it.
    ApplyBackgroundEffect(services, effect, contentProps_);
}

// The content layer exists from construction on, so its count is 1 even before preroll.
int BackgroundEffectElement::GetLayerCount(ElementLayerKind kind) const {
    return kind == kContentLayer ? 1 : LayeredElement::GetLayerCount(kind);
}

layers::Layer* BackgroundEffectElement::GetLayer(ElementLayerKind kind, int index) {
    if (kind == kContentLayer) {
        return index == 0 ? &contentLayer_ : nullptr;
    }
    return LayeredElement::GetLayer(kind, index);
}

bool BackgroundEffectElement::PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                                           const ZelIntSize& size,
                                           const std::vector<int32_t>& segments) {
    if (kind != kContentLayer) {
        return LayeredElement::PrerollLayer(kind, index, offset, size, segments);
    }
    if (contentLayer_.HasEngineLayer()) {
        return true;
    }
    FillLayerProps(contentProps_, offset, size);
    // Set after FillLayerProps so that the engine gets 0 whatever the properties held before.
    contentProps_.scaleMode = 0;
    contentLayer_.SetEngine(engine_);
    return contentLayer_.CreateEngineLayer(parentHandle_, contentProps_, size);
}

// ---- OutputScreenElement

OutputScreenElement::OutputScreenElement(const kx::data::Slide_Element_DataLink_OutputScreen& link,
                                         const kx::data::Slide_Element& element,
                                         IElementServices& services,
                                         const SlideTextElementInfo& textInfo)
    : LayeredElement(false, element, services, textInfo, false),
      contentProps_(PropsFromElement(element)) {
    contentProps_.flipMode = ClampFlipMode(int32_t(element.element().flipmode()));
    ZelUUID screen{};
    if (!zel::ParseUUIDString(link.screen_id().string(), &screen)) {
        // Clears anything a failed parse may have left, so the lookup below does not work with
        // half an id. The screen name is passed as well.
        screen = ZelUUID{};
    }
    reroz::EngineScreenInfo info;
    const bool found = services.FindScreenInfo(screen, link.screen_name(), &info);
    // A screen that was not found is recorded too, with the initial info and a 0, so the content
    // layer still exists and can be prerolled.
    contentLayer_.SetScreen(info, found ? 1 : 0);
}

int OutputScreenElement::GetLayerCount(ElementLayerKind kind) const {
    return kind == kContentLayer ? 1 : LayeredElement::GetLayerCount(kind);
}

layers::Layer* OutputScreenElement::GetLayer(ElementLayerKind kind, int index) {
    if (kind == kContentLayer) {
        return index == 0 ? &contentLayer_ : nullptr;
    }
    return LayeredElement::GetLayer(kind, index);
}

bool OutputScreenElement::PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                                       const ZelIntSize& size,
                                       const std::vector<int32_t>& segments) {
    if (kind == kContentLayer && !contentLayer_.HasEngineLayer()) {
        FillLayerProps(contentProps_, offset, size);
        contentProps_.scaleMode = 0;
        contentLayer_.SetEngine(engine_);
        contentLayer_.CreateEngineLayer(parentHandle_, contentProps_, size);
    }
    if (kind == kContentLayer) {
        // Success is read from the layer itself, which covers both a layer created just now and
        // one from an earlier preroll.
        return index == 0 && contentLayer_.HasEngineLayer();
    }
    return LayeredElement::PrerollLayer(kind, index, offset, size, segments);
}

// ---- MediaElement

MediaElement::MediaElement(const kx::data::Media& media, bool flash,
                           const kx::data::Slide_Element& element, IElementServices& services,
                           const SlideTextElementInfo& textInfo)
    : LayeredElement(flash, element, services, textInfo, true),
      standInProps_(PropsFromElement(element)) {
    FillMediaPrerollRecord(mediaRecord_, element, media, services.BusCount());
    // The crop is worked out from the document now but applied only at preroll, when the engine
    // and the local file are known.
    crop_ = CropRelayout::For(element, media);
    url_ = media.url();
    // Image and video keep their drawing settings in separate messages, so the effects are taken
    // from the one that is set.
    if (media.has_image()) {
        contentLayer_.SetEffects(EffectsToSsEffects(media.image().drawing().effects()));
    } else if (media.has_video()) {
        contentLayer_.SetEffects(EffectsToSsEffects(media.video().drawing().effects()));
    }
}

int MediaElement::GetLayerCount(ElementLayerKind kind) const {
    return kind == kContentLayer ? 1 : LayeredElement::GetLayerCount(kind);
}

layers::Layer* MediaElement::GetLayer(ElementLayerKind kind, int index) {
    if (kind == kContentLayer) {
        return index == 0 ? &contentLayer_ : nullptr;
    }
    return LayeredElement::GetLayer(kind, index);
}

bool MediaElement::PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                                const ZelIntSize& size, const std::vector<int32_t>& segments) {
    if (kind != kContentLayer) {
        return LayeredElement::PrerollLayer(kind, index, offset, size, segments);
    }
    if (contentLayer_.HasEngineLayer()) {
        return true;
    }
    // A path the engine's field cannot hold is refused, never cut to another file's name.
    if (!localPath_.empty() && CopyEnginePath(localPath_, &mediaRecord_.path)) {
        // Has to come before the copy, which would otherwise miss the crop.
        crop_.Apply(mediaRecord_, engine_, localPath_);
        // The rectangles are shifted on a copy because preroll can run again. On the stored
        // record, an offset of 1920 would take a left edge from 2000 to 80 and the next time to
        // -1840.
        reroz::EngineMediaLayerRecord record = mediaRecord_;
        FillLayerProps(record.layer, offset, size);
        MoveOrigin(record.frame, offset);
        MoveOrigin(record.mediaRect, offset);
        contentLayer_.SetEngine(engine_);
        if (contentLayer_.CreateMediaEngineLayer(parentHandle_, record, size)) {
            return true;
        }
    }
    return PrerollStandIn(contentLayer_, standInProps_, offset, size, HasBuild(0) ? 1 : 0);
}

bool MediaElement::ResolveMedia(IURLResolver& resolver) {
    if (!LayeredElement::ResolveMedia(resolver)) {
        return false;
    }
    return resolver.Resolve(url_, &localPath_);
}

// ---- LiveVideoElement

LiveVideoElement::LiveVideoElement(const kx::data::Graphics_Fill& fill, bool flash,
                                   const kx::data::Slide_Element& element,
                                   IElementServices& services, const SlideTextElementInfo& textInfo)
    : LayeredElement(flash, element, services, textInfo, true) {
    liveRecord_.layerFlag = 0;
    standInProps_ = PropsFromElement(element);
    const auto& live = fill.media().live_video();
    inputIndex_ = live.live_video().live_video_index();
    recordValid_ =
        inputIndex_ >= 0 && FillLiveVideoPrerollRecord(liveRecord_, element, fill, services);
    contentLayer_.SetEffects(live.drawing().effects());
    // The layer is told whether an input stands behind it, so it has to follow the computation of
    // recordValid_.
    contentLayer_.SetHasInput(recordValid_);
}

int LiveVideoElement::GetLayerCount(ElementLayerKind kind) const {
    return kind == kContentLayer ? 1 : LayeredElement::GetLayerCount(kind);
}

layers::Layer* LiveVideoElement::GetLayer(ElementLayerKind kind, int index) {
    if (kind == kContentLayer) {
        return index == 0 ? &contentLayer_ : nullptr;
    }
    return LayeredElement::GetLayer(kind, index);
}

bool LiveVideoElement::PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                                    const ZelIntSize& size, const std::vector<int32_t>& segments) {
    if (kind != kContentLayer) {
        return LayeredElement::PrerollLayer(kind, index, offset, size, segments);
    }
    if (contentLayer_.HasEngineLayer()) {
        return true;
    }
    if (recordValid_) {
        reroz::EngineLiveVideoLayerRecord record = liveRecord_;
        FillLayerProps(record.layer, offset, size);
        MoveOrigin(record.frame, offset);
        MoveOrigin(record.mediaRect, offset);
        const std::shared_ptr<ISlide> slide = owner_.lock();
        // The slide is asked at preroll because the owner is not yet known in the constructor.
        // Layer 3 gives 1 and layer 9 gives 0, as does a slide that no longer exists.
        record.layerFlag = slide != nullptr && slide->GetLayer() < 9 ? 1 : 0;
        contentLayer_.SetEngine(engine_);
        if (contentLayer_.CreateLiveVideoEngineLayer(parentHandle_, record, size)) {
            return true;
        }
    }
    return PrerollStandIn(contentLayer_, standInProps_, offset, size, HasBuild(0) ? 1 : 0);
}

void LiveVideoElement::RegisterVideoInput(std::set<int32_t>& inputs) {
    // The caller passes one set through several elements, and insert reports whether the index is
    // new. If two elements show input 2, only the first one registered is marked.
    if (inputs.insert(inputIndex_).second) {
        contentLayer_.MarkFirstInputUser();
    }
}

}  // namespace elements
}  // namespace rendering
