/*
 * Ties a slide's render object to per-element data built from its document, and drives that pair
 * through preroll, resource monitoring, activation, builds and release. Construction matches
 * document elements to render elements. Preroll then runs once, asking the host to monitor each
 * element, resolving text conditions and drawing a first time, while later calls set flags and
 * link kinds on the same element data. Monitoring requests for a whole slide fan out over one
 * static thread pool and are gathered before the call returns. Deactivation drops the render
 * slide, after which the methods that need it answer false or null. Secondary slides skip nearly
 * all of the element work.
 */
#include "core/triggering/resources/SlideResource.h"

#include "ProtoUUID.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "common/ThreadPool.h"
#include "core/datalinks/FileFeedDataLinkResolver.h"
#include "core/datalinks/IDataLinkResolver.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/resources/SlideElementData.h"
#include "messages.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace zel::triggering::resources {
namespace {

// Element preparation (monitoring requests) and redraws call the host synchronously; a few
// threads keep a slide's elements moving without one thread per element.
constexpr size_t kSlidePoolWorkers = 4;

// Built once, on first call, and shared by all later callers. Apart from the plain function
// pointer in resolveUrl, the members are lambdas that look up their store or registry entry on
// each call, so a service registered or a flag changed later is still picked up.
std::shared_ptr<const SlideResourceServices> InstanceSlideServices() {
    static const auto services = [] {
        auto made = std::make_shared<SlideResourceServices>();
        made->coreSlideRendering = [] {
            return zel_data::GetWorkspaceStore().FeatureFlags().Read(
                [](const kx::data::ResolvedFeatureFlags& flags) {
                    return flags.core_slide_rendering();
                });
        };
        made->fileWatcher = [] { return InterfaceRegistry::Instance().Get<IFileSystemWatcher>(); };
        made->resolveUrl = &FileFeedPath;
        made->dataLinks = [] { return InterfaceRegistry::Instance().Get<IDataLinkResolver>(); };
        made->stageMessage = [] {
            return zel_data::GetRenderStateStore().StageMessage().Snapshot();
        };
        return std::shared_ptr<const SlideResourceServices>(std::move(made));
    }();
    return services;
}

ZelUUID ElementUUIDOf(const kx::data::Slide_Element& element) {
    ZelUUID uuid{};
    if (!ParseUUID(element.element().uuid(), &uuid)) {
        // Discards whatever a failed parse may have left in uuid, so every malformed id gives the
        // same value-initialised UUID.
        uuid = ZelUUID{};
    }
    return uuid;
}

// Waits for a task's answer; a task the pool dropped (shutdown) or that threw counts as false.
bool TakeAnswer(std::future<bool>& future) {
    try {
        // get() may be called once per future: it leaves the future invalid. That is why the
        // destructor tests valid() before it comes here.
        return future.get();
    } catch (...) {
        return false;
    }
}

}  // namespace

common::ThreadPool& SlideResource::Pool() {
    // Constructed on first use and shared by every slide, so one slide's tasks can queue behind
    // those of another. With four workers, a slide of ten elements has at most four of them in
    // progress at a time.
    static common::ThreadPool pool(kSlidePoolWorkers);
    return pool;
}

std::shared_ptr<const SlideResourceServices> SlideResource::HostServices() {
    return InstanceSlideServices();
}

// The slide must not be null: the base class arguments read its UUID and layer. Bases are
// initialised before members, so those reads happen before slide_ takes the pointer over. Null
// services become an empty set, which leaves services_ non-null with every function in it unset.
// AddElements runs in the body because it needs the finished document_ and slide_.
SlideResource::SlideResource(const ZelClientContext& operation, ResourceKey key,
                             std::shared_ptr<rendering::ISlide> slide,
                             const kx::data::Slide& document, const ZelUUID& slotUUID,
                             std::shared_ptr<const SlideResourceServices> services)
    : TriggerableResource(operation, key, kResourceSlide, slide->GetUUID(), 1, slide->GetLayer(),
                          slotUUID),
      slide_(std::move(slide)),
      document_(std::make_unique<kx::data::Slide>(document)),
      services_(services ? std::move(services) : std::make_shared<const SlideResourceServices>()) {
    AddElements(*document_, slide_);
}

SlideResource::~SlideResource() {
    // Redraws hold their element data and channel themselves; waiting here only keeps a redraw
    // from calling the host after its slide is gone.
    for (const auto& data : elements_) {
        if (data->update.valid()) {
            TakeAnswer(data->update);
        }
    }
}

