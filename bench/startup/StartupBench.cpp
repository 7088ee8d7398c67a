// Start-up and idle footprint, each measured in a fresh process so that nothing of an earlier run
// (a loaded library, started pools, the page cache of this process) helps the next:
//
// BM_StartupCreateInstance   this program again as a child: load the library, zelCreateInstance
//                            (the engine's own render engine, as a host without one passes), and
//                            report the times; goal: creation under 150 ms.
// BM_IdleFootprint           the same child, 2 s after creation: resident memory and the threads
//                            that exist, by name; goal: at most 64 MB and 16 threads.
// BM_StartupFirstFrame       zelhost on the sample show, software engine on its manual clock,
//                            from the process start to the first frame written: a lyric slide,
//                            so that the fonts of its text are part of it.
//
// ZEL_STARTUP_LIBRARY names another build of the library to measure (an earlier commit's, for a
// before-and-after figure), ZEL_STARTUP_ZELHOST another build of zelhost. `zel_startup_bench
// --startup_child
// --hold 60` is the child alone, kept idle a minute after its report, so that a debugger can list
// what each thread waits in (`gdb -p PID -batch -ex "thread apply all bt"`).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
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
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zelcore/zelcore.h"

namespace fs = std::filesystem;

namespace {

using StartupCreateFn = ZelResult (*)(const ZelCoreInstanceCreateInfo*, const char*,
                                      ZelCoreInstance*);
using StartupDestroyFn = void (*)(ZelCoreInstance);

constexpr double kIdleSettleSeconds = 2.0;

std::string StartupLibrary() {
    const char* other = std::getenv("ZEL_STARTUP_LIBRARY");
    return other != nullptr && *other != '\0' ? other : ZEL_LIBRARY;
}

std::string StartupZelhost() {
    const char* other = std::getenv("ZEL_STARTUP_ZELHOST");
    return other != nullptr && *other != '\0' ? other : ZEL_ZELHOST;
}

double StartupMsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

long StartupRssKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        long kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1) {
            return kib;
        }
    }
    return -1;
}

// Thread names of this process with how many share each ("zel-pool x8").
std::map<std::string, int> StartupThreadNames() {
    std::map<std::string, int> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    closedir(tasks);
    return names;
}

double StartupCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
           1e3;
}

// The child's whole run; one line of "key value" pairs on stdout.
int StartupChild(double holdSeconds) {
    const auto start = std::chrono::steady_clock::now();
    void* handle = dlopen(StartupLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", StartupLibrary().c_str(), dlerror());
        return 1;
    }
    const double loadMs = StartupMsSince(start);
    auto create = reinterpret_cast<StartupCreateFn>(dlsym(handle, "zelCreateInstance"));
    auto destroy = reinterpret_cast<StartupDestroyFn>(dlsym(handle, "zelDestroyInstance"));
    if (create == nullptr || destroy == nullptr) {
        return 1;
    }
    const int threadsBefore = [] {
        int count = 0;
        for (const auto& [name, n] : StartupThreadNames()) {
            count += n;
        }
        return count;
    }();
    const long rssBefore = StartupRssKiB();
    ZelCoreInstanceCreateInfo info{};
    info.hostVersion[0] = 7;
    ZelCoreInstance instance = nullptr;
    const auto createStart = std::chrono::steady_clock::now();
    const double cpuBefore = StartupCpuMs();
    const ZelResult result = create(&info, "", &instance);
    const double createMs = StartupMsSince(createStart);
    const double createCpuMs = StartupCpuMs() - cpuBefore;
    if (result != 0 || instance == nullptr) {
        std::fprintf(stderr, "zelCreateInstance -> %d\n", int(result));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSettleSeconds));
    const double idleCpuMs = StartupCpuMs() - cpuBefore;
    const long rss = StartupRssKiB();
    const auto names = StartupThreadNames();
    int threads = 0;
    std::ostringstream list;
    for (const auto& [name, n] : names) {
        threads += n;
        list << (list.tellp() > 0 ? "," : "") << name << "x" << n;
    }
    std::printf(
        "load_ms %.2f create_ms %.2f create_cpu_ms %.2f cpu_2s_ms %.2f rss_kib %ld "
        "rss_before_kib %ld threads %d threads_before %d names %s\n",
        loadMs, createMs, createCpuMs, idleCpuMs, rss, rssBefore, threads, threadsBefore,
        list.str().c_str());
    std::fflush(stdout);
    if (holdSeconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
    }
    destroy(instance);
    return 0;
}

