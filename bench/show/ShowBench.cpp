// The sample show as an operator runs it: zelhost plays the sample script against the software
// engine's steady clock (60 frames a second on every output) and the figures come from the
// host process itself: its CPU time and peak memory (wait4) and the engine's own report of each
// frame it dropped. The host runs as a child so that the figures hold the whole engine, its
// threads and its render engine, and nothing of the benchmark.
//
//   zel_show_bench                                     one pass of the script, one loop
//   zel_show_bench --benchmark_filter=Loop --loop_minutes=10   memory after ten minutes
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The sample script's steps end at 14.5 s; a loop is a little longer so that the last step's
// frames are drawn before the next loop starts.
constexpr double kShowBenchLoopSeconds = 16.0;
constexpr double kShowBenchFps = 60.0;
double showBenchLoopMinutes = 0.25;  // --loop_minutes; short so that a normal run stays quick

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
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        constexpr std::string_view kFlag = "--loop_minutes=";
        if (std::string_view(argv[i]).substr(0, kFlag.size()) == kFlag) {
            showBenchLoopMinutes = std::atof(argv[i] + kFlag.size());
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
