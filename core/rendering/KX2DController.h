#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/engine/Controller.h"
#include "kx2d/IKX2D.h"
#include "kx2d/LibraryConfig.h"

namespace rendering {

// Owns the renderer library's facade from a successful start to the stop.
class KX2DController final : public zel::Controller {
public:
    static constexpr int32_t kKind = 0;
    static constexpr const char* kName = "KX2D Library";

    using LibraryFactory = std::function<std::unique_ptr<kx2d::IKX2D>(const kx2d::LibraryConfig&)>;

    explicit KX2DController(kx2d::LibraryConfig config);
    // Tests choose how the facade is made.
    KX2DController(kx2d::LibraryConfig config, LibraryFactory factory);
    ~KX2DController() override;

    // The facade, kept alive by the returned reference; empty before a start and after the stop.
    std::shared_ptr<kx2d::IKX2D> Facade() const;

protected:
    // -1000000000 when no facade could be made.
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    const kx2d::LibraryConfig config_;
    const LibraryFactory factory_;
    mutable std::mutex mutex_;
    std::shared_ptr<kx2d::IKX2D> facade_;
};

}  // namespace rendering

namespace zel {

// The renderer library's facade of the registered renderer library controller; empty when that
// controller is not registered, gone, or has no facade (not started, failed, stopped). The
// reference keeps the facade alive for as long as the caller holds it.
std::shared_ptr<kx2d::IKX2D> GetKX2DController();

}  // namespace zel
