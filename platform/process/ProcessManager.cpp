#include "platform/process/ProcessManager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <thread>

#include "common/LetGoThreads.h"
#include "common/SerialExecutor.h"

extern char** environ;

namespace zel {

namespace {

int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

struct ProcessManager::Impl {
    Options options;
    std::mutex mutex;  // guards children and logger
    std::vector<std::shared_ptr<ChildProcess>> children;
    Logger logger;

    // Forks happen on this one long-lived thread: PR_SET_PDEATHSIG fires when the thread that
    // forked ends, not the process, so a short-lived forking thread would kill its children.
    common::SerialExecutor spawner;

    // Threads of children that were destroyed on those very threads; joined by the manager.
    std::mutex reapMutex;
    std::vector<std::thread> reap;

    // Run threads past their output loop: they log, run exit callbacks and may destroy their
    // child. The manager's destructor waits for them so that none logs into a host that let go of
    // the manager, and a thread that destroyed its child is in `reap` by then.
    std::mutex exitMutex;
    std::condition_variable exitCv;
    int exiting = 0;

    explicit Impl(Options o) : options(std::move(o)) {
        if (!options.now) {
            options.now = SteadyNanos;
        }
    }

    ~Impl() {
        spawner.Shutdown(common::SerialExecutor::Queued::Run);
        JoinReaped();
        // What is left is the thread running this destructor: the last child let go of the
        // manager on its own output thread. It cannot join itself and is at its very end, so it
        // is let go for a teardown to join.
        std::vector<std::thread> self;
        {
            std::lock_guard lock(reapMutex);
            self.swap(reap);
        }
        for (auto& t : self) {
            common::LetGo(std::move(t));
        }
    }

    // False (and `job` not run) once the manager is going.
    bool RunOnSpawner(std::function<void()> job) {
        std::promise<void> done;
        auto future = done.get_future();
        if (!spawner.Post([&] {
                job();
                done.set_value();
            })) {
            return false;
        }
        future.wait();
        return true;
    }

    void JoinReaped() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(reapMutex);
            threads.swap(reap);
        }
        for (auto& t : threads) {
            if (t.get_id() == std::this_thread::get_id()) {
                std::lock_guard lock(reapMutex);
                reap.push_back(std::move(t));
            } else {
                t.join();
            }
        }
    }
};

namespace {

// The manager whose exit handling runs on this thread: its destructor, run from a callback here,
// must not wait for the very thread it runs on.
thread_local const ProcessManager::Impl* t_exitingFor = nullptr;

// Counts a run thread from the end of its output loop until it has let go of its child.
class ExitInFlight {
public:
    explicit ExitInFlight(std::shared_ptr<ProcessManager::Impl> manager)
        : manager_(std::move(manager)), previous_(t_exitingFor) {
        std::lock_guard lock(manager_->exitMutex);
        ++manager_->exiting;
        t_exitingFor = manager_.get();
    }
    ~ExitInFlight() {
        t_exitingFor = previous_;
        std::lock_guard lock(manager_->exitMutex);
        --manager_->exiting;
        manager_->exitCv.notify_all();
    }
    ExitInFlight(const ExitInFlight&) = delete;
    ExitInFlight& operator=(const ExitInFlight&) = delete;

private:
    std::shared_ptr<ProcessManager::Impl> manager_;
    const ProcessManager::Impl* previous_;
};

}  // namespace

struct ProcessManager::ChildProcess::Impl {
    std::shared_ptr<ProcessManager::Impl> manager;
    std::weak_ptr<ChildProcess> self;
    std::string path;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    bool restartOnExit = false;
    bool killOnShutdown = false;
    std::string description;
    Logger logger;

    mutable std::mutex mutex;
    std::condition_variable cv;
    State state = kStopped;
    int64_t startTime = 0;
    uint32_t quickExits = 0;
    pid_t pid = -1;
    // The run that our own Kill terminated: its SIGKILL is reported as exit code 1, the code the
    // termination gives, rather than as a death by signal.
    pid_t terminatedPid = -1;
    bool destroying = false;
    uint64_t runGeneration = 0;
    uint64_t startedGeneration = 0;  // the run whose Start has finished
    int stopFd = -1;
    ExitCallback exitCallback;
    StartCallback startCallback;
    OutputCallback stdoutCallback;
    OutputCallback stderrCallback;
    SpawnHook spawnHook;
    std::vector<std::thread> runThreads;
    std::vector<std::thread> delayedKills;

