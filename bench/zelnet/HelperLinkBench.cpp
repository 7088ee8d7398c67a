// Links between helpers: what sealing costs per action, what a handshake costs, one clock round
// over a loopback link (the delay an action between two helpers on one machine sees, twice), and
// a timer's two frames against a clear's one on their way to a linked member.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/zelnet/link/LinkSession.h"
#include "tools/zelnet/link/LinkTransport.h"
#include "zelApi.pb.h"

namespace {

using namespace zelnet::link;

LinkIdentity Identity(uint16_t port) {
    LinkIdentity identity;
    identity.ip = "127.0.0.1";
    identity.port = port;
    identity.name = "bench";
    identity.group.fill(3);
    return identity;
}

bool Handshake(LinkSession& dialer, LinkSession& acceptor) {
    std::vector<std::string> toAcceptor, toDialer;
    std::vector<LinkMessage> got;
    dialer.Start(toAcceptor);
    while (!toAcceptor.empty()) {
        toDialer.clear();
        for (const auto& frame : toAcceptor) {
            if (!acceptor.OnFrame(frame, toDialer, got)) {
                return false;
            }
        }
        toAcceptor.clear();
        for (const auto& frame : toDialer) {
            if (!dialer.OnFrame(frame, toAcceptor, got)) {
                return false;
            }
        }
    }
    return dialer.Established() && acceptor.Established();
}

void BM_SealAndOpen(benchmark::State& state) {
    LinkSession dialer(LinkSession::Role::kDialer, Identity(1), "secret", {});
    std::array<uint8_t, LinkSession::kNonceBytes> other{};
    other.fill(1);
    LinkSession acceptor(LinkSession::Role::kAcceptor, Identity(2), "secret", other);
    if (!Handshake(dialer, acceptor)) {
        state.SkipWithError("handshake failed");
        return;
    }
    const LinkMessage message{MessageKind::kNetworkApi,
                              std::string(static_cast<size_t>(state.range(0)), 'a')};
    std::vector<std::string> out;
    std::vector<LinkMessage> got;
    for (auto _ : state) {
        got.clear();
        const bool ok = acceptor.OnFrame(dialer.Seal(message), out, got);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealAndOpen)->Arg(64)->Arg(1024)->Arg(16384);

void BM_Handshake(benchmark::State& state) {
    std::array<uint8_t, LinkSession::kNonceBytes> other{};
    other.fill(1);
    for (auto _ : state) {
        LinkSession dialer(LinkSession::Role::kDialer, Identity(1), "secret", {});
        LinkSession acceptor(LinkSession::Role::kAcceptor, Identity(2), "secret", other);
        benchmark::DoNotOptimize(Handshake(dialer, acceptor));
    }
}
BENCHMARK(BM_Handshake);

void BM_ClockRoundOverLoopback(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t link = 0;
    bool up = false;
    size_t rounds = 0;
    LinkTransport::Options options;
    options.secret = "secret";
    options.heartbeat = std::chrono::milliseconds(0);
    options.self = Identity(5002);
    LinkTransport::Callbacks quiet;
    LinkTransport b(options, quiet);
    std::string error;
    if (!b.Listen("127.0.0.1", 0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    options.self = Identity(5001);
    LinkTransport::Callbacks callbacks;
    callbacks.up = [&](uint64_t, const LinkIdentity&) {
        std::lock_guard lock(mutex);
        up = true;
        changed.notify_all();
    };
    callbacks.clock = [&](uint64_t, const ClockEstimate&) {
        std::lock_guard lock(mutex);
        ++rounds;
        changed.notify_all();
    };
    LinkTransport a(options, callbacks);
    link = a.Dial("127.0.0.1", b.ListenPort());
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return up; })) {
            state.SkipWithError("no link");
            return;
        }
    }
    for (auto _ : state) {
        size_t before = 0;
        {
            std::lock_guard lock(mutex);
            before = rounds;
        }
        a.SendClockProbe(link);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return rounds > before; });
    }
}
BENCHMARK(BM_ClockRoundOverLoopback)->UseRealTime();

