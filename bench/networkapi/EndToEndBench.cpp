// The network API end to end: the engine's hub starts the real zelnet on a free loopback port, the
// stores hold a realistic library (50 presentations of 40 slides, five service playlists, timers,
// one presentation on air), and keep-alive HTTP clients GET what a remote control app polls.
//
// Figures to compare, at 8 and 16 connections: requests per second and p99 latency per route and
// for the mix, with the load average they were taken under. Targets for the small reads at 16
// connections: at least 16000 rps with p99 at most 2 ms (release build, idle machine); flag a
// regression of 20 % or more.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/LoopbackHttp.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/network/ZelIPCHub.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "groups.pb.h"
#include "playlist.pb.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"
#include "slide.pb.h"
#include "timers.pb.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Playlist.pb.h"
#include "zelApiV1Presentation.pb.h"
#include "zelApiV1Timer.pb.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPresentations = 50;
constexpr int kSlides = 40;
constexpr char kAllPresentations[] = "7a000000-0000-4000-8000-000000000000";

std::string Uuid(int kind, int i) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012d", 0x7a000000 + kind, i);
    return text;
}

std::string Rtf(const std::string& body) {
    return "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green255"
           "\\blue255;}\\f0\\fs96\\cf1 " +
           body + "}";
}

kx::data::Playlist Leaf(const std::string& name, const std::string& uuid,
                        std::vector<kx::data::PlaylistItem> items) {
    kx::data::Playlist playlist;
    playlist.mutable_uuid()->set_string(uuid);
    playlist.set_name(name);
    for (auto& item : items) {
        *playlist.mutable_items()->add_items() = std::move(item);
    }
    return playlist;
}

kx::data::Playlist Folder(const std::string& name, const std::string& uuid,
                          std::vector<kx::data::Playlist> children) {
    kx::data::Playlist playlist;
    playlist.mutable_uuid()->set_string(uuid);
    playlist.set_name(name);
    for (auto& child : children) {
        *playlist.mutable_playlists()->add_playlists() = std::move(child);
    }
    return playlist;
}

kx::data::PlaylistItem PresentationItem(int i) {
    kx::data::PlaylistItem item;
    item.mutable_uuid()->set_string(Uuid(1, i));
    item.set_name("Song " + std::to_string(i));
    item.mutable_presentation()->mutable_document_path()->set_absolute_string(
        "file:///library/Song%20" + std::to_string(i) + ".pro");
    return item;
}

kx::data::Playlist Library() {
    std::vector<kx::data::PlaylistItem> all;
    for (int i = 0; i < kPresentations; ++i) {
        all.push_back(PresentationItem(i));
    }
    std::vector<kx::data::Playlist> services;
    for (int s = 0; s < 5; ++s) {
        std::vector<kx::data::PlaylistItem> items;
        for (int i = 0; i < 10; ++i) {
            items.push_back(PresentationItem((s * 10 + i) % kPresentations));
        }
        services.push_back(Leaf("Service " + std::to_string(s), Uuid(2, s), std::move(items)));
    }
    return Folder("Library", Uuid(3, 0),
                  {Leaf("All presentations", kAllPresentations, std::move(all)),
                   Folder("Services", Uuid(4, 0), std::move(services))});
}

// The presentation on air: 40 slides in 8 groups, two text elements and notes each.
kx::data::TriggerTransferRenderState_SlideState OnAir(const kx::data::Playlist& library) {
    kx::data::TriggerTransferRenderState_SlideState state;
    auto* presentation = state.mutable_presentation();
    presentation->mutable_uuid()->set_string(Uuid(1, 7));
    presentation->set_name("Song 7");
    for (int group = 0; group < 8; ++group) {
        auto* entry = presentation->add_cue_groups();
        entry->mutable_group()->set_name("Group " + std::to_string(group));
        for (int s = 0; s < kSlides / 8; ++s) {
            const int i = group * (kSlides / 8) + s;
            entry->add_cue_identifiers()->set_string(Uuid(5, i));
            auto* cue = presentation->add_cues();
            cue->mutable_uuid()->set_string(Uuid(5, i));
            auto* slide = cue->add_actions()->mutable_slide()->mutable_presentation();
            for (int e = 0; e < 2; ++e) {
                slide->mutable_base_slide()
                    ->add_elements()
                    ->mutable_element()
                    ->mutable_text()
                    ->set_rtf_data(Rtf("Line one of slide " + std::to_string(i) +
                                       "\\par line two, element " + std::to_string(e)));
            }
            slide->mutable_notes()->set_rtf_data(Rtf("Notes for slide " + std::to_string(i)));
        }
    }
    *state.mutable_playlist() = library.playlists().playlists(0);
    state.set_current_playlist_index(7);
    state.set_current_cue_index(3);
    return state;
}

