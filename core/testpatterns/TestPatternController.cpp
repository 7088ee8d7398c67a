/*
 * Draws a test pattern into the host's pixel buffer and tells callers which screens a pattern
 * state selects. A preview takes its settings from ForEachTargetScreen, hands them to a composite
 * kept between calls, renders layer 0 and copies the snapshot out. mutex_ guards the channel and
 * previewMutex_ the preview state; where both are held, previewMutex_ is taken first. Shutdown
 * sets a flag that refuses previews until the next startup clears it.
 */
#include "core/testpatterns/TestPatternController.h"

#include <cstring>
#include <utility>

#include "ProtoUUID.h"
#include "base/runtime/MessagesEqual.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/KX2DController.h"
#include "core/triggering/ClientChannel.h"
#include "kx2d/IRenderer.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"

namespace zel {
namespace {

constexpr ZelResult kNoLibrary = -1000000000;
constexpr ZelResult kNoScreen = -4;

}  // namespace

TestPatternController::TestPatternController(std::unique_ptr<triggering::IClientChannel> channel)
    : Controller(kKind, kName), channel_(std::move(channel)) {}

// Defaulted here because the header only forward-declares kx2d::IRenderer, and destroying
// renderer_ needs the complete type.
TestPatternController::~TestPatternController() = default;

ZelResult TestPatternController::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    {
        std::lock_guard lock(mutex_);
        if (!channel_) {
            channel_ = std::make_unique<ClientChannel>(ZelClientContext{});
        }
    }
    // Taken only after mutex_ is let go: a preview locks previewMutex_ first and mutex_ inside it,
    // so nesting them the other way round here could deadlock.
    std::lock_guard preview(previewMutex_);
    stopped_ = false;
    return 0;
}

ZelResult TestPatternController::OnShutdown() {
    std::unique_ptr<kx2d::IRenderer> renderer;
    {
        // Waits for a preview in progress; later previews answer -3.
        std::lock_guard preview(previewMutex_);
        stopped_ = true;
        renderer = std::move(renderer_);
        target_ = PreviewTarget{};
    }
    // The renderer was moved out under the lock, so it is released and destroyed here without
    // holding up callers that wait for previewMutex_.
    if (renderer) {
        renderer->ReleaseLayer(0);
    }
    return 0;
}

bool TestPatternController::HasChannel() const {
    std::lock_guard lock(mutex_);
    return channel_ != nullptr;
}

int32_t TestPatternController::PreviewBuilds() const {
    std::lock_guard preview(previewMutex_);
    return builds_;
}

std::function<bool(const rendering::ZelScreenInfo&)> TestPatternController::ScreenFilter(
    const kx::data::TestPatternState& state) {
    switch (state.display_location()) {
        case kx::data::TestPatternState::DISPLAY_LOCATION_AUDIENCE_SCREENS:
            return [](const rendering::ZelScreenInfo& info) { return info.kind == 1; };
        case kx::data::TestPatternState::DISPLAY_LOCATION_STAGE_SCREENS:
            return [](const rendering::ZelScreenInfo& info) { return info.kind == 2; };
        case kx::data::TestPatternState::DISPLAY_LOCATION_SPECIFIC_SCREEN: {
            ZelUUID screen{};
            // The empty function makes ForEachTargetScreen return false, which a preview reports
            // as kNoScreen.
            if (!ParseUUID(state.specific_screen(), &screen)) {
                return {};
            }
            // Captures the parsed id by value, since the returned function may outlive both this
            // call and the state.
            return [screen](const rendering::ZelScreenInfo& info) {
                return std::memcmp(&info.uuid, &screen, sizeof screen) == 0;
            };
        }
        default:
            return [](const rendering::ZelScreenInfo&) { return true; };
    }
}

