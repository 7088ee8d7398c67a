#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/rendering/RenderTransition.h"
#include "core/triggering/resources/TriggerableResource.h"

namespace kx::data {
class Message_Token;
class Slide;
class Slide_Element;
class Slide_Element_DataLink;
class TriggerTransferRenderState_SlideState;
class URL;
}  // namespace kx::data

namespace rendering {
class ISlideElement;
}

namespace common {
class ThreadPool;
}

namespace zel {
class IDataLinkResolver;
class IFileSystemWatcher;
}  // namespace zel

namespace zel::triggering::resources {

// What slide resources reach outside the trigger engine. The engine hands its slides the set it was
// made with (the instance's by default: registry, stores, search paths); tests give their own. An
// unset member is a service that is not there.
struct SlideResourceServices {
    // The `core_slide_rendering` feature flag: the engine draws slides and resolves their links.
    std::function<bool()> coreSlideRendering;
    std::function<std::shared_ptr<IFileSystemWatcher>()> fileWatcher;
    // A file feed's URL as the local path its text is read from; false when it does not resolve.
    std::function<bool(const kx::data::URL&, std::string*)> resolveUrl;
    std::function<std::shared_ptr<IDataLinkResolver>()> dataLinks;
    // The stage message text of the render-state store.
    std::function<std::string()> stageMessage;
};

// The redraw check of a timer text: whether a value moved far enough from the one shown for the
// text of that rate (1 hours, 2 minutes, 3 seconds, 4 milliseconds) to change.
using TimerUpdateRate = int32_t;

// A slide on one layer slot: the render slide, a copy of its document and one ElementData per
// element the render slide holds. While on air it keeps the elements' live content current:
// every tick `Update` decides which elements must be redrawn and starts their redraws on the
// slide pool; `FinishPendingUpdates` collects the finished ones and refreshes the render slide.
// Every member runs on the trigger loop except PrerollWithPrevious (a job worker) and the
// redraws (the slide pool).
class SlideResource final : public TriggerableResource {
public:
    struct ElementData;

    // Null `services`: none at all.
    SlideResource(const ZelClientContext& operation, ResourceKey key,
                  std::shared_ptr<rendering::ISlide> slide, const kx::data::Slide& document,
                  const ZelUUID& slotUUID, std::shared_ptr<const SlideResourceServices> services);
    ~SlideResource() override;

    // ---- TriggerableResource
    bool StopMonitoringAllExternalResources(IClientChannel* channel) override;
    bool PrerollWithPrevious(IClientChannel* channel,
                             std::shared_ptr<TriggerableResource> previous) override;
    // Slides preroll through PrerollWithPrevious only.
    bool Preroll(IClientChannel*) override { return false; }
    void OnActivate() override;
    void OnDeactivate() override;
    void FinishPendingUpdates(bool force) override;
    bool Update(ITriggerEngine* engine, IClientChannel* channel,
                std::weak_ptr<rendering::IRenderer> renderer) override;
    // The render slide's source name; null once the render slide was released.
    const std::string* GetName() const override;
    bool StartMonitoringAllExternalResources(IClientChannel* channel) override;
    std::shared_ptr<rendering::ISlide> GetRenderSlide() const override;
    void MarkElementForUpdate(const ZelUUID& element) override { SetElementNeedsUpdate(element); }

    // ---- What handlers, contexts and the engine call (loop)
    // Moves the engine slide to `build` at the current render time; true when it reached at
    // least that build (then it becomes the build index). A secondary slide answers true and
    // moves nothing.
    bool GoToBuild(int32_t build, int32_t* reached, std::weak_ptr<rendering::IRenderer> renderer);
    int32_t BuildIndex() const { return buildIndex_; }
    // The host asked for this element to be redrawn: the next Update does.
    void SetElementNeedsUpdate(const ZelUUID& element);
    // Hands `inputs` (a slide trigger's claimed live video inputs) to every element: each adds
    // the inputs it shows that are not yet there and is the first user of those it added.
    void ClaimVideoInputs(std::set<int32_t>* inputs);
    void SetSkipElementPreroll(bool skip);
    // The next Update runs as a first update (stage slides on layer 10).
    void SetFirstUpdate(bool value) { firstUpdate_ = value; }
    bool IsFirstUpdate() const { return firstUpdate_; }
    // The presentation context given to the data links when the engine resolves them.
    void SetSlideState(const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state);