    void Log(int32_t level, const std::string& text) const {
        if (logger) {
            logger(level, text);
        }
    }

    bool Spawn();
    bool DoStart();
    void RunLoop(uint64_t generation, pid_t pid, int pidfd, int outFd, int errFd, int stopFd);
    void OnExit(int64_t code);
    void Unregister();
    void Register();
};

namespace {

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& additions) {
    std::vector<std::string> merged;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        merged.emplace_back(*e);
    }
    for (const auto& addition : additions) {
        const std::string name = addition.substr(0, addition.find('='));
        auto it = std::find_if(merged.begin(), merged.end(), [&](const std::string& entry) {
            return entry.substr(0, entry.find('=')) == name;
        });
        if (it != merged.end()) {
            *it = addition;
        } else {
            merged.push_back(addition);
        }
    }
    return merged;
}

}  // namespace

bool ProcessManager::ChildProcess::Impl::Spawn() {
    manager->JoinReaped();  // threads of earlier runs that ended on themselves
    std::vector<int> handed;
    SpawnHook hook;
    {
        std::lock_guard lock(mutex);
        hook = spawnHook;
    }
    if (hook) {
        handed = hook();
    }
    const auto closeHanded = [&] {
        for (int& fd : handed) {
            CloseFd(fd);
        }
    };
    std::vector<std::string> argvText;
    argvText.push_back(path);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> envText = MergeEnvironment(environment);
    std::vector<char*> argv, envp;
    for (auto& a : argvText) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    for (auto& e : envText) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(status, O_CLOEXEC) != 0) {
        CloseFd(devNull);
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &status[0], &status[1]}) {
            CloseFd(*fd);
        }
        closeHanded();
        return false;
    }
    const pid_t parent = getpid();
    pid_t child = -1;
    // Refused once the manager is going: `child` stays -1 and the spawn fails below.
    manager->RunOnSpawner([&] {
        child = fork();
        if (child != 0) {
            return;
        }
        // In the child: async-signal-safe calls only.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // Move the handed descriptors (and the status pipe) just above their final places
        // 3, 4, ... first, so placing them cannot overwrite one another. The floor is as low as
        // it can be: a service started with a descriptor limit of 64 must still get its link.
        const size_t count = std::min<size_t>(handed.size(), 16);
        const int floor = static_cast<int>(3 + count);
        int statusFd = status[1] >= floor ? status[1] : fcntl(status[1], F_DUPFD_CLOEXEC, floor);
        auto fail = [statusFd](int code) {
            if (statusFd >= 0) {
                [[maybe_unused]] auto n = write(statusFd, &code, sizeof code);
            }
            _exit(127);
        };
        if (statusFd < 0) {
            fail(errno);
        }
        int moved[16];
        for (size_t i = 0; i < count; ++i) {
            moved[i] = fcntl(handed[i], F_DUPFD_CLOEXEC, floor);
            if (moved[i] < 0) {
                fail(errno);
            }
        }
        if (dup2(devNull, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
            fail(errno);
        }
        for (size_t i = 0; i < count; ++i) {
            if (dup2(moved[i], static_cast<int>(3 + i)) < 0) {
                fail(errno);
            }
        }
        execve(argv[0], argv.data(), envp.data());
        fail(errno);
    });
    CloseFd(devNull);
    CloseFd(out[1]);
    CloseFd(err[1]);
    CloseFd(status[1]);
    closeHanded();
    bool ok = child > 0;
    if (ok) {
        int code = 0;
        ssize_t n;
        do {
            n = read(status[0], &code, sizeof code);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {  // exec failed
            waitpid(child, nullptr, 0);
            ok = false;
        }
    }
    CloseFd(status[0]);
    int pidfd = ok ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
    if (ok && pidfd < 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ok = false;
    }
    int stop = ok ? eventfd(0, EFD_CLOEXEC) : -1;
    if (!ok || stop < 0) {
        if (ok) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            CloseFd(pidfd);
            ok = false;
        }
        CloseFd(out[0]);
        CloseFd(err[0]);
        return false;
    }
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex);
        pid = child;
        const uint64_t generation = ++runGeneration;
        CloseFd(stopFd);
        stopFd = stop;
        // Earlier runs' threads have ended or are ending; join them outside the lock.
        for (auto& t : runThreads) {
            if (t.get_id() == std::this_thread::get_id()) {
                std::lock_guard reapLock(manager->reapMutex);
                manager->reap.push_back(std::move(t));
            } else {
                finished.push_back(std::move(t));
            }
        }
        runThreads.clear();
        runThreads.emplace_back(&Impl::RunLoop, this, generation, child, pidfd, out[0], err[0],
                                stop);
    }
    for (auto& t : finished) {
        t.join();
    }
    return true;
}

