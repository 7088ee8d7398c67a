// Live-update messages handled per second. Every message of a subscribed channel is parsed twice
// (the envelope, then its data text) and handed to the data-link resolver's handler on the
// receive thread, which does nothing else meanwhile; a busy plan sends a handful per second, a
// stream of edits a few dozen.
#include <benchmark/benchmark.h>
#include "common/RapidJson.h"

#include <cstdio>
#include <string>

#include "core/pco/PCOConsumer.h"

namespace {

std::string ChannelMessage(size_t payloadBytes) {
    std::string data = R"({\"id\":\"123\",\"type\":\"Plan\",\"blob\":\")" +
                       std::string(payloadBytes, 'x') + R"(\"})";
    return R"({"event":"plan.updated","channel":"plan_updates_1_s","data":")" + data + R"("})";
}

void BM_ChannelMessage(benchmark::State& state) {
    pco::PCOConsumerOptions options;
    pco::PCOConsumer client(options);
    size_t handled = 0;
    client.SetMessageHandler([&](std::string_view, const rapidjson::Value& data) {
        handled += data.IsObject();
    });
    const std::string message = ChannelMessage(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        client.HandleLiveMessage(message);
    }
    state.SetItemsProcessed(static_cast<int64_t>(handled));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    state.SetLabel("message payload bytes; compare items_per_second: >= 10,000/s at 1 KiB, "
                   ">= 500/s at 100 KiB");
}
BENCHMARK(BM_ChannelMessage)->Arg(256)->Arg(1 << 10)->Arg(100 << 10);

void BM_Connected(benchmark::State& state) {
    pco::PCOConsumerOptions options;
    pco::PCOConsumer client(options);
    const std::string message =
        R"({"event":"jolt.connected","data":"{\"activityTimeout\":25,\"connectionId\":\"c1\"}"})";
    for (auto _ : state) {
        client.HandleLiveMessage(message);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel("compare items_per_second: >= 100,000/s");
}
BENCHMARK(BM_Connected);

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "Planning Center live updates: websocket text messages handled per second (parse, "
        "dispatch, handler call).\nFigure to compare against: at least 10,000 channel messages/s "
        "of 1 KiB and 500/s of 100 KiB, far above the few per second a live plan sends.\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
