// zelnet's API server against a fake engine on the hub: small GETs over keep-alive connections
// (requests per second and latency percentiles) and one update fanned out to 100 websockets.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/LoopbackHttp.h"
#include "platform/ipc/ZelIpc.h"
#include "tools/zelnet/ZelnetApp.h"
#include "zelApi.pb.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Each benchmark builds a Rig, which starts a hub, joins it as the engine and runs the API app on
// a child link, then loads the app's port from client threads. Requests that the hub hands to the
// engine are answered in OnApi, while Push sends updates nobody asked for. Times are steady-clock
// nanoseconds, and both ends share one process, so a stamp written by Push can be subtracted
// directly in a reader. Each client thread fills its own latency vector, and these are merged only
// after the threads are joined.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Status changes are ignored, because Rig learns that the app is ready by polling its port.
void OnStatus(void*, int, int*) {}

// Answers every timer list request at once with a handful of timers, as the engine would.
void OnApi(void* context, int, uint64_t peer, const char* data, uint64_t length, void*) {
    // The context is the address of Rig's engine_ member, handed to connect_to_hub before that
    // call has returned a connection. It is therefore dereferenced for each message, and the Rig
    // must stay at one address while the hub runs.
    auto* conn = *static_cast<zel_ipc_connection**>(context);
    kx::data::ZelApiIn in;
    // The action itself is not inspected, so whatever a network_api_v1 message asks for, it gets
    // the timer list. Anything else is dropped without a reply.
    if (!in.ParseFromArray(data, static_cast<int>(length)) || !in.has_network_api_v1()) {
        return;
    }
    kx::data::ZelApiOut out;
    auto* reply = out.mutable_network_api_v1()->mutable_action();
    auto* timers = reply->mutable_timer_response()->mutable_timers();
    for (int i = 0; i < 5; ++i) {
        auto* t = timers->add_timers();
        t->mutable_id()->set_name("Timer " + std::to_string(i));
        // The last group is eleven zeros plus the digit of i, which makes the usual twelve
        // characters only while i stays below 10.
        t->mutable_id()->set_uuid("0a1b2c3d-0000-4000-8000-00000000000" + std::to_string(i));
        t->set_allows_overrun(i % 2 == 0);
    }
    reply->set_update_identifier("/v1/timers");
    const std::string bytes = out.SerializeAsString();
    // The reply goes to the peer that asked, whereas Push passes 0 in this place.
    write_data(conn, 10, peer, bytes.data(), static_cast<int>(bytes.size()));
}

