// The output finishing stage against a projective bilinear warp of the same frame by pixman in
// the same run, two finished outputs on the steady clock, and a host reading an output's picture
// every frame against a memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "platform/reroz/EngineOptions.h"
#include "platform/reroz/FrameComposerFinish.h"
#include "platform/reroz/SoftwareEngine.h"

namespace output_finishing_bench {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// CPU time of the calling thread: the figures are compared within one run on a machine that may
// be busy with other work.
double ThreadCpuMs() {
    return double(zel::ThreadCpuNs()) / 1e6;
}

// What a projector output does: a keystone pin, a colour adjustment and a soft edge.
reroz::OutputRecord FinishedRecord(int edgeBlock) {
    reroz::OutputRecord r;
    r.mode.width = kWidth;
    r.mode.height = kHeight;
    r.cornerPin.mode = 1;
    r.cornerPin.corners = {
        40, 20, kWidth - 30.0f, 10, 20, kHeight - 40.0f, kWidth - 10.0f, kHeight - 25.0f};
    r.colorAdjustment.enabled = 1;
    r.colorAdjustment.gamma = 1.2f;
    r.colorAdjustment.contrast = 0.1f;
    r.colorAdjustment.brightness = 0.02f;
    r.colorAdjustment.redLevel = -0.05f;
    reroz::EdgeBlendBlock& block = r.edgeBlend.blocks[size_t(edgeBlock)];
    block.enabled = 1;
    block.mode = 1;
    block.radius = 192;
    block.intensity = 1;
    block.gamma = 2.2f;
    return r;
}

// An opaque composed frame with detail everywhere (a bilinear sample is never a flat copy).
reroz::pixels::Surface ComposedFrame() {
    reroz::pixels::Surface s(kWidth, kHeight);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = s.Row(y);
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[x * 4 + 0] = uint8_t(x * 255 / kWidth);
            row[x * 4 + 1] = uint8_t(y * 255 / kHeight);
            row[x * 4 + 2] = uint8_t(noise >> 24);
            row[x * 4 + 3] = 255;
        }
    }
    return s;
}

// pixman's projective bilinear warp of `src` by the plan's pin (output pixel to picture pixel),
// the anchor of the finishing figure.
struct PixmanWarp {
    PixmanWarp(const reroz::finish::Plan& plan, reroz::pixels::Surface& src,
               reroz::pixels::Surface& dst)
        : width(dst.width), height(dst.height) {
        from =
            pixman_image_create_bits(PIXMAN_a8b8g8r8, src.width, src.height,
                                     reinterpret_cast<uint32_t*>(src.data.data()), src.width * 4);
        to = pixman_image_create_bits(PIXMAN_a8b8g8r8, dst.width, dst.height,
                                      reinterpret_cast<uint32_t*>(dst.data.data()), dst.width * 4);
        // The plan maps to the unit square; pixman wants picture pixels.
        pixman_f_transform_t f;
        const auto& m = plan.inverse;
        for (int i = 0; i < 3; ++i) {
            const double scale = i == 0 ? src.width : i == 1 ? src.height : 1.0;
            for (int j = 0; j < 3; ++j) {
                f.m[i][j] = m[size_t(i * 3 + j)] * scale;
            }
        }
        pixman_transform_t t;
        pixman_transform_from_pixman_f_transform(&t, &f);
        pixman_image_set_transform(from, &t);
        pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    ~PixmanWarp() {
        pixman_image_unref(from);
        pixman_image_unref(to);
    }
    void Run() {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, width, height);
    }
    pixman_image_t* from = nullptr;
    pixman_image_t* to = nullptr;
    int width;
    int height;
};

