// Live slides: the per-tick cost of a slide with 20 mixed live links (goal: under 0.5 ms per
// tick), a timecode text redrawn on every tick (host requests per second and CPU), and the
// preroll of a 30-element slide. The host draws at once (a copy of 64x32 pixels per layer).

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ProtoUUID.h"
#include "common/Uuid.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/Clock.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/ITriggerEngine.h"
#include "core/triggering/resources/SlideResource.h"
#include "core/triggering/resources/TimerResource.h"
#include "slide.pb.h"
#include "support/triggering/StubClientChannel.h"
#include "support/triggering/TriggerHarness.h"
#include "timers.pb.h"
#include "zelCore.pb.h"

namespace {

using zel::triggering::resources::ResourceKey;
using zel::triggering::resources::SlideResource;
using zel::triggering::resources::SlideResourceServices;
using zel::triggering::resources::TimerResource;
using zel::triggering::resources::TriggerableResource;

// Every caller gets a new identifier, so elements and timers built by separate rigs in one process
// do not share keys.
ZelUUID Fresh() {
    ZelUUID uuid{};
    zel::CreateUUID(&uuid);
    return uuid;
}

// Stands in for a rendered slide element. It owns its pixel buffer and has it filled through the
// draw callback before Resize returns, so a redraw is finished, not queued, when the call comes
// back.
class Element final : public rendering::ISlideElement {
public:
    explicit Element(ZelUUID uuid) : uuid_(uuid) {}
    const ZelUUID& GetUUID() const override { return uuid_; }
    bool HasLayers() const override { return true; }
    // Kinds 1 and 4 have one layer each and any other kind has none, so a caller that walks the
    // kinds finds two layers per element.
    int32_t GetLayerCount(int32_t kind) const override { return kind == 1 || kind == 4 ? 1 : 0; }
    bool Resize(int32_t, int32_t, rendering::ElementPoint, rendering::ElementSize size, int32_t,
                bool, const DrawCallback& draw) override {
        // Four bytes per pixel: 64x32 gives 8192 bytes. The first factor is widened to size_t, so
        // the whole product is computed in that type. The vector keeps its capacity, so a redraw
        // at the same size does not allocate again.
        pixels_.resize(static_cast<size_t>(size.width) * size.height * 4);
        draw(size.width, size.height, pixels_.data());
        return true;
    }

private:
    ZelUUID uuid_;
    std::vector<uint8_t> pixels_;
};

// Shared by all benchmarks in the process and not reset between them, so each one takes a start
// value and reports the difference. It is atomic because a host request may come from a pool
// thread as well as from the benchmark's own thread.
std::atomic<uint64_t> gRequests{0};

// Writes the first byte of every row, which makes 32 writes for a 64x32 layer. Rows are found by
// the stride in bytes, not by the width, so padding at the end of a row does no harm.
void Copy(void* pixels, int32_t width, int32_t height, int32_t stride, int32_t, void*) {
    auto* bytes = static_cast<uint8_t*>(pixels);
    for (int32_t row = 0; row < height; ++row) {
        bytes[static_cast<size_t>(row) * stride] = static_cast<uint8_t>(width);
    }
}

// The host side of the benchmark. It answers a layer request inside the call itself, so the
// figures contain no waiting for a remote renderer.
class Channel final : public zel::testing::StubClientChannel<Channel> {
public:
    bool RenderElementLayer(const ZelUUID&, const ZelUUID&, int32_t, int32_t,
                            const ElementLayerCallable& draw) override {
        // Counted before the draw, so a request is in the total even if the draw callback returns
        // false.
        ++gRequests;
        return draw({0, 0}, {64, 32}, &Copy, {}, nullptr);
    }
};

// The smallest engine a slide and a timer can be updated against: it offers a clock and one timer,
// and reports no resource infos.
class Engine final : public zel::triggering::ITriggerEngine {
public:
    std::optional<ZelResourceInfo> FindResourceInfo(int32_t, const ZelUUID&,
                                                    const std::string*) const override {
        return std::nullopt;
    }
    const ZelResourceInfo* GetHostResourceInfo() const override { return nullptr; }
    // Nanoseconds to seconds: one 16,000,000 ns tick moves this time by 0.016.
    double GetCurrentTime() const override { return static_cast<double>(clock.NowNs()) / 1e9; }
    std::shared_ptr<TriggerableResource> FindResource(int32_t layer, const ZelUUID& key,
                                                      const std::string*) override {
        // Just layer 13 with the timer's own UUID gives a result; any other query gives null. The
        // pointer is tested before GetInfo, because the engine exists before Rig assigns the
        // timer.
        return layer == 13 && timer && timer->GetInfo().itemUUID == key ? timer : nullptr;
    }
    uint64_t GetSystemTime() const override {
        // Counts in steps of 100 ns on top of a fixed base, so a tick of 16 ms adds 160,000. It
        // comes from the same clock as GetCurrentTime, so the two cannot drift apart.
        return 17'000'000'000'000'000u + static_cast<uint64_t>(clock.NowNs() / 100);
    }
    // Moves by explicit advances alone. Time therefore stands still within a tick, and show time
    // does not depend on how fast the benchmark runs.
    mutable zel::ManualClock clock;
    std::shared_ptr<TimerResource> timer;
};

// Builds one running countdown and one slide whose links refer to it, then drives both by hand.
// With timecodeOnly set, every element gets a timecode link in place of the mix.
struct Rig {
    explicit Rig(int elements, bool timecodeOnly) {
        auto services = std::make_shared<SlideResourceServices>();
        services->coreSlideRendering = [] { return false; };
        // The text is the same on each call, so the stage message gives no reason for a redraw
        // after its first one.
        services->stageMessage = [] { return std::string("Welcome"); };
        // One UUID ties three places together: the timer resource, the timer text links and the
        // visibility conditions. If they differed, Engine::FindResource would return null for the
        // links.
        const ZelUUID timerUUID = Fresh();
        engine.timer = std::make_shared<TimerResource>(ZelClientContext{}, ResourceKey{2, 0, 0},
                                                       timerUUID, "t");
        kx::data::Timer_Configuration minute;
        // 600 seconds of countdown last for 37,500 ticks of 16 ms.
        minute.mutable_countdown()->set_duration(600);
        engine.timer->Configure(minute);
        engine.timer->SetAction(TimerResource::kStart);
        engine.timer->Start();
        auto render = std::make_shared<zel::testing::FakeSlide>(2, 0, 0.0);
        kx::data::Slide document;
        for (int i = 0; i < elements; ++i) {
            auto element = std::make_shared<Element>(Fresh());
            render->elements.push_back(element);
            auto* e = document.add_elements();
            // The document element takes the UUID of the render element, since this is what
            // connects a data link to the element that has to be redrawn.
            zel::UUIDToProtoString(element->GetUUID(), e->mutable_element()->mutable_uuid());
            auto* link = e->add_data_links();
            // The remainder runs from 0 to 7, so 9 is the one value that reaches the default
            // branch. 20 elements give three links each of cases 0 to 3 and two each of cases 4 to
            // 7; 30 elements give four each of cases 0 to 5 and three each of cases 6 and 7.
            switch (timecodeOnly ? 9 : i % 8) {
                case 0: {
                    auto* t = link->mutable_timer_text();
                    zel::UUIDToProtoString(timerUUID, t->mutable_timer_uuid());
                    t->mutable_timer_format()->set_second(kx::data::Timer_Format::STYLE_LONG);
                    break;
                }
                case 1:
                    // Calling the mutable accessor is enough to mark the link type as set; its
                    // fields keep their defaults. The other one-line cases rely on the same
                    // protobuf rule.
                    link->mutable_clock_text();
                    break;
                case 2:
                    link->mutable_stage_message();
                    break;
                case 3:
                    link->mutable_video_countdown();
                    break;
                case 4:
                    link->mutable_ccli_text();
                    break;
                case 5:
                    link->mutable_slide_text();
                    break;
                case 6:
                    link->mutable_auto_advance_time_remaining();
                    break;
                case 7: {
                    // The one kind in the mix that shows or hides an element by a condition
                    // instead of supplying text.
                    auto* v = link->mutable_visibility_link();
                    auto* c = v->add_conditions()->mutable_timer_visibility();
                    zel::UUIDToProtoString(timerUUID, c->mutable_timer_uuid());
                    break;
                }
                default:
                    link->mutable_timecode_text();
                    break;
            }
        }
        slide = std::make_shared<SlideResource>(ZelClientContext{}, ResourceKey{1, 0, 0}, render,
                                                document, ZelUUID{}, services);
    }
    // Releases this reference to the slide while the engine and the channel it was updated with
    // still exist.
    ~Rig() { slide.reset(); }
    // The order matters: the clock moves first, then the timer computes its value for the new
    // time, then the slide reads that timer. With the last two swapped, timer links would show the
    // value of the tick before.
    void Tick() {
        engine.clock.AdvanceNs(16'000'000);
        engine.timer->Update(&engine, nullptr, {});
        slide->Update(&engine, &channel, {});
        slide->FinishPendingUpdates(false);
    }

