// The slide resource against scripted render elements, a scripted host channel and an engine
// whose time moves only when the test says so.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "base/runtime/Clock.h"
#include "base/runtime/IFileSystemWatcher.h"
#include "common/Uuid.h"
#include "core/datalinks/IDataLinkResolver.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/ITriggerEngine.h"
#include "core/triggering/resources/SlideResource.h"
#include "core/triggering/resources/TimerResource.h"
#include "messages.pb.h"
#include "slide.pb.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"
#include "timers.pb.h"
#include "url.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering::resources {
namespace {

using zel::testing::FakeRenderLayer;

// A render element with `layers[kind]` layers of each kind (none: an element without layers).
class FakeElement : public rendering::ISlideElement {
public:
    FakeElement(ZelUUID uuid, std::string name) : uuid_(uuid), name_(std::move(name)) {}

    const ZelUUID& GetUUID() const override { return uuid_; }
    bool HasLayers() const override { return !layers.empty(); }
    // A kind missing from `layers` counts as zero layers, so a test describes an element just by
    // the kinds it has.
    int32_t GetLayerCount(int32_t kind) const override {
        auto it = layers.find(kind);
        return it == layers.end() ? 0 : it->second;
    }
    // Keeps the last opacity set for a kind and index. Tests read the map under the same mutex.
    void SetLayerOpacity(int32_t kind, int32_t index, float opacity) override {
        std::lock_guard lock(mutex);
        opacities[{kind, index}] = opacity;
    }
    // Either the UUID or the name is enough for a match. An empty optional means that this is
    // another element, which differs from a known element without text.
    std::optional<bool> HasText(const ZelUUID& uuid, const std::string& name) const override {
        if (!(uuid == uuid_) && name != name_) {
            return std::nullopt;
        }
        return hasText.load();
    }
    // A placement of kAllLayers is how an element drawn by the engine itself shows up here. Other
    // kinds succeed without being counted.
    bool PlaceLayer(int32_t kind, int32_t, rendering::ElementPoint,
                    rendering::ElementSize) override {
        if (kind == kAllLayers) {
            ++selfDraws;
        }
        return true;
    }
    bool CreateLayer(int32_t, int32_t, rendering::ElementPoint, rendering::ElementSize,
                     const std::vector<int32_t>&) override {
        ++created;
        return true;
    }
    bool Resize(int32_t, int32_t, rendering::ElementPoint, rendering::ElementSize size, int32_t,
                bool, const DrawCallback& draw) override {
        // Four bytes a pixel, so 8 by 4 needs 128 bytes. The buffer lives only for this call:
        // `draw` must be done with it on return. An empty size passes a null pointer.
        std::vector<uint8_t> pixels(static_cast<size_t>(size.width) * size.height * 4);
        draw(size.width, size.height, pixels.empty() ? nullptr : pixels.data());
        ++copies;
        return true;
    }
    void NotifyTriggered() override { ++triggered; }
    void ResetLayers() override { ++resets; }
    void ClaimVideoInputs(std::set<int32_t>& inputs) override {
        // A negative input means that the element claims none.
        if (videoInput >= 0) {
            inputs.insert(videoInput);
        }
    }
    void ApplyResolvedElement(const kx::data::Slide_Element& element) override {
        std::lock_guard lock(mutex);
        resolvedNames.push_back(element.element().name());
    }

    // Layer kind to number of layers. Clearing the map makes HasLayers false.
    std::map<int32_t, int32_t> layers;
    std::atomic<bool> hasText{false};
    std::atomic<int> selfDraws{0};
    std::atomic<int> created{0};
    std::atomic<int> copies{0};
    std::atomic<int> triggered{0};
    std::atomic<int> resets{0};
    int videoInput = -1;
    std::mutex mutex;
    std::map<std::pair<int32_t, int32_t>, float> opacities;
    std::vector<std::string> resolvedNames;

private:
    ZelUUID uuid_;
    std::string name_;
};

// The host side of a channel: answers each element-layer request by drawing through the
// engine's callback (checking the stride), or holds it until released (a host that answers
// late). Shared by a channel and its clones.
struct HostScript {
    std::mutex mutex;
    // Signals two things: a request has arrived, and the hold has ended. Waiters therefore test
    // their own condition.
    std::condition_variable changed;
    std::map<std::string, int> draws;  // element UUID text -> layer requests
    int monitorStarts = 0;
    int monitorStops = 0;
    // The answer to both starting and stopping. The calls are counted even when it is false.
    bool monitorAnswer = true;
    bool hold = false;
    // Requests that are inside the host at this moment. It rises when a request comes in and falls
    // when it is let go.
    int held = 0;
    bool strideOk = true;

    int Draws(const ZelUUID& element) {
        std::lock_guard lock(mutex);
        // The subscript adds a zero for an element not asked for yet, so such an element reads as
        // 0 draws.
        return draws[UUIDToString(element)];
    }
    // The flag changes under the mutex that waiting requests check it with, so the wake-up cannot
    // be missed. All waiters are woken, since several redraws may be held.
    void Release() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        changed.notify_all();
    }
};

// CopyPixels is a plain function with no captures and gets a null context, so it reaches the
// script through this pointer. The fixture sets it before a slide exists and clears it after
// dropping the slide.
HostScript* gHost = nullptr;

// Copies nothing and only checks its arguments: a width of 8 must come with a stride of 32. A bad
// call turns `strideOk` off for good, so a check at the end of a test covers the draws before it.
void CopyPixels(void* pixels, int32_t width, int32_t height, int32_t stride, int32_t, void*) {
    if (stride != width * 4 || pixels == nullptr || height <= 0) {
        gHost->strideOk = false;
    }
}

