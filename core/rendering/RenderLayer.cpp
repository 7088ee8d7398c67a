/*
 * Keeps the handle of an engine-side layer together with its size and base opacity, and passes
 * creation, movement, opacity, builds and drawing on to the engine. SetEngine has to come first,
 * since creation without an engine reports an error and fails. Media, live video and screen layers
 * add what must be in place before creation: effects, an input, a found screen. Scrolling text
 * also keeps a scroll record, from which it works out a start position and a layout, creates the
 * layer and sends later changes as updates. One recursive mutex per layer guards this state,
 * because methods holding it call others that lock it again.
 */
#include "core/rendering/RenderLayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <shared_mutex>

#include "base/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaRecords.h"
#include "base/runtime/WorkspaceStore.h"
#include "effects.pb.h"
#include "slide.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace rendering {

namespace {
constexpr const char* kNoRenderer = "Rendered Can't be null.";
}  // namespace

bool CoreSlideRenderingEnabled() {
    return zel_data::GetWorkspaceStore().FeatureFlags().Read(
        [](const auto& flags) { return flags.core_slide_rendering(); });
}

namespace layers {

bool Layer::CheckEngine() {
    if (engine_ == nullptr) {
        zel::SendErrorToHost(kNoRenderer);
        return false;
    }
    return true;
}

void Layer::SetSize(const ZelIntSize& size) {
    std::lock_guard lock(mutex_);
    size_ = size;
}

bool Layer::CreateEngineLayer(reroz::Handle parent, const reroz::LayerProps& properties,
                              const ZelIntSize& size) {
    std::lock_guard lock(mutex_);
    size_ = size;
    baseOpacity_ = properties.opacity;
    // Size and base opacity are already replaced at this point, even if the call now fails for
    // lack of an engine. The handle is then left as it was.
    if (!CheckEngine()) {
        return false;
    }
    engineLayer_ = engine_->CreateLayer(parent, properties);
    return engineLayer_ != 0;
}

void Layer::LockLayer(const ZelRect& rect, const ZelPoint& origin, const ZelIntSize& size,
                      unsigned /*id*/, bool /*flag*/, const DrawFunction& draw) {
    // With the 2D renderer drawing the slides no pixels are wanted from here: draw is not called
    // and size_ keeps its value.
    if (CoreSlideRenderingEnabled()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!CheckEngine() || engineLayer_ == 0) {
        return;
    }
    // The engine draws at the size it chose; that size is the layer's from now on.
    const reroz::LockDrawFunction wrapper = [this, &draw](int32_t width, int32_t height,
                                                          uint8_t* pixels) {
        draw(width, height, pixels);
        size_ = ZelIntSize{width, height};
    };
    // The position is cut to whole pixels towards zero, so 10.4 + 0.4 becomes 10. SizeDiffers
    // locks the mutex a second time, which only a recursive mutex allows. The wrapper refers to
    // the caller's draw function and is valid only while this call runs.
    engine_->LockSurface(engineLayer_, int32_t(rect.x + origin.x), int32_t(rect.y + origin.y),
                         size.width, size.height, SizeDiffers(size), false, wrapper);
}

void Layer::SetEngine(reroz::ssKXRender* engine) {
    std::lock_guard lock(mutex_);
    engine_ = engine;
}

bool Layer::HasEngineLayer() {
    std::lock_guard lock(mutex_);
    return engineLayer_ != 0;
}

void Layer::ClearEngineLayer() {
    std::lock_guard lock(mutex_);
    // Only the handle is forgotten; the engine is not told. Until a new layer is created
    // SetPosition returns false and SetOpacity just stores its value.
    engineLayer_ = 0;
}

reroz::Handle Layer::EngineLayer() {
    std::lock_guard lock(mutex_);
    return engineLayer_;
}

ZelIntSize Layer::GetSize() const {
    std::lock_guard lock(mutex_);
    return size_;
}

unsigned Layer::GetStride() const {
    const ZelIntSize size = GetSize();
    // Four bytes per pixel: a width of 1920 gives 7680. A zero or negative width gives 0, so the
    // cast cannot turn a negative number into a huge stride.
    return size.width > 0 ? unsigned(size.width) * 4u : 0u;
}

bool Layer::SizeDiffers(const ZelIntSize& size) const {
    return !(GetSize() == size);
}

bool Layer::SetPosition(const ZelPoint& p) {
    std::lock_guard lock(mutex_);
    if (engineLayer_ == 0 || engine_ == nullptr) {
        return false;
    }
    engine_->SetLayerPosition(engineLayer_, p.x, p.y);
    return true;
}

void Layer::SetOpacity(float x) {
    std::lock_guard lock(mutex_);
    if (engineLayer_ != 0 && engine_ != nullptr) {
        // With a base opacity of 0.5, an x of 0.4 sends 0.2 and an x of 3 sends 0.5. baseOpacity_
        // itself is not changed, so the steps of a fade do not multiply up.
        engine_->SetLayerOpacity(engineLayer_, std::min(1.0f, std::max(0.0f, x)) * baseOpacity_);
        return;
    }
    baseOpacity_ = x;
}

float Layer::BaseOpacity() {
    std::lock_guard lock(mutex_);
    return baseOpacity_;
}

void Layer::TriggerBuild(reroz::Handle slide, bool out, double time) {
    std::lock_guard lock(mutex_);
    if (engine_ != nullptr) {
        engine_->TriggerLayerBuild(slide, engineLayer_, out, time);
    }
}

// ---- MediaLayer

void MediaLayer::SetEffects(std::vector<reroz::ssEffect> effects) {
    std::lock_guard lock(mutex_);
    // Effects reach the engine only when the layer is created, so they must be set before that; an
    // existing engine layer is not updated.
    effects_ = std::move(effects);
}

bool MediaLayer::CreateMediaEngineLayer(reroz::Handle parent,
                                        const reroz::EngineMediaLayerRecord& record,
                                        const ZelIntSize& size) {
    std::lock_guard lock(mutex_);
    size_ = size;
    baseOpacity_ = record.layer.opacity;
    if (!record.path.empty() && CheckEngine()) {
        engineLayer_ = engine_->CreateMediaLayer(parent, record, effects_);
    }
    return engineLayer_ != 0;
}

// ---- LiveVideoLayer

void LiveVideoLayer::SetEffects(
    const google::protobuf::RepeatedPtrField<kx::data::Effect>& effects) {
    // Converted before the lock is taken, so the mutex is held only for the move.
    std::vector<reroz::ssEffect> converted = EffectsToSsEffects(effects);
    std::lock_guard lock(mutex_);
    effects_ = std::move(converted);
}

void LiveVideoLayer::SetHasInput(bool has) {
    std::lock_guard lock(mutex_);
    hasInput_ = has;
}

void LiveVideoLayer::MarkFirstInputUser() {
    std::lock_guard lock(mutex_);
    firstInputUser_ = true;
}

bool LiveVideoLayer::IsFirstInputUser() {
    std::lock_guard lock(mutex_);
    return firstInputUser_;
}

bool LiveVideoLayer::CreateLiveVideoEngineLayer(reroz::Handle parent,
                                                const reroz::EngineLiveVideoLayerRecord& record,
                                                const ZelIntSize& size) {
    std::lock_guard lock(mutex_);
    size_ = size;
    baseOpacity_ = record.layer.opacity;
    if (hasInput_ && CheckEngine()) {
        // Effects and the first-user mark are handed over only here. Setting either one later does
        // not change a layer the engine already has.
        engineLayer_ = engine_->CreateLiveVideoLayer(parent, record, effects_, firstInputUser_);
    }
    return engineLayer_ != 0;
}

// ---- OutputScreenLayer

void OutputScreenLayer::SetScreen(const reroz::EngineScreenInfo& screen, int found) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
    found_ = found;
}

