#include "core/filewatcher/FileSystemWatcherBase.h"

#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "common/LetGoThreads.h"
#include "core/filewatcher/FileSystemWatcherPriv.h"
#include "base/logging/Log.h"
#include "base/runtime/EventLoop.h"

namespace zel {
namespace {

// The folder part of a path as the caller wrote it: everything up to and including the last
// separator. The root is never cut; a path that ends with a separator is all folder.
std::string FolderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash + 1);
}

std::string FilePart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- listener record ---------------------------------------------------------------------------

FileSystemWatcherBase::ListenerInfo::ListenerInfo(std::filesystem::path watchedPath,
                                                  std::function<void()> cb)
    : path(std::move(watchedPath)),
      callback(std::make_shared<const std::function<void()>>(std::move(cb))) {}

FileSystemWatcherBase::ListenerInfo::~ListenerInfo() = default;

// ---- commands ----------------------------------------------------------------------------------

class FileSystemWatcherBase::Priv::Command {
public:
    virtual ~Command() = default;
    virtual void Execute(Priv& priv) = 0;
    // The worker stopped before the command's turn: release its caller.
    virtual void Abandon() = 0;
};

class FileSystemWatcherBase::Priv::AddCommand final : public Command {
public:
    explicit AddCommand(std::unique_ptr<ListenerInfo> listener) : listener_(std::move(listener)) {}
    std::future<int> Result() { return result_.get_future(); }
    void Execute(Priv& priv) override { result_.set_value(priv.Insert(std::move(listener_))); }
    void Abandon() override { result_.set_value(0); }

private:
    std::unique_ptr<ListenerInfo> listener_;
    std::promise<int> result_;
};

class FileSystemWatcherBase::Priv::DeleteCommand final : public Command {
public:
    explicit DeleteCommand(int id) : id_(id) {}
    std::future<void> Done() { return done_.get_future(); }
    void Execute(Priv& priv) override {
        priv.Erase(id_);
        done_.set_value();
    }
    void Abandon() override { done_.set_value(); }

private:
    int id_;
    std::promise<void> done_;
};

// ---- worker ------------------------------------------------------------------------------------

FileSystemWatcherBase::Priv::Priv() = default;

FileSystemWatcherBase::Priv::~Priv() = default;

void FileSystemWatcherBase::Priv::Start() {
    std::shared_ptr<Priv> self = shared_from_this();
    worker_ = std::thread([self, token = stop_.get_token()]() mutable {
        self->workerId_.store(std::this_thread::get_id());
        {
            common::stop_callback wakeOnStop(token, [raw = self.get()] { raw->Wake(); });
            self->Run(token);
        }
        // Also reached when the wait failed: callers waiting on a command must not wait forever.
        self->Retire();
        // May be the last reference (the watcher went while a callback ran); the state then goes
        // here, on its own thread, which Stop lets go instead of joining.
        self.reset();
    });
}

void FileSystemWatcherBase::Priv::Retire() {
    std::deque<std::unique_ptr<Command>> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        left.swap(commands_);
    }
    for (auto& command : left) {
        command->Abandon();
    }
}

void FileSystemWatcherBase::Priv::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    stop_.request_stop();
    const bool onWorker = worker_.joinable() && worker_.get_id() == std::this_thread::get_id();
    if (onWorker) {
        // The worker ends once the running callback returns; a teardown joins it.
        common::LetGo(std::move(worker_));
    } else if (worker_.joinable()) {
        worker_.join();
    }
    Retire();
    if (!onWorker && workerId_.load() != std::this_thread::get_id()) {
        workerId_.store(std::thread::id{});
        listeners_.clear();
    }
}

bool FileSystemWatcherBase::Priv::OnWorker() const {
    return std::this_thread::get_id() == workerId_.load();
}

int FileSystemWatcherBase::Priv::Add(std::unique_ptr<ListenerInfo> listener) {
    if (OnWorker()) {
        return Insert(std::move(listener));
    }
    auto command = std::make_unique<AddCommand>(std::move(listener));
    std::future<int> result = command->Result();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return 0;
        }
        commands_.push_back(std::move(command));
        Wake();
    }
    return result.get();
}

void FileSystemWatcherBase::Priv::Remove(int id) {
    if (OnWorker()) {
        Erase(id);
        return;
    }
    auto command = std::make_unique<DeleteCommand>(id);
    std::future<void> done = command->Done();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        commands_.push_back(std::move(command));
        Wake();
    }
    done.get();
}

