#include "core/rendering/TwoDElement.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <utility>

#include "base/logging/Log.h"
#include "base/runtime/RenderStateStore.h"
#include "common/TestHook.h"
#include "common/ThreadPool.h"
#include "common/Uuid.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/PendingHostRequests.h"
#include "core/rendering/IdentificationOverlay.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/IRenderer.h"
#include "kxtext/UnicodeText.h"
#include "kxtext/rtf/PlainTextReader.h"
#include "shared/core/ZelProto/ProtoUUID.h"

namespace rendering {

namespace {

// A renderer `create` asks the registered library for; it keeps the library alive for as long as
// it lives, since it draws with it.
template <typename Interface, typename Create>
std::shared_ptr<Interface> MakeRenderer(const Create& create) {
    std::shared_ptr<kx2d::IKX2DInternal> library = RegisteredOverlayLibrary();
    if (!library) {
        return nullptr;
    }
    std::unique_ptr<Interface> made = create(*library);
    if (!made) {
        return nullptr;
    }
    return std::shared_ptr<Interface>(made.release(), [library](Interface* r) { delete r; });
}

bool IsWebFill(const kx::data::Slide_Element& element) {
    const auto& fill = element.element().fill();
    return fill.enable() && fill.has_media() && fill.media().has_web_content();
}

// Whether two slide states play from the same item of the same playlist (or both from none).
bool SamePlaylistPlace(const SlideState& a, const SlideState& b) {
    return a.has_playlist() == b.has_playlist() &&
           a.playlist().uuid().string() == b.playlist().uuid().string() &&
           (!a.has_playlist() || a.current_playlist_index() == b.current_playlist_index());
}

zel::TestHook<> g_teardownWaitHook;

void RunTeardownWaitHook() {
    g_teardownWaitHook.Run();
}

}  // namespace

TwoDElementServices TwoDElementServices::Defaults(IElementServices* elementServices,
                                                  IURLResolver* urlResolver) {
    TwoDElementServices services;
    services.makeRenderer = [](const kx::data::SlideElement& record) {
        return MakeRenderer<kx2d::ISlideElementRenderer>(
            [&](kx2d::IKX2D& library) { return library.CreateSlideElementRenderer(record); });
    };
    services.makePreviewRenderer = [](const kx::data::SlidePreview& preview) {
        return MakeRenderer<kx2d::IRenderer>(
            [&](kx2d::IKX2D& library) { return library.CreateSlidePreviewRenderer(preview); });
    };
    services.elementServices = elementServices;
    services.urlResolver = urlResolver;
    services.requestFromHost = [](kx::data::SendDataResponse& request) {
        return zel::RequestFromHost(request);
    };
    services.sendToHost = [](const kx::data::SendDataResponse& response) {
        zel::SendResponseToHost(response);
    };
    services.slideState = []() -> std::optional<SlideState> {
        return zel_data::GetRenderStateStore().PresentationSlideState().Snapshot();
    };
    return services;
}

namespace elements {

TwoDElement::TwoDElement(const kx::data::Slide_Element& element, const kx::data::Slide& slide,
                         const kx::data::Presentation& presentation,
                         const std::optional<SlideState>& state, TwoDElementServices services)
    : services_(std::move(services)),
      element_(element),
      slide_(slide),
      triggerMusic_(presentation.music()),
      triggerPresentation_(presentation.uuid().string()),
      triggerState_(state) {
    SetBuilds(element);
    SetBounds(element.element().bounds());
    ZelUUID uuid{};
    if (zel::ParseUUIDString(element.element().uuid().string(), &uuid)) {
        SetUUID(uuid);
    }
    kx::data::SlideElement record;
    *record.mutable_element() =
        services_.resolveLinks ? services_.resolveLinks(element, slide, state, false) : element;
    SetKeys(presentation.music(), state, record);
    if (IsWebFill(element)) {
        RequestWebFillCookies(record);
    }
    {
        std::lock_guard lock(recordMutex_);
        record_ = record;
    }
    std::shared_ptr<kx2d::ISlideElementRenderer> renderer;
    if (services_.makeRenderer) {
        renderer = services_.makeRenderer(record);
    }
    if (!renderer) {
        return;  // no 2D library: no renderer and no layers
    }
    SwapRenderer(renderer);
    BuildLayers(renderer->GetRenderLayers());
}

void TwoDElement::SetTeardownWaitHookForTesting(std::function<void()> hook) {
    g_teardownWaitHook.Set(std::move(hook));
}

TwoDElement::~TwoDElement() {
    // Attachments hold raw pointers to the layers: wait for every one before they go.
    if (g_teardownWaitHook.IsSet()) {
        bool busy = false;
        {
            std::lock_guard lock(inFlight_->mutex);
            busy = inFlight_->count != 0;
        }
        if (busy) {
            RunTeardownWaitHook();
        }
    }
    std::unique_lock lock(inFlight_->mutex);
    inFlight_->idle.wait(lock, [&] { return inFlight_->count == 0; });
}

void TwoDElement::RequestWebFillCookies(kx::data::SlideElement& record) {
    if (!services_.requestFromHost) {
        return;
    }
    kx::data::SendDataResponse request;
    auto* ask = request.mutable_request_webfill_token_and_cookies();
    const auto& url = element_.element().fill().media().web_content().url();
    ask->set_link(url.has_absolute_string() ? url.absolute_string() : std::string());
    ask->set_refresh_first(false);
    std::future<kx::data::SendData> answer = services_.requestFromHost(request);
    // The host may never answer (and a request only ends by itself after a minute): the slide's
    // thread waits a bounded time, then the page shows without the host's cookies. Neither the
    // page's address nor anything of the answer goes to the log: they carry session secrets.
    if (!answer.valid() ||
        answer.wait_for(services_.hostAnswerTimeout) != std::future_status::ready) {
        zel::LogWarning("Slide element: no web page cookies from the host in time.");
        return;
    }
    try {
        const kx::data::SendData data = answer.get();
        if (data.has_webfill_token_and_cookies()) {
            for (const auto& cookie : data.webfill_token_and_cookies().cookies()) {
                *record.add_cookies() = cookie;
            }
        }
    } catch (const std::exception&) {
        zel::LogWarning("Slide element: the host's web page cookie request ended unanswered.");
    }
}

std::shared_ptr<kx2d::ISlideElementRenderer> TwoDElement::SwapRenderer(
    std::shared_ptr<kx2d::ISlideElementRenderer> renderer) {
    std::lock_guard lock(rendererMutex_);
    return std::exchange(renderer_, std::move(renderer));
}

std::shared_ptr<kx2d::ISlideElementRenderer> TwoDElement::CurrentRenderer() const {
    std::lock_guard lock(rendererMutex_);
    return renderer_;
}

void TwoDElement::SetKeys(const kx::data::Presentation_Music& music,
                          const std::optional<SlideState>& state,
                          kx::data::SlideElement& record) const {
    *record.mutable_base_key() = music.original();
    // The playlist item the slide was fired from may ask for a key of its own: a song keyed F
    // in its document, played from an item keyed E, shows its chords in E from its first slide.
    std::optional<kx::data::MusicKeyScale> key;
    if (state && services_.playlistKey) {
        key = services_.playlistKey(*state);
    }
    *record.mutable_target_key() = key ? *key : music.user();
}

bool TwoDElement::SameKeyAsked(const SlideState& a, const SlideState& b) const {
    if (!services_.playlistKey) {
        return true;
    }
    const std::optional<kx::data::MusicKeyScale> keyA = services_.playlistKey(a);
    const std::optional<kx::data::MusicKeyScale> keyB = services_.playlistKey(b);
    return keyA.has_value() == keyB.has_value() &&
           (!keyA || keyA->SerializeAsString() == keyB->SerializeAsString());
}

kx::data::SlideElement TwoDElement::Record() const {
    std::lock_guard lock(recordMutex_);
    return record_;
}

std::optional<reroz::ssTransition> TwoDElement::BuildTransition(int build) const {
    return ValidBuild(build) ? builds_[size_t(build)].transition : std::nullopt;
}

void TwoDElement::BuildLayers(const std::vector<kx::data::RenderLayer>& list) {
    uint32_t key = 0;
    for (size_t i = 0; i < list.size();) {
        const kx::data::RenderLayer& layer = list[i];
        std::unique_ptr<layers::TwoDLayerBase> made;
        size_t used = 1;
        switch (layer.LayerType_case()) {
            case kx::data::RenderLayer::kComposite:
                made = std::make_unique<layers::TwoDCompositeLayer>(element_, layer);
                break;
            case kx::data::RenderLayer::kMedia:
                if (layer.media().has_live_video()) {
                    made = std::make_unique<layers::TwoDLiveVideoLayer>(element_, layer,
                                                                        services_.elementServices);
                } else {
                    made = std::make_unique<layers::TwoDMediaLayer>(
                        element_, layer, services_.urlResolver, services_.elementServices);
                }
                break;
            case kx::data::RenderLayer::kBackgroundEffect:
                made = std::make_unique<layers::TwoDBackgroundEffectLayer>(
                    element_, layer, services_.elementServices);
                break;
            case kx::data::RenderLayer::kOutputScreen:
                made = std::make_unique<layers::TwoDOutputScreenLayer>(element_, layer,
                                                                       services_.elementServices);
                break;
            case kx::data::RenderLayer::kSlideImage:
                made = std::make_unique<layers::TwoDSlideImageLayer>(
                    element_, layer, services_.makePreviewRenderer, services_.slideState,
                    services_.findPreviewCue,
                    [resolve = services_.resolveLinks](kx::data::Slide_Element& e,
                                                       const kx::data::Slide& s) {
                        // The preview shows the slide's links in placeholder form.
                        if (resolve) {
                            e = resolve(e, s, std::nullopt, true);
                        }
                    });
                break;
            case kx::data::RenderLayer::kScrolling: {
                std::vector<kx::data::RenderLayer> run;
                while (i + run.size() < list.size() && list[i + run.size()].has_scrolling()) {
                    run.push_back(list[i + run.size()]);
                }
                used = run.size();
                made = std::make_unique<layers::TwoDMultiSegmentLayer>(element_, run);
                break;
            }
            default:
                break;  // cut-out and empty render layers hold a key without a layer
        }
        layers_[key] = std::move(made);
        key += uint32_t(used);
        i += used;
    }
}

layers::TwoDLayerBase* TwoDElement::LayerAt(uint32_t key) const {
    auto it = layers_.find(key);
    return it != layers_.end() ? it->second.get() : nullptr;
}

std::vector<uint32_t> TwoDElement::Keys() const {
    std::vector<uint32_t> keys;
    for (const auto& [key, layer] : layers_) {
        keys.push_back(key);
    }
    return keys;
}

layers::Layer* TwoDElement::GetLayer(ElementLayerKind, int index) {
    // The index counts keys, whatever the kind: one at or past the number of keys answers none
    // even when a key of that value exists (keys after a scrolling run skip the run's other
    // segments). A key the run skips is added empty by asking (the count grows by one);
    // re-keying drops such keys again.
    if (index < 0 || size_t(index) >= layers_.size()) {
        return nullptr;
    }
    return layers_[uint32_t(index)].get();
}

bool TwoDElement::CreateLayer(layers::TwoDLayerBase& layer) {
    layer.SetEngine(engine_);
    layers::TwoDLayerBase::ApplyRenderLayerGeometry(*this, layer.GetLayerProps(),
                                                    layer.GetRenderLayer());
    return layer.CreateEngineLayerOfKind(parentHandle_);
}

std::future<void> TwoDElement::StartAttachment(layers::TwoDLayerBase* layer, uint32_t key) {
    {
        std::lock_guard lock(inFlight_->mutex);
        ++inFlight_->count;
    }
    // Counted down when the task is destroyed, whether it ran or the pool dropped it.
    struct Done {
        explicit Done(std::shared_ptr<InFlight> state) : inFlight(std::move(state)) {}
        Done(const Done&) = delete;
        Done& operator=(const Done&) = delete;
        std::shared_ptr<InFlight> inFlight;
        ~Done() {
            std::lock_guard lock(inFlight->mutex);
            if (--inFlight->count == 0) {
                inFlight->idle.notify_all();
            }
        }
    };
    auto done = std::make_shared<Done>(inFlight_);
    common::ThreadPool& pool = services_.pool ? *services_.pool : common::ThreadPool::Shared();
    return pool.Submit([this, layer, key, done = std::move(done)] {
        // The renderer as it is when the task runs, taken whole under its mutex: a refresh may
        // be replacing it at this moment.
        layer->AttachRenderer(CurrentRenderer(), key);
    });
}

std::vector<std::future<void>> TwoDElement::Preroll() {
    std::vector<std::future<void>> futures;
    const auto& graphics = element_.element();
    const bool frameFirst = graphics.has_shadow() && graphics.fill().has_media() &&
                            graphics.fill().media().has_video() &&
                            !graphics.fill().media().video().drawing().is_blurred();
    if (frameFirst) {
        for (auto& [key, layer] : layers_) {
            if (!layer || layer->HasEngineLayer()) {
                continue;
            }
            if (!CreateLayer(*layer)) {
                return {};
            }
            auto* media = dynamic_cast<layers::TwoDMediaLayer*>(layer.get());
            if (media != nullptr && layer->GetRenderLayer().media().has_video() &&
                media->IsEngineMediaReady()) {
                layers::PixelBufferImage image = media->GrabFrame(graphics.fill().media().video());
                if (auto renderer = CurrentRenderer(); renderer && !image.pixels.empty()) {
                    // The library takes RGBA: swap the engine's BGRA in place.
                    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
                        std::swap(image.pixels[i], image.pixels[i + 2]);
                    }
                    renderer->SetPixelBufferImage(image.width, image.height, image.pixels.data(),
                                                  image.pixels.size(), image.alpha ? 1 : 0);
                }
            }
        }
        for (auto& [key, layer] : layers_) {
            if (layer) {
                futures.push_back(StartAttachment(layer.get(), key));
            }
        }
        return futures;
    }
    for (auto& [key, layer] : layers_) {
        if (!layer || layer->HasEngineLayer()) {
            continue;
        }
        if (!CreateLayer(*layer)) {
            return {};  // dropping the futures made so far waits for their tasks
        }
        futures.push_back(StartAttachment(layer.get(), key));
    }
    return futures;
}

std::optional<uint32_t> TwoDElement::FirstScrollRun(const std::vector<kx::data::RenderLayer>& list,
                                                    std::vector<kx::data::RenderLayer>* run) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].has_scrolling()) {
            continue;
        }
        run->clear();
        for (size_t j = i; j < list.size() && list[j].has_scrolling(); ++j) {
            run->push_back(list[j]);
        }
        return uint32_t(i);
    }
    return std::nullopt;
}

