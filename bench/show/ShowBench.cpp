// The sample show as an operator runs it: zelhost plays the sample script against the software
// engine's steady clock (60 frames a second on every output) and the figures come from the
// host process itself: its CPU time and peak memory (wait4) and the engine's own report of each
// frame it dropped. The host runs as a child so that the figures hold the whole engine, its
// threads and its render engine, and nothing of the benchmark.
//
//
// BM_ApiLyricSlideLatency keeps zelhost up with the network API (as `scripts/run --serve` does,
// on the steady clock) and fires lyric slides through the API with real HTTP requests, two songs
// in turn so that each changes the frame; zelhost reports how long each took from the moment it
// read the request to the first audience frame that showed it (OnScreenWatch).
//
//   zel_show_bench                                     one pass of the script, one loop
//   zel_show_bench --benchmark_filter=Loop --loop_minutes=10   memory after ten minutes
//   zel_show_bench --benchmark_filter=Latency --latency_cues=20
//   ZEL_SHOW_BENCH_KEEP=1 zel_show_bench --benchmark_filter=Latency   keeps zelhost's log
//   zel_show_bench --benchmark_filter=ApiMix --api_mix_seconds=600   memory under API load
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/LoopbackHttp.h"

namespace fs = std::filesystem;

namespace {

// The sample script's steps end at 14.5 s; a loop is a little longer so that the last step's
// frames are drawn before the next loop starts.
constexpr double kShowBenchLoopSeconds = 16.0;
constexpr double kShowBenchFps = 60.0;
double showBenchLoopMinutes = 0.25;  // --loop_minutes; short so that a normal run stays quick
int showBenchLatencyCues = 10;       // --latency_cues
double showBenchApiMixSeconds = 60;  // --api_mix_seconds; 600 for the ten-minute run

struct ShowBenchRun {
    int exitCode = -1;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long maxRssKiB = 0;
    long framesDrawn = 0;
    long droppedFrames = 0;
    std::string output;
};

// The sample script `loops` times over, each loop kShowBenchLoopSeconds after the one before
// (script times never go back); "frames" steps only in the last loop, so disk writes do not
// weigh on the figures of the loops before it.
std::string ShowBenchLoopedScript(int loops) {
    std::ifstream in(ZEL_SAMPLE_SCRIPT);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::ostringstream out;
    for (int loop = 0; loop < loops; ++loop) {
        for (const std::string& line : lines) {
            std::istringstream words(line);
            std::string at;
            double time = 0;
            std::string rest;
            if (!(words >> at >> time) || at != "at") {
                continue;
            }
            std::getline(words, rest);
            if (loop + 1 < loops && rest.find(" frames ") == 0) {
                continue;
            }
            out << "at " << time + loop * kShowBenchLoopSeconds << rest << "\n";
        }
    }
    return out.str();
}

// Starts the program with its output to `logPath`; its pid, or -1.
pid_t ShowBenchSpawn(const std::vector<std::string>& args, const fs::path& logPath) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::string ShowBenchReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ShowBenchRun ShowBenchPlay(const std::string& script, const fs::path& dir) {
    ShowBenchRun run;
    fs::remove_all(dir);
    fs::create_directories(dir / "frames");
    const fs::path scriptPath = dir / "bench.script";
    std::ofstream(scriptPath) << script;
    const fs::path logPath = dir / "zelhost.log";
    const std::vector<std::string> args = {ZEL_ZELHOST,
                                           "--library",
                                           ZEL_LIBRARY,
                                           "--clock",
                                           "steady",
                                           "--frames",
                                           (dir / "frames").string(),
                                           "--script",
                                           scriptPath.string(),
                                           ZEL_CONVERTED_SHOW};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ShowBenchSpawn(args, logPath);
    if (pid < 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.maxRssKiB = usage.ru_maxrss;
    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);) {
        // "zelhost: output <id> drew <n> frame(s) in <s> s": one frame is due each refresh.
        char id[128] = {};
        unsigned long long drawn = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str(), "zelhost: output %127s drew %llu frame(s) in %lf s", id,
                        &drawn, &seconds) == 3) {
            const long due = long(seconds * kShowBenchFps) - 1;  // the last may be under way
            run.framesDrawn += long(drawn);
            run.droppedFrames += std::max(0L, due - long(drawn));
        }
        run.output += line;
        run.output += '\n';
    }
    return run;
}

