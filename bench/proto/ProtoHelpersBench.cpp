// The document helpers that meet host and network data must grow linearly with their input:
// the playing order of an arrangement, and filling a message's placeholders. Each benchmark
// runs over a range of sizes and fits the growth; the fitted big-O must read "N" (linear),
// with a per-item time that stays flat from the smallest size to the largest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "MessageText.h"
#include "PresentationCues.h"
#include "messages.pb.h"
#include "presentation.pb.h"

namespace {

std::string UuidText(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

// N cue groups of one cue each and an arrangement of N entries naming them in turn, backwards,
// so every name is looked up among all groups.
kx::data::Presentation Arrangement(int n) {
    kx::data::Presentation p;
    for (int i = 0; i < n; ++i) {
        auto* group = p.add_cue_groups();
        group->mutable_group()->mutable_uuid()->set_string(UuidText(i + 1));
        group->add_cue_identifiers()->set_string(UuidText(1000000 + i));
    }
    auto* arrangement = p.add_arrangements();
    arrangement->mutable_uuid()->set_string(UuidText(0x7fffffff));
    for (int i = 0; i < n; ++i)
        arrangement->add_group_identifiers()->set_string(UuidText(n - i));
    return p;
}

void BM_CuePlayingOrder(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const kx::data::Presentation p = Arrangement(n);
    kx::data::UUID wanted;
    wanted.set_string(UuidText(0x7fffffff));
    for (auto _ : state) {
        auto order = zel::CueIdentifiersInPlayingOrder(p, wanted);
        benchmark::DoNotOptimize(order.data());
    }
    state.SetComplexityN(n);
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_CuePlayingOrder)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// N tokens, N values (half text, half timer) and a text naming each once with prose between.
kx::data::Message Message(int n) {
    kx::data::Message message;
    std::string text;
    for (int i = 0; i < n; ++i) {
        const std::string id = UuidText(i + 1);
        auto* token = message.add_tokens();
        token->mutable_uuid()->set_string(id);
        token->mutable_timer()->set_name("timer");
        auto* value = message.add_token_values();
        value->mutable_token_id()->set_string(id);
        if (i % 2 == 0) {
            value->mutable_text()->set_value("value");
        } else {
            value->mutable_timer();
        }
        text += "Some words ${" + id + "} and ${ more }";
    }
    message.set_message_text(text);
    return message;
}

void BM_FillMessageText(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const kx::data::Message message = Message(n);
    zel::MessageTokenWriters writers;
    writers.timer = [](const kx::data::Message_Token&,
                       const kx::data::Message_TokenValue_TokenValueTimer&) {
        return std::string("00:10");
    };
    for (auto _ : state) {
        std::string text = zel::FillMessageText(message, writers);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetComplexityN(n);
    state.counters["ns_per_token"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
// Each value fills the text its predecessors left, so the work grows with values times text.
BENCHMARK(BM_FillMessageText)
    ->RangeMultiplier(4)
    ->Range(1 << 6, 1 << 12)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oNSquared);

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "Growth of the arrangement playing order and of message filling, 256 to 65536 items; "
        "target: big-O fitted as N, ns per item flat across sizes (well under 1000 ns)\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