std::optional<bool> TwoDElement::HasText(const ZelUUID& uuid, std::string_view name) {
    // The element's text follows live data: the question is about what it shows now. The answer
    // comes from the record this refresh applied, not from `record_` read afterwards, which a
    // refresh on another thread may have replaced meanwhile. No lock is held across the refresh:
    // it calls out (the data-link resolver, the 2D library, the engine) and waits for the 2D
    // library's render threads when it attaches a new renderer.
    kx::data::SlideElement applied;
    if (!RefreshInto(nullptr, &applied)) {
        applied = Record();  // no renderer: the record stays as construction made it
    }
    const auto& graphics = applied.element().element();
    ZelUUID own{};
    const std::string ownText =
        zel::ParseUUID(graphics.uuid(), &own) ? zel::UUIDToString(own) : graphics.uuid().string();
    if (ownText != zel::UUIDToString(uuid) && graphics.name() != name) {
        return std::nullopt;
    }
    const std::string& rtf = graphics.text().rtf_data();
    // RTF is 7-bit text with escapes for everything else; read as UTF-8 it arrives unchanged.
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(rtf.data(), int32_t(rtf.size())));
    kxtext::rtf::PlainTextReader reader;
    return kxtext::HasVisibleCharacters(reader.Read(source));
}

bool TwoDElement::Refresh(const kx::data::Slide_Element* resolved) {
    return RefreshInto(resolved, nullptr);
}