class ScriptChannel final : public IClientChannel {
public:
    explicit ScriptChannel(std::shared_ptr<HostScript> host) : host_(std::move(host)) {}

    bool Resolve(const kx::data::URL&, std::string*) override { return false; }
    bool TransferKind3(int32_t, int32_t, int32_t, uint64_t) override { return true; }
    bool TransferKind13(uint64_t, const char*, bool*) override { return false; }
    bool StartMonitoringResource(uint64_t, uint64_t, uint64_t) override {
        // The counts are guarded because requests may come from several threads, as with
        // monitoring that runs on the pool.
        std::lock_guard lock(host_->mutex);
        ++host_->monitorStarts;
        return host_->monitorAnswer;
    }
    bool StopMonitoringResource(uint64_t, uint64_t, uint64_t) override {
        std::lock_guard lock(host_->mutex);
        ++host_->monitorStops;
        return host_->monitorAnswer;
    }
    bool RequestClientContext(uint64_t, const kx::data::Action&, const kx::data::TriggerSource&,
                              double, uint64_t*) override {
        return false;
    }
    bool RequestTriggerData(uint64_t, const kx::data::NetworkIdentifier&, int32_t,
                            TriggerDataCompletion) override {
        return false;
    }
    bool RenderElementLayer(const ZelUUID&, const ZelUUID& element, int32_t, int32_t,
                            const ElementLayerCallable& draw) override {
        {
            std::unique_lock lock(host_->mutex);
            // Counted before the wait, so Draws includes a request that is still held.
            ++host_->draws[UUIDToString(element)];
            ++host_->held;
            host_->changed.notify_all();
            // The wait gives up the mutex, so the test can read counts and call Release while a
            // request is held. Without a hold it passes straight through.
            host_->changed.wait(lock, [&] { return !host_->hold; });
            --host_->held;
        }
        // Draws after the lock is gone, so a slow draw does not block other requests or the test's
        // reads.
        return draw({0, 0}, {8, 4}, &CopyPixels, {}, nullptr);
    }
    std::unique_ptr<IClientChannel> Clone() const override {
        // The clone shares the script, so its requests land in the same counts and obey the same
        // hold.
        return std::make_unique<ScriptChannel>(host_);
    }
    bool RequestTextRenderInfo(uint64_t, const ZelUUID&, uint64_t, TextRenderInfoMap&) override {
        return false;
    }

private:
    std::shared_ptr<HostScript> host_;
};

// An engine reduced to what live slides read; its time is a manual clock.
class SlideEngine final : public ITriggerEngine {
public:
    std::optional<ZelResourceInfo> FindResourceInfo(int32_t, const ZelUUID&,
                                                    const std::string*) const override {
        return std::nullopt;
    }
    const ZelResourceInfo* GetHostResourceInfo() const override { return nullptr; }
    double GetCurrentTime() const override { return clock.NowNs() / 1e9; }
    // Returns the first entry on the layer whose item UUID or name matches, or null. The fixture's
    // timer is found on layer 13 by `timerUUID` or by the name "clock"; a null `name` leaves the
    // UUID as the only way.
    std::shared_ptr<TriggerableResource> FindResource(int32_t layer, const ZelUUID& key,
                                                      const std::string* name) override {
        for (const auto& [l, resource] : active) {
            if (l != layer) {
                continue;
            }
            if (resource->GetInfo().itemUUID == key ||
                (name && resource->GetName() && *resource->GetName() == *name)) {
                return resource;
            }
        }
        return nullptr;
    }
    // Counts units of 100 ns from a fixed base of 1.7 billion seconds. A tick of 16 ms adds
    // 160,000 units, so wall-clock time moves in step with GetCurrentTime.
    uint64_t GetSystemTime() const override {
        return static_cast<uint64_t>(1'700'000'000) * 10'000'000u +
               static_cast<uint64_t>(clock.NowNs() / 100);
    }
    // Reading does not reset it: the message stays new until the test clears the flag.
    bool IsNewStageMessageShown() override { return newMessage; }

    mutable ManualClock clock;
    // Pairs of layer and resource, searched in the order they were added.
    std::vector<std::pair<int32_t, std::shared_ptr<TriggerableResource>>> active;
    bool newMessage = false;
};

// The returned element belongs to `slide`; the caller adds links through it and must not delete
// it.
kx::data::Slide_Element* AddElement(kx::data::Slide& slide, const ZelUUID& uuid,
                                    const std::string& name) {
    auto* element = slide.add_elements();
    UUIDToProtoString(uuid, element->mutable_element()->mutable_uuid());
    element->mutable_element()->set_name(name);
    return element;
}

// A slide of text, shape, image and three live texts (a timer, the stage message and the
// presentation's video countdown), prerolled against a scripted host.
class LiveSlide : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, since a draw through the channel needs it.
        gHost = host.get();
        services = std::make_shared<SlideResourceServices>();
        // The services are functions that read the fixture when called. A test can therefore
        // switch drawing, the message or the resolver after this setup and before its preroll.
        services->coreSlideRendering = [this] { return slideRendering.load(); };
        services->stageMessage = [this] {
            std::lock_guard lock(messageMutex);
            return stageMessage;
        };
        services->dataLinks = [this] { return resolver; };