void ProcessManager::ChildProcess::Impl::RunLoop(uint64_t generation, pid_t runPid, int pidfd,
                                                 int outFd, int errFd, int stop) {
    OutputCallback onOut, onErr;
    {
        std::lock_guard lock(mutex);
        onOut = stdoutCallback;
        onErr = stderrCallback;
    }
    char buffer[1024];
    pollfd fds[4] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
    bool exited = false;
    const auto readOne = [&](pollfd& p, const OutputCallback& cb) {
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n > 0) {
            cb(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            p.fd = -1;  // this stream is done for the run
        }
    };
    for (;;) {
        if (poll(fds, 4, -1) < 0 && errno != EINTR) {
            break;
        }
        if (fds[3].revents & POLLIN) {
            break;  // the child object is going away
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                readOne(fds[i], i == 0 ? onOut : onErr);
            }
        }
        if (fds[2].revents & POLLIN) {
            exited = true;
            // What the process wrote before it ended is still delivered; a grandchild holding
            // the pipes open must not keep this run alive, so only what is there now is read.
            for (int i = 0; i < 2; ++i) {
                fcntl(fds[i == 0 ? 0 : 1].fd, F_SETFL, O_NONBLOCK);
                for (int guard = 0; fds[i].fd >= 0 && guard < 4096; ++guard) {
                    pollfd probe{fds[i].fd, POLLIN, 0};
                    if (poll(&probe, 1, 0) <= 0) {
                        break;
                    }
                    readOne(fds[i], i == 0 ? onOut : onErr);
                }
            }
            break;
        }
    }
    // Declared before `keep` below, so it counts until the child is let go.
    const ExitInFlight inFlight(manager);
    int64_t code = -1;
    if (exited) {
        siginfo_t info{};
        if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) == 0) {
            code = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status)
                                              : 128 + static_cast<int64_t>(info.si_status);
        }
        std::lock_guard lock(mutex);
        if (info.si_code == CLD_KILLED && info.si_status == SIGKILL && terminatedPid == runPid) {
            code = 1;
        }
        // Reaped: the number may be reused from here on, so nothing may signal it any more.
        if (pid == runPid) {
            pid = -1;
        }
    }
    close(outFd);
    close(errFd);
    close(pidfd);
    onOut = nullptr;
    onErr = nullptr;
    Log(0,
        "Exiting stdout thread for process '" + description + "' (" + std::to_string(runPid) + ")");
    if (!exited) {
        return;
    }
    // Keep the child alive through its exit handling: the callbacks may drop the last outside
    // reference.
    auto keep = self.lock();
    if (!keep) {
        return;
    }
    {
        // The exit of a run is never handled before the Start that began it has finished.
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return startedGeneration >= generation || destroying; });
        if (destroying) {
            return;
        }
    }
    Log(0, "Process '" + description + "' (" + std::to_string(runPid) + ") exited with exit code " +
               std::to_string(code));
    OnExit(code);
}

void ProcessManager::ChildProcess::Impl::OnExit(int64_t code) {
    ExitCallback onExit;
    bool wasStopping = false;
    bool crashLoop = false;
    {
        std::lock_guard lock(mutex);
        onExit = exitCallback;
        const int64_t elapsed = manager->options.now() - startTime;
        // Restarts follow at once; what bounds them is that a child dying within five seconds of
        // its start is given up after its fifth such exit in a row.
        if (elapsed > 4'999'999'999) {
            quickExits = 0;
        } else if (++quickExits >= 5) {
            crashLoop = true;
        }
        wasStopping = state == kStopping;
    }
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            state = kStopped;
            pid = -1;
        }
        cv.notify_all();
        Unregister();
    };
    if (crashLoop) {
        if (onExit) {
            onExit(true, code);
        }
        Log(2, "Process crashed 5 times on startup, aborting restart");
        finish();
        return;
    }
    const bool wanted = onExit ? onExit(wasStopping, code) : false;
    {
        std::lock_guard lock(mutex);
        wasStopping = state == kStopping;
    }
    if (wasStopping || (!wanted && !restartOnExit)) {
        finish();
        return;
    }
    {
        std::lock_guard lock(mutex);
        state = kStarting;
    }
    if (DoStart()) {
        return;
    }
    if (onExit) {
        onExit(true, code);
    }
    finish();
}