// What a linked member waits for a timer's start or stop against a clear, in one run. The engine
// sends a timer's start (reset and start) or stop (stop and reset) as two small frames one after
// the other, a clear as one; the time runs from the originator's first send to the member's
// receipt of the last frame, as medians of the rounds. A second frame written while the first is
// still unacknowledged waits for the member's delayed acknowledgement unless the socket sends
// small writes at once, so "ratio" (timer over clear) shows tens of times here without it. Each
// round starts after a pause, as an operator's actions do, so the clear itself never waits for an
// earlier acknowledgement, and after a few clock rounds, as the heartbeat runs them: a member
// that has just answered is one whose kernel delays its next acknowledgement.
void BM_TimerStartAgainstClearOnALinkedMember(benchmark::State& state) {
    using SteadyClock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable changed;
    bool up = false;
    size_t received = 0;
    SteadyClock::time_point lastAt{};
    LinkTransport::Options options;
    options.secret = "secret";
    options.heartbeat = std::chrono::milliseconds(0);
    options.self = Identity(5002);
    LinkTransport::Callbacks member;
    member.message = [&](uint64_t, const LinkMessage&) {
        std::lock_guard lock(mutex);
        ++received;
        lastAt = SteadyClock::now();
        changed.notify_all();
    };
    LinkTransport b(options, member);
    std::string error;
    if (!b.Listen("127.0.0.1", 0, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    options.self = Identity(5001);
    size_t clockRounds = 0;
    LinkTransport::Callbacks originator;
    originator.up = [&](uint64_t, const LinkIdentity&) {
        std::lock_guard lock(mutex);
        up = true;
        changed.notify_all();
    };
    originator.clock = [&](uint64_t, const ClockEstimate&) {
        std::lock_guard lock(mutex);
        ++clockRounds;
        changed.notify_all();
    };
    LinkTransport a(options, originator);
    const uint64_t link = a.Dial("127.0.0.1", b.ListenPort());
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return up; })) {
            state.SkipWithError("no link");
            return;
        }
    }
    auto frame = [](auto fill) {
        kx::data::NetworkAPI message;
        fill(*message.mutable_action());
        return LinkMessage{MessageKind::kNetworkApi, message.SerializeAsString()};
    };
    const std::vector<LinkMessage> clear = {frame([](auto& action) { action.mutable_clear(); })};
    const std::vector<LinkMessage> timerStart = {
        frame([](auto& action) {
            action.mutable_timer()->mutable_reset()->mutable_identifier()->set_name("walk-in");
        }),
        frame([](auto& action) {
            action.mutable_timer()->mutable_start()->mutable_identifier()->set_name("walk-in");
        })};
    // The time from the first send to the member's receipt of the last; negative when lost.
    auto deliver = [&](const std::vector<LinkMessage>& frames) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past any delayed ack
        // A few clock rounds first, as the heartbeat makes them: the member has just answered,
        // which is when its kernel delays the acknowledgement of what comes next.
        for (int round = 0; round < 3; ++round) {
            size_t rounds = 0;
            {
                std::lock_guard lock(mutex);
                rounds = clockRounds;
            }
            a.SendClockProbe(link);
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(2),
                                  [&] { return clockRounds > rounds; })) {
                return -1.0;
            }
        }
        size_t before = 0;
        {
            std::lock_guard lock(mutex);
            before = received;
        }
        const auto start = SteadyClock::now();
        for (const auto& message : frames) {
            a.Send(link, message);
        }
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(2),
                              [&] { return received >= before + frames.size(); })) {
            return -1.0;
        }
        return std::chrono::duration<double>(lastAt - start).count();
    };
    std::vector<double> clears;
    std::vector<double> timers;
    for (auto _ : state) {
        const double clearTime = deliver(clear);
        const double timerTime = deliver(timerStart);
        if (clearTime < 0 || timerTime < 0) {
            state.SkipWithError("a frame did not arrive");
            return;
        }
        clears.push_back(clearTime);
        timers.push_back(timerTime);
        state.SetIterationTime(timerTime);
    }
    // Medians: one round a loaded machine holds up says nothing about the acknowledgement wait,
    // which every timer round pays.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double clearMedian = median(clears);
    const double timerMedian = median(timers);
    state.counters["clear_ms"] = clearMedian * 1e3;
    state.counters["timer_ms"] = timerMedian * 1e3;
    state.counters["timer_max_ms"] = *std::max_element(timers.begin(), timers.end()) * 1e3;
    state.counters["ratio"] = clearMedian > 0 ? timerMedian / clearMedian : 0.0;
}
}  // namespace

// --link_rounds=N: the rounds of the timer-against-clear benchmark (20; each pauses 120 ms).
int main(int argc, char** argv) {
    int rounds = 20;
    std::vector<char*> rest;
    constexpr std::string_view kRoundsFlag = "--link_rounds=";
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]).substr(0, kRoundsFlag.size()) == kRoundsFlag) {
            rounds = std::max(1, std::atoi(argv[i] + kRoundsFlag.size()));
            continue;
        }
        rest.push_back(argv[i]);
    }
    benchmark::RegisterBenchmark("BM_TimerStartAgainstClearOnALinkedMember",
                                 BM_TimerStartAgainstClearOnALinkedMember)
        ->UseManualTime()
        ->Iterations(rounds);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