fs::path ShowBenchDir(const char* name) {
    return fs::temp_directory_path() /
           (std::string("zel_show_bench-") + name + "-" + std::to_string(getpid()));
}

void ShowBenchReport(benchmark::State& state, const ShowBenchRun& run, double scriptSeconds) {
    if (run.exitCode != 0) {
        const size_t tail = run.output.size() > 2000 ? run.output.size() - 2000 : 0;
        std::fprintf(stderr, "%s\n", run.output.c_str() + tail);
        state.SkipWithError("zelhost did not play the script through");
        return;
    }
    state.counters["frames_drawn"] = double(run.framesDrawn);
    state.counters["frames_dropped"] = double(run.droppedFrames);
    // The whole host's CPU, start-up and shut-down included, over the frames its outputs drew.
    state.counters["cpu_ms_per_frame"] =
        run.framesDrawn > 0 ? run.cpuSeconds * 1000.0 / double(run.framesDrawn) : 0;
    state.counters["script_s"] = scriptSeconds;
    state.counters["cpu_s"] = run.cpuSeconds;
    state.counters["wall_s"] = run.wallSeconds;
    state.counters["max_rss_MiB"] = double(run.maxRssKiB) / 1024.0;
}

// One pass of the sample script on the steady clock.
void BM_SampleScriptSteadyClock(benchmark::State& state) {
    const fs::path dir = ShowBenchDir("once");
    ShowBenchRun run;
    for (auto _ : state) {
        run = ShowBenchPlay(ShowBenchLoopedScript(1), dir);
    }
    ShowBenchReport(state, run, kShowBenchLoopSeconds);
    fs::remove_all(dir);
}
BENCHMARK(BM_SampleScriptSteadyClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The script looped for --loop_minutes: the host's peak memory, beside that of one loop, shows
// growth that looping leaves behind.
void BM_LoopedScriptMemory(benchmark::State& state) {
    const int loops = std::max(1, int(showBenchLoopMinutes * 60.0 / kShowBenchLoopSeconds + 0.5));
    const fs::path dir = ShowBenchDir("loop");
    ShowBenchRun run;
    for (auto _ : state) {
        run = ShowBenchPlay(ShowBenchLoopedScript(loops), dir);
    }
    ShowBenchReport(state, run, loops * kShowBenchLoopSeconds);
    state.counters["loops"] = loops;
    fs::remove_all(dir);
}
BENCHMARK(BM_LoopedScriptMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// "bench:Latency-43" in base64: the control password every served host here is given.
constexpr const char* kShowBenchAuth = "Authorization: Basic YmVuY2g6TGF0ZW5jeS00Mw==\r\n";

// One request on its own connection; the HTTP status, or 0 when nothing answered.
int ShowBenchPost(uint16_t port, const std::string& path, const std::string& method = "POST") {
    const int fd = zel::bench::Dial(port);
    if (fd < 0) {
        return 0;
    }
    const std::string request = method + " " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                kShowBenchAuth + "Content-Length: 0\r\n\r\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[1024];
        for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// The lines zelhost printed that start with `mark`, in order.
std::vector<std::string> ShowBenchLines(const fs::path& log, std::string_view mark) {
    std::vector<std::string> lines;
    std::istringstream in(ShowBenchReadFile(log));
    for (std::string line; std::getline(in, line);) {
        if (line.find(mark) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

double ShowBenchPercentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// zelhost up with the network API on a free port (as `scripts/run --serve` runs it, on the
// steady clock) after a script that only writes the first frames; its pid in `pid` (stopped with
// ShowBenchStop) and the port it listens on, or 0 when it did not come up.
uint16_t ShowBenchServe(const fs::path& dir, pid_t* pid) {
    fs::remove_all(dir);
    fs::create_directories(dir / "frames");
    std::ofstream(dir / "control.pw") << "Latency-43\n";
    std::ofstream(dir / "serve.script") << "at 0.0 frames start\n";
    const fs::path logPath = dir / "zelhost.log";
    *pid = ShowBenchSpawn(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--clock", "steady", "--frames",
         (dir / "frames").string(), "--script", (dir / "serve.script").string(), "--api-port", "0",
         "--api-control-password-file", (dir / "control.pw").string(), ZEL_CONVERTED_SHOW},
        logPath);
    // The port the helper took and the host up after its script.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (*pid > 0 && std::chrono::steady_clock::now() < deadline) {
        const std::string log = ShowBenchReadFile(logPath);
        const std::string mark = "listening on 127.0.0.1 port ";
        const size_t at = log.find(mark);
        if (at != std::string::npos && log.find("zelhost: up;") != std::string::npos) {
            return static_cast<uint16_t>(std::atoi(log.c_str() + at + mark.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

void ShowBenchStop(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// The stages of one cue as zelhost prints them ("stages of handle N: ..."), steady-clock counts
// in the order a cue passes them, then the engine's frame.
struct ShowBenchStages {
    std::array<long long, 9> ns{};  // read, queued, prerolled, activated, executed, commands,
                                    // frame, published, seen
    double tick = 0;                // the frame's tick on the engine's clock (s)
    double stamp = 0;               // the time its commands asked for
    int commands = 0;
    int late = 0;
    int cue = 0;  // its place among the cues fired
};
constexpr const char* kShowBenchStageNames[] = {
    "read",     "queued to the engine", "prerolled",   "activation asked",
    "executed", "commands queued",      "frame began", "frame published",
    "seen"};

bool ShowBenchParseStages(const std::vector<std::string>& lines, unsigned long long handle,
                          ShowBenchStages* out) {
    const std::string mark = "stages of handle " + std::to_string(handle) + ":";
    for (const std::string& line : lines) {
        const size_t at = line.find(mark);
        if (at == std::string::npos) {
            continue;
        }
        unsigned long long frame = 0;
        auto& n = out->ns;
        return std::sscanf(line.c_str() + at + mark.size(),
                           " read_ns %lld queued_ns %lld prerolled_ns %lld activated_ns %lld "
                           "executed_ns %lld commands_ns %lld frame_ns %lld published_ns %lld "
                           "seen_ns %lld frame %llu tick %lf stamp %lf commands %d late %d",
                           &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &frame,
                           &out->tick, &out->stamp, &out->commands, &out->late) == 14;
    }
    return false;
}

// Lyric slides fired through the network API while zelhost serves on the steady clock: from the
// request read by the host to the first audience frame that shows the slide, in engine ticks
// (1/60 s) and ms; and from the client's send to that frame. The first cue after start and the
// first of the other song are reported apart from the warm ones that follow, and each cue's
// stages (zelhost's timing record) are printed as median and 90th percentile per stage.
void BM_ApiLyricSlideLatency(benchmark::State& state) {
    const fs::path dir = ShowBenchDir("latency");
    const fs::path logPath = dir / "zelhost.log";
    pid_t pid = -1;
    const uint16_t port = ShowBenchServe(dir, &pid);
    auto stopHost = [pid] { ShowBenchStop(pid); };
    if (pid <= 0 || port == 0) {
        stopHost();
        state.SkipWithError("zelhost did not come up with the network API");
        return;
    }
    // The first cue comes once the instance says it has prepared for it (as an operator's would,
    // seconds after the show loaded), at most 10 s on.
    const auto prepared = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ShowBenchLines(logPath, "Prepared for the first cue").empty() &&
           std::chrono::steady_clock::now() < prepared) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Two songs in turn, each a different background: every cue changes the frame.
    const char* const kCues[] = {"/v1/library/Sunday%20Service/Morning%20Light/0/trigger",
                                 "/v1/library/Sunday%20Service/River%20Song/0/trigger"};
    std::vector<double> ticks;
    std::vector<double> warmTicks;   // every cue after the first of each song
    std::vector<double> firstTicks;  // the first after start, then the first of the other song
    std::vector<double> fromRead;
    std::vector<double> fromSend;
    std::vector<ShowBenchStages> stages;
    int missed = 0;
    for (auto _ : state) {
        for (int i = 0; i < showBenchLatencyCues; ++i) {
            const size_t seen = ShowBenchLines(logPath, " after the request was read").size();
            const auto sent = std::chrono::steady_clock::now();
            if (ShowBenchPost(port, kCues[i % 2]) != 200) {
                ++missed;
                continue;
            }
            // zelhost reports each cue once, within 3 s.
            std::vector<std::string> lines;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while ((lines = ShowBenchLines(logPath, " after the request was read")).size() <=
                       seen &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            double tick = 0;
            double ms = 0;
            long long readNs = 0;
            long long seenNs = 0;
            unsigned long long handle = 0;
            const size_t on =
                lines.size() > seen ? lines[seen].find(" on screen ") : std::string::npos;
            const size_t handleAt =
                lines.size() > seen ? lines[seen].find("(handle ") : std::string::npos;
            if (on == std::string::npos ||
                std::sscanf(lines[seen].c_str() + on,
                            " on screen %lf tick(s) (%lf ms) after the request was read (read_ns "
                            "%lld seen_ns %lld)",
                            &tick, &ms, &readNs, &seenNs) != 4) {
                ++missed;
                continue;
            }
            ticks.push_back(tick);
            (i < 2 ? firstTicks : warmTicks).push_back(tick);
            ShowBenchStages cueStages;
            if (handleAt != std::string::npos &&
                std::sscanf(lines[seen].c_str() + handleAt, "(handle %llu)", &handle) == 1 &&
                ShowBenchParseStages(ShowBenchLines(logPath, "stages of handle "), handle,
                                     &cueStages)) {
                cueStages.cue = i;
                stages.push_back(cueStages);
            }
            fromRead.push_back(ms);
            const long long sentNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch())
                    .count();
            fromSend.push_back(double(seenNs - sentNs) / 1e6);
            // The slide settles before the next one is fired.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    stopHost();
    if (ticks.empty()) {
        const std::string log = ShowBenchReadFile(logPath);
        std::fprintf(stderr, "%s\n", log.c_str() + (log.size() > 3000 ? log.size() - 3000 : 0));
        state.SkipWithError("no cue fired through the network API reached the screen");
        return;
    }
    state.counters["cues"] = double(ticks.size());
    state.counters["missed"] = missed;
    state.counters["ticks_p50"] = ShowBenchPercentile(ticks, 0.5);
    state.counters["ticks_max"] = ShowBenchPercentile(ticks, 1.0);
    if (!firstTicks.empty()) {
        state.counters["first_cue_ticks"] = firstTicks[0];
    }
    if (firstTicks.size() > 1) {
        state.counters["first_of_song2_ticks"] = firstTicks[1];
    }
    if (!warmTicks.empty()) {
        state.counters["warm_ticks_p50"] = ShowBenchPercentile(warmTicks, 0.5);
        state.counters["warm_ticks_p90"] = ShowBenchPercentile(warmTicks, 0.9);
        state.counters["warm_ticks_max"] = ShowBenchPercentile(warmTicks, 1.0);
    }
    // Each stage: from the mark before it to its own, over the cues whose record has both; the
    // first cue after start and the first of the second song apart (their stages show what a
    // cold start costs), then the warm ones.
    // A mark a cue lacks (the frame that showed it applied no command of its own: its commands'
    // frame was composed again) is left out; the next stage counts from the mark before it.
    const auto previous = [](const ShowBenchStages& s, size_t k) {
        size_t p = k - 1;
        while (p > 0 && s.ns[p] == 0) {
            --p;
        }
        return p;
    };
    const auto has = [&](const ShowBenchStages& s, size_t k) {
        return s.ns[k] != 0 && s.ns[previous(s, k)] != 0;
    };
    const auto span = [&](const ShowBenchStages& s, size_t k) {
        return double(s.ns[k] - s.ns[previous(s, k)]) / 1e6;
    };
    std::fprintf(stdout, "%-22s %10s %10s %6s %10s %10s\n", "stage (ms)", "warm p50", "warm p90",
                 "cues", "first", "song 2");
    for (size_t k = 1; k < std::size(kShowBenchStageNames); ++k) {
        std::vector<double> spans;
        double cold[2] = {-1, -1};
        for (const ShowBenchStages& s : stages) {
            if (!has(s, k)) {
                continue;
            }
            if (s.cue < 2) {
                cold[s.cue] = span(s, k);
            } else {
                spans.push_back(span(s, k));
            }
        }
        std::fprintf(stdout, "%-22s %10.2f %10.2f %6zu %10.2f %10.2f\n", kShowBenchStageNames[k],
                     ShowBenchPercentile(spans, 0.5), ShowBenchPercentile(spans, 0.9), spans.size(),
                     cold[0], cold[1]);
    }
    // How far ahead of the queued commands the engine's clock put their time and the frame that
    // took them (the engine's clock is the steady one here), and the frames that took them late.
    std::vector<double> stampAhead;
    std::vector<double> tickAhead;
    int late = 0;
    for (const ShowBenchStages& s : stages) {
        if (s.commands > 0 && s.ns[5] != 0) {
            stampAhead.push_back(s.stamp * 1e3 - double(s.ns[5]) / 1e6);
            tickAhead.push_back(s.tick * 1e3 - double(s.ns[5]) / 1e6);
            late += s.late > 0 ? 1 : 0;
        }
    }
    std::fprintf(stdout, "%-22s %10.2f %10.2f %6zu\n", "stamp after commands",
                 ShowBenchPercentile(stampAhead, 0.5), ShowBenchPercentile(stampAhead, 0.9),
                 stampAhead.size());
    std::fprintf(stdout, "%-22s %10.2f %10.2f %6zu\n", "tick after commands",
                 ShowBenchPercentile(tickAhead, 0.5), ShowBenchPercentile(tickAhead, 0.9),
                 tickAhead.size());
    std::fflush(stdout);
    state.counters["frames_late"] = late;
    state.counters["read_to_frame_ms_p50"] = ShowBenchPercentile(fromRead, 0.5);
    state.counters["read_to_frame_ms_max"] = ShowBenchPercentile(fromRead, 1.0);
    state.counters["send_to_frame_ms_p50"] = ShowBenchPercentile(fromSend, 0.5);
    if (std::getenv("ZEL_SHOW_BENCH_KEEP") != nullptr) {
        std::fprintf(stdout, "zelhost's log kept: %s\n", logPath.c_str());
    } else {
        fs::remove_all(dir);
    }
}
BENCHMARK(BM_ApiLyricSlideLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The host's resident memory now, in MiB (0 once it is gone).
double ShowBenchRssMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return 0;
}

// A websocket client of /v1/ws that subscribes to a few streams, reads what they push for a
// moment and goes away without a closing handshake, as a remote on a flaky network does. False
// when the upgrade was refused.
bool ShowBenchWebSocketVisit(uint16_t port, std::chrono::milliseconds stay) {
    const int fd = zel::bench::Dial(port);
    if (fd < 0) {
        return false;
    }
    const std::string upgrade = std::string("GET /v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n" +
                                kShowBenchAuth + "\r\n";
    char buffer[65536];
    bool upgraded = false;
    if (send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(upgrade.size())) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        upgraded = n > 12 && std::string_view(buffer, size_t(n)).substr(9, 3) == "101";
    }
    if (upgraded) {
        const char* const kStreams[] = {"/v1/presentation/active", "/v1/status/slide",
                                        "/v1/status/layers", "/v1/timers"};
        int id = 0;
        for (const char* stream : kStreams) {
            // A client's text frame: masked (an all-zero mask leaves the bytes as they are).
            const std::string text =
                "{\"id\":" + std::to_string(++id) + ",\"subscribe\":\"" + stream + "\"}";
            std::string frame = {char(0x81), char(0x80 | text.size()), 0, 0, 0, 0};
            frame += text;
            send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
        const auto until = std::chrono::steady_clock::now() + stay;
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (std::chrono::steady_clock::now() < until && read(fd, buffer, sizeof buffer) != 0) {
        }
    }
    close(fd);
    return upgraded;
}

// --api_mix_seconds of the network API mix an operator's remotes make, against zelhost
// serving the sample show: library cues of three songs, a group, slide clears, the "Clear All"
// macro, status reads and websocket clients that subscribe and leave, each from a client of
// its own. The host's resident memory is sampled every 2 s (printed as it goes, so a long run
// shows its course); growth per minute is the least-squares slope over the second half, where
// start-up and the first cues' caches are behind.
void BM_ApiMixMemory(benchmark::State& state) {
    const fs::path dir = ShowBenchDir("apimix");
    pid_t pid = -1;
    const uint16_t port = ShowBenchServe(dir, &pid);
    if (pid <= 0 || port == 0) {
        ShowBenchStop(pid);
        state.SkipWithError("zelhost did not come up with the network API");
        return;
    }
    struct Client {
        const char* name;
        std::chrono::milliseconds pause;
        std::vector<std::pair<std::string, std::string>> requests;  // method, path
    };
    const std::vector<Client> clients = {
        {"library",
         std::chrono::milliseconds(50),
         {{"POST", "/v1/library/Sunday%20Service/Morning%20Light/0/trigger"},
          {"POST", "/v1/library/Sunday%20Service/River%20Song/1/trigger"},
          {"POST", "/v1/library/Sunday%20Service/Psalm%2023%3A1-3/0/trigger"}}},
        {"group", std::chrono::milliseconds(100), {{"POST", "/v1/group/Chorus/trigger"}}},
        {"clear", std::chrono::milliseconds(200), {{"POST", "/v1/clear/layer/slide"}}},
        {"macro", std::chrono::milliseconds(1000), {{"POST", "/v1/macro/Clear%20All/trigger"}}},
        {"status",
         std::chrono::milliseconds(20),
         {{"GET", "/v1/status/slide"},
          {"GET", "/v1/status/layers"},
          {"GET", "/v1/status/screens"},
          {"GET", "/v1/timers"}}},
    };
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::atomic<long> sockets{0};
    std::vector<double> seconds;
    std::vector<double> rss;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (const Client& client : clients) {
            threads.emplace_back([&, client] {
                for (size_t i = 0; !stop.load(); ++i) {
                    const auto& [method, path] = client.requests[i % client.requests.size()];
                    const int status = ShowBenchPost(port, path, method);
                    (status >= 200 && status < 300 ? answered : failed).fetch_add(1);
                    std::this_thread::sleep_for(client.pause);
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; !stop.load(); ++i) {
                if (ShowBenchWebSocketVisit(port, std::chrono::milliseconds(500 + 250 * (i % 7)))) {
                    sockets.fetch_add(1);
                } else {
                    failed.fetch_add(1);
                }
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const auto end = started + std::chrono::duration<double>(showBenchApiMixSeconds);
        while (std::chrono::steady_clock::now() < end && ShowBenchRssMiB(pid) > 0) {
            const double at =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            seconds.push_back(at);
            rss.push_back(ShowBenchRssMiB(pid));
            std::fprintf(stderr, "api mix: %6.0f s  zelhost RSS %7.1f MiB  requests %ld\n", at,
                         rss.back(), answered.load());
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        stop.store(true);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    const bool alive = ShowBenchRssMiB(pid) > 0;
    ShowBenchStop(pid);
    if (!alive || rss.size() < 4) {
        state.SkipWithError("zelhost ended under the API mix");
        return;
    }
    // Least squares over the second half of the samples.
    const size_t from = rss.size() / 2;
    double meanT = 0;
    double meanR = 0;
    for (size_t i = from; i < rss.size(); ++i) {
        meanT += seconds[i];
        meanR += rss[i];
    }
    const double n = double(rss.size() - from);
    meanT /= n;
    meanR /= n;
    double covariance = 0;
    double variance = 0;
    for (size_t i = from; i < rss.size(); ++i) {
        covariance += (seconds[i] - meanT) * (rss[i] - meanR);
        variance += (seconds[i] - meanT) * (seconds[i] - meanT);
    }
    state.counters["rss_start_MiB"] = rss.front();
    state.counters["rss_end_MiB"] = rss.back();
    state.counters["rss_max_MiB"] = *std::max_element(rss.begin(), rss.end());
    state.counters["growth_MiB_per_min"] = variance > 0 ? 60.0 * covariance / variance : 0;
    state.counters["requests"] = double(answered.load());
    state.counters["refused"] = double(failed.load());
    state.counters["websockets"] = double(sockets.load());
    state.counters["seconds"] = seconds.back();
    fs::remove_all(dir);
}
BENCHMARK(BM_ApiMixMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        constexpr std::string_view kFlag = "--loop_minutes=";
        if (std::string_view(argv[i]).substr(0, kFlag.size()) == kFlag) {
            showBenchLoopMinutes = std::atof(argv[i] + kFlag.size());
            continue;
        }
        constexpr std::string_view kMixFlag = "--api_mix_seconds=";
        if (std::string_view(argv[i]).substr(0, kMixFlag.size()) == kMixFlag) {
            showBenchApiMixSeconds = std::max(10.0, std::atof(argv[i] + kMixFlag.size()));
            continue;
        }
        constexpr std::string_view kCuesFlag = "--latency_cues=";
        if (std::string_view(argv[i]).substr(0, kCuesFlag.size()) == kCuesFlag) {
            showBenchLatencyCues = std::max(1, std::atoi(argv[i] + kCuesFlag.size()));
            continue;
        }
        rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