bool OutputScreenLayer::CreateEngineLayer(reroz::Handle parent, const reroz::LayerProps& properties,
                                          const ZelIntSize& size) {
    std::lock_guard lock(mutex_);
    // found_ starts at 0, so a layer whose SetScreen was never called also takes this path. The
    // base class stores the changed opacity of 0 as base opacity, and because SetOpacity
    // multiplies by it, no later fade can make the layer visible.
    if (found_ != 1) {
        reroz::LayerProps invisible = properties;
        invisible.opacity = 0.0f;
        return Layer::CreateEngineLayer(parent, invisible, size);
    }
    size_ = size;
    baseOpacity_ = properties.opacity;
    if (!CheckEngine()) {
        return false;
    }
    engineLayer_ = engine_->CreateOutputScreenLayer(parent, properties, screen_);
    return engineLayer_ != 0;
}

// ---- MultiSegmentLayer

void MultiSegmentLayer::InitScroller(const kx::data::Slide_Element& element) {
    std::lock_guard lock(mutex_);
    FillScrollRecord(scroll_, element);
    // Kept beside the record, not in it: it matters only to ComputeStartPosition, which turns it
    // into the record's startPosition.
    startsOffScreen_ = element.text_scroller().starts_off_screen();
}

void MultiSegmentLayer::SetScrollRecord(const reroz::EngineScrollRecord& record,
                                        bool startsOffScreen) {
    std::lock_guard lock(mutex_);
    scroll_ = record;
    startsOffScreen_ = startsOffScreen;
}