    Engine engine;
    Channel channel;
    std::shared_ptr<SlideResource> slide;
};

// 20 elements with mixed live links: the tick's checks plus the redraws they start (the clock
// and the timer each second, the stage message once).
void BM_LiveSlideTick20Links(benchmark::State& state) {
    Rig rig(20, false);
    rig.slide->PrerollWithPrevious(&rig.channel, nullptr);
    // Taken after the preroll, so the first draw of every layer stays out of the per-tick figure.
    const uint64_t before = gRequests.load();
    for (auto _ : state) {
        rig.Tick();
    }
    // Pending updates are finished before the counter is read, because their requests belong to
    // the ticks just measured.
    rig.slide->FinishPendingUpdates(true);
    state.counters["host_requests_per_tick"] = benchmark::Counter(
        static_cast<double>(gRequests.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LiveSlideTick20Links)->Unit(benchmark::kMicrosecond);

// One timecode element: a redraw on every tick, 62.5 host requests per second of show time.
void BM_TimecodeTextEveryTick(benchmark::State& state) {
    Rig rig(1, true);
    rig.slide->PrerollWithPrevious(&rig.channel, nullptr);
    const uint64_t before = gRequests.load();
    for (auto _ : state) {
        // Rig::Tick is not used here: the only link is a timecode, so the timer needs no update,
        // and the pending redraw is finished with true inside the timed loop so that its cost is
        // measured.
        rig.engine.clock.AdvanceNs(16'000'000);
        rig.slide->Update(&rig.engine, &rig.channel, {});
        rig.slide->FinishPendingUpdates(true);
    }
    const double requests = static_cast<double>(gRequests.load() - before);
    // Show time is the number of iterations times 0.016 s. 1000 ticks with one request each are
    // 1000 / 16 = 62.5 requests per second.
    state.counters["host_requests_per_show_second"] =
        requests / (static_cast<double>(state.iterations()) * 0.016);
    // The rate flag divides by measured time, which UseRealTime makes wall time. This figure tells
    // how fast the machine can go, while the one above depends on show time alone.
    state.counters["host_requests"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimecodeTextEveryTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A 30-element slide prerolled: monitoring requests on the pool, conditions, first draw of
// every layer.
void BM_Preroll30Elements(benchmark::State& state) {
    for (auto _ : state) {
        // A new rig for every pass, so each preroll starts from a slide that has drawn nothing
        // yet. Building and destroying the rig are inside the timed loop and part of the figure.
        Rig rig(30, false);
        benchmark::DoNotOptimize(rig.slide->PrerollWithPrevious(&rig.channel, nullptr));
    }
}
// Wall time is needed because the pool's share of the work does not appear in the CPU time of the
// benchmark thread.
BENCHMARK(BM_Preroll30Elements)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
