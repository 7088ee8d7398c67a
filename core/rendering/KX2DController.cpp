/*
 * Makes the renderer library's facade at startup, shares it with callers and lets go of it at
 * shutdown. The mutex guards only the facade pointer, so making and destroying the library both
 * happen outside it. GetKX2DController looks the controller up in the registry on each call.
 */
#include "core/rendering/KX2DController.h"

#include "core/engine/InterfaceRegistry.h"
#include "kx2d/KX2D.h"

namespace rendering {

KX2DController::KX2DController(kx2d::LibraryConfig config)
    : KX2DController(std::move(config), &kx2d::CreateLibrary) {}

KX2DController::KX2DController(kx2d::LibraryConfig config, LibraryFactory factory)
    : zel::Controller(kKind, kName), config_(std::move(config)), factory_(std::move(factory)) {}

KX2DController::~KX2DController() = default;

std::shared_ptr<kx2d::IKX2D> KX2DController::Facade() const {
    std::lock_guard lock(mutex_);
    return facade_;
}

ZelResult KX2DController::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    // An empty factory counts as a failure, just like one that returns null; either way `facade_`
    // is left untouched.
    std::unique_ptr<kx2d::IKX2D> made = factory_ ? factory_(config_) : nullptr;
    if (!made) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    std::lock_guard lock(mutex_);
    facade_ = std::move(made);
    return 0;
}

ZelResult KX2DController::OnShutdown() {
    // Declared outside the locked block so that, if this is the last reference, the facade is
    // destroyed after the mutex is released.
    std::shared_ptr<kx2d::IKX2D> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(facade_);
    }
    // Holders that still use the facade keep it until they let go; it is never freed under them.
    return 0;
}

}  // namespace rendering

namespace zel {

std::shared_ptr<kx2d::IKX2D> GetKX2DController() {
    auto controller = InterfaceRegistry::Instance().Get<rendering::KX2DController>();
    return controller ? controller->Facade() : nullptr;
}

}  // namespace zel