        render->uuid_ = NewId();
        // The order is a contract: the tests name elements by these indices, 0 for the text up to
        // 5 for the countdown.
        const char* names[] = {"text", "shape", "image", "timer", "message", "countdown"};
        for (const char* name : names) {
            auto element = std::make_shared<FakeElement>(NewId(), name);
            // Two layers, of kinds 1 and 4, so a full redraw costs two host requests. That is the
            // 2 in the counts the tests expect.
            element->layers = {{1, 1}, {4, 1}};
            elements.push_back(element);
            render->elements.push_back(element);
            AddElement(document, element->GetUUID(), name);
        }
        elements[2]->layers = {{1, 1}, {2, 1}};  // the image has a media layer
        elements[1]->layers.clear();             // the shape is drawn whole
        // Index 3 is "timer" in the list above, 4 is "message" and 5 is "countdown".
        auto* timerLink = document.mutable_elements(3)->add_data_links()->mutable_timer_text();
        UUIDToProtoString(timerUUID, timerLink->mutable_timer_uuid());
        timerLink->set_timer_name("clock");
        // Shows seconds, so the text changes each time the timer passes a whole second.
        timerLink->mutable_timer_format()->set_second(kx::data::Timer_Format::STYLE_LONG);
        document.mutable_elements(4)->add_data_links()->mutable_stage_message();
        document.mutable_elements(5)->add_data_links()->mutable_video_countdown();

        timer = std::make_shared<TimerResource>(ZelClientContext{}, ResourceKey{2, 0, 0}, timerUUID,
                                                "clock");
        // Ten seconds must outlast the running time a test needs: the longest run here advances
        // about 6 s.
        kx::data::Timer_Configuration ten;
        ten.mutable_countdown()->set_duration(10);
        timer->Configure(ten);
        timer->SetAction(TimerResource::kStart);
        timer->Start();
        // Makes the timer visible to FindResource; the slide's timer link carries the same UUID
        // and name.
        engine.active.push_back({13, timer});

        ZelClientContext operation{};
        operation.triggerHandle = 7;
        // The links must be in the document before this point: their kinds can be read from the
        // slide without a preroll. A test that edits the document has to build a new slide.
        slide = std::make_shared<SlideResource>(operation, ResourceKey{7, 0, 0}, render, document,
                                                ZelUUID{}, services);
    }
    void TearDown() override {
        // Releases first, because a slide waits for redraws still in the host when it is
        // destroyed, and a hold left on by a failed test would hang here. `gHost` goes last, as
        // those redraws still draw through it.
        host->Release();
        slide.reset();
        gHost = nullptr;
    }

    // One engine tick: the timer runs, the slide checks its elements, finished redraws are
    // collected (waiting for them, so that counts are exact).
    void Tick(double seconds = 0.016) {
        // Time moves first, then the timer takes it in, then the slide looks at the timer. In
        // another order the slide would see the new second one tick late.
        engine.clock.AdvanceNs(static_cast<int64_t>(seconds * 1e9));
        timer->Update(&engine, nullptr, {});
        slide->Update(&engine, &channel, {});
        // Passing true waits for the redraws; with false a count read right after the tick could
        // miss some.
        slide->FinishPendingUpdates(true);
    }
    int Draws(size_t element) { return host->Draws(elements[element]->GetUUID()); }

    std::shared_ptr<HostScript> host = std::make_shared<HostScript>();
    ScriptChannel channel{host};
    std::shared_ptr<SlideResourceServices> services;
    std::atomic<bool> slideRendering{false};
    std::mutex messageMutex;
    std::string stageMessage;
    // Null until a test sets one.
    std::shared_ptr<IDataLinkResolver> resolver;
    SlideEngine engine;
    std::shared_ptr<zel::testing::FakeSlide> render =
        std::make_shared<zel::testing::FakeSlide>(2, 3, 0.5);
    std::vector<std::shared_ptr<FakeElement>> elements;
    kx::data::Slide document;
    ZelUUID timerUUID = NewId();
    std::shared_ptr<TimerResource> timer;
    std::shared_ptr<SlideResource> slide;
};

// Needs no preroll: the link kinds come from construction alone.
TEST_F(LiveSlide, ElementsAreKeptLastFirstAndConfiguredFromTheirLinks) {
    ASSERT_EQ(slide->ElementCount(), 6u);
    // Index 0 is the last element of the document: the countdown.
    EXPECT_EQ(slide->ElementTextLinkKind(0), 4);  // media countdown
    // Document index i is kept at 5 - i: the message at 4 lands on 1, the timer at 3 on 2 and the
    // plain text at 0 on 5.
    EXPECT_EQ(slide->ElementTextLinkKind(1), 7);  // stage message
    EXPECT_EQ(slide->ElementTextLinkKind(2), 8);  // timer
    EXPECT_TRUE(slide->HasTimedText(elements[3]->GetUUID()));
    // A stage message is live text too, but it does not count as timed.
    EXPECT_FALSE(slide->HasTimedText(elements[4]->GetUUID()));
    EXPECT_FALSE(slide->HasTimedText(NewId()));
    EXPECT_EQ(slide->ElementTextLinkKind(5), 0);  // plain text
}

TEST_F(LiveSlide, PrerollDrawsEveryLayerOnceAndMonitorsEveryElement) {
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    // Six includes the shape and the plain text: monitoring does not depend on layers or live
    // links.
    EXPECT_EQ(host->monitorStarts, 6);
    // Layered elements: one request per layer, the image's media layer included; the shape is
    // drawn whole.
    EXPECT_EQ(Draws(0), 2);
    // The shape has no layers, so it takes one request for the whole element.
    EXPECT_EQ(Draws(1), 1);
    EXPECT_EQ(Draws(2), 2);
    EXPECT_TRUE(host->strideOk);
    // A second preroll answers the first result without asking the host again.
    EXPECT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    EXPECT_EQ(host->monitorStarts, 6);

    slide->OnActivate();
    for (const auto& element : elements) {
        EXPECT_EQ(element->triggered.load(), 1);
    }
}

