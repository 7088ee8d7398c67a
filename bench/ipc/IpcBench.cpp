// The hub's hop to the network helper and back over the real socket-pair link (the helper side
// runs in this process and echoes), and the HTTP client's requests per second to a loopback
// server. Figures to compare against: a 200-byte round trip p99 under 1 ms, at least 50,000
// one-way messages a second, and at least 2,000 HTTP requests a second (one connection each).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/http/HttpClient.h"
#include "platform/ipc/ZelIpc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures the hub's round-trip latency, its message throughput and the HTTP client's sequential
// request rate, and prints each figure beside the one to compare with. For the hub, the engine
// writes to endpoint 10, the helper echoes the bytes to endpoint 11, and the receive callback
// bumps a Waiter on which the benchmark thread blocks. That count only grows, so a benchmark reads
// it as a baseline after Setup has finished and then waits for baseline plus messages sent. The
// HTTP benchmark uses the same Waiter with a small local server.
double Percentile(std::vector<double> values, double fraction) {
    // Without this check, size() - 1 would wrap around for an empty list.
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // The fraction is cut to a whole index, without interpolation: for 200 samples at 0.99, 0.99 *
    // 199 = 197.01 selects element 197 of the sorted copy.
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Counts events instead of holding a flag, so one that arrives before the wait begins is not lost
// and several can be awaited at once.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t count = 0;
    void Bump() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        // Notifying after the lock is released lets the woken thread take the mutex at once. One
        // notification is enough because a single thread waits.
        cv.notify_one();
    }
    void WaitFor(uint64_t n) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return count >= n; });
    }
};

// The connection needs its callback context before the connection itself exists. Setup therefore
// passes this struct's address first and fills in helper before it registers the endpoint that
// uses it.
struct Echo {
    zel_ipc_connection* helper = nullptr;
};

// Sends the same bytes to endpoint 11 and passes on the peer value it was given.
void HelperEcho(void* context, int, uint64_t peer, const char* data, uint64_t length, void*) {
    auto* echo = static_cast<Echo*>(context);
    write_data(echo->helper, 11, peer, data, static_cast<int>(length));
}

void EngineReceive(void* context, int, uint64_t, const char*, uint64_t, void*) {
    static_cast<Waiter*>(context)->Bump();
}

// The engine and a helper on a real link, both in this process.
struct Setup {
    zel_ipc_hub* hub = nullptr;
    Echo echo;
    Waiter waiter;
    zel_ipc_connection* engine = nullptr;