void FillStores() {
    kx::data::ResolvedFeatureFlags flags;
    flags.set_core_networkapi_playlist(true);
    flags.set_core_networkapi_presentation(true);
    zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
    const kx::data::Playlist library = Library();
    zel_data::GetWorkspaceStore().LibraryPlaylist().Set(library);
    zel_data::GetRenderStateStore().PresentationSlideState().Set(OnAir(library));
    kx::data::TimersDocument timers;
    for (int i = 0; i < 5; ++i) {
        auto* timer = timers.add_timers();
        timer->mutable_uuid()->set_string(Uuid(6, i));
        timer->set_name("Timer " + std::to_string(i));
        timer->mutable_configuration()->mutable_countdown()->set_duration(300 + i);
    }
    zel_data::GetWorkspaceStore().TimersDocument().Set(timers);
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    zel_data::GetRenderStateStore().WaitForPendingNotifications();
}

// What the host sees of the helper: only the server state matters here (it carries the port).
struct Host {
    std::mutex mutex;
    uint16_t port = 0;

    static void Open(uint64_t, void* user, void*, void** slot) { *slot = user; }
    static void Close(uint64_t, int32_t, void*, void*) {}
    static int32_t Message(uint64_t, int32_t kind, void* user, void*, const ZelDataBuffer* in,
                           ZelDataBuffer*) {
        kx::data::ZelApiIn envelope;
        if (kind == 3 && envelope.ParseFromArray(in->data, static_cast<int>(in->length)) &&
            envelope.handler_in().has_server_state() &&
            envelope.handler_in().server_state().success()) {
            auto* self = static_cast<Host*>(user);
            std::lock_guard lock(self->mutex);
            self->port = static_cast<uint16_t>(envelope.handler_in().server_state().port());
        }
        return 0;
    }
    uint16_t Port() {
        std::lock_guard lock(mutex);
        return port;
    }
};

using zel::bench::Dial;
using zel::bench::KeepAliveGet;

// The engine with its helper, set up once for all the runs and stopped before the process ends
// (the hub's threads must be gone before the process-wide stores are).
class Rig {
public:
    static Rig& Get() {
        if (!instance_) {
            instance_.reset(new Rig());
        }
        return *instance_;
    }
    static void Stop() {
        if (instance_) {
            instance_->hub_->StopIPCHub();
            zel_data::GetWorkspaceStore().WaitForPendingNotifications();
            zel_data::GetRenderStateStore().WaitForPendingNotifications();
            ipc_v1::MonitorRegistry::Clear();
            zel::InterfaceRegistry::Instance().ClearForTesting();
            instance_.reset();
        }
    }
    uint16_t Port() const { return port_; }

private:
    static inline std::unique_ptr<Rig> instance_;

    Rig() {
        FillStores();
        // A helper already named in the environment wins, so a saved build of the pair can be
        // run beside a new one under the same load.
        setenv("ZEL_NETWORK_HELPER", ZELNET_PATH, 0);
        setenv("ZELNET_BIND", "127.0.0.1", 1);
        hub_ = std::make_shared<zel::ZelIPCHub>();
        zel::InterfaceRegistry::Instance().Set<zel::IIPCHub>(hub_);
        hub_->SetWebSocketCallbacks(&host_, &Host::Open, &Host::Close, &Host::Message);
        if (hub_->StartIPCHub() != 0) {
            std::fprintf(stderr, "the hub did not start\n");
            std::abort();
        }
        kx::data::ZelApiNetworkConfiguration c;
        c.set_enable_network(true);
        c.set_port(0);
        c.set_remote_enable(true);
        c.set_remote_control_enable(true);
        c.set_remote_observe_enable(true);  // no observe password: loopback may read
        c.set_remote_control_password("bench-control");
        const std::string bytes = c.SerializeAsString();
        const auto end = Clock::now() + std::chrono::seconds(20);
        std::string buffer;
        const std::string probe = "GET /v1/timers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        while (Clock::now() < end) {
            if (host_.Port() == 0) {
                hub_->SetConfigurationData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           static_cast<int32_t>(bytes.size()));
            } else {
                const int fd = Dial(host_.Port());
                const bool ready = fd >= 0 && KeepAliveGet(fd, probe, buffer);
                if (fd >= 0) {
                    close(fd);
                }
                if (ready) {
                    port_ = host_.Port();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::fprintf(stderr, "zelnet did not answer\n");
        std::abort();
    }

    Host host_;
    std::shared_ptr<zel::ZelIPCHub> hub_;
    uint16_t port_ = 0;
};

const std::vector<std::string>& Routes() {
    static const std::vector<std::string> routes = {
        "/v1/timers",
        "/v1/playlists",
        std::string("/v1/playlist/") + kAllPresentations,
        "/v1/presentation/active",
        "/v1/presentation/slide_index",
    };
    return routes;
}

// The one-minute load average: the machine these figures come from may not be idle.
double LoadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = -1;
        }
        std::fclose(file);
    }
    return load;
}

