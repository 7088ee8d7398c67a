// Slides (drawn by the 2D library when the workspace's feature flags ask for it), their elements
// (built with what ElementServices answers them), client images and test patterns: made, put on
// their screens' engine layers at the render lock's time and taken off again.

#include "core/rendering/SlideObjects.h"

#include <algorithm>
#include <optional>

#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "common/Uuid.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/RenderLayer.h"
#include "core/rendering/RenderSlide.h"
#include "core/rendering/RenderTransition.h"
#include "core/rendering/TwoDElement.h"
#include "core/rendering/TwoDSlide.h"
#include "slide.pb.h"

namespace rendering {
namespace {

constexpr int32_t kScreenLayerKind = 14;

}  // namespace

std::shared_ptr<ISlide> SlideObjects::CreateSlide(const kx::data::Slide& slide, uint32_t layer,
                                                  const ZelUUID& sourceId,
                                                  const std::string& sourceName) {
    if (context_.Engine() == nullptr) {
        return nullptr;
    }
    // The flag is read once per slide (a copy under the store's lock): a slide keeps the way it
    // was made for its whole life.
    if (CoreSlideRenderingEnabled()) {
        auto out = std::make_shared<TwoDSlide>(context_.Engine());
        if (!out->Init(slide, static_cast<int32_t>(layer))) {
            return nullptr;
        }
        out->SetSource(sourceId, &sourceName);
        return out;
    }
    auto out = std::make_shared<Slide>(context_.Engine());
    if (!out->Init(slide, static_cast<int32_t>(layer))) {
        return nullptr;
    }
    out->SetSource(sourceId, &sourceName);
    return out;
}

// A secondary slide mirrors its primary's engine object, whichever way the primary is drawn.
std::shared_ptr<ISlide> SlideObjects::CreateSecondarySlide(const std::shared_ptr<ISlide>& primary,
                                                           uint32_t layer, const ZelUUID& sourceId,
                                                           const std::string& sourceName) {
    if (context_.Engine() == nullptr) {
        return nullptr;
    }
    auto out = std::make_shared<Slide>(context_.Engine());
    if (!out->InitFromPrimary(primary, static_cast<int32_t>(layer))) {
        return nullptr;
    }
    out->SetSource(sourceId, &sourceName);
    return out;
}

TwoDElementServices SlideObjects::MakeTwoDElementServices() {
    TwoDElementServices services = TwoDElementServices::Defaults(&elementServices_, nullptr);
    if (twoDServicesCompleter_) {
        twoDServicesCompleter_(services);
    }
    return services;
}

bool SlideObjects::BuildSlideWithTextInfo(
    ISlide& slide, const kx::data::Slide& document, const SlideTextElementInfo& textInfo,
    const kx::data::Presentation& presentation,
    const kx::data::TriggerTransferRenderState_SlideState* state) {
    if (auto* drawn = dynamic_cast<TwoDSlide*>(&slide);
        drawn != nullptr && context_.Engine() != nullptr) {
        // The elements are made with what the trigger holds, not with the live presentation
        // state: that still shows the slide before this one while this one is prerolled.
        const std::optional<SlideState> position =
            state != nullptr ? std::optional<SlideState>(*state) : std::nullopt;
        drawn->BuildElements(MakeTwoDElementServices(), document, presentation, position);
        return drawn->GetElementCount() > 0;
    }
    auto* own = dynamic_cast<Slide*>(&slide);
    if (own == nullptr || context_.Engine() == nullptr) {
        return false;
    }
    // The 2D library lays its text out itself; engine-drawn elements make their text layers from
    // what the host described.
    own->BuildElements(elementServices_, document, textInfo);
    return own->GetElementCount() > 0;
}

std::unique_ptr<IClientImage> SlideObjects::CreateClientImage(int32_t width, int32_t height,
                                                              int32_t layer,
                                                              const ZelUUID& screen) {
    // The image keeps 16-bit sides: a size outside them would wrap into another size.
    if (context_.Engine() == nullptr || width <= 0 || height <= 0 || width > 65535 ||
        height > 65535) {
        return nullptr;
    }
    return std::make_unique<ClientImage>(context_.Engine(), width, height, layer, screen);
}

std::unique_ptr<ITestPattern> SlideObjects::CreateTestPattern(
    const ZelUUID& screen, const kx::data::TestPatternRenderSettings& settings) {
    if (context_.Engine() == nullptr || !testPatternMaker_) {
        return nullptr;
    }
    ZelScreenInfo info;
    if (!screens_.FindScreen(screen, std::string(), &info) || !(info.uuid == screen)) {
        return nullptr;  // a pattern is made for a screen of the workspace, found by UUID alone
    }
    // The pattern's sound goes to the buses the digital audio setup routes.
    return testPatternMaker_(context_.Engine(), info, settings, context_.BusCount());
}

bool SlideObjects::TriggerClientImage(IClientImage& image, IClientImage* previous) {
    auto* own = dynamic_cast<ClientImage*>(&image);
    if (context_.Engine() == nullptr || own == nullptr) {
        return false;
    }
    int32_t engineIndex = -1;
    if (!screens_.FindScreenSlot(own->GetLayerKind(), own->GetScreen(), std::string(),
                                 &engineIndex)) {
        zel::LogError("Couldn't find destination layer for client image");
        return false;
    }
    auto* before = dynamic_cast<ClientImage*>(previous);
    int32_t object = 0;
    if (before != nullptr) {
        object = before->GetLayerKind() == own->GetLayerKind()
                     ? std::max(0, before->GetObjectIndex())
                     : 0;
    } else {
        object = screens_.PeekObjectIndex(engineIndex);  // read, not advanced
    }
    context_.Engine()->Select(engineIndex, object);
    return own->Trigger(engineIndex, object, clock_.LockedRenderTime());
}

bool SlideObjects::TriggerSlide(const std::shared_ptr<ISlide>& slide,
                                const RenderTransition* transition, ISlide* previous,
                                const float* backgroundColor, bool suppressBackground) {
    auto* own = dynamic_cast<ITriggerableSlide*>(slide.get());
    if (own == nullptr || context_.Engine() == nullptr) {
        return false;
    }
    const int32_t kind = own->GetLayer();
    int32_t engineIndex = -1;
    if (!screens_.FindScreenSlot(kind, own->GetSourceUUID(), own->GetSourceName(), &engineIndex)) {
        zel::LogError("Tried to trigger a slide to a screen that no longer exists.");
        return false;
    }
    auto* before = dynamic_cast<ITriggerableSlide*>(previous);
    const int32_t object = screens_.TakeObjectIndex(
        engineIndex, before != nullptr, before != nullptr && before->GetLayer() == kind,
        before != nullptr ? before->GetObjectIndex() : -1);
    if (object < 0) {
        // A negative index names no object: nothing is triggered.
        zel::SendErrorToHost("Object index must be >= 0");
        return false;
    }
    context_.Engine()->Select(engineIndex, object);
    const std::optional<reroz::ssTransition> engineTransition = ToEngineTransition(transition);
    return own->Trigger(engineTransition ? &*engineTransition : nullptr, object, engineIndex,
                        clock_.LockedRenderTime(), backgroundColor, suppressBackground);
}

bool SlideObjects::TriggerSlideToScreen(const std::shared_ptr<ISlide>& slide, ISlide* previous) {
    auto* own = dynamic_cast<ITriggerableSlide*>(slide.get());
    if (own == nullptr || context_.Engine() == nullptr) {
        return false;
    }
    int32_t engineIndex = -1;
    if (!screens_.FindScreenSlot(kScreenLayerKind, own->GetSourceUUID(), own->GetSourceName(),
                                 &engineIndex)) {
        zel::LogError("Tried to trigger a slide to a screen that no longer exists.");
        return false;
    }
    auto* before = dynamic_cast<ITriggerableSlide*>(previous);
    const int32_t object = screens_.TakeObjectIndex(
        engineIndex, before != nullptr, true, before != nullptr ? before->GetObjectIndex() : -1);
    if (object < 0) {
        zel::SendErrorToHost("Object index must be >= 0");
        return false;
    }
    context_.Engine()->Select(engineIndex, object);
    return own->Trigger(nullptr, object, engineIndex, clock_.LockedRenderTime(), nullptr, false);
}

bool SlideObjects::TriggerTestPattern(ITestPattern& pattern, ITestPattern* previous) {
    auto* own = dynamic_cast<IScreenTestPattern*>(&pattern);
    if (own == nullptr || context_.Engine() == nullptr) {
        return false;
    }
    // Nothing was handed to the engine: leave the layer, its selection and its count alone, so
    // whatever shows there now keeps showing.
    if (!own->IsPrerolled()) {
        return false;
    }
    const ZelScreenInfo& screen = own->GetScreenInfo();
    int32_t engineIndex = -1;
    if (!screens_.FindScreenSlot(kScreenLayerKind, screen.uuid, screen.name, &engineIndex)) {
        zel::LogError("Tried to trigger a slide to a screen that no longer exists.");
        return false;
    }
    auto* before = dynamic_cast<IScreenTestPattern*>(previous);
    const int32_t object = screens_.TakeObjectIndex(
        engineIndex, before != nullptr, true, before != nullptr ? before->GetObjectIndex() : -1);
    context_.Engine()->Select(engineIndex, object);
    return own->Trigger(object, engineIndex, clock_.LockedRenderTime());
}

bool SlideObjects::GoToSlideBuild(ISlide* slide, int32_t build, int32_t* reached) {
    if (slide == nullptr) {
        zel::SendErrorToHost("slideInterface must not be null");
        return false;
    }
    // A slide without builds stays at build 0 as far as its callers are concerned.
    auto* own = dynamic_cast<ITriggerableSlide*>(slide);
    const int32_t at = std::max(0, own != nullptr ? own->GoToBuild(build, clock_.LockedRenderTime())
                                                  : slide->GetCurrentBuildIndex());
    if (reached != nullptr) {
        *reached = at;
    }
    return at >= build;
}

void SlideObjects::ClearSlide(ISlide* slide, const RenderTransition* transition) {
    auto* own = dynamic_cast<ITriggerableSlide*>(slide);
    if (own == nullptr || context_.Engine() == nullptr || own->GetObjectIndex() < 0) {
        return;
    }
    int32_t engineIndex = -1;
    if (!screens_.FindScreenSlot(own->GetLayer(), own->GetSourceUUID(), own->GetSourceName(),
                                 &engineIndex)) {
        zel::LogWarning("Tried to clear a slide on a screen that no longer exists.");
        return;
    }
    context_.Engine()->Select(engineIndex, own->GetObjectIndex());
    const std::optional<reroz::ssTransition> engineTransition = ToEngineTransition(transition);
    context_.Engine()->Clear(engineIndex, own->GetObjectIndex(), clock_.LockedRenderTime(),
                             engineTransition ? &*engineTransition : nullptr);
}

void SlideObjects::ClearTestPattern(ITestPattern* pattern) {
    auto* own = dynamic_cast<IScreenTestPattern*>(pattern);
    if (own == nullptr || context_.Engine() == nullptr || own->GetObjectIndex() < 0) {
        return;
    }
    const int32_t engineIndex =
        screens_.FindLayerIndex(kScreenLayerKind, own->GetScreenInfo().uuid);
    if (engineIndex < 0) {
        zel::LogWarning("Tried to clear a test pattern on a screen that no longer exists.");
        return;
    }
    context_.Engine()->Select(engineIndex, own->GetObjectIndex());
    context_.Engine()->Clear(engineIndex, own->GetObjectIndex(), clock_.LockedRenderTime(),
                             nullptr);
}

void SlideObjects::ClearClientImage(IClientImage* image) {
    auto* own = dynamic_cast<ClientImage*>(image);
    if (own == nullptr || context_.Engine() == nullptr || own->GetObjectIndex() < 0) {
        return;
    }
    int32_t engineIndex = -1;
    if (!screens_.FindScreenSlot(own->GetLayerKind(), own->GetScreen(), std::string(),
                                 &engineIndex)) {
        return;
    }
    context_.Engine()->Select(engineIndex, own->GetObjectIndex());
    context_.Engine()->Clear(engineIndex, own->GetObjectIndex(), clock_.LockedRenderTime(),
                             nullptr);
}

}  // namespace rendering