reroz::EngineScrollRecord MultiSegmentLayer::ScrollRecord() {
    std::lock_guard lock(mutex_);
    return scroll_;
}

double MultiSegmentLayer::ComputeStartPosition(const ZelRect& rect,
                                               const std::vector<int>& segments) {
    std::lock_guard lock(mutex_);
    const int32_t d = scroll_.direction;
    if (startsOffScreen_) {
        // Directions 0 and 2 begin at the far end, 1.0, and their reversed partners 1 and 3 at
        // 0.0. The segment sizes play no part in this case.
        return (d == 0 || d == 2) ? 1.0 : 0.0;
    }
    // Sizes come from the client: summed wide so that many large segments cannot wrap.
    double total = 0.0;
    for (const int size : segments) {
        total += double(size);
    }
    const auto centred = [total](double extent, bool reversed) {
        // An empty extent has no centre: the content starts at its leading edge.
        if (total > extent || !(extent > 0.0)) {
            return reversed ? 1.0 : 0.0;
        }
        // Half the free space as a fraction of the extent: segments of 30 and 30 in an extent of
        // 100 give (100 - 60) / 200 = 0.2, or 0.8 when reversed. Content longer than the extent
        // has been dealt with above, so the result stays between 0 and 0.5 before it is reversed.
        const double start = (extent - total) / (2.0 * extent);
        return reversed ? 1.0 - start : start;
    };
    switch (d) {
        case 0:
            return centred(rect.width, false);
        case 1:
            return centred(rect.width, true);
        case 2:
            return centred(rect.height, false);
        case 3:
            return centred(rect.height, true);
        default:
            return 0.0;
    }
}

bool MultiSegmentLayer::CreateSegmentedEngineLayer(reroz::Handle parent,
                                                   reroz::LayerProps& properties,
                                                   const ZelIntSize& size, const ZelPoint& origin,
                                                   const std::vector<int>& segments,
                                                   const ZelRect& rect) {
    std::lock_guard lock(mutex_);
    baseOpacity_ = properties.opacity;
    scroll_.startPosition = ComputeStartPosition(rect, segments);
    // Writes the laid-out rectangle and pixel sizes into properties and the segments into scroll_,
    // both of which the creation call below hands to the engine. The result is ignored because it
    // is false whenever no engine layer exists yet, even after a complete layout.
    UpdateSegments(parent, properties, origin, size, segments, rect);
    if (!CheckEngine()) {
        return false;
    }
    engineLayer_ = engine_->CreateMultiSegmentLayer(parent, properties, scroll_);
    return engineLayer_ != 0;
}

void MultiSegmentLayer::LayoutSegments(reroz::LayerProps& properties, ZelRect rect,
                                       ZelPoint origin) {
    const bool horizontal = scroll_.direction == 0 || scroll_.direction == 1;
    properties.anchorOffset = {0.0f, 0.0f};
    // The shadow widens the layer across the scroll direction only. For horizontal text with angle
    // 90, radius 4 and offset 10, dy is 10: the height grows by 8 + 10 = 18, the anchor offset
    // becomes 10, and m is 14. Moving rect.y back and origin.y forward by the same m keeps their
    // sum unchanged. Both are copies, so the caller sees the result only through properties.
    if (scroll_.hasShadow) {
        const double a = double(scroll_.shadowAngle) * std::numbers::pi / 180.0;
        const double r = scroll_.shadowRadius;
        const double o = scroll_.shadowOffset;
        if (horizontal) {
            const double s = std::sin(a);
            const double dy = o * s;
            rect.height += float(2.0 * r + std::abs(dy));
            properties.anchorOffset = {0.0f, float(std::min(2.0 * r * s, 0.0) + dy)};
            const double m = std::max(0.0, r + dy);
            rect.y -= float(m);
            origin.y += float(m);
        } else {
            const double c = std::cos(a);
            const double dx = -o * c;
            rect.width += float(2.0 * r + std::abs(dx));
            properties.anchorOffset = {float(std::min(-2.0 * r * c, 0.0) + dx), 0.0f};
            const double m = std::max(0.0, r + dx);
            rect.x -= float(m);
            origin.x += float(m);
        }
    }
    // The segments give the length along the scroll, so only the cross size is taken from size_.
    // UpdateSegments must therefore store the new size before it calls this.
    if (horizontal) {
        scroll_.placement = {0.0f, rect.height / 2.0f - origin.y};
        scroll_.crossExtent = size_.height;
        properties.pixelWidth = int32_t(rect.width);
        properties.pixelHeight = scroll_.crossExtent;
    } else {
        scroll_.placement = {origin.x - rect.width / 2.0f, 0.0f};
        scroll_.crossExtent = size_.width;
        properties.pixelWidth = scroll_.crossExtent;
        properties.pixelHeight = int32_t(rect.height);
    }
    properties.rect = {rect.x, rect.y, rect.width, rect.height};
}

