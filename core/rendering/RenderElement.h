#pragma once

// The render-side object of one slide element: it owns the element's layers, fills their
// properties from the element's bounds and builds, and creates their engine objects when the
// slide prerolls them. The element classes are in ElementKinds.h; the factory choosing among
// them in ElementFactory.h.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/rendering/ISlide.h"
#include "core/rendering/SlideTextElementInfo.h"
#include "core/rendering/RenderLayer.h"
#include "platform/reroz/Reroz.h"
#include "zelCore.pb.h"

namespace kx::data {
class Graphics_Rect;
class Slide_Element;
}  // namespace kx::data

namespace rendering {

class IURLResolver;

// Layers of an element by kind; an index counts within the kind.
using ElementLayerKind = int32_t;
inline constexpr ElementLayerKind kCompositeLayer = -1;
inline constexpr ElementLayerKind kBackgroundLayer = 1;
inline constexpr ElementLayerKind kContentLayer = 2;
inline constexpr ElementLayerKind kFlashLayer = 3;
inline constexpr ElementLayerKind kScrollLayer = 4;
inline constexpr ElementLayerKind kForegroundLayer = 5;
inline constexpr ElementLayerKind kBuildLayer = 6;

// An element whose text scrolls through a multi-segment layer, as the render side drives it.
class IScrollingElement {
public:
    virtual ~IScrollingElement() = default;
    virtual void UpdateScroll(const ZelPoint& offset, const ZelIntSize& size,
                              const std::vector<int32_t>& segments) = 0;
    virtual void StartScroll() = 0;
    virtual bool LinkScroll(const std::shared_ptr<IScrollingElement>& other) = 0;
    // Exact comparison: a NaN never matches.
    virtual bool HasSameBounds(const std::array<float, 4>& rect) const = 0;
    virtual ZelIntSize GetSegmentSize(int index) = 0;
};

namespace elements {

class ElementBase : public ISlideElement {
public:
    ElementBase() = default;
    ~ElementBase() override = default;
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    const ZelUUID& GetUUID() const override { return uuid_; }
    std::weak_ptr<ISlide> GetSlide() const { return owner_; }
    virtual bool IsLayered() const { return false; }
    virtual int GetLayerCount(ElementLayerKind) const { return 0; }
    ZelIntSize GetLayerSize(ElementLayerKind kind, int index);
    int GetLayerStride(ElementLayerKind kind, int index);
    void SetLayerOpacity(ElementLayerKind kind, int index, float opacity);
    virtual std::optional<bool> HasText(const ZelUUID&, std::string_view) { return std::nullopt; }
    bool SetLayerPosition(ElementLayerKind kind, int index, const ZelPoint& offset,
                          const ZelIntSize& size);
    // Creates the engine object of one layer; true when it exists afterwards.
    virtual bool PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                              const ZelIntSize& size, const std::vector<int32_t>& segments) = 0;
    // Locks the layer at bounds origin + offset and draws into it. The integer and flag are
    // passed on.
    void Resize(ElementLayerKind kind, int index, const ZelPoint& offset, const ZelIntSize& size,
                int value, bool flag, const layers::Layer::DrawFunction& draw);
    // Adds the live video inputs this element shows to `inputs` when absent and marks it the
    // first user of each it added; the slide's preroll does this with a set of its own.
    virtual void RegisterVideoInput(std::set<int32_t>&) {}
    // The same with the set of a slide trigger, before the slide prerolls; the slide then leaves
    // the element's inputs as claimed here.
    void ClaimVideoInputs(std::set<int32_t>& inputs) override;
    bool VideoInputsClaimed() const { return inputsClaimed_.load(); }
    virtual void ReportMediaTriggered() {}
    // Forgets every layer's engine object (the slide's engine object owns them).
    void ResetLayers();
    virtual layers::Layer* GetLayer(ElementLayerKind kind, int index);
    virtual bool ResolveMedia(IURLResolver&) { return true; }
    virtual int GetBuildLayerFlag(int) const { return 0; }

    // Build index 0 is the build in, 1 the build out; other indexes answer false or 0.
    void SetBuilds(const kx::data::Slide_Element& element);
    void SetBounds(const kx::data::Graphics_Rect& rect);
    void SetUUID(const ZelUUID& uuid) { uuid_ = uuid; }
    void SetOwner(std::weak_ptr<ISlide> owner) { owner_ = std::move(owner); }
    void SetParentHandle(reroz::Handle parent) { parentHandle_ = parent; }
    reroz::Handle ParentHandle() const { return parentHandle_; }
    void SetEngine(reroz::ssKXRender* engine) { engine_ = engine; }
    bool HasBuild(int build) const;
    void SetHasBuild(int build, bool has);
    bool BuildUuidEquals(int build, const ZelUUID& uuid) const;
    bool HasBuildTransition(int build) const;
    double GetBuildTransitionDuration(int build) const;
    void FillLayerProps(reroz::LayerProps& props, const ZelPoint& offset,
                        const ZelIntSize& size) const;
    const std::array<float, 4>& Bounds() const { return bounds_; }

protected:
    struct BuildRecord {
        ZelUUID buildUuid{};
        std::optional<reroz::ssTransition> transition;
        bool hasBuild = false;
    };
    static bool ValidBuild(int build) { return build == 0 || build == 1; }

    std::array<float, 4> bounds_{};
    ZelUUID uuid_{};
    reroz::Handle parentHandle_ = 0;
    std::weak_ptr<ISlide> owner_;
    std::array<BuildRecord, 2> builds_;
    reroz::ssKXRender* engine_ = nullptr;
    std::atomic<bool> inputsClaimed_{false};
};

}  // namespace elements
}  // namespace rendering