// Appends without clearing, so a second call adds to what the first one stored.
void SlideResource::AddElements(const kx::data::Slide& document,
                                const std::shared_ptr<rendering::ISlide>& slide) {
    if (!slide) {
        return;
    }
    // An upper bound: elements the render slide does not hold are skipped below.
    elements_.reserve(elements_.size() + static_cast<size_t>(document.elements_size()));
    // Walks the document backwards. With three elements that are all found, elements_[0] is
    // document element 2 and elements_[2] is document element 0, so an index into elements_ is not
    // a document index.
    for (int i = document.elements_size() - 1; i >= 0; --i) {
        const auto& element = document.elements(i);
        auto render = slide->FindElement(ElementUUIDOf(element));
        if (!render) {
            continue;
        }
        auto data = std::make_shared<ElementData>();
        data->element = std::move(render);
        // These defaults have to be in place before the link loop, which may replace them.
        data->textLinkKind.store(kTextNone);
        data->fillLinkKind = kFillNone;
        data->visibilityLinkKind = 0;
        data->usesNextSlide = false;
        // The element data owns its own copy, so it does not depend on how long the caller's
        // document lives.
        data->document = std::make_shared<kx::data::Slide_Element>(element);
        for (const auto& link : element.data_links()) {
            UpdateElementForDataLink(data, link, document, 0);
        }
        // Checked after the links on purpose: web content in the fill overrides any fill kind a
        // data link chose.
        const auto& fill = element.element().fill();
        if (fill.has_media() && fill.media().has_web_content()) {
            data->fillLinkKind = kFillWebContent;
        }
        elements_.push_back(std::move(data));
    }
}

// An empty optional clears the state held so far.
void SlideResource::SetSlideState(
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state) {
    slideState_ =
        state ? std::make_unique<kx::data::TriggerTransferRenderState_SlideState>(*state) : nullptr;
}

std::shared_ptr<rendering::ISlide> SlideResource::GetRenderSlide() const {
    return slide_;
}

const std::string* SlideResource::GetName() const {
    // The pointer refers into the render slide and is usable only as long as that slide lives.
    return slide_ ? &slide_->GetSourceName() : nullptr;
}

// ---- preroll ----------------------------------------------------------------------------------

bool SlideResource::PrerollWithPrevious(IClientChannel* channel,
                                        std::shared_ptr<TriggerableResource> previous) {
    if (channel == nullptr || !slide_) {
        return false;
    }
    // Preroll is attempted once. Repeated calls get the stored answer and do not ask the host for
    // monitoring a second time.
    if (prerolled_) {
        return prerollResult_;
    }
    // Set before any work. If the slide's own preroll fails below, prerollResult_ is still false,
    // so later calls answer false without another try.
    prerolled_ = true;
    // The type check must come before the static_cast, which checks nothing itself. Scrolling is
    // carried over before the elements are first drawn further down.
    if (!secondary_ && previous && previous->Type() == kResourceSlide) {
        ContinueScrollingFrom(static_cast<const SlideResource&>(*previous));
    }
    if (!slide_->Preroll(channel)) {
        return false;
    }
    bool result = true;
    if (!secondary_) {
        const ZelUUID slideUUID = slide_->GetUUID();
        const uint64_t handle = OperationHandle();
        for (const auto& data : elements_) {
            const bool monitored =
                StartMonitoringResource(slideUUID, data->element->GetUUID(), handle, channel);
            const bool resolved = ResolveElementConditions(*data);
            const bool rendered = RenderElement(data, true, channel);
            // The three steps ran before this line, so one failure does not keep the others, or
            // the remaining elements, from being done. A single false still makes the whole result
            // false.
            result = result && monitored && resolved && rendered;
        }
    }
    prerollResult_ = result;
    return result;
}

void SlideResource::ContinueScrollingFrom(const SlideResource& previous) {
    for (const auto& data : elements_) {
        if (dynamic_cast<rendering::IScrollableSlideElement*>(data->element.get())) {
            previous.MatchScrollingElement(data->element);
        }
    }
}

// Called on the outgoing slide with an element of the incoming one. The first scrolling element
// here whose state the target accepts ends the search; if none accepts, the target is left as it
// was.
void SlideResource::MatchScrollingElement(
    const std::shared_ptr<rendering::ISlideElement>& element) const {
    auto* target = dynamic_cast<rendering::IScrollableSlideElement*>(element.get());
    if (secondary_ || target == nullptr) {
        return;
    }
    for (const auto& data : elements_) {
        auto* old = dynamic_cast<rendering::IScrollableSlideElement*>(data->element.get());
        if (old != nullptr && target->ContinueFrom(*old)) {
            return;
        }
    }
}