bool MultiSegmentLayer::UpdateSegments(reroz::Handle parent, reroz::LayerProps& properties,
                                       ZelPoint origin, const ZelIntSize& size,
                                       const std::vector<int>& segments, ZelRect rect) {
    std::lock_guard lock(mutex_);
    if (!CheckEngine()) {
        return false;
    }
    const bool horizontal = scroll_.direction == 0 || scroll_.direction == 1;
    const int32_t cross = horizontal ? size_.height : size_.width;
    if (!forceUpdate_ && segments == scroll_.segmentSizes && cross == scroll_.crossExtent) {
        return true;
    }
    forceUpdate_ = false;
    updateAccepted_ = false;
    scroll_.segmentSizes = segments;
    scroll_.crossExtent = cross;
    size_ = size;
    LayoutSegments(properties, rect, origin);
    // Before creation the layout is all there is to do. The flag was cleared above, so this
    // returns false.
    if (engineLayer_ == 0) {
        return updateAccepted_;
    }
    const bool ok = engine_->UpdateSegments(parent, properties, engineLayer_, scroll_);
    updateAccepted_ = ok;
    if (!ok) {
        // scroll_ already holds the refused segments, so the same call repeated would look
        // unchanged and be skipped. This flag makes it go to the engine again.
        forceUpdate_ = true;
    }
    return ok;
}

void MultiSegmentLayer::StartScrolling() {
    std::lock_guard lock(mutex_);
    if (!CheckEngine()) {
        return;
    }
    // The flag is cleared whenever a changed update begins and set only when the engine accepts
    // it. After a refusal, or after creation alone, nothing is applied.
    if (updateAccepted_ && engineLayer_ != 0) {
        engine_->ApplySegmentUpdate(engineLayer_);
    }
}

void MultiSegmentLayer::LinkScroll(MultiSegmentLayer* other) {
    if (other == nullptr || other == this) {
        return;
    }
    // Both mutexes, in one fixed order, so that two layers linking each other cannot deadlock.
    std::scoped_lock lock(mutex_, other->mutex_);
    // Takes the other layer's handle as it is now, so that layer should be created first;
    // otherwise 0 is stored. The link reaches the engine with the next creation or segment update.
    // With different directions an earlier link stays.
    if (other->scroll_.direction == scroll_.direction) {
        scroll_.linked = other->engineLayer_;
    }
}

ZelIntSize MultiSegmentLayer::GetSegmentSize(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || size_t(index) >= scroll_.segmentSizes.size()) {
        return {};
    }
    // The segment counts along the scroll and the layer's own size across it: a segment of 300 in
    // a layer 80 high gives 300 x 80 for direction 0. An index out of range gave 0 x 0 above.
    const int32_t segment = scroll_.segmentSizes[size_t(index)];
    if (scroll_.direction == 0 || scroll_.direction == 1) {
        return {segment, size_.height};
    }
    return {size_.width, segment};
}

void MultiSegmentLayer::LockLayer(const ZelRect& /*rect*/, const ZelPoint& /*origin*/,
                                  const ZelIntSize& size, unsigned id, bool /*flag*/,
                                  const DrawFunction& draw) {
    std::lock_guard lock(mutex_);
    if (engineLayer_ != 0 && engine_ != nullptr) {
        engine_->LockSegment(engineLayer_, id,
                             [&draw](int32_t width, int32_t height, uint8_t* pixels) {
                                 draw(width, height, pixels);
                             });
    }
    // Here the size asked for is kept, whatever size the segment was drawn at, since one segment
    // does not tell the size of the whole layer.
    size_ = size;
}

}  // namespace layers
}  // namespace rendering
