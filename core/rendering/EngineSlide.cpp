/*
 * Carries a slide from its document to an engine layer. InitFromDocument sets the size that
 * CreateEngineSlide needs, CreateEngineSlide obtains the handle that Trigger needs, and a
 * successful Trigger records the object index that GoToBuild and the destructor go by. Builds run
 * on that same handle and the slide's elements, from Trigger as well as from GoToBuild.
 */
#include "core/rendering/EngineSlide.h"

#include <algorithm>
#include <cmath>

#include "common/Uuid.h"
#include "base/logging/SendErrorToHost.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"

namespace rendering {

EngineSlide::~EngineSlide() {
    if (engineSlide_ != 0 && objectIndex_ == -1 && engine_ != nullptr) {
        engine_->ReleaseObject(engineSlide_);
    }
}

bool EngineSlide::InitFromDocument(const kx::data::Slide& data, int32_t layer) {
    ZelUUID uuid{};
    if (!zel::ParseUUID(data.uuid(), &uuid)) {
        return false;
    }
    uuid_ = uuid;
    width_ = static_cast<float>(data.size().width());
    height_ = static_cast<float>(data.size().height());
    layer_ = layer;
    if (data.draws_background_color()) {
        drawsBackgroundColor_ = true;
        const auto& c = data.background_color();
        backgroundColor_ = {c.red(), c.green(), c.blue(), c.alpha()};
    }
    return true;
}

void EngineSlide::SetSource(const ZelUUID& id, const std::string* name) {
    sourceUUID_ = id;
    // A null name keeps the name set before.
    if (name != nullptr) {
        sourceName_ = *name;
    }
}

void EngineSlide::GetSize(float* width, float* height) const {
    if (width != nullptr) {
        *width = width_;
    }
    if (height != nullptr) {
        *height = height_;
    }
}

bool EngineSlide::CreateEngineSlide() {
    // Sizes round up: a 1919.2-point slide needs 1920 pixels. Sizes that are not finite or are
    // out of the engine's range make no object.
    const double w = std::ceil(double(width_));
    const double h = std::ceil(double(height_));
    // The range is tested on the doubles because converting an out-of-range double to int32_t is
    // undefined. NaN fails every comparison, a side of 0 is refused, 0.4 becomes 1, and 65535.2
    // rounds up to 65536 and is refused.
    if (w >= 1.0 && h >= 1.0 && w <= 65535.0 && h <= 65535.0) {
        engineSlide_ = engine_->CreateSlideObject(int32_t(w), int32_t(h), 0);
    }
    return engineSlide_ != 0;
}

bool EngineSlide::Trigger(const reroz::ssTransition* transition, int32_t objectIndex,
                          int32_t engineLayer, double time, const float* colour, bool clearColor) {
    // Clearing wins even over the document's own background; a passed colour is used only when the
    // document draws none.
    if (clearColor) {
        backgroundColor_ = {0, 0, 0, 0};
    } else if (colour != nullptr && !drawsBackgroundColor_) {
        backgroundColor_ = {colour[0], colour[1], colour[2], colour[3]};
    }
    const int32_t result = engine_ != nullptr && engineSlide_ != 0
                               ? engine_->TriggerSlide(engineSlide_, engineLayer, objectIndex,
                                                       backgroundColor_, transition, time)
                               : -1;
    if (result != 0) {
        // The slide is not on the layer: its builds must not play as if it were, and its engine
        // object stays ours to release.
        zel::SendErrorToHost(
            "Assuming we've done everything right a trigger will never fail here.");
        return false;
    }
    // Set only once the engine has accepted the slide: an index other than -1 makes the destructor
    // leave the object to the engine.
    engineLayer_ = engineLayer;
    objectIndex_ = objectIndex;
    if (builds_.Count() > 0) {
        builds_.RunUpTo(0, BuildBaseTime(time), elements_, engineSlide_);
    }
    return true;
}

double EngineSlide::BuildBaseTime(double time) const {
    // With time 0 and the engine clock at 12.5, builds are based on 12.5; a time of 40 is kept as
    // it is.
    return time > 0.0 || engine_ == nullptr ? time : engine_->GetTime();
}

int32_t EngineSlide::GoToBuild(int32_t build, double time) {
    return builds_.GoTo(build, BuildBaseTime(time), objectIndex_ >= 0, elements_, engineSlide_);
}

std::shared_ptr<ISlideElement> EngineSlide::FindElement(const ZelUUID& uuid) {
    for (const auto& view : views_) {
        if (view && view->GetUUID() == uuid) {
            return view;
        }
    }
    return nullptr;
}

int32_t EngineSlide::GetBuildCount() const {
    // With 3 stored and 1 in the builds, the answer is 3.
    return std::max<int32_t>(storedBuildCount_, int32_t(builds_.Count()));
}

}  // namespace rendering