bool TwoDElement::RefreshInto(const kx::data::Slide_Element* resolved,
                              kx::data::SlideElement* applied) {
    std::shared_ptr<kx2d::ISlideElementRenderer> renderer = CurrentRenderer();
    if (!renderer) {
        return false;
    }
    kx::data::SlideElement record;
    const bool ownerSet = owner_.owner_before(std::weak_ptr<ISlide>{}) ||
                          std::weak_ptr<ISlide>{}.owner_before(owner_);
    const bool ownerAlive = !ownerSet || !owner_.expired();
    if (ownerAlive && (resolved != nullptr || services_.resolveLinks)) {
        std::optional<SlideState> state;
        if (services_.slideState) {
            state = services_.slideState();
        }
        // The live state speaks for this slide only once it shows the slide's presentation,
        // played from the same playlist item asking the same key: the same song fired from
        // another item (or from none), or from this place after its item was changed or a
        // placeholder relinked there, is another trigger's, whose item may ask for another key.
        const bool own = !triggerPresentation_.empty() &&
                         (!state || state->presentation().uuid().string() != triggerPresentation_ ||
                          (triggerState_ && (!SamePlaylistPlace(*state, *triggerState_) ||
                                             !SameKeyAsked(*state, *triggerState_))));
        if (own) {
            state = triggerState_;
        }
        *record.mutable_element() = resolved != nullptr
                                        ? *resolved
                                        : services_.resolveLinks(element_, slide_, state, false);
        if (own) {
            SetKeys(triggerMusic_, triggerState_, record);
        } else if (state) {
            SetKeys(state->presentation().music(), state, record);
        }
    }
    {
        // The page cookies came with construction and stay.
        std::lock_guard lock(recordMutex_);
        *record.mutable_cookies() = record_.cookies();
    }
    renderer->ApplySettings(record);
    {
        std::lock_guard lock(recordMutex_);
        record_ = record;
    }
    if (applied != nullptr) {
        *applied = record;
    }
    std::vector<kx::data::RenderLayer> run;
    if (const auto at = FirstScrollRun(renderer->GetRenderLayers(), &run)) {
        auto* scroll = dynamic_cast<layers::TwoDMultiSegmentLayer*>(LayerAt(*at));
        // A renderer that now splits the element differently than at construction has no
        // scrolling layer at that key: the segments are left as they are.
        if (scroll != nullptr) {
            const int64_t before = int64_t(scroll->SegmentCount());
            if (scroll->UpdateSegments(parentHandle_, run)) {
                if (services_.makeRenderer) {
                    if (auto made = services_.makeRenderer(record)) {
                        SwapRenderer(made);  // the old one goes with its last holder
                        scroll->AttachRenderer(made, *at);
                    }
                }
            }
            scroll->StartScrolling();
            Rekey(*at, uint32_t(before), int64_t(run.size()) - before);
        }
    }
    for (auto& [key, layer] : layers_) {
        if (layer) {
            layer->Update();
        }
    }
    return true;
}

