#pragma once

// A slide element drawn by the 2D library: it keeps the element, resolves its data links into the
// element renderer's record, owns one layer per render layer the renderer splits the element
// into, creates their engine layers at preroll and attaches the renderer to them on pool threads,
// and refreshes itself when live data changes.
//
// Threads: construction, preroll, refresh and the queries run on the thread that drives the
// slide; the attachments run on the pool. The renderer is swapped under its own mutex, so an
// attachment takes either the old or the new one whole. The destructor waits until every
// attachment it started has ended (each is bounded by the 2D library's render threads).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/rendering/RenderElement.h"
#include "core/rendering/TwoDLayers.h"
#include "kx2d.pb.h"
#include "zelCore.pb.h"

namespace common {
class ThreadPool;
}
namespace kx2d {
class ISlideElementRenderer;
}

namespace rendering {

class IElementServices;
class IURLResolver;

using SlideState = kx::data::TriggerTransferRenderState_SlideState;

// What a 2D-drawn element uses of the rest of the engine; Defaults() takes everything from the
// running engine, tests replace what they need.
struct TwoDElementServices {
    // Null when the 2D library is not available.
    std::function<std::shared_ptr<kx2d::ISlideElementRenderer>(const kx::data::SlideElement&)>
        makeRenderer;
    layers::TwoDSlideImageLayer::PreviewRendererFactory makePreviewRenderer;
    // The element with its data links resolved against the slide and the live state, or, when
    // `placeholder` is set, with their sample texts and fills (a slide image's preview of a
    // slide shows what the slide's links are, not live data); without it links stay unresolved
    // (the data-link resolver is wired in by whoever makes the slides).
    std::function<kx::data::Slide_Element(const kx::data::Slide_Element&, const kx::data::Slide&,
                                          const std::optional<SlideState>&, bool placeholder)>
        resolveLinks;
    // The music key the state's active playlist item asks for, when it asks for one.
    std::function<std::optional<kx::data::MusicKeyScale>(const SlideState&)> playlistKey;
    layers::TwoDSlideImageLayer::CueFinder findPreviewCue;
    IElementServices* elementServices = nullptr;  // not owned
    IURLResolver* urlResolver = nullptr;          // not owned
    std::function<std::future<kx::data::SendData>(kx::data::SendDataResponse&)> requestFromHost;
    std::function<void(const kx::data::SendDataResponse&)> sendToHost;
    // The presentation slide state of the render-state store, when it holds one.
    std::function<std::optional<SlideState>()> slideState;
    // How long construction waits for the host's web page token and cookies.
    std::chrono::milliseconds hostAnswerTimeout{2000};
    common::ThreadPool* pool = nullptr;  // null: the process's shared pool

    static TwoDElementServices Defaults(IElementServices* elementServices,
                                        IURLResolver* urlResolver);
};

namespace elements {

class TwoDElement final : public ElementBase, public IScrollingElement {
public:
    TwoDElement(const kx::data::Slide_Element& element, const kx::data::Slide& slide,
                const kx::data::Presentation& presentation, const std::optional<SlideState>& state,
                TwoDElementServices services);
    // Waits for the attachments in flight, then destroys the layers.
    ~TwoDElement() override;

    // Runs `hook` on a thread whose destruction of an element finds attachments in flight and is
    // about to wait for them, with no lock held; an empty hook removes it. Not for production code:
    // one atomic load per destruction when unset.
    static void SetTeardownWaitHookForTesting(std::function<void()> hook);

    // Creates the engine layers and starts the attachments, one future each in key order; empty
    // when the engine refuses a layer. Parent handle and engine must be set before.
    std::vector<std::future<void>> Preroll();
    // Applies freshly resolved live data; false without a renderer. `resolved`: the element
    // with its links already resolved by the caller (else they are resolved here).
    bool Refresh(const kx::data::Slide_Element* resolved = nullptr);