TEST_F(LiveSlide, PrerollFailsWhenTheHostRefusesMonitoringButPrerollsEveryElement) {
    host->monitorAnswer = false;
    EXPECT_FALSE(slide->PrerollWithPrevious(&channel, nullptr));
    // The first refusal does not end the loop over the elements: the other five are still asked,
    // and the countdown still gets its two layer draws.
    EXPECT_EQ(host->monitorStarts, 6);
    EXPECT_EQ(Draws(5), 2);
    EXPECT_FALSE(slide->Update(&engine, &channel, {}));  // a failed slide stays still
}

TEST_F(LiveSlide, ANullChannelRecordsNothingSoALaterPrerollStillRuns) {
    // A preroll that ran keeps its result for later calls. If this failure were kept too, the next
    // call would answer false without trying.
    EXPECT_FALSE(slide->PrerollWithPrevious(nullptr, nullptr));
    EXPECT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
}

TEST_F(LiveSlide, LiveTextIsRedrawnWhenItsSourceChangesAndOnlyThen) {
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    slide->OnActivate();
    Tick();     // first values
    Tick(0.1);  // the timer leaves its first whole second
    // The baselines are taken after the two warm-up ticks, so draws from the preroll and from
    // first values do not count as changes.
    const int timerDraws = Draws(3);
    const int messageDraws = Draws(4);
    const int textDraws = Draws(0);
    const int shapeDraws = Draws(1);

    // Ticks within the same shown second redraw nothing.
    for (int i = 0; i < 10; ++i) {
        // The clock stands at 0.116 s before the loop and at 0.276 s after it, still within the
        // same shown second. The tick of 1.0 s that follows takes it to 1.276 s and over the
        // boundary.
        Tick(0.016);
    }
    EXPECT_EQ(Draws(3), timerDraws);
    // Crossing a whole second of the running timer redraws its text (all layers but media).
    Tick(1.0);
    EXPECT_EQ(Draws(3), timerDraws + 2);

    // A new stage message redraws the message element once.
    {
        std::lock_guard lock(messageMutex);
        stageMessage = "Doors open";
    }
    Tick();
    // The second tick finds the same message again. The total of two draws, one per layer, shows
    // that the change was used up by the first.
    Tick();
    EXPECT_EQ(Draws(4), messageDraws + 2);

    // Plain text and shapes never redraw by themselves; the host can ask for it.
    EXPECT_EQ(Draws(0), textDraws);
    EXPECT_EQ(Draws(1), shapeDraws);
    // A request from outside goes through the next tick like any other change. The shape is drawn
    // whole, so it adds one request and not two.
    slide->SetElementNeedsUpdate(elements[1]->GetUUID());
    Tick();
    EXPECT_EQ(Draws(1), shapeDraws + 1);
    EXPECT_GE(render->refreshes.load(), 1);
    EXPECT_TRUE(host->strideOk);
}

TEST_F(LiveSlide, AStoppedTimerIsNotRedrawnUntilItChanges) {
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    Tick();
    // The action is set before the matching call, as in the fixture's start.
    timer->SetAction(TimerResource::kStop);
    timer->Stop();
    Tick();  // the action change is a change
    const int draws = Draws(3);
    for (int i = 0; i < 5; ++i) {
        // Were the timer still running, these five ticks would cross five whole seconds and redraw
        // its text.
        Tick(1.0);
    }
    EXPECT_EQ(Draws(3), draws);
}

TEST_F(LiveSlide, ALateHostNeverHoldsTheTick) {
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    Tick();
    {
        std::lock_guard lock(host->mutex);
        // Set under the mutex because requests test it there. From now on each new request stays
        // in the host until Release.
        host->hold = true;
    }
    // The timer text crosses a second: its redraw waits in the host. Further changes and ticks
    // (each Update + uncollected FinishPendingUpdates) must come back at once.
    std::promise<void> done;
    // The ticks run on their own thread so that a blocked tick becomes a failed check after a time
    // limit, not a test that hangs.
    auto finished = done.get_future();
    std::thread ticks([&] {
        for (int i = 0; i < 20; ++i) {
            // Twenty steps of 0.3 s make 6 s, short of the ten-second countdown, so the text keeps
            // changing while the first redraw is held.
            engine.clock.AdvanceNs(300'000'000);  // 6 s in all, the timer still runs
            timer->Update(&engine, nullptr, {});
            slide->Update(&engine, &channel, {});
            // False collects what is finished and leaves the rest running.
            slide->FinishPendingUpdates(false);
        }
        done.set_value();
    });
    const bool prompt = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Must come before the join, or a tick stuck in the host would never end.
    host->Release();
    ticks.join();
    // Checked only after the join: leaving the test with a thread still joinable would end the
    // whole program.
    ASSERT_TRUE(prompt) << "the tick waited for the host";
    const int whileHeld = Draws(3);
    // Clears the delayed redraw away first, so the next tick is free to start a new one for the
    // element.
    slide->FinishPendingUpdates(true);
    // The change made while the redraw was held is not lost: the next tick redraws it.
    Tick(1.0);
    EXPECT_GT(Draws(3), whileHeld);
}

TEST_F(LiveSlide, BuildsAreSteppedThroughTheRenderer) {
    auto renderer = std::make_shared<FakeRenderLayer>();
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    // No build has this index, so the check after the call shows that the value was written.
    int32_t reached = -1;
    EXPECT_TRUE(slide->GoToBuild(1, &reached, renderer));
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(slide->BuildIndex(), 1);
    EXPECT_TRUE(slide->GoToBuild(2, &reached, renderer));
    EXPECT_EQ(slide->BuildIndex(), 2);
    // Past the last build: the renderer stops at the last one and the index stays.
    EXPECT_FALSE(slide->GoToBuild(5, &reached, renderer));
    EXPECT_EQ(reached, 2);
    EXPECT_EQ(slide->BuildIndex(), 2);
    // Without a renderer nothing moves.
    EXPECT_FALSE(slide->GoToBuild(1, &reached, std::weak_ptr<rendering::IRenderer>{}));
    EXPECT_EQ(slide->BuildIndex(), 2);
}

