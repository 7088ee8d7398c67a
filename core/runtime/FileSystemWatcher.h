#pragma once

#include <memory>

#include "core/runtime/FileSystemWatcherBase.h"

namespace zel {

// The folder watcher on inotify: one watch per folder however many files of it are watched, and
// no limit on listeners beyond the system's own watch limit. A change is a write to the file, or
// a new last-write time or size (a touch, a save that replaces the file); creating, renaming,
// deleting the file or changing its permissions alone is not.
class FileSystemWatcher final : public FileSystemWatcherBase {
public:
    FileSystemWatcher();
    ~FileSystemWatcher() override;

protected:
    std::shared_ptr<Priv> CreatePriv() override;
    std::unique_ptr<ListenerInfo> CreateListenerInfo(std::filesystem::path path,
                                                     std::function<void()> callback) override;
};

}  // namespace zel
