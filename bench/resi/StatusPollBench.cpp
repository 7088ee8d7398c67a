// Encoder status polls per second, as the engine's side of each poll costs it: reading the
// status reply into the record the host receives. The controller polls once a second, so this
// only has to stay far from mattering, also for a reply with every error code and details.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/resi/ResiParsers.h"

namespace {

void BM_StatusPoll(benchmark::State& state) {
    const std::string body =
        state.range(0) == 0
            ? R"({"currentState":"STARTED","requestedState":"STARTED","accountStatus":"ACTIVE"})"
            : R"({"currentState":"STARTED","requestedState":"STARTED","accountStatus":"ACTIVE",
                "errorCodes":["CENTRAL_START_ERROR","FOLDER_START_ERROR","NETWORK_OFFLINE",
                "DESTINATION_GROUP_IN_USE","SOMETHING_NEW"],
                "streamDetails":{"uploadHealth":"WARNING","remainingUploadCount":12}})";
    zel::resi::StatusRecord record;
    int32_t peak = -1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zel::resi::ParseStatus(body, record, peak, true));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(state.range(0) == 0 ? "minimal reply; compare items_per_second: >= 100,000/s"
                                       : "full reply; compare items_per_second: >= 50,000/s");
}
BENCHMARK(BM_StatusPoll)->Arg(0)->Arg(1);

void BM_ProfilesReply(benchmark::State& state) {
    std::string body = "[";
    for (int i = 0; i < 12; ++i) {
        body += std::string(i > 0 ? "," : "") + R"({"id":"p)" + std::to_string(i) +
                R"(","format":"HLS","resolution":1080,"framerate":"30000/1001","interlaced":false,
                "videoBitrateMbps":4.5,"videoBufSizeKbps":9000,"videoMinRateKbps":3000,
                "videoMaxRateKbps":6000,"gop":60,"segmentDurationMs":6000})";
    }
    body += "]";
    std::vector<zel::resi::StoredProfile> profiles;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zel::resi::ParseEncoderProfiles(body, profiles));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel("12 profiles; compare items_per_second: >= 10,000/s");
}
BENCHMARK(BM_ProfilesReply);

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "Resi encoder: status replies read per second (the engine's work per status poll), and "
        "profile lists read per second.\nFigure to compare against: at least 100,000 status "
        "polls/s for a minimal reply (one poll a second is the real rate).\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
