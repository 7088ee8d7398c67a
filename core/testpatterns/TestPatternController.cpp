#include "core/testpatterns/TestPatternController.h"

#include <utility>

#include "Sources/Core/ClientChannel.h"
#include "Sources/Core/InterfaceRegistry.h"
#include "core/rendering/IRenderFactory.h"

namespace zel {

TestPatternController::TestPatternController(std::unique_ptr<triggering::IClientChannel> channel)
    : Controller(kKind, kName), channel_(std::move(channel)) {}

TestPatternController::~TestPatternController() = default;

ZelResult TestPatternController::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    std::lock_guard lock(mutex_);
    if (!channel_) {
        channel_ = std::make_unique<ClientChannel>(ZelClientContext{});
    }
    return 0;
}

ZelResult TestPatternController::OnShutdown() {
    return 0;
}

bool TestPatternController::HasChannel() const {
    std::lock_guard lock(mutex_);
    return channel_ != nullptr;
}

ZelResult TestPatternController::RenderPreview(const kx::data::TestPatternState&, void* target,
                                               int32_t width, int32_t height) {
    if (target == nullptr || width < 1 || height < 1) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (!InterfaceRegistry::Instance().Get<rendering::IRenderFactory>()) {
        return ZEL_RESULT_SHUTTING_DOWN;  // the defined answer for a missing render factory
    }
    return ZEL_RESULT_GENERIC_FAILURE;
}

}  // namespace zel