    Setup() {
        hub = zel_ipc_hub_start(nullptr, nullptr, nullptr, nullptr, nullptr);
        engine = connect_to_hub(&waiter, 0, nullptr);
        register_endpoint(engine, 11, &EngineReceive, nullptr);
        echo.helper = zel_ipc_link_connect_fd(zel_ipc_hub_create_child_link(hub), &echo, 1, nullptr);
        register_endpoint(echo.helper, 10, &HelperEcho, nullptr);
        // Wait until the helper's registration has reached the hub.
        const std::string ping = "p";
        // A single ping could be sent before the helper's endpoint is known to the hub and never
        // be answered, so pings repeat until one echo has been counted. The lock is taken only
        // after the sleep and dropped on each pass, so the receive callback can get in.
        for (uint64_t sent = 1;; ++sent) {
            write_data(engine, 10, 1, ping.data(), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(waiter.mutex);
            if (waiter.count > 0) {
                break;
            }
        }
        // Several pings may still be on their way. This pause lets their echoes arrive before a
        // benchmark reads its baseline, since a later one would be counted as the reply to a timed
        // message.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both connections close before the hub stops, and all of this runs before waiter and echo,
    // whose addresses the callbacks use, are destroyed.
    ~Setup() {
        disconnect_from_hub(echo.helper);
        disconnect_from_hub(engine);
        zel_ipc_hub_stop(hub);
    }
};

void BM_HubRoundTrip(benchmark::State& state) {
    Setup s;
    const std::string payload(static_cast<size_t>(state.range(0)), 'x');
    std::vector<double> micros;
    uint64_t expected;
    {
        std::lock_guard lock(s.waiter.mutex);
        // The echoes of Setup's pings are already in the count, so the baseline is not zero.
        expected = s.waiter.count;
    }
    for (auto _ : state) {
        const auto begin = Clock::now();
        write_data(s.engine, 10, 7, payload.data(), static_cast<int>(payload.size()));
        // Only one message is in flight at a time, so each sample is pure latency with no
        // queueing.
        s.waiter.WaitFor(++expected);
        // The clock is read before push_back runs, so growth of the vector stays out of the
        // sample.
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    const double p50 = Percentile(micros, 0.5);
    const double p99 = Percentile(micros, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    // Doubled because the payload travels out and back: 200 bytes count as 400 per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(payload.size()) * 2);
    std::printf("hub round trip through the helper link, %zu bytes: p50 %.1f us, p99 %.1f us "
                "(compare: p99 under 1000 us for 200 bytes)\n",
                payload.size(), p50, p99);
}
// The benchmark thread mostly sleeps while other threads do the work, so its own CPU time would
// understate the cost.
BENCHMARK(BM_HubRoundTrip)->Arg(200)->Arg(1 << 20)->UseRealTime();

void BM_HubMessagesPerSecond(benchmark::State& state) {
    Setup s;
    const std::string payload(200, 'x');
    constexpr int kBatch = 10000;
    uint64_t expected;
    {
        std::lock_guard lock(s.waiter.mutex);
        expected = s.waiter.count;
    }
    double total = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        // The whole batch is written without waiting for replies, so this measures throughput
        // under queueing, not latency.
        for (int i = 0; i < kBatch; ++i) {
            write_data(s.engine, 10, 7, payload.data(), static_cast<int>(payload.size()));
        }
        expected += kBatch;
        s.waiter.WaitFor(expected);
        total += std::chrono::duration<double>(Clock::now() - begin).count();
    }
    // Each message crosses the link twice (out and echoed back).
    const double perSecond = static_cast<double>(state.iterations()) * kBatch / total;
    // A message counts once although it travels both ways: five batches of 10,000 in two seconds
    // would give 25,000 a second.
    state.counters["msgs_per_s"] = perSecond;
    std::printf("hub messages through the helper link and back, 200 bytes: %.0f a second "
                "(compare: at least 50000)\n",
                perSecond);
}
BENCHMARK(BM_HubMessagesPerSecond)->UseRealTime()->Iterations(5);

// Answers every connection with a two-byte 200 and closes it.
class LoopbackServer {
public:
    LoopbackServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still zero, so the kernel picks a free one, which getsockname reads
        // back below.
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Listening starts before the constructor returns, so early clients queue even if the
        // thread has not yet reached accept.
        listen(fd_, 512);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            char buffer[2048];
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) {
                    return;
                }
                std::string request;
                ssize_t n;
                // A request can arrive in pieces, so reading goes on until the blank line that
                // ends the headers, or until the peer closes or read fails.
                while (request.find("\r\n\r\n") == std::string::npos &&
                       (n = read(c, buffer, sizeof buffer)) > 0) {
                    request.append(buffer, n);
                }
                // The size leaves out the string's terminating zero, and MSG_NOSIGNAL keeps a
                // client that has already gone from raising SIGPIPE.
                [[maybe_unused]] auto w = send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    ~LoopbackServer() {
        // Shutting down the listening socket makes the blocked accept fail, which ends the
        // thread's loop. The join must follow, because the thread uses this object's members.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void BM_HttpRequestsPerSecond(benchmark::State& state) {
    tcp_startup();
    LoopbackServer server;
    Waiter done;
    uint64_t expected = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        // Both callbacks bump the counter, so a request that ends without a response still
        // releases the wait below.
        auto* connection = new zel::HTTP::Connection(
            zel::HTTP::Request(zel::HTTP::kGet, "127.0.0.1", "/status", zel::HTTP::kNone, {},
                               false),
            [&](const zel::HTTP::Request&, const zel::HTTP::Response&) { done.Bump(); },
            [&](const zel::HTTP::Request&) { done.Bump(); });
        // If Open fails, this function still owns the connection and deletes it. The break is
        // needed because SkipWithError does not leave the loop by itself.
        if (!connection->Open("127.0.0.1", server.Port())) {
            delete connection;
            state.SkipWithError("connect failed");
            break;
        }
        done.WaitFor(++expected);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double perSecond = static_cast<double>(state.iterations()) / seconds;
    state.counters["requests_per_s"] = perSecond;
    std::printf("HTTP client requests to a loopback server, one connection each: %.0f a second "
                "(compare: at least 2000)\n",
                perSecond);
    tcp_shutdown();
}
BENCHMARK(BM_HttpRequestsPerSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