// For each condition of kind kElement, asks the slide's elements in turn until one gives an
// answer. An empty answer moves on to the next element, while an answer of false counts as found
// and is stored. A condition nobody answers keeps its old hasText and makes the result false, but
// the conditions after it are still resolved.
bool SlideResource::ResolveElementConditions(ElementData& data) const {
    bool result = true;
    for (auto& condition : data.conditions) {
        if (condition->kind != ElementCondition::kElement) {
            continue;
        }
        bool found = false;
        for (const auto& other : elements_) {
            if (!other->element) {
                continue;
            }
            if (auto answer = other->element->HasText(condition->uuid, condition->name)) {
                condition->hasText = *answer;
                found = true;
                break;
            }
        }
        result = result && found;
    }
    return result;
}

// ---- monitoring -------------------------------------------------------------------------------

bool SlideResource::StartMonitoringResource(const ZelUUID& slide, const ZelUUID& element,
                                            uint64_t handle, IClientChannel* channel) const {
    if (channel == nullptr) {
        return false;
    }
    // The host reads both UUIDs during the call.
    if (!channel->StartMonitoringResource(reinterpret_cast<uint64_t>(&slide),
                                          reinterpret_cast<uint64_t>(&element), handle)) {
        SendErrorToHost("Request to start monitoring resource was unsuccessful");
        return false;
    }
    return true;
}

bool SlideResource::StopMonitoringResource(const ZelUUID& slide, const ZelUUID& element,
                                           uint64_t handle, IClientChannel* channel) const {
    if (channel == nullptr) {
        return false;
    }
    if (!channel->StopMonitoringResource(reinterpret_cast<uint64_t>(&slide),
                                         reinterpret_cast<uint64_t>(&element), handle)) {
        SendErrorToHost("Request to stop monitoring resource was unsuccessful");
        return false;
    }
    return true;
}

// Runs function once per element on the pool and blocks until all have answered; a slide without
// elements gives true. Calling it from a pool task would hold a worker while waiting for others,
// and could stall once all workers wait this way. Each task holds its own reference to the element
// data.
bool SlideResource::RunOnAllElements(IClientChannel* channel, const RunFunction& function) {
    std::vector<std::future<bool>> answers;
    answers.reserve(elements_.size());
    for (const auto& data : elements_) {
        answers.push_back(
            Pool().Submit([&function, data, channel] { return function(*data, channel); }));
    }
    // Every task captured `function` by reference: wait for all of them, not only up to the
    // first false.
    bool result = true;
    for (auto& answer : answers) {
        // Taken into a variable first: writing result && TakeAnswer(answer) would stop waiting
        // after the first false, while tasks still use function.
        const bool ok = TakeAnswer(answer);
        result = result && ok;
    }
    return result;
}

bool SlideResource::StartMonitoringAllExternalResources(IClientChannel* channel) {
    if (secondary_) {
        return true;
    }
    if (!slide_) {
        return false;
    }
    // The UUID and handle are read once here and copied into the lambda, so the pool tasks do not
    // touch slide_.
    const ZelUUID slideUUID = slide_->GetUUID();
    const uint64_t handle = OperationHandle();
    return RunOnAllElements(
        channel, [this, slideUUID, handle](ElementData& data, IClientChannel* target) {
            return StartMonitoringResource(slideUUID, data.element->GetUUID(), handle, target);
        });
}

// Has to run before OnDeactivate: once slide_ is released this returns false without sending any
// request. It uses the same slide UUID and operation handle as the start requests.
bool SlideResource::StopMonitoringAllExternalResources(IClientChannel* channel) {
    if (secondary_) {
        return true;
    }
    if (!slide_) {
        return false;
    }
    const ZelUUID slideUUID = slide_->GetUUID();
    const uint64_t handle = OperationHandle();
    return RunOnAllElements(
        channel, [this, slideUUID, handle](ElementData& data, IClientChannel* target) {
            return StopMonitoringResource(slideUUID, data.element->GetUUID(), handle, target);
        });
}

// ---- activation and builds --------------------------------------------------------------------

void SlideResource::OnActivate() {
    if (secondary_) {
        return;
    }
    for (const auto& data : elements_) {
        data->element->NotifyTriggered();
    }
}