TEST_F(LiveSlide, DeactivationReleasesTheRenderSlideAndResetsLayers) {
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    slide->OnActivate();
    slide->OnDeactivate();
    // After deactivation the slide answers null for its name and render slide, and callers must
    // check for that. Monitoring is refused as well.
    EXPECT_EQ(slide->GetName(), nullptr);
    EXPECT_EQ(slide->GetRenderSlide(), nullptr);
    EXPECT_FALSE(slide->StartMonitoringAllExternalResources(&channel));
    for (const auto& element : elements) {
        // The fixture shares ownership of the elements, so they can be inspected after the slide
        // has let go of its render slide.
        EXPECT_EQ(element->resets.load(), 1);
    }
}

TEST_F(LiveSlide, MonitoringRunsOnThePoolForEveryElement) {
    EXPECT_TRUE(slide->StartMonitoringAllExternalResources(&channel));
    // Read right after the call, so the call has to wait for the pool's work on all six elements
    // before it returns.
    EXPECT_EQ(host->monitorStarts, 6);
    EXPECT_TRUE(slide->StopMonitoringAllExternalResources(&channel));
    EXPECT_EQ(host->monitorStops, 6);
    host->monitorAnswer = false;
    EXPECT_FALSE(slide->StopMonitoringAllExternalResources(&channel));
}

// A resolver that names what it was asked for in the element's text, so the test sees the live
// resolution reach the element.
class CountingResolver final : public IDataLinkResolver {
public:
    // Counts the request, leaves the text as it is and answers that nothing was resolved.
    bool ResolveText(const kx::data::Slide_Element_DataLink&,
                     std::shared_ptr<kxtext::TextDocument>&) override {
        ++live;
        return false;
    }
    bool ResolveTextWithState(const kx::data::Slide_Element_DataLink&,
                              std::shared_ptr<kxtext::TextDocument>&,
                              const DataLinkState&) override {
        // Shares the counter with ResolveText: the test cares that a link was resolved live, not
        // which of the two ways was taken.
        ++live;
        return false;
    }
    void PlaceholderText(const kx::data::Slide_Element_DataLink&,
                         std::shared_ptr<kxtext::TextDocument>&) override {
        ++placeholder;
    }
    std::atomic<int> live{0};
    std::atomic<int> placeholder{0};
};

TEST_F(LiveSlide, WithEngineDrawnSlidesTheLinksAreResolvedLiveAndNoHostIsAsked) {
    // Has to be set before the preroll, which picks the way of drawing.
    slideRendering = true;
    auto counting = std::make_shared<CountingResolver>();
    resolver = counting;
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    EXPECT_EQ(Draws(3), 0);
    // The whole element is placed once by the engine, in place of the two layer requests a host
    // would get.
    EXPECT_EQ(elements[3]->selfDraws.load(), 1);
    ASSERT_EQ(elements[3]->resolvedNames.size(), 1u);
    // The resolved element reached the render element even though the resolver answered false for
    // its text.
    EXPECT_EQ(elements[3]->resolvedNames[0], "timer");
    EXPECT_GE(counting->live.load(), 1);
    EXPECT_EQ(counting->placeholder.load(), 0);
    // Crosses at least one whole second, so the timer text is drawn again, still by the engine.
    Tick(1.5);
    EXPECT_GE(elements[3]->selfDraws.load(), 2);
}

TEST_F(LiveSlide, StageMessageFlashFollowsTheSinePulseForTwoPointFourSeconds) {
    document.mutable_elements(4)->mutable_data_links(0)->mutable_stage_message()->set_should_flash(
        true);
    // The pulse is checked on the layer of kind 3, which the fixture's elements do not have.
    elements[4]->layers = {{3, 1}, {4, 1}};
    // The fixture's slide was built before the flash was switched on, so it is replaced by one
    // that knows the link.
    slide = std::make_shared<SlideResource>(ZelClientContext{}, ResourceKey{7, 0, 0}, render,
                                            document, ZelUUID{}, services);
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    // New for exactly one tick: that tick starts the flash, and clearing the flag keeps later
    // ticks from starting it over.
    engine.newMessage = true;
    Tick();
    engine.newMessage = false;
    // The times add up to 0.2, 0.4, 0.5 and 3.0 s after the start. The first three fit |sin(pi * t
    // / 0.4)|: 1, 0 and 0.7071. At 3.0 s that curve would be at 1 again, so the 0 there shows that
    // the flash has ended.
    const struct {
        double after;
        float opacity;
    } cases[] = {{0.2, 1.0f}, {0.2, 0.0f}, {0.1, 0.70710677f}, {2.5, 0.0f}};
    for (const auto& c : cases) {
        Tick(c.after);
        std::lock_guard lock(elements[4]->mutex);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_NEAR((elements[4]->opacities[{3, 0}]), c.opacity, 1e-3) << c.after;
    }
}

