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
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// One request on its own connection; the HTTP status, or 0 when nothing answered.
int ShowBenchPost(uint16_t port, const std::string& path) {
    const int fd = zel::bench::Dial(port);
    if (fd < 0) {
        return 0;
    }
    // "bench:Latency-43" in base64.
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Authorization: Basic YmVuY2g6TGF0ZW5jeS00Mw==\r\n"
                                "Content-Length: 0\r\n\r\n";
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

// Lyric slides fired through the network API while zelhost serves on the steady clock: from the
// request read by the host to the first audience frame that shows the slide, in engine ticks
// (1/60 s) and ms; and from the client's send to that frame.
void BM_ApiLyricSlideLatency(benchmark::State& state) {
    const fs::path dir = ShowBenchDir("latency");
    fs::remove_all(dir);
    fs::create_directories(dir / "frames");
    std::ofstream(dir / "control.pw") << "Latency-43\n";
    std::ofstream(dir / "serve.script") << "at 0.0 frames start\n";
    const fs::path logPath = dir / "zelhost.log";
    const pid_t pid = ShowBenchSpawn(
        {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--clock", "steady", "--frames",
         (dir / "frames").string(), "--script", (dir / "serve.script").string(), "--api-port", "0",
         "--api-control-password-file", (dir / "control.pw").string(), ZEL_CONVERTED_SHOW},
        logPath);
    auto stopHost = [pid] {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    };
    // The port the helper took and the host up after its script.
    uint16_t port = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = ShowBenchReadFile(logPath);
        const std::string mark = "listening on 127.0.0.1 port ";
        const size_t at = log.find(mark);
        if (at != std::string::npos && log.find("zelhost: up;") != std::string::npos) {
            port = static_cast<uint16_t>(std::atoi(log.c_str() + at + mark.size()));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid <= 0 || port == 0) {
        stopHost();
        state.SkipWithError("zelhost did not come up with the network API");
        return;
    }
    // Two songs in turn, each a different background: every cue changes the frame.
    const char* const kCues[] = {"/v1/library/Sunday%20Service/Morning%20Light/0/trigger",
                                 "/v1/library/Sunday%20Service/River%20Song/0/trigger"};
    std::vector<double> ticks;
    std::vector<double> fromRead;
    std::vector<double> fromSend;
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
            const size_t on =
                lines.size() > seen ? lines[seen].find(" on screen ") : std::string::npos;
            if (on == std::string::npos ||
                std::sscanf(lines[seen].c_str() + on,
                            " on screen %lf tick(s) (%lf ms) after the request was read (read_ns "
                            "%lld seen_ns %lld)",
                            &tick, &ms, &readNs, &seenNs) != 4) {
                ++missed;
                continue;
            }
            ticks.push_back(tick);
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
    state.counters["read_to_frame_ms_p50"] = ShowBenchPercentile(fromRead, 0.5);
    state.counters["read_to_frame_ms_max"] = ShowBenchPercentile(fromRead, 1.0);
    state.counters["send_to_frame_ms_p50"] = ShowBenchPercentile(fromSend, 0.5);
    fs::remove_all(dir);
}
BENCHMARK(BM_ApiLyricSlideLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        constexpr std::string_view kFlag = "--loop_minutes=";
        if (std::string_view(argv[i]).substr(0, kFlag.size()) == kFlag) {
            showBenchLoopMinutes = std::atof(argv[i] + kFlag.size());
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
