// A probe of the machine, run beside a frame-rate benchmark: one thread per processor, pinned to
// it at the lowest real-time priority, wakes every millisecond. A wake that comes much later
// than asked means that processor ran nothing of this system meanwhile (on a virtual machine: it
// was held up outside it), which no thread of the engine could have run through either. Each
// such pause is printed with its start on the steady clock, the clock the benchmark's late
// frames are printed on.
//
//   zel_processor_pause_probe [seconds=70] [threshold_ms=3]
// Needs the right to ask for a real-time policy (root, or CAP_SYS_NICE); says so otherwise.

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

int64_t Ns(const timespec& t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Probe(int cpu, double thresholdMs, const std::atomic<bool>& stop) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    sched_param param{};
    param.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
        std::fprintf(stderr, "cpu %d: no real-time policy: pauses include other programs\n", cpu);
    }
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    int64_t worst = 0;
    int64_t wakes = 0;
    while (!stop.load()) {
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t late = Ns(now) - Ns(next);
        ++wakes;
        worst = std::max(worst, late);
        if (late > int64_t(thresholdMs * 1e6)) {
            std::printf("cpu %d: woke %.1f ms late at %.3f s\n", cpu, double(late) / 1e6,
                        double(Ns(next)) / 1e9);
            std::fflush(stdout);
            next = now;  // one pause, not a burst of wakes catching up
        }
    }
    std::printf("cpu %d: %lld wakes, worst %.2f ms late\n", cpu, static_cast<long long>(wakes),
                double(worst) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 70;
    const double thresholdMs = argc > 2 ? std::atof(argv[2]) : 3.0;
    const int cpus = int(std::thread::hardware_concurrency());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int cpu = 0; cpu < cpus; ++cpu) {
        threads.emplace_back(Probe, cpu, thresholdMs, std::cref(stop));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop.store(true);
    for (auto& t : threads) {
        t.join();
    }
    return 0;
}