TEST_F(LiveSlide, VisibilityLinksShowAndHideByTheirCriterion) {
    // With one condition, "all" and "any" agree, so criteria 0 and 1 both hide the element while
    // the timer is stopped. Criterion 2 turns the result around.
    const struct {
        int criterion;
        bool running;
        float opacity;
    } cases[] = {
        {0, true, 1.0f},                     // all: the timer runs
        {0, false, 0.0f}, {1, false, 0.0f},  // any
        {2, false, 1.0f},                    // none of the conditions holds
        {2, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.criterion);
        // A fresh copy for each case, or the visibility links of earlier cases would pile up on
        // the element.
        kx::data::Slide copy = document;
        auto* link = copy.mutable_elements(0)->add_data_links()->mutable_visibility_link();
        link->set_visibility_criterion(
            static_cast<kx::data::Slide_Element_DataLink_VisibilityLink_VisibilityCriterion>(
                c.criterion));
        auto* condition = link->add_conditions()->mutable_timer_visibility();
        UUIDToProtoString(timerUUID, condition->mutable_timer_uuid());
        condition->set_visibility_criterion(
            kx::data::Slide_Element_DataLink_VisibilityLink_Condition_TimerVisibility::
                TIMER_VISIBILITY_CRITERION_IS_RUNNING);
        slide = std::make_shared<SlideResource>(ZelClientContext{}, ResourceKey{7, 0, 0}, render,
                                                copy, ZelUUID{}, services);
        ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
        // The timer is shared by the cases and keeps its state, so each case sets it outright and
        // does not rely on the one before.
        if (c.running) {
            timer->SetAction(TimerResource::kStart);
            timer->Start();
        } else {
            timer->SetAction(TimerResource::kStop);
            timer->Stop();
        }
        // The opacity is applied by an update, so the timer's new state shows only after a tick.
        Tick();
        std::lock_guard lock(elements[0]->mutex);
        EXPECT_EQ((elements[0]->opacities[{1, 0}]), c.opacity);
    }
}

TEST_F(LiveSlide, SecondarySlideOnAStageScreenMirrorsWithoutElementWork) {
    auto stage = std::make_shared<zel::testing::FakeSlide>(10, 3, 0.0);
    // The document is empty: a secondary slide shows what its render slide holds and has no
    // elements to draw or monitor.
    auto secondary = std::make_shared<SlideResource>(ZelClientContext{}, ResourceKey{7, 0, 1},
                                                     stage, kx::data::Slide{}, NewId(), services);
    secondary->SetSecondary(true);
    EXPECT_EQ(secondary->GetInfo().layer, 10);
    // Makes the render slide refuse, to show that the failure reaches the preroll's result but not
    // the later answers.
    stage->prerollResult = false;
    EXPECT_FALSE(secondary->PrerollWithPrevious(&channel, nullptr));
    // Even with a failed preroll a secondary slide reports itself live and moves no build.
    EXPECT_TRUE(secondary->Update(&engine, &channel, {}));
    // A marker value: it must still be there afterwards, since a secondary slide answers true to a
    // build step without writing the reached index.
    int32_t reached = -7;
    EXPECT_TRUE(secondary->GoToBuild(2, &reached, std::make_shared<FakeRenderLayer>()));
    EXPECT_EQ(reached, -7);
    EXPECT_EQ(secondary->BuildIndex(), 0);
    // True with no request sent, as there is no element to ask for.
    EXPECT_TRUE(secondary->StartMonitoringAllExternalResources(&channel));
    EXPECT_EQ(host->monitorStarts, 0);
    // A slide prerolled after a secondary one takes over no scrolling.
    EXPECT_TRUE(slide->PrerollWithPrevious(&channel, secondary));
}

TEST_F(LiveSlide, DestroyingASlideWaitsForARedrawStillInTheHost) {
    ASSERT_TRUE(slide->PrerollWithPrevious(&channel, nullptr));
    Tick();
    {
        std::lock_guard lock(host->mutex);
        host->hold = true;
    }
    // Two seconds are sure to cross a whole second, so the update below starts a timer redraw that
    // gets stuck in the host.
    engine.clock.AdvanceNs(2'000'000'000);
    timer->Update(&engine, nullptr, {});
    slide->Update(&engine, &channel, {});
    std::thread release([&] {
        std::unique_lock lock(host->mutex);
        // Waits until the redraw is really inside the host, so that the destruction overlaps with
        // it. The limit of five seconds keeps the thread from waiting for ever if no redraw comes.
        host->changed.wait_for(lock, std::chrono::seconds(5), [&] { return host->held > 0; });
        // Release locks the same mutex, so calling it with the lock still held would deadlock.
        lock.unlock();
        host->Release();
    });
    slide.reset();  // waits for the held redraw, which the host then answers
    release.join();
    // There is no value to check: the test passes by coming back from the reset without a hang or
    // a crash.
    SUCCEED();
}

// Records the watches it is asked for; `Fire` calls every callback as the watcher's thread would.
class RecordingWatcher final : public IFileSystemWatcher {
public:
    // The handle owns a dummy integer. Dropping it takes nothing out of `callbacks`, so Fire also
    // calls the callbacks of slides from earlier cases.
    ListenerHandle BeginWatching(const std::filesystem::path& path,
                                 const std::function<void()>& callback) override {
        std::lock_guard lock(mutex);
        watched.push_back(path.string());
        callbacks.push_back(callback);
        return ListenerHandle(new int(0), [](int* p) { delete p; });
    }
    void Fire() {
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard lock(mutex);
            // Works on a copy so that no lock is held during the callbacks; one that began another
            // watch would otherwise deadlock.
            copy = callbacks;
        }
        for (const auto& callback : copy) {
            callback();
        }
    }
    std::mutex mutex;
    std::vector<std::string> watched;
    std::vector<std::function<void()>> callbacks;
};