void SlideResource::OnDeactivate() {
    // Drops only this object's reference, and does so for secondary slides too. The element data
    // stays until destruction, so redraws still pending can be waited for there.
    slide_.reset();
    if (secondary_) {
        return;
    }
    for (const auto& data : elements_) {
        data->element->ResetLayers();
    }
}

bool SlideResource::GoToBuild(int32_t build, int32_t* reached,
                              std::weak_ptr<rendering::IRenderer> renderer) {
    if (secondary_) {
        return true;
    }
    // The renderer is held weakly by the caller; locking keeps it alive for the length of the
    // call, and one that is already gone gives false.
    auto live = renderer.lock();
    if (!live) {
        return false;
    }
    const bool ok = live->GoToSlideBuild(slide_.get(), build, reached);
    // The index moves only on success. Going from build 1 to 3 stores 3 if the renderer agrees and
    // leaves 1 if it does not, whatever was written to reached.
    if (ok) {
        buildIndex_ = build;
    }
    return ok;
}

void SlideResource::SetElementNeedsUpdate(const ZelUUID& element) {
    if (secondary_) {
        return;
    }
    for (const auto& data : elements_) {
        if (data->element && data->element->GetUUID() == element) {
            // Only a flag is set here, on the first element with this UUID; an unknown UUID is
            // ignored.
            data->forceUpdate = true;
            return;
        }
    }
}

void SlideResource::ClaimVideoInputs(std::set<int32_t>* inputs) {
    if (inputs == nullptr) {
        return;
    }
    // The same set goes through the elements in stored order, so what one element claims is
    // visible to those after it. Document order is reversed here, which lets later document
    // elements claim first.
    for (const auto& data : elements_) {
        if (data->element) {
            data->element->ClaimVideoInputs(*inputs);
        }
    }
}

void SlideResource::SetSkipElementPreroll(bool skip) {
    if (slide_) {
        slide_->SetSkipElementPreroll(skip);
    }
}

// ---- message slides ---------------------------------------------------------------------------

SlideResource::ElementData* SlideResource::FindMessageElement(const ZelUUID& element) const {
    if (secondary_) {
        return nullptr;
    }
    // Elements of one template may share a UUID: the one the message's text went into carries
    // its message link, and only that one may take the countdown.
    ElementData* first = nullptr;
    for (const auto& data : elements_) {
        if (!data->element || data->element->GetUUID() != element) {
            continue;
        }
        if (data->document) {
            for (const auto& link : data->document->data_links()) {
                if (link.has_message_text()) {
                    return data.get();
                }
            }
        }
        if (first == nullptr) {
            first = data.get();
        }
    }
    return first;
}

bool SlideResource::HasTimedText(const ZelUUID& element) const {
    const ElementData* data = FindMessageElement(element);
    return data != nullptr && data->textLinkKind.load() == kTextTimer;
}

bool SlideResource::SetElementClockUpdates(const ZelUUID& element) {
    ElementData* data = FindMessageElement(element);
    if (data == nullptr) {
        return false;
    }
    // Replaces any fill kind set earlier, including the one for web content.
    data->fillLinkKind = kFillEachSecond;
    return true;
}

// Changes nothing unless the element exists and the token has a timer. Afterwards HasTimedText
// answers true for the same UUID, as both go through FindMessageElement.
bool SlideResource::SetElementTimer(const ZelUUID& element, const kx::data::Message_Token& token,
                                    TimerUpdateRate rate) {
    ElementData* data = FindMessageElement(element);
    if (data == nullptr || !token.has_timer()) {
        return false;
    }
    data->textLinkKind.store(kTextTimer);
    data->timerName = token.timer().name();
    ZelUUID uuid{};
    // An id that does not parse is stored as an empty UUID and is no failure; the timer name is
    // kept either way.
    data->timerUUID = ParseUUID(token.timer().timer_uuid(), &uuid) ? uuid : ZelUUID{};
    data->timerRate = rate;
    return true;
}

// ---- inspection -------------------------------------------------------------------------------

int32_t SlideResource::ElementUpdateState(size_t index) const {
    return index < elements_.size() ? elements_[index]->updateState : -1;
}

uint8_t SlideResource::ElementTextLinkKind(size_t index) const {
    return index < elements_.size() ? elements_[index]->textLinkKind.load() : 0;
}

uint8_t SlideResource::ElementFillLinkKind(size_t index) const {
    return index < elements_.size() ? elements_[index]->fillLinkKind : 0;
}

}  // namespace zel::triggering::resources