// Offers every screen in index order, not just the selected ones; the third callback argument says
// whether the state selects it. A callback returning false ends the walk. The result tells only
// that there were screens, not that one matched.
bool TestPatternController::ForEachTargetScreen(const kx::data::TestPatternState& state,
                                                const ScreenCallback& callback) {
    if (!callback) {
        return false;
    }
    const auto factory = InterfaceRegistry::Instance().Get<rendering::IRenderFactory>();
    if (!factory) {
        return false;
    }
    const auto matches = ScreenFilter(state);
    if (!matches) {
        return false;
    }
    kx::data::TestPatternRenderSettings settings;
    *settings.mutable_pattern() = state.pattern();
    settings.set_logo_type(state.logo_type());
    if (state.logo_type() == kx::data::LOGO_TYPE_USER) {
        std::string path;
        bool resolved = false;
        {
            std::lock_guard lock(mutex_);
            resolved = channel_ && channel_->Resolve(state.user_logo_location(), &path);
        }
        if (resolved) {
            settings.set_logo_file(path);
        } else {
            // A user logo that can't be resolved, or a missing channel, falls back to the built-in
            // logo instead of failing the call.
            settings.set_logo_type(kx::data::LOGO_TYPE_QUORVANE);
        }
    }
    const int32_t count = factory->GetScreenCount();
    for (int32_t index = 0; index < count; ++index) {
        rendering::ZelScreenInfo info;
        factory->GetScreenAt(index, &info);
        if (!callback(settings, info, matches(info))) {
            break;
        }
    }
    return count > 0;
}

ZelResult TestPatternController::RenderPreview(const kx::data::TestPatternState& state,
                                               void* target, int32_t width, int32_t height) {
    if (target == nullptr || width < 1 || height < 1) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    const auto factory = InterfaceRegistry::Instance().Get<rendering::IRenderFactory>();
    if (!factory) {
        return ZEL_RESULT_SHUTTING_DOWN;  // the defined answer for a missing render factory
    }
    std::lock_guard preview(previewMutex_);
    if (stopped_) {
        return ZEL_RESULT_SHUTTING_DOWN;
    }
    // Copies this one flag before the comparison, so that switching it alone does not count as a
    // change and causes no new settings.
    stored_.set_identify_screens(state.identify_screens());
    const bool changed = !renderer_ || !zel_data::MessagesEqual(stored_, state);
    if (changed) {
        stored_ = state;
    }
    const bool sameTarget =
        target_.width == width && target_.height == height && target_.texture == target;
    if (renderer_ == nullptr || changed || !sameTarget) {
        kx::data::TestPatternRenderSettings settings;
        bool kept = false;
        const bool screens = ForEachTargetScreen(
            stored_, [&](const kx::data::TestPatternRenderSettings& offered,
                         const rendering::ZelScreenInfo& info, bool matched) {
                // Keeps the first screen as a fallback and lets a matching one replace it, then
                // stops. With screens A, B, C and only B selected, A is kept, B overwrites it and
                // C is not visited; with none selected, A stays.
                if (!kept || matched) {
                    settings = offered;
                    settings.set_screen_name(info.name);
                    kept = true;
                }
                return !matched;
            });
        if (!screens) {
            return kNoScreen;
        }
        settings.set_render_width(1920);
        settings.set_render_height(1080);
        // With the same target the composite takes the new settings in place; another size or
        // pointer needs new textures, so it is built again.
        if (renderer_ && sameTarget) {
            renderer_->ApplySettings(settings);
        } else {
            target_ = PreviewTarget{width, height, target};
            if (renderer_) {
                renderer_->ReleaseLayer(0);
                renderer_.reset();
            }
            const auto facade = GetKX2DController();
            if (!facade) {
                return kNoLibrary;
            }
            renderer_ = facade->CreateTestPatternComposite(settings);
            ++builds_;
            // Raster textures of the size; the frame is copied into the host's pixels below,
            // since this platform shares no GPU texture with the host.
            if (!renderer_ || !renderer_->CreateLayerTextures(0, nullptr, nullptr, width, height,
                                                              0)) {
                // Dropping the half-made renderer makes the next preview try again, because a null
                // renderer_ counts as a reason to rebuild.
                renderer_.reset();
                return kNoLibrary;
            }
        }
    }
    renderer_->RenderLayer(factory->GetEngineTime(), 0, true, 0);
    const auto image = renderer_->GetSnapshotImage(0);
    if (!image) {
        return kNoLibrary;
    }
    const auto info = kxgfx::ImageInfo::Make(width, height, kxgfx::ColorType::BGRA8888,
                                             kxgfx::AlphaType::Unpremul);
    // Rows are packed at four bytes a pixel, so the host's buffer must hold width * height * 4
    // bytes: 960 by 540 needs 3840 bytes a row and 2073600 in total.
    if (!image->readPixels(info, target, size_t(width) * 4, 0, 0)) {
        return kNoLibrary;
    }
    return 0;
}

}  // namespace zel
