// The remote stage service's hot paths: SetTimer, which the engine calls for every running timer
// on every update, and a push fanned out to 100 signed-in stage clients.

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/network/RemoteStageService.h"
#include "core/network/StageEndpoints.h"

namespace {

using Clock = std::chrono::steady_clock;

// A handler that only notes when each client got its push.
class TimingHandler final : public zel::IRemoteInterface {
public:
    void RegisterCallbacks(ClientEvent connected, ClientEvent, Request request) override {
        connected_ = std::move(connected);
        request_ = std::move(request);
    }
    void SendToClient(uint64_t, const zel::ClientDataBuffer& bytes) override {
        received.push_back(Clock::now());
        benchmark::DoNotOptimize(bytes.data);
    }
    void OnClientRequest(uint64_t, const zel::ClientDataBuffer&) override {}
    void OnClientConnected(uint64_t client) override { connected_(client); }
    void OnClientDisconnected(uint64_t) override {}
    void SignIn(uint64_t client, const std::string& password) {
        connected_(client);
        const std::string auth = R"({"acn":"ath","ptl":610,"pwd":")" + password + "\"}";
        request_(client, zel::ClientDataBuffer{auth.data(), auth.size()});
    }
    std::vector<Clock::time_point> received;

private:
    ClientEvent connected_;
    Request request_;
};

struct Rig {
    explicit Rig(int clients) {
        service->Attach(handler);
        service->SetPassword("bench");
        service->Start();
        for (int i = 1; i <= clients; ++i) {
            handler->SignIn(static_cast<uint64_t>(i), "bench");
        }
    }
    std::shared_ptr<TimingHandler> handler = std::make_shared<TimingHandler>();
    std::shared_ptr<zel::RemoteStageService> service = std::make_shared<zel::RemoteStageService>();
};

// One call per running timer per update: the value moves by a frame, so nearly every call leaves
// without a push, and once a second the whole second changes and one push goes out.
void BM_StageSetTimer(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    std::array<uint8_t, 16> timer{};
    timer[3] = 7;
    double seconds = 3600.0;
    for (auto _ : state) {
        rig.service->SetTimer(timer, seconds, 0);
        seconds -= 0.016;
        if (seconds < 0) {
            seconds = 3600.0;
        }
    }
    state.counters["pushes"] = static_cast<double>(rig.handler->received.size());
}
BENCHMARK(BM_StageSetTimer)->Arg(1)->Arg(100);

// A show change reaching 100 followers: from the trigger side's call to each client's send.
void BM_StagePushTo100Clients(benchmark::State& state) {
    Rig rig(100);
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(state.max_iterations) * 100);
    int n = 0;
    for (auto _ : state) {
        rig.handler->received.clear();
        const auto start = Clock::now();
        rig.service->SetMessage(n++ % 2 ? "Doors open at 7" : "Please take your seats");
        for (const auto& t : rig.handler->received) {
            latencies.push_back(std::chrono::duration<double, std::micro>(t - start).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
}
BENCHMARK(BM_StagePushTo100Clients);

}  // namespace