// A feed is watched wherever its text is read from: inside the content folders or not, through
// a link or not. Only what names no file of its own (a folder, a relative path, nothing) is not.
TEST_F(LiveSlide, FileFeedsAreWatchedWhereverTheirTextIsRead) {
    namespace fs = std::filesystem;
    // A fresh UUID in the name keeps parallel or repeated runs out of each other's files.
    const fs::path base = fs::temp_directory_path() / ("zel-feed-" + NewUUIDString());
    const fs::path root = base / "content";
    fs::create_directories(root / "feeds");
    fs::create_directories(base / "elsewhere");
    std::ofstream(root / "feeds" / "news.txt") << "news";
    std::ofstream(base / "elsewhere" / "notices.txt") << "notices";
    fs::create_symlink(base / "elsewhere" / "notices.txt", root / "feeds" / "link.txt");

    auto watcher = std::make_shared<RecordingWatcher>();
    // Drawn by the engine, so redraws are counted in `selfDraws` and the host plays no part.
    slideRendering = true;
    services->fileWatcher = [watcher] { return watcher; };
    // Hands the path on unchanged, so relative and folder paths reach the slide as written. An
    // empty one counts as unresolved.
    services->resolveUrl = [](const kx::data::URL& url, std::string* path) {
        *path = url.absolute_string();
        return !path->empty();
    };

    const struct {
        std::string path;
        bool watched;
    } cases[] = {
        {(root / "feeds" / "news.txt").string(), true},
        {(root / "feeds" / ".." / ".." / "elsewhere" / "notices.txt").string(), true},
        {(base / "elsewhere" / "notices.txt").string(), true},
        {(root / "feeds" / "link.txt").string(), true},
        {(base / "elsewhere").string(), false},  // a folder
        {"feeds/news.txt", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        kx::data::Slide copy = document;
        copy.mutable_elements(0)
            ->add_data_links()
            ->mutable_file_feed()
            ->mutable_url()
            ->set_absolute_string(c.path);
        // The watcher serves all the cases, so its list is compared with its size before this
        // slide was built.
        const size_t before = watcher->watched.size();
        auto feed = std::make_shared<SlideResource>(ZelClientContext{}, ResourceKey{7, 0, 0},
                                                    render, copy, ZelUUID{}, services);
        // Watching starts in the constructor, before any preroll.
        EXPECT_EQ(watcher->watched.size(), before + (c.watched ? 1 : 0));
        if (c.watched) {
            // A change of the file redraws the element once.
            ASSERT_TRUE(feed->PrerollWithPrevious(&channel, nullptr));
            // Lets the first values settle, so that the count taken next holds no draw from them.
            feed->Update(&engine, &channel, {});
            feed->FinishPendingUpdates(true);
            const int draws = elements[0]->selfDraws.load();
            // Firing only marks the element; the drawing is done by the update that follows.
            watcher->Fire();
            feed->Update(&engine, &channel, {});
            feed->FinishPendingUpdates(true);
            EXPECT_EQ(elements[0]->selfDraws.load(), draws + 1);
            // With no further change the mark is used up, and this update must add no draw.
            feed->Update(&engine, &channel, {});
            feed->FinishPendingUpdates(true);
            EXPECT_EQ(elements[0]->selfDraws.load(), draws + 1);
        }
    }
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
    fs::remove_all(base, ignored);
}

// Prerolls `message` on `document` (each element its own render element) and names `element`
// as the one that counts; the slide resource it made.
std::shared_ptr<SlideResource> PrerollMessage(zel::testing::EngineHarness& h,
                                              const kx::data::Slide& document,
                                              const kx::data::Message& message,
                                              const ZelUUID& element) {
    // Has to be in place before the preroll makes the render slide. Giving each fake the UUID of
    // its document element lets the resource pair the two, even when two elements share a UUID.
    h.render->setupSlide = [](zel::testing::FakeSlide& slide, const kx::data::Slide& made) {
        for (const auto& each : made.elements()) {
            ZelUUID uuid{};
            ParseUUID(each.element().uuid(), &uuid);
            slide.elements.push_back(std::make_shared<FakeElement>(uuid, "text"));
        }
    };
    std::shared_ptr<SlideResource> slide;
    zel::testing::HandlerHooks hooks;
    // Captures locals by reference, so the preroll must have run before this function returns;
    // Settle below sees to that.
    hooks.preroll = [&](zel::ActionPrerollContext* context) {
        auto factory = context->Factory();
        zel::SlideHandle slideHandle;
        const auto handle = factory.CreateMessage(document, NewId(), message, &slideHandle);
        factory.SetMessageElementRate(handle, element, message);
        // Turns the handle from the factory into the resource itself. If the hook does not get
        // this far, the caller gets null and asserts on it.
        slide = zel::FindResourceByHandle(context->engine, slideHandle);
    };
    h.Hooks(kx::data::Action::ACTION_TYPE_MESSAGE, hooks);
    h.PrerollAction(kx::data::Action::ACTION_TYPE_MESSAGE);
    h.Settle();
    return slide;
}

TEST(MessageSlides, TheTextElementRefreshesByItsFinestToken) {
    // A clock beside a timer without seconds moves the refresh from the text link to the fill
    // link. Either seconds in the format or the lack of a clock leaves it a timer text.
    const struct {
        bool clock;
        int32_t secondStyle;  // of the timer token's format; 0 none
        int32_t minuteStyle;
        uint8_t textKind;  // 8 timer text
        uint8_t fillKind;  // 2 each second
    } cases[] = {
        {true, 0, 1, 0, 2},  // a clock and minutes only: per second
        {true, 1, 1, 8, 0},  // seconds shown: timer text
        {false, 0, 1, 8, 0},
    };
    for (const auto& c : cases) {
        zel::testing::EngineHarness h;
        kx::data::Slide document;
        const ZelUUID text = NewId();
        AddElement(document, text, "text");
        kx::data::Message message;
        // Ties the two halves together: the token is declared with this UUID, and its value with
        // the format points back to it.
        const ZelUUID timerToken = NewId();
        auto* token = message.add_tokens();
        UUIDToProtoString(timerToken, token->mutable_uuid());
        UUIDToProtoString(NewId(), token->mutable_timer()->mutable_timer_uuid());
        token->mutable_timer()->set_name("t");
        // The clock token gets no value: its presence is what counts.
        if (c.clock) {
            UUIDToProtoString(NewId(), message.add_tokens()->mutable_uuid());
            message.mutable_tokens(1)->mutable_clock();
        }
        auto* value = message.add_token_values();
        UUIDToProtoString(timerToken, value->mutable_token_id());
        value->mutable_timer()->mutable_format()->set_second(
            static_cast<kx::data::Timer_Format_Style>(c.secondStyle));
        value->mutable_timer()->mutable_format()->set_minute(
            static_cast<kx::data::Timer_Format_Style>(c.minuteStyle));
        const auto slide = PrerollMessage(h, document, message, text);
        ASSERT_TRUE(slide);
        ASSERT_EQ(slide->ElementCount(), 1u);
        EXPECT_EQ(slide->ElementTextLinkKind(0), c.textKind) << c.clock << c.secondStyle;
        EXPECT_EQ(slide->ElementFillLinkKind(0), c.fillKind) << c.clock << c.secondStyle;
    }
}

// A template whose text shares its UUID with another element: the countdown goes to the element
// the message's text went into (the one with the message link), wherever it stands.
TEST(MessageSlides, TheCountdownGoesToTheLinkedElementOfASharedUUID) {
    for (const bool textFirst : {true, false}) {
        zel::testing::EngineHarness h;
        kx::data::Slide document;
        // Both elements get this UUID, so the UUID alone cannot tell which one is meant.
        const ZelUUID shared = NewId();
        kx::data::Message message;
        const ZelUUID timerToken = NewId();
        auto* token = message.add_tokens();
        UUIDToProtoString(timerToken, token->mutable_uuid());
        UUIDToProtoString(NewId(), token->mutable_timer()->mutable_timer_uuid());
        token->mutable_timer()->set_name("t");
        auto* value = message.add_token_values();
        UUIDToProtoString(timerToken, value->mutable_token_id());
        value->mutable_timer()->mutable_format()->set_second(
            static_cast<kx::data::Timer_Format_Style>(1));
        // Only this element carries the message link; the "shape" added beside it has none.
        const auto addText = [&] {
            AddElement(document, shared, "text")
                ->add_data_links()
                ->mutable_message_text()
                ->CopyFrom(message);
        };
        if (textFirst) {
            addText();
            AddElement(document, shared, "shape");
        } else {
            AddElement(document, shared, "shape");
            addText();
        }
        const auto slide = PrerollMessage(h, document, message, shared);
        ASSERT_TRUE(slide);
        ASSERT_EQ(slide->ElementCount(), 2u);
        // The resource keeps the elements last first.
        const size_t text = textFirst ? 1 : 0;
        EXPECT_EQ(slide->ElementTextLinkKind(text), 8) << textFirst;
        EXPECT_NE(slide->ElementTextLinkKind(1 - text), 8) << textFirst;
    }
}

TEST(StageSlides, TheEngineSetsTheFirstUpdateOfTheSlidesOnLayerTen) {
    zel::testing::EngineHarness h;
    auto stage = std::make_shared<zel::testing::FakeSlide>(10, 0, 0.0);
    auto presentation = std::make_shared<zel::testing::FakeSlide>(2, 0, 0.0);
    std::vector<std::shared_ptr<SlideResource>> made;
    zel::testing::HandlerHooks hooks;
    hooks.preroll = [&](zel::ActionPrerollContext* context) {
        auto operation = context->step->owner.lock();
        // The slides carry the handle of the operation that makes them.
        ZelClientContext identity{};
        identity.triggerHandle = operation->Handle();
        // The order fixes the indices checked below: made[0] is the slide on layer 10 and made[1]
        // the one on layer 2.
        for (const auto& render : {stage, presentation}) {
            const uint64_t bits = context->NextResourceKeyBits();
            const ResourceKey key{static_cast<uint32_t>(bits), static_cast<uint16_t>(bits >> 32),
                                  static_cast<uint16_t>(bits >> 48)};
            auto slide =
                std::make_shared<SlideResource>(identity, key, render, kx::data::Slide{}, ZelUUID{},
                                                context->engine->Wiring().slides);
            made.push_back(slide);
            context->AddResource(slide);
        }
    };
    // Activates what the preroll collected, so both slides are on air before the engine is told to
    // change them.
    hooks.execute = [&](zel::ActionExecuteContext* context) {
        for (const auto& slide : made) {
            context->ActivateResource(slide);
        }
    };
    h.Hooks(11, hooks);
    const uint64_t handle = h.PrerollAction(11);
    h.Settle();
    h.Activate(handle);
    h.Tick();
    ASSERT_EQ(made.size(), 2u);
    // Run gives access to the engine itself. The slide on layer 2 serves as the control: its flag
    // must still be true after this call.
    h.Run([](zel::TriggerEngine& e) { e.Services().SetLayer10SlidesFirstUpdate(false); });
    EXPECT_FALSE(made[0]->IsFirstUpdate());
    EXPECT_TRUE(made[1]->IsFirstUpdate());  // layer 2 is not touched
    // Setting it back shows that the call works in both directions and is not a one-way switch.
    h.Run([](zel::TriggerEngine& e) { e.Services().SetLayer10SlidesFirstUpdate(true); });
    EXPECT_TRUE(made[0]->IsFirstUpdate());
}

}  // namespace
}  // namespace zel::triggering::resources
