/*
 * Puts one screen's identification drawing on the render engine. Create turns the screen's outputs
 * into a message, has the 2D library make a renderer from it, and hands that to the engine inside
 * a proxy as an external object. Show triggers the object on a layer and Hide clears that place
 * again. The object handle and the two stored indexes link these calls, so Show does nothing until
 * a Create has succeeded.
 */
#include "core/rendering/IdentificationOverlay.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/rendering/KX2DController.h"
#include "core/rendering/KX2DRendererProxy.h"
#include "core/rendering/RenderParts.h"
#include "kx2d.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "shared/core/ZelProto/DeviceValues.h"

namespace rendering {

std::shared_ptr<kx2d::IKX2DInternal> RegisteredOverlayLibrary() {
    // The cast gives null when no controller is registered or it lacks the internal interface;
    // Create then returns false.
    return std::dynamic_pointer_cast<kx2d::IKX2DInternal>(zel::GetKX2DController());
}

IdentificationOverlay::IdentificationOverlay(reroz::ssKXRender* engine,
                                             OverlayLibraryLookup library)
    : engine_(engine), library_(std::move(library)) {}

IdentificationOverlay::~IdentificationOverlay() {
    if (engine_ != nullptr && object_ != 0) {
        engine_->ReleaseObject(object_);
    }
}

kx::data::IdentificationOverlay IdentificationOverlay::Describe(
    const std::string& screenName, const std::vector<ScreenOutputInfo>& outputs) {
    kx::data::IdentificationOverlay message;
    message.set_screen_name(screenName);
    for (const ScreenOutputInfo& output : outputs) {
        auto* entry = message.add_outputs();
        entry->set_name(output.name);
        // Position and size are rounded separately, so a right edge can shift: x 0.5 and width
        // 99.5 become 1 and 100, ending at 101 instead of 100.
        entry->set_x(zel::RoundOutputCoordinate(output.rect.x));
        entry->set_y(zel::RoundOutputCoordinate(output.rect.y));
        entry->set_width(zel::RoundOutputCoordinate(output.rect.width));
        entry->set_height(zel::RoundOutputCoordinate(output.rect.height));
        entry->set_frame_rate(output.frameRate);
    }
    return message;
}

bool IdentificationOverlay::Create(IScreenSlots& screens, const ZelScreenInfo& screen) {
    std::vector<ScreenOutputInfo> outputs;
    screens.EnumerateScreenOutputs(screen.uuid,
                                   [&](const std::string& name, const ZelRect& rect, double rate) {
                                       outputs.push_back({name, rect, rate});
                                   });
    return Create(screen, outputs);
}

bool IdentificationOverlay::Create(const ZelScreenInfo& screen,
                                   const std::vector<ScreenOutputInfo>& outputs) {
    const kx::data::IdentificationOverlay message = Describe(screen.name, outputs);
    // An empty std::function throws when called, so a missing lookup is treated like a missing
    // library.
    std::shared_ptr<kx2d::IKX2DInternal> library = library_ ? library_() : nullptr;
    if (!library || engine_ == nullptr || screen.width <= 0 || screen.height <= 0) {
        return false;
    }
    std::shared_ptr<kx2d::IRenderer> overlay = library->CreateIdentificationOverlay(message);
    if (!overlay) {
        return false;  // nothing to draw: nothing goes on the engine
    }
    // The renderer draws with the library: the engine's proxy keeps both for as long as it keeps
    // the object.
    std::shared_ptr<kx2d::IRenderer> kept(overlay.get(),
                                          [overlay, library](kx2d::IRenderer*) mutable {
                                              overlay.reset();
                                              library.reset();
                                          });
    auto proxy = std::make_unique<KX2DRendererProxy>(std::move(kept), 0);
    proxy->Init(screen.width, screen.height);
    object_ = engine_->CreateExternalObject(std::move(proxy), screen.width, screen.height);
    return object_ != 0;
}

void IdentificationOverlay::Show(uint32_t objectIndex, uint32_t engineIndex) {
    if (engine_ == nullptr || object_ == 0) {
        return;
    }
    // Remembered for Hide. The engine calls take the engine index first, the reverse of this
    // method's parameters.
    objectIndex_ = static_cast<int32_t>(objectIndex);
    engineIndex_ = static_cast<int32_t>(engineIndex);
    engine_->Select(engineIndex_, objectIndex_);
    reroz::_triggerProps props;
    props.objectIndex = objectIndex_;
    engine_->TriggerObject(object_, engineIndex_, objectIndex_, props, nullptr, {});
}

void IdentificationOverlay::Hide() {
    if (engine_ == nullptr) {
        return;
    }
    // Only the layer is cleared; the handle is kept until destruction, so a later Show needs no
    // new Create.
    engine_->Clear(engineIndex_, objectIndex_, 0.0, nullptr);
}

}  // namespace rendering