void TwoDElement::Rekey(uint32_t run, uint32_t runLength, int64_t delta) {
    if (delta == 0) {
        return;
    }
    // Keys inside the run's old span hold no layer (asking for one adds it empty). They are
    // dropped rather than moved: moved back by a shrinking run, one would land on the scrolling
    // layer's key and put an empty entry in its place.
    const uint32_t after = run + std::max<uint32_t>(runLength, 1) - 1;
    for (auto it = layers_.upper_bound(run); it != layers_.end() && it->first <= after;) {
        it = it->second ? std::next(it) : layers_.erase(it);
    }
    std::vector<uint32_t> keys;
    for (const auto& [key, layer] : layers_) {
        if (key > run) {
            keys.push_back(key);
        }
    }
    if (delta > 0) {
        std::reverse(keys.begin(), keys.end());
    }
    const std::shared_ptr<kx2d::ISlideElementRenderer> renderer = CurrentRenderer();
    for (const uint32_t key : keys) {
        const uint32_t moved = uint32_t(int64_t(key) + delta);
        std::unique_ptr<layers::TwoDLayerBase> layer = std::move(layers_[key]);
        layers_.erase(key);
        if (layer) {
            layer->AttachRenderer(renderer, moved);
        }
        layers_[moved] = std::move(layer);
    }
}

