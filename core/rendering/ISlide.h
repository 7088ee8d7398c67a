#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zelcore/zel_uuid.h"

namespace rendering {

class IURLResolver;

// One render element of a slide.
class ISlideElement {
public:
    virtual ~ISlideElement() = default;
    virtual const ZelUUID& GetUUID() const = 0;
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
};

}  // namespace rendering