bool ProcessManager::ChildProcess::Impl::DoStart() {
    if (!Spawn()) {
        Log(2, "Unable to start process '" + description + "'");
        {
            std::lock_guard lock(mutex);
            state = kStopped;
        }
        cv.notify_all();
        return false;
    }
    uint32_t quick = 0;
    pid_t started = -1;
    StartCallback onStart;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex);
        startTime = manager->options.now();
        quick = quickExits;
        started = pid;
        onStart = startCallback;
        generation = runGeneration;
    }
    Log(0, "Started process '" + description + "' (" + std::to_string(started) +
               (quick != 0 ? " - retry " + std::to_string(quick) : std::string()) + ")");
    if (quick == 0) {
        Register();
    }
    if (onStart) {
        onStart();
    }
    {
        std::lock_guard lock(mutex);
        if (state == kStarting) {
            state = kRunning;
        }
        startedGeneration = generation;
    }
    cv.notify_all();
    return true;
}

void ProcessManager::ChildProcess::Impl::Register() {
    auto child = self.lock();
    if (!child) {
        return;
    }
    std::lock_guard lock(manager->mutex);
    manager->children.push_back(std::move(child));
}

void ProcessManager::ChildProcess::Impl::Unregister() {
    std::vector<std::shared_ptr<ChildProcess>> dropped;
    {
        std::lock_guard lock(manager->mutex);
        for (auto it = manager->children.begin(); it != manager->children.end();) {
            if (it->get() != nullptr && it->get()->impl_.get() == this) {
                dropped.push_back(std::move(*it));
                it = manager->children.erase(it);
            } else {
                ++it;
            }
        }
    }
    // `dropped` may hold the last reference but one; the child dies outside the manager's lock.
}

ProcessManager::ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ProcessManager::ChildProcess::~ChildProcess() {
    auto& c = *impl_;
    pid_t running = -1;
    std::vector<std::thread> threads, kills;
    {
        std::lock_guard lock(c.mutex);
        c.destroying = true;
        if (c.killOnShutdown && c.state == kRunning && c.pid > 0) {
            c.state = kStopping;
            running = c.pid;
        }
        threads.swap(c.runThreads);
        kills.swap(c.delayedKills);
        if (c.stopFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = write(c.stopFd, &one, sizeof one);
        }
    }
    c.cv.notify_all();
    if (running > 0) {
        kill(-running, SIGKILL);
        kill(running, SIGKILL);
    }
    for (auto* list : {&threads, &kills}) {
        for (auto& t : *list) {
            if (t.get_id() == std::this_thread::get_id()) {
                std::lock_guard reapLock(c.manager->reapMutex);
                c.manager->reap.push_back(std::move(t));
            } else {
                t.join();
            }
        }
    }
    if (running > 0) {
        waitpid(running, nullptr, 0);
    }
    CloseFd(c.stopFd);
}

void ProcessManager::ChildProcess::SetStdoutCallback(OutputCallback callback) {
    std::lock_guard lock(impl_->mutex);
    if (!callback) {
        const auto* c = impl_.get();
        callback = [c](const char* data, size_t length) { c->Log(0, std::string(data, length)); };
    }
    impl_->stdoutCallback = std::move(callback);
}

void ProcessManager::ChildProcess::SetStderrCallback(OutputCallback callback) {
    std::lock_guard lock(impl_->mutex);
    if (!callback) {
        const auto* c = impl_.get();
        callback = [c](const char* data, size_t length) { c->Log(2, std::string(data, length)); };
    }
    impl_->stderrCallback = std::move(callback);
}

void ProcessManager::ChildProcess::SetStartCallback(StartCallback callback) {
    std::lock_guard lock(impl_->mutex);
    impl_->startCallback = std::move(callback);
}

void ProcessManager::ChildProcess::SetExitCallback(ExitCallback callback) {
    std::lock_guard lock(impl_->mutex);
    if (!callback) {
        callback = [](bool, int64_t) { return false; };
    }
    impl_->exitCallback = std::move(callback);
}

void ProcessManager::ChildProcess::SetSpawnHook(SpawnHook hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->spawnHook = std::move(hook);
}

bool ProcessManager::ChildProcess::Start() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state != kStopped) {
            return false;
        }
        impl_->state = kStarting;
    }
    return impl_->DoStart();
}