// Runs argv with stdout to a pipe; its output and exit status.
bool StartupRun(const std::vector<std::string>& args, std::string* output, int* exitCode) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, 2);
        }
        close(pipeFds[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output->append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

struct StartupFigures {
    double loadMs = 0, createMs = 0, createCpuMs = 0, cpu2sMs = 0;
    long rssKiB = 0, rssBeforeKiB = 0;
    int threads = 0, threadsBefore = 0;
    std::string names;
};

bool StartupRunChild(StartupFigures* figures) {
    std::string output;
    int exitCode = -1;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (!StartupRun({self, "--startup_child"}, &output, &exitCode) || exitCode != 0) {
        return false;
    }
    // The library may print lines of its own; the report is the line that starts "load_ms".
    const size_t report = output.find("load_ms ");
    if (report == std::string::npos) {
        return false;
    }
    char names[4096] = {};
    return std::sscanf(output.c_str() + report,
                       "load_ms %lf create_ms %lf create_cpu_ms %lf cpu_2s_ms %lf rss_kib %ld "
                       "rss_before_kib %ld threads %d threads_before %d names %4095s",
                       &figures->loadMs, &figures->createMs, &figures->createCpuMs,
                       &figures->cpu2sMs, &figures->rssKiB, &figures->rssBeforeKiB,
                       &figures->threads, &figures->threadsBefore, names) == 9 &&
           (figures->names = names, true);
}

double StartupMedian(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_StartupCreateInstance(benchmark::State& state) {
    std::vector<double> load, create, cpu;
    for (auto _ : state) {
        StartupFigures figures;
        if (!StartupRunChild(&figures)) {
            state.SkipWithError("the child did not create an instance");
            return;
        }
        load.push_back(figures.loadMs);
        create.push_back(figures.createMs);
        cpu.push_back(figures.createCpuMs);
        state.SetIterationTime(figures.createMs / 1e3);
    }
    state.counters["load_ms"] = StartupMedian(load);
    state.counters["create_ms"] = StartupMedian(create);
    state.counters["create_max_ms"] = *std::max_element(create.begin(), create.end());
    state.counters["create_cpu_ms"] = StartupMedian(cpu);
    state.counters["goal_create_ms"] = 150;
    std::printf(
        "zelCreateInstance (%s): median %.1f ms, max %.1f ms (goal < 150 ms); library "
        "load %.1f ms\n",
        StartupLibrary().c_str(), StartupMedian(create),
        *std::max_element(create.begin(), create.end()), StartupMedian(load));
}
BENCHMARK(BM_StartupCreateInstance)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleFootprint(benchmark::State& state) {
    StartupFigures figures;
    for (auto _ : state) {
        if (!StartupRunChild(&figures)) {
            state.SkipWithError("the child did not create an instance");
            return;
        }
    }
    state.counters["rss_mib"] = double(figures.rssKiB) / 1024;
    state.counters["rss_before_mib"] = double(figures.rssBeforeKiB) / 1024;
    state.counters["threads"] = figures.threads;
    state.counters["threads_before"] = figures.threadsBefore;
    state.counters["cpu_2s_ms"] = figures.cpu2sMs;
    state.counters["goal_rss_mib"] = 64;
    state.counters["goal_threads"] = 16;
    std::printf(
        "idle 2 s after creation: %.1f MiB resident (%.1f MiB before creation; goal <= 64 "
        "MiB), %d threads (%d before; goal <= 16), %.0f ms CPU since creation began\n"
        "threads by name: %s\n",
        double(figures.rssKiB) / 1024, double(figures.rssBeforeKiB) / 1024, figures.threads,
        figures.threadsBefore, figures.cpu2sMs, figures.names.c_str());
}
BENCHMARK(BM_IdleFootprint)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StartupFirstFrame(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("zel-startup-" + std::to_string(getpid()));
    std::vector<double> firstFrame;
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir / "frames");
        std::ofstream(dir / "first.script")
            << "at 0.0 trigger cue 1 of presentation morning-light\nat 0.1 frames first\n";
        const auto start = std::chrono::steady_clock::now();
        std::string output;
        int exitCode = -1;
        StartupRun(
            {StartupZelhost(), "--library", StartupLibrary(), "--frames", (dir / "frames").string(),
             "--script", (dir / "first.script").string(), ZEL_CONVERTED_SHOW},
            &output, &exitCode);
        const double ms = StartupMsSince(start);
        // "frames first" writes first-audience-<screen>.png for the audience screen.
        fs::path frame;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / "frames", ec)) {
            if (entry.path().filename().string().rfind("first-audience", 0) == 0) {
                frame = entry.path();
            }
        }
        if (exitCode != 0 || frame.empty()) {
            state.SkipWithError("zelhost wrote no first frame");
            break;
        }
        // The frame is written just before the host stops; what follows (destruction) is left
        // out by taking the time the file was last written.
        const auto written = fs::last_write_time(frame);
        const auto sinceWrite =
            std::chrono::duration<double, std::milli>(fs::file_time_type::clock::now() - written)
                .count();
        firstFrame.push_back(ms - sinceWrite);
        state.SetIterationTime((ms - sinceWrite) / 1e3);
    }
    fs::remove_all(dir);
    if (firstFrame.empty()) {
        return;
    }
    state.counters["first_frame_ms"] = StartupMedian(firstFrame);
    std::printf("zelhost start to the first lyric frame written: median %.1f ms\n",
                StartupMedian(firstFrame));
}
BENCHMARK(BM_StartupFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--startup_child") == 0) {
        const double hold =
            argc > 3 && std::strcmp(argv[2], "--hold") == 0 ? std::atof(argv[3]) : 0;
        return StartupChild(hold);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