class Rig {
public:
    explicit Rig(size_t ioThreads = 0) {
        hub_ = zel_ipc_hub_start(nullptr, &OnStatus, nullptr, nullptr, nullptr);
        engine_ = connect_to_hub(&engine_, 0, nullptr);
        register_endpoint(engine_, 11, &OnApi, nullptr);
        // Every client comes from loopback here: lift the per-address bound (32) for the run.
        zelnet::api::ApiServer::Options options;
        // The largest load here is the 100 websockets of the fan-out run, so 256 leaves room.
        options.maxPerAddress = 256;
        options.ioThreads = ioThreads;
        app_ = std::make_unique<zelnet::ZelnetApp>(std::vector<std::string>{"127.0.0.1"}, options);
        app_->Connect(zel_ipc_hub_create_child_link(hub_));
        kx::data::ZelApiNetworkConfiguration config;
        config.set_enable_network(true);
        config.set_remote_enable(true);
        config.set_remote_control_enable(true);
        config.set_remote_observe_enable(true);
        const std::string bytes = config.SerializeAsString();
        const auto end = Clock::now() + std::chrono::seconds(5);
        // The configuration is sent again about every 20 ms until the app reports a port, so at
        // most some 250 times. After five seconds the constructor goes on regardless, and Port()
        // then still returns 0.
        while (app_->ApiPort() == 0 && Clock::now() < end) {
            write_data(engine_, 12, 0, bytes.data(), static_cast<int>(bytes.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The app goes first because its link hangs off the hub, then the engine's connection, and the
    // hub last, once nothing uses it.
    ~Rig() {
        app_.reset();
        disconnect_from_hub(engine_);
        zel_ipc_hub_stop(hub_);
    }
    uint16_t Port() const { return app_->ApiPort(); }
    // The send time travels inside a timer's name, as in "stamp:1000000;", so a reader can find it
    // by plain text search without parsing the update. The semicolon ends the digits. The path
    // must equal the one the readers subscribed to.
    void Push(const std::string& path, int64_t stamp) {
        kx::data::ZelApiOut out;
        auto* action = out.mutable_network_api_v1()->mutable_action();
        action->mutable_timer_response()->mutable_timers()->add_timers()->mutable_id()->set_name(
            "stamp:" + std::to_string(stamp) + ";");
        action->set_update_identifier(path);
        const std::string bytes = out.SerializeAsString();
        write_data(engine_, 10, 0, bytes.data(), static_cast<int>(bytes.size()));
    }

private:
    zel_ipc_hub* hub_ = nullptr;
    zel_ipc_connection* engine_ = nullptr;
    std::unique_ptr<zelnet::ZelnetApp> app_;
};

using zel::bench::Dial;

// HTTP/1.1 keeps a connection open by default, so no Connection header is needed to send this
// repeatedly on one socket.
const std::string kTimersRequest = "GET /v1/timers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Args: connections, and the helper's I/O threads (0: its default).
void BM_SmallGet(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    Rig rig(static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        // Sized before the threads start, so the inner vectors never move and each thread appends
        // to its own without a lock.
        std::vector<std::vector<int64_t>> latencies(static_cast<size_t>(connections));
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < connections; ++c) {
            threads.emplace_back([&, c] {
                const int fd = Dial(rig.Port());
                std::string buffer;
                // Each connection sends its next request only after the last answer, so latency
                // bounds the rate: 8 connections at 2 ms a request give at most 4000 rps.
                while (!stop) {
                    const int64_t start = NowNs();
                    // A failed request ends its connection's thread, so "failures" counts
                    // connections lost, not requests, and the remaining threads carry on with less
                    // load.
                    if (!zel::bench::KeepAliveGet(fd, kTimersRequest, buffer)) {
                        ++failures;
                        break;
                    }
                    latencies[static_cast<size_t>(c)].push_back(NowNs() - start);
                }
                close(fd);
            });
        }
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop = true;
        for (auto& t : threads) {
            t.join();
        }
        // Measured after the joins, because requests in flight when stop was set still complete
        // and are counted.
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::vector<int64_t> all;
        for (auto& l : latencies) {
            all.insert(all.end(), l.begin(), l.end());
        }
        state.counters["rps"] = static_cast<double>(all.size()) / seconds;
        state.counters["p50_ms"] = zel::bench::PercentileMs(all, 0.50);
        state.counters["p99_ms"] = zel::bench::PercentileMs(all, 0.99);
        state.counters["p999_ms"] = zel::bench::PercentileMs(all, 0.999);
        state.counters["failures"] = failures.load();
        // What to compare against at 8 connections: at least 3000 rps with p99 at most 5 ms.
        state.counters["target_rps"] = 3000;
        state.counters["target_p99_ms"] = 5;
        // A reported load of -1 means it could not be read, which keeps it distinct from an idle
        // machine's 0.
        double load = -1;
        if (FILE* file = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(file, "%lf", &load) != 1) {
                load = -1;
            }
            std::fclose(file);
        }
        state.counters["load1"] = load;  // the machine may not be idle
    }
}
// The product gives four runs with the default thread count, and {16, 1} is the counterpart of
// {16, 0}. One iteration is fixed because the body times itself for three seconds.
BENCHMARK(BM_SmallGet)
    ->ArgsProduct({{1, 8, 16, 64}, {0}})
    ->Args({16, 1})  // one I/O thread, as the helper had before
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A blocking websocket client with its own io_context, so readers share no event loop that could
// add to the latencies measured.
class WsReader {
public:
    // Returns only once the subscription has been answered, so updates pushed after construction
    // find the reader subscribed. The calls without an error code throw on failure.
    explicit WsReader(uint16_t port) : ws_(io_) {
        beast::get_lowest_layer(ws_).connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1", "/v1/ws");
        ws_.write(net::buffer(std::string(R"({"id":1,"subscribe":"/v1/timers"})")));
        beast::flat_buffer b;
        ws_.read(b);  // the subscription's answer
    }
    // Reads updates until `count` arrived or the stream ends; latencies in ns.
    void ReadUpdates(int count, std::vector<int64_t>& latencies) {
        // Every message uses up one of `count`, but only one carrying a stamp adds a latency.
        for (int i = 0; i < count; ++i) {
            beast::flat_buffer b;
            beast::error_code ec;
            ws_.read(b, ec);
            if (ec) {
                return;
            }
            const std::string text = beast::buffers_to_string(b.data());
            const size_t at = text.find("stamp:");
            if (at != std::string::npos) {
                // The 6 skips "stamp:", and strtoll stops at the semicolon. A stamp of 1000000
                // read at 3500000 gives 2500000 ns, or 2.5 ms.
                latencies.push_back(NowNs() - std::strtoll(text.c_str() + at + 6, nullptr, 10));
            }
        }
    }
    void Close() {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).close();
    }

private:
    // Must be declared before ws_, which is constructed from it and has to be destroyed first.
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

void BM_FanOut100(benchmark::State& state) {
    constexpr int kClients = 100;
    constexpr int kUpdates = 100;
    Rig rig;
    for (auto _ : state) {
        std::vector<std::unique_ptr<WsReader>> readers;
        for (int i = 0; i < kClients; ++i) {
            readers.push_back(std::make_unique<WsReader>(rig.Port()));
        }
        std::vector<std::vector<int64_t>> latencies(kClients);
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i) {
            threads.emplace_back([&, i] {
                readers[static_cast<size_t>(i)]->ReadUpdates(kUpdates,
                                                             latencies[static_cast<size_t>(i)]);
            });
        }
        // Ten changes a second, as the engine's monitors send at most.
        for (int u = 0; u < kUpdates; ++u) {
            // Pushes are paced by the clock and do not wait for the readers, so a slow delivery
            // shows up as latency, not as a lower rate.
            rig.Push("/v1/timers", NowNs());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Gives the last updates time to arrive before the connections are closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (auto& r : readers) {
            r->Close();
        }
        for (auto& t : threads) {
            t.join();
        }
        std::vector<int64_t> all;
        for (auto& l : latencies) {
            all.insert(all.end(), l.begin(), l.end());
        }
        // Compare with "expected", 100 clients times 100 updates or 10000: the percentiles cover
        // only updates that arrived, so lost ones show up here alone.
        state.counters["delivered"] = static_cast<double>(all.size());
        state.counters["expected"] = kClients * kUpdates;
        state.counters["p50_ms"] = zel::bench::PercentileMs(all, 0.50);
        state.counters["p99_ms"] = zel::bench::PercentileMs(all, 0.99);
        state.counters["target_p99_ms"] = 20;
    }
}
BENCHMARK(BM_FanOut100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