// One 1080p output finished (corner pin, colour adjustment, edge blend) on one core by each
// kernel, against pixman's projective bilinear warp of the same frame in the same run: at most a
// quarter of it. Argument -1 is the kernel the engine picks on this processor (what CI runs, so
// that a machine without AVX2 runs it too).
void BM_FinishOne1080pAgainstPixman(benchmark::State& state) {
    const auto kernel = state.range(0) < 0 ? reroz::finish::BestKernel()
                                           : static_cast<reroz::finish::Kernel>(state.range(0));
    if (!reroz::finish::KernelAvailable(kernel)) {
        state.SkipWithError("this processor lacks the kernel");
        return;
    }
    reroz::pixels::Surface src = ComposedFrame();
    reroz::pixels::Surface dst(kWidth, kHeight);
    reroz::finish::Plan plan;
    reroz::finish::MakePlan(FinishedRecord(2), kWidth, kHeight, plan);
    plan.kernel = kernel;
    // Each iteration finishes the frame and warps it with pixman, so both see the same machine.
    reroz::pixels::Surface warped(kWidth, kHeight);
    PixmanWarp warp(plan, src, warped);
    double cpu = 0.0;
    double pixmanCpu = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        double start = ThreadCpuMs();
        reroz::finish::FinishRows(plan, src, dst, 0, kHeight);
        cpu += ThreadCpuMs() - start;
        benchmark::DoNotOptimize(dst.data.data());
        state.PauseTiming();
        start = ThreadCpuMs();
        warp.Run();
        pixmanCpu += ThreadCpuMs() - start;
        state.ResumeTiming();
        ++frames;
    }
    const double pixmanMs = pixmanCpu / double(std::max<int64_t>(1, frames));
    const double finishMs = cpu / double(std::max<int64_t>(1, frames));
    state.counters["finish_cpu_ms"] = finishMs;
    state.counters["pixman_projective_cpu_ms"] = pixmanMs;
    state.counters["ratio_to_pixman"] = finishMs / pixmanMs;
    state.SetLabel(kernel == reroz::finish::Kernel::kAvx2   ? "AVX2; goal ratio_to_pixman <= 0.25"
                   : kernel == reroz::finish::Kernel::kSse2 ? "SSE2"
                                                            : "plain loop");
}
BENCHMARK(BM_FinishOne1080pAgainstPixman)
    ->Arg(-1)
    ->Arg(int(reroz::finish::Kernel::kScalar))
    ->Arg(int(reroz::finish::Kernel::kSse2))
    ->Arg(int(reroz::finish::Kernel::kAvx2))
    ->Unit(benchmark::kMillisecond);