bool TwoDElement::ResolveMedia(IURLResolver& resolver) {
    for (auto& [key, layer] : layers_) {
        if (auto* media = dynamic_cast<layers::TwoDMediaLayer*>(layer.get())) {
            media->Resolve(&resolver);
        }
    }
    return true;
}

void TwoDElement::RegisterVideoInput(std::set<int32_t>& inputs) {
    for (auto& [key, layer] : layers_) {
        auto* live = dynamic_cast<layers::TwoDLiveVideoLayer*>(layer.get());
        if (live == nullptr) {
            continue;
        }
        const int32_t index =
            live->GetRenderLayer().media().live_video().live_video().live_video_index();
        if (inputs.insert(index).second) {
            live->SetFirstInputUser(true);
        }
    }
}

void TwoDElement::ReportMediaTriggered() {
    const auto& fill = element_.element().fill();
    if (!fill.has_media() || !services_.sendToHost) {
        return;
    }
    kx::data::SendDataResponse response;
    *response.mutable_media_asset_triggered()->mutable_media_uuid() = fill.media().uuid();
    services_.sendToHost(response);
}

bool TwoDElement::HasSameBounds(const std::array<float, 4>& rect) const {
    const auto& b = element_.element().bounds();
    const float mine[4] = {float(b.origin().x()), float(b.origin().y()), float(b.size().width()),
                           float(b.size().height())};
    for (size_t i = 0; i < 4; ++i) {
        if (!(std::fabs(mine[i] - rect[i]) < 0.001f)) {
            return false;
        }
    }
    return true;
}

