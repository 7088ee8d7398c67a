#pragma once

// One screen's identification overlay: the kx2d library draws the screen's name and a frame with
// name, size and rate around each of its outputs; the drawing goes on the engine as an externally
// drawn object of the screen's size and is shown on the screen's identification layer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rendering/IRenderFactory.h"
#include "core/rendering/RenderLayer.h"
#include "platform/reroz/Reroz.h"

namespace kx::data {
class IdentificationOverlay;
}
namespace kx2d {
class IKX2DInternal;
}

namespace rendering {

class IScreenSlots;

// The 2D library overlays and labels are drawn with; may answer null.
using OverlayLibraryLookup = std::function<std::shared_ptr<kx2d::IKX2DInternal>()>;
// The registered renderer library controller's library.
std::shared_ptr<kx2d::IKX2DInternal> RegisteredOverlayLibrary();

// One output of a screen as the overlay names it: its rectangle in the screen's pixels.
struct ScreenOutputInfo {
    std::string name;
    ZelRect rect;
    double frameRate = 0.0;
};

class IdentificationOverlay {
public:
    // `engine` is not owned and must outlive the overlay.
    IdentificationOverlay(reroz::ssKXRender* engine, OverlayLibraryLookup library);
    // Gives the engine object back; the engine drops it once its layer lets go of it.
    ~IdentificationOverlay();
    IdentificationOverlay(const IdentificationOverlay&) = delete;
    IdentificationOverlay& operator=(const IdentificationOverlay&) = delete;

    // The description kx2d draws: the screen's name and each output, its rectangle rounded to
    // whole pixels (halves away from zero).
    static kx::data::IdentificationOverlay Describe(const std::string& screenName,
                                                    const std::vector<ScreenOutputInfo>& outputs);

    // False, with nothing left on the engine, without the library or when the engine makes no
    // object.
    bool Create(IScreenSlots& screens, const ZelScreenInfo& screen);
    bool Create(const ZelScreenInfo& screen, const std::vector<ScreenOutputInfo>& outputs);
    void Show(uint32_t objectIndex, uint32_t engineIndex);
    void Hide();

    reroz::Handle EngineObject() const { return object_; }
    int32_t ObjectIndex() const { return objectIndex_; }
    int32_t EngineIndex() const { return engineIndex_; }

private:
    reroz::ssKXRender* const engine_;
    OverlayLibraryLookup library_;
    reroz::Handle object_ = 0;
    int32_t objectIndex_ = -1;
    int32_t engineIndex_ = -1;
};

}  // namespace rendering