// Two finished 1080p outputs on the steady clock at 60 Hz with the engine's own band workers (one
// per processor beside the rendering thread), the scene changing every frame, for `seconds`:
// frames whose pictures came out more than a period after their tick was due, and ticks that
// produced no frame.
void BM_TwoFinishedOutputsOnTheSteadyClock(benchmark::State& state) {
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        reroz::ssRenderCreateOptions options;
        options.options = "fps=60";
        auto engine = std::make_unique<reroz::SoftwareEngine>(options);
        engine->Initialize();
        std::vector<reroz::OutputRecord> outputs;
        for (int i = 0; i < 2; ++i) {
            reroz::OutputRecord r = FinishedRecord(i == 0 ? 2 : 3);
            r.renderId = "OUT-" + std::to_string(i);
            r.name = r.renderId;
            r.sourceRect = {float(i * 1728), 0, float(kWidth), float(kHeight)};
            outputs.push_back(r);
        }
        engine->ConfigureOutputs(outputs);
        engine->SetLayerComposition(
            0, {reroz::CompositionRecord{{0, 0, 3648, kHeight}, {0, 0, 0, 0}}}, 0.0);
        const reroz::Handle slide = engine->CreateSlideObject(3648, kHeight, 0);
        engine->PrepareFirstFrames();
        const uint64_t madeBefore = engine->ComposedSurfacesMade();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        uint64_t first = 0;
        uint64_t read = 0;  // frames whose timing was read
        int64_t slow = 0;
        int64_t lost = 0;  // timings gone before they were read
        double worstMs = 0.0;
        std::vector<double> frameMs;
        bool flip = false;
        uint64_t triggeredAt = 0;
        constexpr int64_t kPeriodNs = 1000000000 / 60;
        const int64_t begunNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
        int64_t measured = 0;  // frames of the run proper
        bool caughtUp = false;
        int64_t lastDueNs = 0;
        int64_t skippedTicks = 0;  // ticks between two frames' due times that had no frame
        auto readTimings = [&](uint64_t upTo) {
            for (uint64_t seq = std::max(read + 1, first); seq <= upTo; ++seq) {
                reroz::FrameTiming timing;
                if (!engine->FrameTimingOf(seq, &timing) || timing.publishedNs == 0) {
                    if (seq + 8 < upTo) {
                        lost += caughtUp ? 1 : 0;
                        read = seq;
                        lastDueNs = 0;
                        continue;
                    }
                    break;
                }
                if (!caughtUp && (timing.dueNs < begunNs ||
                                  timing.startNs - timing.dueNs >= kPeriodNs)) {
                    // Due while the outputs were being set up, or queued behind those: the
                    // ticker runs them back to back once the set-up lets go of the scene. The
                    // run proper begins with the first frame that began within a period of its
                    // tick.
                    read = seq;
                    continue;
                }
                caughtUp = true;
                ++measured;
                // A frame is late when its pictures came out more than a period after its tick
                // was due, whether it ran long or began late (its thread woken late, or the
                // frame before it still running).
                const double ms = double(timing.publishedNs - timing.startNs) / 1e6;
                const double afterTickMs = double(timing.publishedNs - timing.dueNs) / 1e6;
                const double cpuMs = double(timing.cpuNs) / 1e6;
                worstMs = std::max(worstMs, afterTickMs);
                frameMs.push_back(ms);
                if (lastDueNs != 0) {
                    skippedTicks += std::max<int64_t>(
                        0, (timing.dueNs - lastDueNs + kPeriodNs / 2) / kPeriodNs - 1);
                }
                lastDueNs = timing.dueNs;
                if (timing.publishedNs - timing.dueNs > kPeriodNs) {
                    ++slow;
                    // How much of it the rendering thread ran: the rest it waited, for its bands
                    // or for a processor. Its start on the steady clock lets a probe of the
                    // machine's processors run beside the benchmark be lined up with it.
                    std::fprintf(stderr,
                                 "late frame %llu: out %.1f ms after its tick (began %.1f ms after "
                                 "it, took %.1f ms, rendering thread ran %.1f ms), began at %.3f s\n",
                                 static_cast<unsigned long long>(seq), afterTickMs,
                                 double(timing.startNs - timing.dueNs) / 1e6, ms, cpuMs,
                                 double(timing.startNs) / 1e9);
                }
                read = seq;
            }
        };
        const auto begun = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            const uint64_t shown = engine->ShownFrame("OUT-0");
            if (first == 0 && shown > 0) {
                first = shown + 1;
                read = shown;
            }
            if (shown != triggeredAt) {
                // Something new for every frame: each one is composed and finished.
                triggeredAt = shown;
                flip = !flip;
                engine->TriggerSlide(slide, 0, 0, {0.2f, flip ? 0.4f : 0.5f, 0.6f, 1.0f}, nullptr,
                                     0.0);
            }
            if (first != 0) {
                readTimings(shown);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double wallS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        const uint64_t last = engine->ShownFrame("OUT-0");
        readTimings(last);
        // Pictures a frame had to make (fresh pages on the frame thread) after the preparation.
        state.counters["surfaces_made"] = double(engine->ComposedSurfacesMade() - madeBefore);
        engine->Shutdown();
        // Frames of the run proper, and those whose records went before they were read.
        const double frames = double(measured + lost);
        state.counters["frames"] = frames;
        // Both ways: gaps between the due times of the frames read, and the ticks the run's wall
        // time held against the frames shown (which also sees the frames whose records were lost).
        state.counters["ticks_without_frame"] = double(skippedTicks);
        state.counters["frames_short_of_wall_time"] =
            std::max(0.0, std::floor(wallS * 60.0) - frames - 1.0);
        state.counters["frames_over_a_period"] = double(slow);
        state.counters["timings_not_read"] = double(lost);
        state.counters["worst_after_tick_ms"] = worstMs;
        if (!frameMs.empty()) {
            std::sort(frameMs.begin(), frameMs.end());
            state.counters["median_frame_ms"] = frameMs[frameMs.size() / 2];
            state.counters["p99_frame_ms"] = frameMs[frameMs.size() * 99 / 100];
        }
        state.counters["band_workers"] = reroz::EngineOptions::DefaultWorkers();
    }
    state.SetLabel("goal: no frame out over a period after its tick, no tick without a frame (60 s)");
}
BENCHMARK(BM_TwoFinishedOutputsOnTheSteadyClock)
    ->Arg(60)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A host reading an output's 1080p picture every frame, against a memcpy of the same bytes in the
