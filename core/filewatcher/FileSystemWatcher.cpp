/*
 * Turns inotify's raw folder events into callbacks for single files, at most one per listener and
 * batch. The worker sleeps in poll on two descriptors: the inotify queue, and an eventfd written
 * to announce a command or a stop request. An event only names a candidate; the file is then read
 * with stat and compared with the stamp its listener keeps. Stamps and watch counts carry no lock,
 * because only the worker's thread touches them while it runs.
 */
#include "core/filewatcher/FileSystemWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/filewatcher/FileSystemWatcherPriv.h"
#include "base/logging/Log.h"

namespace zel {
namespace {

// Deletes and moves away fire no callback by themselves, but they must be seen so that the
// listener's stamp records the file as gone.
constexpr uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_DELETE |
                                   IN_MOVED_FROM | IN_ONLYDIR | IN_EXCL_UNLINK;

struct FileState {
    bool exists = false;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    int64_t size = 0;

    // Size is compared as well because two writes can share one timestamp tick. exists is left
    // out, so the caller checks it on both sides.
    bool SameContentStamp(const FileState& other) const {
        return mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec && size == other.size;
    }
};

FileState ReadState(const std::string& path) {
    struct stat info {};
    FileState state;
    // Any stat failure, not just a missing file, reads as not existing.
    if (::stat(path.c_str(), &info) != 0) {
        return state;
    }
    state.exists = true;
    state.mtimeSec = info.st_mtim.tv_sec;
    state.mtimeNsec = info.st_mtim.tv_nsec;
    state.size = info.st_size;
    return state;
}

struct InotifyListener final : FileSystemWatcherBase::ListenerInfo {
    // The base is built first, so folder and name are cut from its path, not from the moved-from
    // argument.
    InotifyListener(std::filesystem::path watchedPath, std::function<void()> cb)
        : ListenerInfo(std::move(watchedPath), std::move(cb)),
          folder(path.parent_path().string()),
          name(path.filename().string()) {}

    std::string folder;
    std::string name;
    int watch = -1;  // the folder's inotify watch; -1 when it could not be made or has gone
    FileState last;
};

class InotifyPriv final : public FileSystemWatcherBase::Priv {
public:
    // The initialiser of wake_ reads inotify_, so inotify_ must stay declared before it. After a
    // failed inotify call no eventfd is tried, which leaves errno for the log.
    explicit InotifyPriv(const FileSystemWatcher::SystemCalls& calls)
        : calls_(calls),
          inotify_(calls.inotifyInit(IN_NONBLOCK | IN_CLOEXEC)),
          wake_(inotify_ >= 0 ? calls.makeEventFd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1) {
        if (!Ready()) {
            LogError("FileSystemWatcher - could not set up change notification: %s",
                     std::strerror(errno));
        }
    }

    // Without both descriptors the worker could neither see changes nor be woken to stop.
    bool Ready() const override { return inotify_ >= 0 && wake_ >= 0; }

    ~InotifyPriv() override {
        // The worker polls these descriptors and calls this class's overrides, so it must be
        // stopped here; the base destructor would be too late.
        Stop();
        if (inotify_ >= 0) {
            close(inotify_);
        }
        if (wake_ >= 0) {
            close(wake_);
        }
    }

protected:
    // The eventfd keeps its count until it is read, so a wake sent just before the worker enters
    // poll is not lost.
    void Wake() override {
        if (wake_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof(one));
        }
    }

    void Run(common::stop_token token) override {
        while (!token.stop_requested()) {
            pollfd fds[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
            const int ready = calls_.poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                LogError("FileSystemWatcher - waiting for changes failed: %s",
                         std::strerror(errno));
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                // Reading resets the count to zero; otherwise poll would keep returning at once.
                // Several wakes may merge into one, which is enough because ExecuteQueued empties
                // the queue.
                uint64_t count = 0;
                [[maybe_unused]] ssize_t got = read(wake_, &count, sizeof(count));
            }
            if (token.stop_requested()) {
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                ReadChanges();
            }
            ExecuteQueued();
        }
    }

    void OnAdded(FileSystemWatcherBase::ListenerInfo& info) override {
        auto& listener = static_cast<InotifyListener&>(info);
        // Read before the watch exists: a write landing between the two sends no event, but still
        // differs from this stamp when the file's next event arrives.
        listener.last = ReadState(listener.path.string());
        if (inotify_ < 0) {
            return;
        }
        const int watch = inotify_add_watch(inotify_, listener.folder.c_str(), kFolderEvents);
        if (watch < 0) {
            LogWarning("FileSystemWatcher - could not watch folder %s: %s", listener.folder.c_str(),
                       std::strerror(errno));
            return;
        }
        listener.watch = watch;
        // inotify returns the same number for a folder already watched, so two files in one folder
        // might both get 3 and leave watchUsers_[3] at 2. Removing one must then keep the watch
        // for the other.
        ++watchUsers_[watch];
    }