    // ---- ElementBase
    bool IsLayered() const override { return false; }
    int GetLayerCount(ElementLayerKind) const override { return int(layers_.size()); }
    // After a refresh: whether the element named by `uuid` (else by `name`) shows any visible
    // character in its text; nothing when this element is neither.
    std::optional<bool> HasText(const ZelUUID& uuid, std::string_view name) override;
    bool PrerollLayer(ElementLayerKind, int, const ZelPoint&, const ZelIntSize&,
                      const std::vector<int32_t>&) override {
        return false;
    }
    void RegisterVideoInput(std::set<int32_t>& inputs) override;
    void ReportMediaTriggered() override;
    layers::Layer* GetLayer(ElementLayerKind kind, int index) override;
    // Media layers whose address did not resolve at construction try `resolver` (the one the
    // slide prerolls with).
    bool ResolveMedia(IURLResolver& resolver) override;
    int GetBuildLayerFlag(int) const override { return element_.childbuilds_size() > 0 ? 1 : 0; }

    // ---- IScrollingElement
    void UpdateScroll(const ZelPoint&, const ZelIntSize&, const std::vector<int32_t>&) override {}
    void StartScroll() override {}
    bool LinkScroll(const std::shared_ptr<IScrollingElement>& other) override;
    // Within 0.001 on each of x, y, width and height.
    bool HasSameBounds(const std::array<float, 4>& rect) const override;
    ZelIntSize GetSegmentSize(int) override { return {}; }

    // ---- What the layers read
    const kx::data::Slide_Element& Element() const { return element_; }
    std::optional<reroz::ssTransition> BuildTransition(int build) const;
    kx::data::SlideElement Record() const;
    std::shared_ptr<kx2d::ISlideElementRenderer> CurrentRenderer() const;
    // The layer under `key`, null when the key holds none.
    layers::TwoDLayerBase* LayerAt(uint32_t key) const;
    std::vector<uint32_t> Keys() const;

private:
    std::shared_ptr<kx2d::ISlideElementRenderer> SwapRenderer(
        std::shared_ptr<kx2d::ISlideElementRenderer> renderer);
    void RequestWebFillCookies(kx::data::SlideElement& record);
    // The chords' keys: from the presentation's music, the target replaced by the key of the
    // playlist item `state` plays from when that item has one.
    void SetKeys(const kx::data::Presentation_Music& music, const std::optional<SlideState>& state,
                 kx::data::SlideElement& record) const;
    // Whether the playlist items the two states play from ask for the same key (or both none).
    bool SameKeyAsked(const SlideState& a, const SlideState& b) const;
    void BuildLayers(const std::vector<kx::data::RenderLayer>& renderLayers);
    std::future<void> StartAttachment(layers::TwoDLayerBase* layer, uint32_t key);
    bool CreateLayer(layers::TwoDLayerBase& layer);
    // The key of the first scrolling render layer and its run; nothing without one.
    static std::optional<uint32_t> FirstScrollRun(const std::vector<kx::data::RenderLayer>& list,
                                                  std::vector<kx::data::RenderLayer>* run);
    layers::TwoDMultiSegmentLayer* ScrollLayer() const;
    // Refresh, handing back the record it applied (untouched when it returns false).
    bool RefreshInto(const kx::data::Slide_Element* resolved, kx::data::SlideElement* applied);
    // Moves the keys after the scrolling run at `run` (`runLength` keys before this refresh)
    // by `delta`.
    void Rekey(uint32_t run, uint32_t runLength, int64_t delta);

    // Attachments still running (or queued); the destructor waits for none.
    struct InFlight {
        std::mutex mutex;
        std::condition_variable idle;
        int count = 0;
    };

    TwoDElementServices services_;
    kx::data::Slide_Element element_;
    kx::data::Slide slide_;
    // What the trigger held for the slide: its presentation's keys and identity, and the slide
    // state. A refresh while the live state is another presentation's (this slide prerolled
    // while the one before is on air, or still drawn as the next one takes over) keeps them.
    kx::data::Presentation_Music triggerMusic_;
    std::string triggerPresentation_;
    std::optional<SlideState> triggerState_;
    mutable std::mutex rendererMutex_;
    std::shared_ptr<kx2d::ISlideElementRenderer> renderer_;
    mutable std::recursive_mutex recordMutex_;
    kx::data::SlideElement record_;
    std::map<uint32_t, std::unique_ptr<layers::TwoDLayerBase>> layers_;
    std::shared_ptr<InFlight> inFlight_ = std::make_shared<InFlight>();
};

}  // namespace elements
}  // namespace rendering