// Args: the route's index (or -1 for all of them in turn) and the number of connections.
// `changeEveryMs`: the slide on air changes that often while the clients read (0: never); the
// helper answers the hot reads from the engine's last answer until a change.
void RunGets(benchmark::State& state, int changeEveryMs) {
    const int route = static_cast<int>(state.range(0));
    const int connections = static_cast<int>(state.range(1));
    const uint16_t port = Rig::Get().Port();
    std::vector<std::string> requests;
    for (size_t r = 0; r < Routes().size(); ++r) {
        if (route < 0 || static_cast<size_t>(route) == r) {
            requests.push_back("GET " + Routes()[r] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
    }
    for (auto _ : state) {
        std::vector<std::vector<int64_t>> latencies(static_cast<size_t>(connections));
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        std::atomic<size_t> bytes{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < connections; ++c) {
            threads.emplace_back([&, c] {
                const int fd = Dial(port);
                std::string buffer;
                size_t next = static_cast<size_t>(c);
                while (!stop) {
                    const auto start = Clock::now();
                    if (!KeepAliveGet(fd, requests[next++ % requests.size()], buffer)) {
                        ++failures;
                        break;
                    }
                    latencies[static_cast<size_t>(c)].push_back(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                            .count());
                    bytes += buffer.size();
                }
                close(fd);
            });
        }
        std::atomic<int> changes{0};
        if (changeEveryMs > 0) {
            threads.emplace_back([&] {
                while (!stop) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(changeEveryMs));
                    zel_data::GetRenderStateStore().PresentationSlideState().Write(
                        [](std::optional<kx::data::TriggerTransferRenderState_SlideState>& on) {
                            if (!on) {
                                return false;
                            }
                            on->set_current_cue_index((on->current_cue_index() + 1) % kSlides);
                            return true;
                        });
                    ++changes;
                }
            });
        }
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop = true;
        for (auto& t : threads) {
            t.join();
        }
        if (changeEveryMs > 0) {
            state.counters["changes"] = changes.load();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::vector<int64_t> all;
        for (auto& l : latencies) {
            all.insert(all.end(), l.begin(), l.end());
        }
        state.counters["rps"] = static_cast<double>(all.size()) / seconds;
        state.counters["p50_ms"] = zel::bench::PercentileMs(all, 0.50);
        state.counters["p99_ms"] = zel::bench::PercentileMs(all, 0.99);
        state.counters["answer_bytes"] =
            all.empty() ? 0 : static_cast<double>(bytes.load()) / static_cast<double>(all.size());
        state.counters["failures"] = failures.load();
        state.counters["load1"] = LoadAverage();
    }
    state.SetLabel(route < 0 ? "mix of all routes" : Routes()[static_cast<size_t>(route)]);
}

void BM_Get(benchmark::State& state) {
    RunGets(state, 0);
}
// The third arg: milliseconds between two changes of the slide on air.
void BM_GetWhileChanging(benchmark::State& state) {
    RunGets(state, static_cast<int>(state.range(2)));
}
// At 16 connections, on an idle machine, the small reads should reach 16000 rps with p99 at most
// 2 ms (release build).
BENCHMARK(BM_Get)
    ->ArgsProduct({benchmark::CreateDenseRange(-1, 4, 1), {1, 8, 16}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// The same while the slide on air changes every 50 ms (a fast operator): the mix and the slide
// index, whose kept answers each change drops.
BENCHMARK(BM_GetWhileChanging)
    ->ArgsProduct({{-1, 4}, {1, 16}, {50}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The engine's own share of a request, without the helper or any thread hand-off: the envelope
// parsed, answered by the area's handler and the reply serialized, as the network API handler
// does on the hub's thread. Args: the route's index as in Routes(). Figures to compare: the CPU
// time per request; the slide index should stay within a few microseconds of the timers.
void BM_Dispatch(benchmark::State& state) {
    static const bool filled = (FillStores(), true);
    (void)filled;
    const int route = static_cast<int>(state.range(0));
    kx::data::ZelApiIn in;
    auto* action = in.mutable_network_api_v1()->mutable_action();
    switch (route) {
        case 0:
            action->mutable_timer_request()->mutable_timers();
            break;
        case 1:
            action->mutable_playlist_request()->mutable_playlists();
            break;
        case 2:
            action->mutable_playlist_request()->mutable_get_playlist()->set_id(kAllPresentations);
            break;
        case 3:
            action->mutable_presentation_request()->mutable_active();
            break;
        default:
            action->mutable_presentation_request()->mutable_slide_index();
            break;
    }
    const std::string bytes = in.SerializeAsString();
    size_t answerBytes = 0;
    for (auto _ : state) {
        kx::data::ZelApiIn envelope;
        envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        google::protobuf::Arena arena;  // as the network API handler builds its answers
        auto& reply = *google::protobuf::Arena::CreateMessage<kx::data::ZelApiOut>(&arena);
        if (!ipc_v1::DispatchAction(envelope, reply)) {
            state.SkipWithError("not answered by the engine");
            break;
        }
        const std::string answer = reply.SerializeAsString();
        answerBytes = answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(answerBytes);
    state.SetLabel(Routes()[static_cast<size_t>(route)]);
    ipc_v1::MonitorRegistry::Clear();
}
BENCHMARK(BM_Dispatch)->DenseRange(0, 4, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    Rig::Stop();
    benchmark::Shutdown();
    return 0;
}