    void OnRemoving(FileSystemWatcherBase::ListenerInfo& info) override {
        auto& listener = static_cast<InotifyListener&>(info);
        if (listener.watch < 0) {
            return;
        }
        auto found = watchUsers_.find(listener.watch);
        if (found != watchUsers_.end() && --found->second == 0) {
            inotify_rm_watch(inotify_, listener.watch);
            watchUsers_.erase(found);
        }
        listener.watch = -1;
    }

private:
    struct NameKey {
        int watch;
        std::string name;
        bool operator<(const NameKey& other) const {
            return watch != other.watch ? watch < other.watch : name < other.name;
        }
    };

    // Reads every pending event, then tells each listener whose file changed, once per batch.
    void ReadChanges() {
        // Masks are merged per file: a create and three writes in one batch make one entry and one
        // callback.
        std::map<NameKey, uint32_t> touched;
        bool overflow = false;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t length = read(inotify_, buffer, sizeof(buffer));
            if (length <= 0) {
                break;  // EAGAIN: drained
            }
            for (ssize_t offset = 0;
                 offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Events vary in size: a 16-byte header, then len bytes of zero-padded name. With
                // len 16 the next event starts 32 bytes on.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    // The kernel dropped events, so touched is incomplete; every listener is then
                    // checked by its stamp alone, with mask 0.
                    overflow = true;
                } else if ((event->mask & IN_IGNORED) != 0) {
                    ForgetWatch(event->wd);
                } else if (event->len > 0) {
                    touched[NameKey{event->wd, std::string(event->name)}] |= event->mask;
                }
            }
        }
        // Callbacks may begin or end watches, which changes listeners_, so ids are collected first
        // and called after the loop.
        std::vector<int> changed;
        for (auto& [id, info] : listeners_) {
            auto& listener = static_cast<InotifyListener&>(*info);
            uint32_t mask = 0;
            if (!overflow) {
                auto found = touched.find(NameKey{listener.watch, listener.name});
                if (found == touched.end()) {
                    continue;
                }
                mask = found->second;
            }
            const FileState now = ReadState(listener.path.string());
            // A write changes the last-write time even when the stamp reads the same at this
            // resolution; anything else counts only when the stamp of an existing file moved.
            const bool isChange =
                now.exists && ((mask & IN_MODIFY) != 0 ||
                               (listener.last.exists && !now.SameContentStamp(listener.last)));
            // Stored even without a change, so after a deletion seen in one batch, a bare
            // reappearance in a later one does not count. A touch moving the time from 100 to 200
            // fires; a permission change leaves the stamp equal and does not.
            listener.last = now;
            if (isChange) {
                changed.push_back(id);
            }
        }
        for (int id : changed) {
            Notify(id);
        }
    }

    // The folder's watch ended (folder deleted or unmounted): its listeners stay and never fire.
    void ForgetWatch(int watch) {
        // inotify also sends IN_IGNORED after the inotify_rm_watch in OnRemoving; the entry is
        // gone by then and nothing is left to do.
        if (watchUsers_.erase(watch) == 0) {
            return;
        }
        for (auto& [id, info] : listeners_) {
            auto& listener = static_cast<InotifyListener&>(*info);
            if (listener.watch == watch) {
                listener.watch = -1;
            }
        }
    }

    const FileSystemWatcher::SystemCalls calls_;
    int inotify_;
    int wake_;
    std::map<int, int> watchUsers_;  // watch -> listeners on it
};

int SystemPoll(struct pollfd* fds, unsigned long count, int timeoutMs) {
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

}  // namespace

FileSystemWatcher::SystemCalls FileSystemWatcher::SystemCalls::Default() {
    return SystemCalls{&inotify_init1, &eventfd, &SystemPoll};
}

FileSystemWatcher::FileSystemWatcher() : FileSystemWatcher(SystemCalls::Default()) {}

FileSystemWatcher::FileSystemWatcher(SystemCalls calls) : calls_(calls) {}

FileSystemWatcher::~FileSystemWatcher() = default;

std::shared_ptr<FileSystemWatcherBase::Priv> FileSystemWatcher::CreatePriv() {
    return std::make_shared<InotifyPriv>(calls_);
}

// InotifyPriv casts every listener to InotifyListener unchecked, so this must return that type.
std::unique_ptr<FileSystemWatcherBase::ListenerInfo> FileSystemWatcher::CreateListenerInfo(
    std::filesystem::path path, std::function<void()> callback) {
    return std::make_unique<InotifyListener>(std::move(path), std::move(callback));
}

}  // namespace zel