void FileSystemWatcherBase::Priv::ExecuteQueued() {
    for (;;) {
        std::unique_ptr<Command> command;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (commands_.empty()) {
                return;
            }
            command = std::move(commands_.front());
            commands_.pop_front();
        }
        command->Execute(*this);
    }
}

int FileSystemWatcherBase::Priv::Insert(std::unique_ptr<ListenerInfo> listener) {
    const int id = nextId_++;
    ListenerInfo& added = *listener;
    listeners_.emplace(id, std::move(listener));
    OnAdded(added);
    return id;
}

void FileSystemWatcherBase::Priv::Erase(int id) {
    auto found = listeners_.find(id);
    if (found == listeners_.end()) {
        return;
    }
    OnRemoving(*found->second);
    listeners_.erase(found);
}

void FileSystemWatcherBase::Priv::Notify(int id) {
    if (stop_.stop_requested()) {
        return;  // stopped by an earlier callback of the same batch
    }
    auto found = listeners_.find(id);
    if (found == listeners_.end()) {
        return;  // ended by an earlier callback of the same batch
    }
    std::shared_ptr<const std::function<void()>> callback = found->second->callback;
    event_loop::EventLoop::RunGuarded(*callback);
}

// ---- watcher -----------------------------------------------------------------------------------

FileSystemWatcherBase::FileSystemWatcherBase() : Controller(kControllerKind, kControllerName) {}

FileSystemWatcherBase::~FileSystemWatcherBase() {
    std::shared_ptr<Priv> priv;
    {
        std::lock_guard<std::mutex> lock(privMutex_);
        priv.swap(priv_);
    }
    if (priv) {
        priv->Stop();
    }
}

int32_t FileSystemWatcherBase::OnStartup(const ZelCoreInstanceCreateInfo* /*createInfo*/,
                                         const char* /*options*/) {
    std::lock_guard<std::mutex> lock(privMutex_);
    if (priv_) {
        return 0;
    }
    std::shared_ptr<Priv> priv = CreatePriv();
    if (!priv->Ready()) {
        // Reported by the platform part. The engine runs on without folder watching: no worker
        // is started, so BeginWatching and OnShutdown answer at once instead of waiting on a
        // thread that can never be woken.
        return 0;
    }
    priv->Start();
    priv_ = std::move(priv);
    return 0;
}

int32_t FileSystemWatcherBase::OnShutdown() {
    std::shared_ptr<Priv> priv;
    {
        std::lock_guard<std::mutex> lock(privMutex_);
        priv.swap(priv_);
    }
    if (priv) {
        priv->Stop();
    }
    return 0;
}

std::shared_ptr<FileSystemWatcherBase::Priv> FileSystemWatcherBase::CurrentPriv() {
    std::lock_guard<std::mutex> lock(privMutex_);
    return priv_;
}

std::unique_ptr<FileSystemWatcherBase::ListenerInfo> FileSystemWatcherBase::CreateListenerInfo(
    std::filesystem::path path, std::function<void()> callback) {
    return std::make_unique<ListenerInfo>(std::move(path), std::move(callback));
}

ListenerHandle FileSystemWatcherBase::BeginWatching(const std::filesystem::path& path,
                                                    const std::function<void()>& callback) {
    std::shared_ptr<Priv> priv = CurrentPriv();
    if (!priv) {
        return ListenerHandle(nullptr, {});
    }
    const std::string given = path.string();
    const std::string folder = FolderPart(given);
    std::error_code error;
    std::filesystem::path canonicalFolder;
    if (folder.empty() || !std::filesystem::is_directory(folder, error) || error ||
        (canonicalFolder = std::filesystem::canonical(folder, error), error)) {
        LogInfo("FileSystemWatcher - Attempted to watch nonexistant path: %s", given.c_str());
        return ListenerHandle(nullptr, {});
    }
    const int id = priv->Add(CreateListenerInfo(canonicalFolder / FilePart(given), callback));
    if (id == 0) {
        return ListenerHandle(nullptr, {});
    }
    // The handle holds the worker it was added to, not the watcher: after a restart the same id
    // may name another listener of the new worker.
    std::weak_ptr<Priv> weak = priv;
    return ListenerHandle(new int(id), [weak](int* listenerId) {
        std::unique_ptr<int> owned(listenerId);
        if (owned == nullptr) {
            return;
        }
        try {
            if (auto worker = weak.lock()) {
                worker->Remove(*owned);
            }
        } catch (...) {
            // Releasing a handle must never throw; the listener goes with its worker at the latest.
        }
    });
}

}  // namespace zel
