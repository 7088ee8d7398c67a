// Media service figures: decode of a 1 MiB start answer, requests per second through the service
// to the stand-in helper (with p50/p99 latency), and log lines per second through the bridge.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/mediamanagement/LogBridge.h"
#include "core/mediamanagement/MediaMessages.h"
#include "core/mediamanagement/MediaService.h"
#ifdef ZEL_BENCH_HAS_HELPER
#include "support/mediahelper/FakeMediaHelper.h"
#endif

namespace {

using namespace media;

std::string StartAnswerOfAboutOneMiB() {
    ServerMessage m;
    ResponseEnvelope env;
    env.header = Header{"00112233-4455-4677-8899-aabbccddeeff"};
    HelperResponse r;
    auto& refs = r.response.emplace<1>().media_references;
    MediaInfo info;
    info.url = "file:///media/some/long/folder/name/clip.mov";
    info.codec = "h264";
    info.title = "A title";
    info.width = 1920;
    info.height = 1080;
    info.fps = 29.97f;
    std::string encoded;
    while (encoded.size() < 1000000) {
        refs.push_back({"00112233-4455-4677-8899-aabbccddeeff",
                        State{MediaReferenceInfo{info, ThumbnailInfo{"file:///thumbs/clip.png"}}}});
        if (refs.size() % 256 == 0) {
            env.result = r;
            m.payload = env;
            encoded = EncodeServerMessage(m);
        }
    }
    return encoded;
}

// Reference: a decode well under 10 ms keeps a reconnect's start exchange unnoticeable.
void BM_DecodeStartResponse1MiB(benchmark::State& state) {
    const std::string bytes = StartAnswerOfAboutOneMiB();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeServerMessage(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["payload_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeStartResponse1MiB)->Unit(benchmark::kMillisecond);

// Reference: the bridge should format and queue a line in a few microseconds.
void BM_LogLinesThroughBridge(benchmark::State& state) {
    static std::atomic<std::uint64_t> delivered{0};
    // Logging registers once per process, and the benchmark runs this function several times:
    // the first run registers and the bridge stays for the rest of the program.
    static const bool registered = [] {
        logbridge::Register(HostCallback{
            nullptr, [](void*, const std::uint8_t*, std::size_t) { delivered.fetch_add(1); }});
        return true;
    }();
    (void)registered;
    for (auto _ : state) {
        MEDIA_LOG(Info, "media::client::actor", "Client actor: DATA notification sent to subscribers",
                  {{"num_subscribers", "3"}});
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["delivered"] = static_cast<double>(delivered.load());
}
BENCHMARK(BM_LogLinesThroughBridge);

#ifdef ZEL_BENCH_HAS_HELPER
// Reference: a ping round trip over the local socket should take well under a millisecond.
void BM_PingRoundTrip(benchmark::State& state) {
    char tmpl[] = "/tmp/zel-media-bench-XXXXXX";
    ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
    testing::FakeMediaHelper helper("bench");
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        void* app = nullptr;
        bool got = false;
        static void Receive(void* ctx, const std::uint8_t* data, std::size_t) {
            auto* s = static_cast<Slot*>(ctx);
            std::lock_guard lock(s->mu);
            s->app = const_cast<std::uint8_t*>(data);
            s->got = true;
            s->cv.notify_all();
        }
        void Wait() {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return got; });
            got = false;
        }
    } slot;
    ApplicationStartParams p;
    p.application = true;
    p.media = CreationOption{};
    p.media->socket = "bench";
    const std::string params = EncodeApplicationStartParams(p);
    ApplicationStart(reinterpret_cast<const std::uint8_t*>(params.data()), params.size(),
                     {&slot, &Slot::Receive});
    slot.Wait();
    auto* app = static_cast<Application*>(slot.app);
    MediaService* service = ApplicationGetMediaService(app);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        service->Invoke(Request{Ping{5}}, {&slot, &Slot::Receive});
        slot.Wait();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
    state.SetItemsProcessed(state.iterations());
    ApplicationShutdown(app, {&slot, &Slot::Receive});
    slot.Wait();
}
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