// same run: at most three times it. The picture is opaque (first arg 0), or half of it
// translucent (1); the read is straight RGBA into the reader's own buffer (second arg 0), or a
// fresh buffer each read as view reads and snapshots take it (1).
void BM_HostFrameRead1080p(benchmark::State& state) {
    const bool translucent = state.range(0) != 0;
    auto engine = reroz::SoftwareEngine::CreateManual(60.0);
    engine->Initialize();
    reroz::OutputRecord output;
    output.renderId = "OUT";
    output.mode.width = kWidth;
    output.mode.height = kHeight;
    output.alphaMode = translucent ? 1 : 0;
    engine->ConfigureOutputs({output});
    engine->SetLayerComposition(0, {reroz::CompositionRecord{{0, 0, kWidth, kHeight}, {}}}, 0.0);
    const reroz::Handle slide = engine->CreateSlideObject(kWidth, kHeight, 0);
    engine->LockSurface(slide, 0, 0, kWidth, kHeight, false, false,
                        [translucent](int32_t w, int32_t h, uint8_t* px) {
                            for (int32_t y = 0; y < h; ++y) {
                                for (int32_t x = 0; x < w; ++x) {
                                    uint8_t* p = px + (size_t(y) * size_t(w) + size_t(x)) * 4;
                                    const uint8_t a = translucent && x < w / 2 ? 128 : 255;
                                    p[0] = uint8_t(x * a / w);
                                    p[1] = uint8_t(y * a / h);
                                    p[2] = uint8_t((x ^ y) % (a + 1));
                                    p[3] = a;
                                }
                            }
                        });
    engine->TriggerSlide(slide, 0, 0, {0, 0, 0, 0}, nullptr, 0.0);
    engine->RenderFrames(2);
    std::vector<uint8_t> pixels;
    int32_t w = 0;
    int32_t h = 0;
    if (!engine->ReadFramePixels("OUT", pixels, &w, &h) || w != kWidth) {
        state.SkipWithError("no picture");
        return;
    }
    const size_t bytes = pixels.size();
    std::vector<uint8_t> copy(bytes, 1);
    std::vector<uint8_t> from(bytes, 2);
    double readMs = 0.0;
    int64_t reads = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (state.range(1) != 0) {
            pixels = engine->FramePixels("OUT", &w, &h);
        } else {
            engine->ReadFramePixels("OUT", pixels, &w, &h);
        }
        readMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        ++reads;
        benchmark::DoNotOptimize(pixels.data());
    }
    const int copies = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
        std::memcpy(copy.data(), from.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    const double copyMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        copies;
    state.counters["read_ms"] = readMs / double(std::max<int64_t>(1, reads));
    state.counters["memcpy_same_bytes_ms"] = copyMs;
    state.counters["ratio_to_memcpy"] = readMs / double(std::max<int64_t>(1, reads)) / copyMs;
    state.SetLabel("goal: ratio_to_memcpy <= 3");
}
BENCHMARK(BM_HostFrameRead1080p)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace output_finishing_bench
