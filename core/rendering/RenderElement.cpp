/*
 * Holds what slide elements share on the render side: their bounds, their two builds and guarded
 * access to their layers. SetBounds and SetBuilds copy the document's values into bounds_ and
 * builds_, and FillLayerProps later turns these into engine layer properties, so both setters must
 * have run by then. Layer calls find their target through the virtual GetLayer and treat null as
 * nothing to do. With CoreSlideRenderingEnabled() true, the size, stride, position and resize
 * calls return before any lookup, while SetLayerOpacity and ResetLayers still reach the layers.
 */
#include "core/rendering/RenderElement.h"

#include <cstring>

#include "common/Uuid.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"

namespace rendering::elements {

// An empty size means either a missing layer or core slide rendering; the result doesn't tell the
// two apart.
ZelIntSize ElementBase::GetLayerSize(ElementLayerKind kind, int index) {
    if (CoreSlideRenderingEnabled()) {
        return {};
    }
    layers::Layer* layer = GetLayer(kind, index);
    return layer != nullptr ? layer->GetSize() : ZelIntSize{};
}

int ElementBase::GetLayerStride(ElementLayerKind kind, int index) {
    if (CoreSlideRenderingEnabled()) {
        return 0;
    }
    layers::Layer* layer = GetLayer(kind, index);
    return layer != nullptr ? int(layer->GetStride()) : 0;
}

void ElementBase::SetLayerOpacity(ElementLayerKind kind, int index, float opacity) {
    if (layers::Layer* layer = GetLayer(kind, index)) {
        layer->SetOpacity(opacity);
    }
}

bool ElementBase::SetLayerPosition(ElementLayerKind kind, int index, const ZelPoint& offset,
                                   const ZelIntSize& size) {
    // Counts as done although no layer is touched, unlike a missing layer, which answers false.
    if (CoreSlideRenderingEnabled()) {
        return true;
    }
    layers::Layer* layer = GetLayer(kind, index);
    if (layer == nullptr) {
        return false;
    }
    // The space left after the offset is taken off both sides: width 100, offset 10 and size 60
    // give 100 - 20 - 60 = 20. FillLayerProps computes anchorOffset the same way, so the two must
    // change together.
    return layer->SetPosition(ZelPoint{bounds_[2] - 2.0f * offset.x - float(size.width),
                                       bounds_[3] - 2.0f * offset.y - float(size.height)});
}

void ElementBase::Resize(ElementLayerKind kind, int index, const ZelPoint& offset,
                         const ZelIntSize& size, int value, bool flag,
                         const layers::Layer::DrawFunction& draw) {
    if (CoreSlideRenderingEnabled()) {
        return;
    }
    layers::Layer* layer = GetLayer(kind, index);
    if (layer == nullptr) {
        return;
    }
    // Only the content layer is held to its size; layers of other kinds may be locked with a new
    // one.
    if (kind == kContentLayer && layer->SizeDiffers(size)) {
        zel::SendErrorToHost("Can't resize media layers.");
    }
    layer->LockLayer(ZelRect{bounds_[0], bounds_[1], 0.0f, 0.0f}, offset, size, unsigned(value),
                     flag, draw);
}

void ElementBase::ClaimVideoInputs(std::set<int32_t>& inputs) {
    RegisterVideoInput(inputs);
    // Set after registering, so a thread that reads true knows the inputs are already in the set.
    inputsClaimed_ = true;
}

void ElementBase::ResetLayers() {
    // A composite layer stands for the whole element, so the kinds below are skipped. This lookup
    // is made for every element, and the base GetLayer reports an error, so a class needs an
    // override that returns null for layers it lacks.
    if (layers::Layer* single = GetLayer(kCompositeLayer, 0)) {
        single->ClearEngineLayer();
        return;
    }
    for (const ElementLayerKind kind : {1, 2, 3, 4, 5, 6}) {
        const int count = GetLayerCount(kind);
        for (int index = 0; index < count; ++index) {
            if (layers::Layer* layer = GetLayer(kind, index)) {
                layer->ClearEngineLayer();
            }
        }
    }
}

layers::Layer* ElementBase::GetLayer(ElementLayerKind, int) {
    zel::SendErrorToHost("Calling virtual function without override");
    return nullptr;
}

void ElementBase::SetBuilds(const kx::data::Slide_Element& element) {
    const kx::data::Slide_Element_Build* sources[2] = {
        element.has_build_in() ? &element.build_in() : nullptr,
        element.has_build_out() ? &element.build_out() : nullptr};
    for (size_t i = 0; i < 2; ++i) {
        BuildRecord& record = builds_[i];
        const auto* build = sources[i];
        if (build != nullptr && build->has_transition()) {
            record.hasBuild = true;
            // Zeroed first, so a parse that writes nothing can't leave the UUID of an earlier
            // SetBuilds call.
            record.buildUuid = ZelUUID{};
            zel::ParseUUIDString(build->uuid().string(), &record.buildUuid);
            record.transition = TransitionToSsTransition(build->transition());
        } else {
            // A build without a transition counts as no build. The whole record is reset, or
            // HasBuildTransition would go on answering for the previous one.
            record = BuildRecord{};
        }
    }
}

void ElementBase::SetBounds(const kx::data::Graphics_Rect& rect) {
    // The order x, y, width, height is relied on by index wherever layers are placed.
    bounds_ = {float(rect.origin().x()), float(rect.origin().y()), float(rect.size().width()),
               float(rect.size().height())};
}

bool ElementBase::HasBuild(int build) const {
    return ValidBuild(build) && builds_[size_t(build)].hasBuild;
}

void ElementBase::SetHasBuild(int build, bool has) {
    if (ValidBuild(build)) {
        // Changes the flag alone: UUID and transition stay, so HasBuild and HasBuildTransition can
        // differ.
        builds_[size_t(build)].hasBuild = has;
    }
}

bool ElementBase::BuildUuidEquals(int build, const ZelUUID& uuid) const {
    return ValidBuild(build) &&
           std::memcmp(&builds_[size_t(build)].buildUuid, &uuid, sizeof(ZelUUID)) == 0;
}

bool ElementBase::HasBuildTransition(int build) const {
    return ValidBuild(build) && builds_[size_t(build)].transition.has_value();
}

double ElementBase::GetBuildTransitionDuration(int build) const {
    if (!HasBuildTransition(build)) {
        return 0.0;
    }
    // The engine keeps durations as 32-bit floats; the slide's build order reads that value.
    return double(float(builds_[size_t(build)].transition->duration));
}

// With bounds {100, 50, 400, 300}, offset {10, 20} and size 200x100, rect is {110, 70, 200, 100}
// and anchorOffset is {180, 160}.
void ElementBase::FillLayerProps(reroz::LayerProps& props, const ZelPoint& offset,
                                 const ZelIntSize& size) const {
    props.rect = {bounds_[0] + offset.x, bounds_[1] + offset.y, float(size.width),
                  float(size.height)};
    props.anchorOffset = {bounds_[2] - 2.0f * offset.x - float(size.width),
                          bounds_[3] - 2.0f * offset.y - float(size.height)};
    props.pixelWidth = size.width;
    props.pixelHeight = size.height;
    // Only a build in hides the layer at first; a build out adds just its transition.
    props.hiddenUntilBuild = builds_[0].hasBuild ? 1 : 0;
    props.transitionIn = builds_[0].transition;
    props.transitionOut = builds_[1].transition;
}

}  // namespace rendering::elements