bool ProcessManager::ChildProcess::Kill(int32_t graceSeconds) {
    auto& c = *impl_;
    pid_t target = -1;
    {
        std::lock_guard lock(c.mutex);
        if (c.state != kRunning) {
            return false;
        }
        c.state = kStopping;
        target = c.pid;
        if (target <= 0) {
            return true;  // it has exited and its exit is being handled: stopped already
        }
        if (graceSeconds <= 0) {
            c.terminatedPid = target;
        }
    }
    if (graceSeconds <= 0) {
        // The whole group: what the child started goes with it.
        const bool group = kill(-target, SIGKILL) == 0;
        const bool single = kill(target, SIGKILL) == 0;
        return group || single;
    }
    kill(-target, SIGTERM);
    kill(target, SIGTERM);
    const auto grace = c.manager->options.second * graceSeconds;
    std::lock_guard lock(c.mutex);
    c.delayedKills.emplace_back([&c, target, grace] {
        std::unique_lock lock(c.mutex);
        const bool gone = c.cv.wait_for(
            lock, grace, [&] { return c.destroying || c.pid != target || c.state == kStopped; });
        if (!gone) {
            c.terminatedPid = target;
            kill(-target, SIGKILL);
            kill(target, SIGKILL);
        }
    });
    return true;
}

ProcessManager::ChildProcess::State ProcessManager::ChildProcess::GetState() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

pid_t ProcessManager::ChildProcess::Pid() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pid;
}

std::string ProcessManager::ChildProcess::Description() const {
    return impl_->description;
}

ProcessManager::ProcessManager() : ProcessManager(Options{}) {}

ProcessManager::ProcessManager(Options options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

ProcessManager::~ProcessManager() {
    std::vector<std::shared_ptr<ChildProcess>> children;
    {
        std::lock_guard lock(impl_->mutex);
        children.swap(impl_->children);
        impl_->logger = nullptr;
    }
    children.clear();
    // Children still held outside go on running; exits already being handled end first, with a
    // bound because they run the owner's callbacks.
    const int own = t_exitingFor == impl_.get() ? 1 : 0;
    bool waiting = false;
    {
        std::lock_guard lock(impl_->exitMutex);
        waiting = impl_->exiting > own;
    }
    if (waiting && impl_->options.exitWaitBegins) {
        impl_->options.exitWaitBegins();
    }
    {
        std::unique_lock lock(impl_->exitMutex);
        impl_->exitCv.wait_for(lock, impl_->options.second * 5,
                               [&] { return impl_->exiting <= own; });
    }
    impl_->JoinReaped();
}

bool ProcessManager::CreateJob(Logger logger) {
    std::lock_guard lock(impl_->mutex);
    impl_->logger = std::move(logger);
    return true;
}

std::shared_ptr<ProcessManager::ChildProcess> ProcessManager::Create(
    std::string path, std::vector<std::string> arguments, std::vector<std::string> environment,
    bool restartOnExit, bool killOnShutdown) {
    auto impl = std::make_unique<ChildProcess::Impl>();
    impl->manager = impl_;
    impl->description = path;
    for (const auto& a : arguments) {
        impl->description += " " + a;
    }
    impl->path = std::move(path);
    impl->arguments = std::move(arguments);
    impl->environment = std::move(environment);
    impl->restartOnExit = restartOnExit;
    impl->killOnShutdown = killOnShutdown;
    {
        std::lock_guard lock(impl_->mutex);
        impl->logger = impl_->logger;
    }
    auto child = std::make_shared<ChildProcess>(std::move(impl));
    child->impl_->self = child;
    child->SetStdoutCallback(nullptr);
    child->SetStderrCallback(nullptr);
    child->SetExitCallback(nullptr);
    return child;
}

void ProcessManager::KillAll() {
    std::vector<std::shared_ptr<ChildProcess>> children;
    {
        std::lock_guard lock(impl_->mutex);
        children = impl_->children;
    }
    // Kill outside the lock: it may end a child whose exit handling needs the list.
    for (auto& child : children) {
        if (child->impl_->killOnShutdown) {
            child->Kill(0);
        }
    }
}

void ProcessManager::Shutdown() {
    KillAll();
    const auto limit = impl_->options.second * 5;
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            const bool any = std::any_of(impl_->children.begin(), impl_->children.end(),
                                         [](const auto& c) { return c->impl_->killOnShutdown; });
            if (!any) {
                break;
            }
        }
        if (std::chrono::steady_clock::now() - begin >= limit) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    impl_->JoinReaped();
}

}  // namespace zel