    // Message slides: the element is named by its UUID, since the slide keeps only the elements
    // its render slide made; false for an element it does not have and for a secondary slide.
    bool HasTimedText(const ZelUUID& element) const;
    bool SetElementClockUpdates(const ZelUUID& element);
    bool SetElementTimer(const ZelUUID& element, const kx::data::Message_Token& token,
                         TimerUpdateRate rate);

    // Set by the resource factory right after it made a secondary slide.
    void SetSecondary(bool on) { secondary_ = on; }
    bool IsSecondary() const { return secondary_; }
    // Appends element data for the elements of `document` that `slide` holds (the factory
    // calls it again after it built more elements into the render slide).
    void AddElements(const kx::data::Slide& document,
                     const std::shared_ptr<rendering::ISlide>& slide);

    const kx::data::Slide& Document() const { return *document_; }
    // The slide's own transition (copied to its secondary slides); empty for the layer's.
    std::optional<rendering::RenderTransition> transition;

    // ---- Inspection for tests and benchmarks
    size_t ElementCount() const { return elements_.size(); }
    int32_t ElementUpdateState(size_t index) const;
    uint8_t ElementTextLinkKind(size_t index) const;
    uint8_t ElementFillLinkKind(size_t index) const;
    // Redraws started on the pool since construction.
    uint64_t RedrawsStarted() const { return redrawsStarted_; }
    bool PrerollResult() const { return prerollResult_; }

    // The services of the instance: the workspace's feature flags and search paths, the
    // registry's file watcher and data-link resolver, the render state's stage message.
    static std::shared_ptr<const SlideResourceServices> HostServices();
    // The bounded pool element preparation and redraws run on (shared by every slide).
    static common::ThreadPool& Pool();

    // The scrolling element that carries on a new slide's element, if this slide has one.
    void MatchScrollingElement(const std::shared_ptr<rendering::ISlideElement>& element) const;

private:
    using RunFunction = std::function<bool(ElementData&, IClientChannel*)>;

    bool RunOnAllElements(IClientChannel* channel, const RunFunction& function);
    bool StartMonitoringResource(const ZelUUID& slide, const ZelUUID& element, uint64_t handle,
                                 IClientChannel* channel) const;
    bool StopMonitoringResource(const ZelUUID& slide, const ZelUUID& element, uint64_t handle,
                                IClientChannel* channel) const;
    bool ResolveElementConditions(ElementData& data) const;
    // The element a message's text is drawn in; null on a secondary slide.
    ElementData* FindMessageElement(const ZelUUID& element) const;
    void ContinueScrollingFrom(const SlideResource& previous);
    void UpdateElementForDataLink(const std::shared_ptr<ElementData>& data,
                                  const kx::data::Slide_Element_DataLink& link,
                                  const kx::data::Slide& slide, int32_t depth) const;
    bool RenderElement(const std::shared_ptr<ElementData>& data, bool initial,
                       IClientChannel* channel) const;
    bool UpdateElementLayer(const std::shared_ptr<ElementData>& data, int32_t kind, int32_t index,
                            bool initial, IClientChannel* channel) const;
    void CheckTextLink(ElementData& data, ITriggerEngine* engine);
    void CheckFillLink(ElementData& data, ITriggerEngine* engine, int64_t second,
                       int64_t millisecond);
    bool EvaluateVisibility(ElementData& data, ITriggerEngine* engine) const;
    void SetElementVisible(ElementData& data, bool visible, bool slideRendering) const;
    void StageMessageFlash(ElementData& data, ITriggerEngine* engine, bool slideRendering) const;
    void StartRedraw(const std::shared_ptr<ElementData>& data, IClientChannel* channel);
    uint64_t OperationHandle() const { return info_.context.triggerHandle; }

    int32_t buildIndex_ = 0;
    std::shared_ptr<rendering::ISlide> slide_;
    std::vector<std::shared_ptr<ElementData>> elements_;
    bool prerolled_ = false;
    bool prerollResult_ = false;
    bool refreshPending_ = false;
    std::unique_ptr<kx::data::Slide> document_;
    bool secondary_ = false;
    bool firstUpdate_ = true;
    std::unique_ptr<kx::data::TriggerTransferRenderState_SlideState> slideState_;
    std::shared_ptr<const SlideResourceServices> services_;
    uint64_t redrawsStarted_ = 0;
};

}  // namespace zel::triggering::resources
