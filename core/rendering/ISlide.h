#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "zelcore/zel_uuid.h"

namespace kx::data {
class Slide_Element;
}

namespace rendering {

class IURLResolver;

// Where a layer sits inside its element, and its size in pixels.
struct ElementPoint {
    float x = 0.0f;
    float y = 0.0f;
};
struct ElementSize {
    int32_t width = 0;
    int32_t height = 0;
};

// One render element of a slide. Layer kinds: 1..6 the layers of a layered element (2 media,
// 3 the flashing layer of a stage message, 4 text), -1 the whole of an element without layers,
// kAllLayers every layer of an element the slide renderer draws itself. The defaults describe an
// element without layers that draws nothing, so render elements add only what they have.
class ISlideElement {
public:
    static constexpr int32_t kWholeElement = -1;
    static constexpr int32_t kAllLayers = 2147483647;
    // Width, height and a 4-byte-per-pixel buffer of width x 4 bytes per row.
    using DrawCallback = std::function<void(int32_t width, int32_t height, uint8_t* pixels)>;

    virtual ~ISlideElement() = default;
    virtual const ZelUUID& GetUUID() const = 0;

    virtual bool HasLayers() const { return false; }
    virtual int32_t GetLayerCount(int32_t /*kind*/) const { return 0; }
    // Opacity below 0 counts as 0.
    virtual void SetLayerOpacity(int32_t /*kind*/, int32_t /*index*/, float /*opacity*/) {}
    // Empty unless this element has that UUID or that name; else whether its plain text holds
    // anything visible.
    virtual std::optional<bool> HasText(const ZelUUID& /*uuid*/,
                                        const std::string& /*name*/) const {
        return std::nullopt;
    }
    // Positions a layer. An element the slide renderer draws redraws itself when called with
    // kAllLayers.
    virtual bool PlaceLayer(int32_t /*kind*/, int32_t /*index*/, ElementPoint /*origin*/,
                            ElementSize /*size*/) {
        return true;
    }
    // Makes the engine layer on the first draw; false when it cannot.
    virtual bool CreateLayer(int32_t /*kind*/, int32_t /*index*/, ElementPoint /*origin*/,
                             ElementSize /*size*/, const std::vector<int32_t>& /*segments*/) {
        return true;
    }
    // Sizes the layer and calls `draw` with its locked pixels; false when nothing was drawn.
    virtual bool Resize(int32_t /*kind*/, int32_t /*index*/, ElementPoint /*origin*/,
                        ElementSize /*size*/, int32_t /*segment*/, bool /*slideChanged*/,
                        const DrawCallback& /*draw*/) {
        return false;
    }
    // Claims the live video inputs its media fills use in `inputs`, a set shared by the slides
    // of one trigger: an input not yet in it is added, and the element that added it is that
    // input's first user. A claimed element keeps that choice when its slide prerolls.
    virtual void ClaimVideoInputs(std::set<int32_t>& /*inputs*/) {}
    // The slide went on air.
    virtual void NotifyTriggered() {}
    // Resets every layer of kinds 1..6.
    virtual void ResetLayers() {}
    // The element's document with its data links resolved, for elements the slide renderer
    // draws; it is applied at the next PlaceLayer with kAllLayers.
    virtual void ApplyResolvedElement(const kx::data::Slide_Element& /*element*/) {}
};

// A text element that scrolls: it can carry on where the same element of the previous slide
// stopped, and its text layer may be copied in segments.
class IScrollableSlideElement {
public:
    virtual ~IScrollableSlideElement() = default;
    // True when it took over `previous`'s scroll state.
    virtual bool ContinueFrom(IScrollableSlideElement& previous) = 0;
    virtual bool NeedsSegments(ElementPoint origin, ElementSize size,
                               const std::vector<int32_t>& segments) = 0;
    virtual ElementSize GetSegment(int32_t index) = 0;
    virtual void EndSegments() = 0;
};

// A render slide: made by IRenderFactory::CreateSlide or CreateSecondarySlide, shared between the
// slide resource and the render side, touched on the trigger event loop. Build events of the
// trigger engine hold it weakly: a look change may drop it while an event still waits.
class ISlide {
public:
    virtual ~ISlide() = default;

    // The layer index (0..16) the slide was created for.
    virtual int32_t GetLayer() const = 0;
    virtual const ZelUUID& GetUUID() const = 0;
    virtual const std::string& GetSourceName() const = 0;
    // The slide's size from its document, in points.
    virtual void GetSize(float* width, float* height) const = 0;
    // Creates the engine-side slide and prerolls every element; false when the engine object
    // cannot be created or already exists.
    virtual bool Preroll(IURLResolver* resolver) = 0;
    // Empty when no element has that UUID.
    virtual std::shared_ptr<ISlideElement> FindElement(const ZelUUID& element) = 0;
    // Pushes changed element layers to the engine-side slide.
    virtual void Refresh() = 0;

    virtual bool HasBuilds() const = 0;
    // The build shown now; callers count a negative value as 0.
    virtual int32_t GetCurrentBuildIndex() const = 0;
    virtual int32_t GetBuildCount() const = 0;
    virtual void SetBuildCount(int32_t count) = 0;
    // Adds `seconds` to the start times of the timed builds from the next build on.
    virtual void OffsetTimedBuilds(double seconds) = 0;
    // Seconds the animations of that build take; 0 for an index out of range.
    virtual double GetBuildDuration(int32_t build) const = 0;
    // True when an element's media fill uses that live video input.
    virtual bool UsesVideoInput(int32_t inputIndex) const = 0;
    // Slides the renderer draws itself skip their elements' preroll while this is set (the
    // primary slide of a look whose elements another slide prerolls); others ignore it.
    virtual void SetSkipElementPreroll(bool /*skip*/) {}
    // The slide's own background colour (red, green, blue, alpha); all zero when it has none.
    virtual std::array<float, 4> GetBackgroundColor() const { return {0.0f, 0.0f, 0.0f, 0.0f}; }
};

}  // namespace rendering
