// Links between helpers: what sealing costs per action, what a handshake costs, and one clock
// round over a loopback link (the delay an action between two helpers on one machine sees, twice).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/zelnet/link/LinkSession.h"
#include "tools/zelnet/link/LinkTransport.h"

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

}  // namespace

BENCHMARK_MAIN();