layers::TwoDMultiSegmentLayer* TwoDElement::ScrollLayer() const {
    const auto renderer = CurrentRenderer();
    if (!renderer) {
        return nullptr;
    }
    std::vector<kx::data::RenderLayer> run;
    const auto at = FirstScrollRun(renderer->GetRenderLayers(), &run);
    // A key without an entry is no layer (never read as one).
    return at ? dynamic_cast<layers::TwoDMultiSegmentLayer*>(LayerAt(*at)) : nullptr;
}

bool TwoDElement::LinkScroll(const std::shared_ptr<IScrollingElement>& other) {
    layers::TwoDMultiSegmentLayer* mine = ScrollLayer();
    if (mine == nullptr || !other) {
        return false;
    }
    const auto& b = element_.element().bounds();
    const std::array<float, 4> bounds{float(b.origin().x()), float(b.origin().y()),
                                      float(b.size().width()), float(b.size().height())};
    auto* theirs = dynamic_cast<TwoDElement*>(other.get());
    if (!other->HasSameBounds(bounds) || theirs == nullptr) {
        return false;
    }
    if (layers::TwoDMultiSegmentLayer* layer = theirs->ScrollLayer()) {
        mine->LinkScroll(layer);
    }
    return false;
}

}  // namespace elements
}  // namespace rendering
