#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "core/engine/Controller.h"
#include "base/runtime/IFileSystemWatcher.h"

struct ZelCoreInstanceCreateInfo;

namespace zel {

// The platform-independent half of the folder watcher: the controller operations, the listener
// handles and the worker that owns the listeners. A platform supplies the worker's wait (Priv)
// and its per-listener state (ListenerInfo). Always created by shared pointer: handles keep only
// a weak reference to the worker they were added to.
class FileSystemWatcherBase : public Controller,
                              public IFileSystemWatcher,
                              public std::enable_shared_from_this<FileSystemWatcherBase> {
public:
    static constexpr const char* kControllerName = "FileSystemWatcher";
    static constexpr int32_t kControllerKind = 7;

    class Priv;
    struct ListenerInfo;

    ~FileSystemWatcherBase() override;

    // Starts the worker thread; the create info and options are not used. Returns 0.
    int32_t OnStartup(const ZelCoreInstanceCreateInfo* createInfo, const char* options) override;
    // Stops and joins the worker; queued adds and removes are released. Returns 0. Must not be
    // called from a listener callback.
    int32_t OnShutdown() override;

    // Empty handle before OnStartup, after OnShutdown, and when the file's folder does not exist
    // ("FileSystemWatcher - Attempted to watch nonexistant path: %s" at information level).
    ListenerHandle BeginWatching(const std::filesystem::path& path,
                                 const std::function<void()>& callback) override;

protected:
    FileSystemWatcherBase();

    virtual std::shared_ptr<Priv> CreatePriv() = 0;
    virtual std::unique_ptr<ListenerInfo> CreateListenerInfo(std::filesystem::path path,
                                                             std::function<void()> callback);

private:
    std::shared_ptr<Priv> CurrentPriv();

    std::mutex privMutex_;
    std::shared_ptr<Priv> priv_;
};

}  // namespace zel
