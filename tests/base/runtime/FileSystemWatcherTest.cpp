/*
 * Exercises FileSystemWatcher against real files in a fresh temporary folder, and against replaced
 * system calls for the failure paths. Callbacks run on the watcher's worker thread and count
 * themselves in Calls, where the test thread waits for them. To prove that something was not
 * reported, a test watches a sentinel file and calls Settle, which pushes later changes through
 * the same folder before the counts are compared. A watch lasts as long as its ListenerHandle, so
 * handles are kept in locals even where they are not read again. HostRecorder collects the errors
 * and log lines.
 */
#include "core/filewatcher/FileSystemWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Gate.h"
#include "HostRecorder.h"
#include "common/LetGoThreads.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;

// Counts callback calls per name and lets the test wait for them (bounded).
class Calls {
public:
    // The returned callable keeps a plain pointer to this object, so the Calls must outlive every
    // watch that uses it. In the fixture, TearDown shuts the watcher down before the members are
    // destroyed.
    std::function<void()> For(const std::string& name) {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[name];
            changed_.notify_all();
        };
    }
    // The count is a total since the object was made, not a number of new calls. To wait for one
    // more, pass the earlier count plus one. A name never seen starts at 0. The answer is false
    // after ten seconds.
    bool WaitFor(const std::string& name, int count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return counts_[name] >= count; });
    }
    int Count(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[name];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
};

// Creates the file if it is missing. The stream is closed on return, so the text has reached the
// file by the time the caller goes on.
void WriteFile(const fs::path& path, const std::string& text, bool append = false) {
    std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
    out << text;
}

// Moves the file's last-write time into the past so that a later touch or write is a change at
// any timestamp resolution.
void Age(const fs::path& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

class FileSystemWatcherTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, which is why it gets the string's own writable
    // buffer and why folder_ is taken from the pattern afterwards. Each test gets its own folder,
    // so leftovers of one cannot show up in another.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zel-watch-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        watcher_ = std::make_shared<FileSystemWatcher>();
        ASSERT_EQ(watcher_->OnStartup(nullptr, ""), 0);
    }

    // A test may have released the watcher already, hence the check. Shutdown comes before the
    // folder is deleted, so the clean-up itself is not watched. The error code overload keeps a
    // failed removal from throwing.
    void TearDown() override {
        if (watcher_) {
            watcher_->OnShutdown();
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Changes of the folder are handled batch by batch in the order they happened. Once a later
    // write of the sentinel file was reported, the batch holding the earlier changes is being
    // dispatched; once a second one was, that batch's callbacks have all returned.
    void Settle() {
        // Needs a live handle from WatchSentinel, or the wait runs into its limit and fails. Each
        // round appends at least one digit, so the sentinel grows and counts as changed even if
        // its timestamp does not move. Reading the count first keeps reports of earlier rounds
        // from satisfying the wait, unless they arrive late, which the second round makes up for.
        for (int round = 0; round < 2; ++round) {
            const int before = calls_.Count("sentinel");
            WriteFile(folder_ / "sentinel", std::to_string(before), true);
            ASSERT_TRUE(calls_.WaitFor("sentinel", before + 1));
        }
    }

    ListenerHandle WatchSentinel() {
        return watcher_->BeginWatching(folder_ / "sentinel", calls_.For("sentinel"));
    }

    zel::testing::HostRecorder host_;
    fs::path folder_;
    std::shared_ptr<FileSystemWatcher> watcher_;
    Calls calls_;
};

// One row of the table below. A null setup leaves the file missing when the watch begins, and
// reported says whether the change must reach the callback.
struct ChangeCase {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::function<void(const fs::path&)> change;
    bool reported;
};

class FileChangeTest : public FileSystemWatcherTest,
                       public ::testing::WithParamInterface<ChangeCase> {};

// The setup runs before the watch begins, so its own writes are not among the changes under test.
// The sentinel lies in the same folder as the watched file, which is what lets Settle order the
// two.
TEST_P(FileChangeTest, OnlyLastWriteOrSizeChangesAreReported) {
    const ChangeCase& c = GetParam();
    const fs::path file = folder_ / "watched.txt";
    if (c.setup) {
        c.setup(file);
    }
    auto sentinel = WatchSentinel();
    auto handle = watcher_->BeginWatching(file, calls_.For("watched"));
    ASSERT_TRUE(handle);
    c.change(file);
    Settle();
    // Compares "at least one call" and not an exact number, because a single write can reach the
    // watcher as several notifications, such as one for the creation and one for the data.
    EXPECT_EQ(calls_.Count("watched") > 0, c.reported);
}

// Leaves six bytes and a write time one hour back. The order matters, since writing after Age
// would set the time to now again.
void Existing(const fs::path& file) {
    WriteFile(file, "abcdef");
    Age(file);
}

// The reported rows change the content, the size or the write time under the watched name: Append
// takes the file from 6 to 10 bytes, and the truncation from 6 to 2. The unreported rows remove
// the name, touch only its permissions, change a neighbour, or create it with no content. The last
// argument makes each row's name part of the test name, so names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Changes, FileChangeTest,
    ::testing::Values(
        ChangeCase{"WriteToAFileThatDidNotExist", nullptr,
                   [](const fs::path& f) { WriteFile(f, "new"); }, true},
        ChangeCase{"Append", &Existing, [](const fs::path& f) { WriteFile(f, "more", true); },
                   true},
        ChangeCase{"TruncateToANewSize", &Existing,
                   [](const fs::path& f) { fs::resize_file(f, 2); }, true},
        ChangeCase{
            "TouchMovesTheLastWriteTime", &Existing,
            [](const fs::path& f) { fs::last_write_time(f, fs::file_time_type::clock::now()); },
            true},
        ChangeCase{"SaveByRenamingANewVersionOverIt", &Existing,
                   [](const fs::path& f) {
                       // The new content is written under another name, so the watched name
                       // changes in a single step, by the rename. A watcher tied to the old file
                       // instead of the name would miss it.
                       WriteFile(f.string() + ".tmp", "replacement");
                       fs::rename(f.string() + ".tmp", f);
                   },
                   true},
        ChangeCase{"CreateEmpty", nullptr,
                   [](const fs::path& f) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0644)); },
                   false},
        ChangeCase{"Delete", &Existing, [](const fs::path& f) { fs::remove(f); }, false},
        ChangeCase{"RenameAway", &Existing,
                   [](const fs::path& f) { fs::rename(f, f.string() + ".old"); }, false},
        ChangeCase{"PermissionsOnly", &Existing, [](const fs::path& f) { chmod(f.c_str(), 0600); },
                   false},
        ChangeCase{"AnotherFileOfTheFolder", &Existing,
                   [](const fs::path& f) { WriteFile(f.parent_path() / "other.txt", "x"); },
                   false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// Ids start at 1 and are not reused: after id 2 is released, the next watch gets 4. The sentinel
// is watched late in this test because it takes an id as well.
TEST_F(FileSystemWatcherTest, IdsCountUpAndEndingOneWatchKeepsTheOthers) {
    std::vector<ListenerHandle> handles;
    for (const char* name : {"one", "two", "three"}) {
        handles.push_back(watcher_->BeginWatching(folder_ / name, calls_.For(name)));
        ASSERT_TRUE(handles.back());
    }
    EXPECT_EQ(*handles[0], 1);
    EXPECT_EQ(*handles[1], 2);
    EXPECT_EQ(*handles[2], 3);
    handles[1].reset();
    auto fourth = watcher_->BeginWatching(folder_ / "four", calls_.For("four"));
    EXPECT_EQ(*fourth, 4);

    // The ended watch's file is written first, so a wrong report for it would be due before those
    // of "one" and "three".
    WriteFile(folder_ / "two", "x");
    WriteFile(folder_ / "one", "x");
    WriteFile(folder_ / "three", "x");
    ASSERT_TRUE(calls_.WaitFor("one"));
    ASSERT_TRUE(calls_.WaitFor("three"));
    // Begun only after the id checks. Settle then makes sure the batch with the write to "two" has
    // been dispatched before its zero count is trusted.
    auto sentinel = WatchSentinel();
    Settle();
    EXPECT_EQ(calls_.Count("two"), 0);
    EXPECT_EQ(calls_.Count("four"), 0);
}

TEST_F(FileSystemWatcherTest, SameFileWatchedTwiceReportsToBoth) {
    auto sentinel = WatchSentinel();
    auto first = watcher_->BeginWatching(folder_ / "f", calls_.For("first"));
    auto second = watcher_->BeginWatching(folder_ / "f", calls_.For("second"));
    WriteFile(folder_ / "f", "1");
    ASSERT_TRUE(calls_.WaitFor("first"));
    ASSERT_TRUE(calls_.WaitFor("second"));
    // The first write may still have reports on the way. Settling here puts them into the two
    // counts taken next, so they cannot be mistaken for reports of the second write.
    Settle();
    const int firstBefore = calls_.Count("first");
    const int secondBefore = calls_.Count("second");
    first.reset();  // the folder stays watched for the other listener
    // Two bytes instead of one, so the size changes even if both writes fall within one timestamp
    // step.
    WriteFile(folder_ / "f", "22");
    ASSERT_TRUE(calls_.WaitFor("second", secondBefore + 1));
    Settle();
    EXPECT_EQ(calls_.Count("first"), firstBefore);
}

// Even numbers go to folder "a" and odd ones to "b", 75 listeners each, so many listeners share a
// folder and more than one folder is watched at once. The files do not exist yet when their
// watches begin.
TEST_F(FileSystemWatcherTest, HundredsOfListenersAcrossFoldersAllReport) {
    constexpr int kFiles = 150;
    fs::create_directory(folder_ / "a");
    fs::create_directory(folder_ / "b");
    std::vector<ListenerHandle> handles;
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(folder_ / (i % 2 == 0 ? "a" : "b") / ("file" + std::to_string(i)));
        handles.push_back(watcher_->BeginWatching(files.back(), calls_.For(std::to_string(i))));
        ASSERT_TRUE(handles.back()) << i;
    }
    for (const auto& file : files) {
        WriteFile(file, "x");
    }
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(calls_.WaitFor(std::to_string(i))) << i;
    }
}

// Both handles are declared before the callback because it captures them by reference and changes
// them on the worker thread. BeginWatching and the release are thus called from the very thread
// that serves them, and must not wait for it.
TEST_F(FileSystemWatcherTest, CallbackMayBeginAndEndWatches) {
    ListenerHandle own;
    ListenerHandle started;
    own = watcher_->BeginWatching(folder_ / "a", [&] {
        calls_.For("a")();
        // True on the first call alone. A later call would find the second watch in place and
        // leave both handles as they are.
        if (!started) {
            started = watcher_->BeginWatching(folder_ / "b", calls_.For("b"));
            own.reset();  // ends the watch whose callback is running
        }
    });
    ASSERT_TRUE(own);
    WriteFile(folder_ / "a", "1");
    ASSERT_TRUE(calls_.WaitFor("a"));
    WriteFile(folder_ / "b", "1");
    ASSERT_TRUE(calls_.WaitFor("b"));
    // If releasing the handle inside its own callback had not ended the watch, this write would
    // raise the count of "a" to 2.
    WriteFile(folder_ / "a", "22");
    auto sentinel = WatchSentinel();
    Settle();
    EXPECT_EQ(calls_.Count("a"), 1);
    watcher_->OnShutdown();  // before the handles of this scope go
}

// The exception must stop at the worker and reach the host as an error carrying its text.
TEST_F(FileSystemWatcherTest, ThrowingCallbackIsReportedAndTheWorkerGoesOn) {
    auto handle = watcher_->BeginWatching(folder_ / "f", [&] {
        calls_.For("f")();
        throw std::runtime_error("listener broke");
    });
    WriteFile(folder_ / "f", "1");
    ASSERT_TRUE(calls_.WaitFor("f"));
    WriteFile(folder_ / "f", "22");
    // The count goes up before the throw, so the first call alone does not show that the exception
    // was dealt with. A second call on the same worker does, and it also proves the worker is
    // still running.
    ASSERT_TRUE(calls_.WaitFor("f", 2));
    EXPECT_THAT(host_.Errors(), Contains("listener broke"));
}

// It is the folder that must exist, not the file: other tests watch files that are created later.
// The refusal is an info line naming the full path and an empty handle, and releasing an empty
// handle does nothing.
TEST_F(FileSystemWatcherTest, MissingFolderIsLoggedAndGivesNoHandle) {
    const fs::path missing = folder_ / "no-such-folder" / "file.txt";
    ListenerHandle handle = watcher_->BeginWatching(missing, calls_.For("x"));
    EXPECT_FALSE(handle);
    EXPECT_THAT(
        host_.LogLines(kLogInfo),
        Contains("FileSystemWatcher - Attempted to watch nonexistant path: " + missing.string()));
    handle.reset();
}

TEST_F(FileSystemWatcherTest, NoHandleBeforeStartupOrAfterShutdown) {
    auto unstarted = std::make_shared<FileSystemWatcher>();
    EXPECT_FALSE(unstarted->BeginWatching(folder_ / "f", [] {}));
    watcher_->OnShutdown();
    EXPECT_FALSE(watcher_->BeginWatching(folder_ / "f", [] {}));
    // These refusals are silent. In particular they must not appear as the message about a
    // nonexistent path, since the folder does exist.
    EXPECT_TRUE(host_.LogLines(kLogInfo).empty());
}

// A handle from before a restart must not end a listener of the new worker that got the same id.
TEST_F(FileSystemWatcherTest, HandlesSurviveRestartAndWatcher) {
    ListenerHandle old = watcher_->BeginWatching(folder_ / "old", calls_.For("old"));
    ASSERT_EQ(*old, 1);
    watcher_->OnShutdown();
    ASSERT_EQ(watcher_->OnStartup(nullptr, ""), 0);
    ListenerHandle fresh = watcher_->BeginWatching(folder_ / "fresh", calls_.For("fresh"));
    ASSERT_EQ(*fresh, 1);
    // Both handles hold id 1, because counting starts again with each startup. A release that went
    // by the id alone would end the fresh watch, and the write below would go unreported.
    old.reset();
    WriteFile(folder_ / "fresh", "1");
    EXPECT_TRUE(calls_.WaitFor("fresh"));

    watcher_.reset();  // the watcher goes first; releasing the handle afterwards is harmless
    fresh.reset();
}

// ---- failures of the system's notification ----------------------------------------------------

// Runs `body` on a thread of its own and answers whether it returned within `limit`. A body that
// hangs is left behind, so that a regression fails instead of hanging the test program.
bool ReturnsWithin(std::function<void()> body, std::chrono::milliseconds limit) {
    // Shared with the detached thread, because a body left behind may still set it after this
    // function has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([body = std::move(body), done] {
        body();
        done->store(true);
    }).detach();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done->load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done->load();
}

// The condition is tested before the deadline, so one that already holds answers true without
// sleeping. Gives up after five seconds.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Fails as the system does when the process has no descriptor to spare. The watcher turns this
// errno into the "Too many open files" of the expected log line.
int NoDescriptorsLeft(int) {
    errno = EMFILE;
    return -1;
}

int NoEventFdLeft(unsigned int, int) {
    errno = EMFILE;
    return -1;
}

// Switches the failure on while the worker is running. It is atomic because the test thread sets
// it and the worker reads it.
std::atomic<bool> g_pollFails{false};

// Passes through to the real call until the switch is set, so the watcher starts and takes its
// first watch normally.
int PollThatCanFail(struct pollfd* fds, unsigned long count, int timeoutMs) {
    if (g_pollFails.load()) {
        errno = ENOMEM;
        return -1;
    }
    return FileSystemWatcher::SystemCalls::Default().poll(fds, count, timeoutMs);
}

// Startup still answers 0 when the notification cannot be set up. The failure shows in the log and
// in the empty handle, and neither BeginWatching nor OnShutdown may wait for a worker that cannot
// serve them.
TEST_F(FileSystemWatcherTest, SetupFailureIsReportedAndNothingBlocks) {
    struct Case {
        const char* name;
        FileSystemWatcher::SystemCalls calls;
    };
    // Each copy replaces one call and keeps the defaults for the rest, so each setup step fails on
    // its own.
    FileSystemWatcher::SystemCalls noInotify = FileSystemWatcher::SystemCalls::Default();
    noInotify.inotifyInit = &NoDescriptorsLeft;
    FileSystemWatcher::SystemCalls noEventFd = FileSystemWatcher::SystemCalls::Default();
    noEventFd.makeEventFd = &NoEventFdLeft;
    for (const Case& c : {Case{"inotify", noInotify}, Case{"eventfd", noEventFd}}) {
        SCOPED_TRACE(c.name);
        auto watcher = std::make_shared<FileSystemWatcher>(c.calls);
        // Shared with a body that may be left behind.
        auto handed = std::make_shared<std::atomic<bool>>(true);
        auto path = folder_ / "f";
        EXPECT_TRUE(ReturnsWithin(
            [watcher, handed, path] {
                EXPECT_EQ(watcher->OnStartup(nullptr, ""), 0);
                handed->store(static_cast<bool>(watcher->BeginWatching(path, [] {})));
                EXPECT_EQ(watcher->OnShutdown(), 0);
            },
            std::chrono::seconds(2)));
        // The flag started as true, so false proves that the body got as far as BeginWatching and
        // received an empty handle.
        EXPECT_FALSE(handed->load());
    }
    // Two equal lines, one from each case, since the recorder lives for the whole test. Both calls
    // fail with the same errno, so the text does not differ.
    EXPECT_EQ(host_.LogLines(kLogError),
              std::vector<std::string>(
                  2,
                  "FileSystemWatcher - could not set up change notification: Too many open "
                  "files"));
}

TEST_F(FileSystemWatcherTest, FailedWaitEndsTheWorkerWithoutStrandingCallers) {
    FileSystemWatcher::SystemCalls calls = FileSystemWatcher::SystemCalls::Default();
    calls.poll = &PollThatCanFail;
    // Must be off before the startup, or the worker would fail before the first watch is in place.
    g_pollFails.store(false);
    auto watcher = std::make_shared<FileSystemWatcher>(calls);
    ASSERT_EQ(watcher->OnStartup(nullptr, ""), 0);
    auto first = watcher->BeginWatching(folder_ / "f", calls_.For("f"));
    ASSERT_TRUE(first);
    g_pollFails.store(true);
    WriteFile(folder_ / "f", "1");  // wakes the worker, whose next wait fails
    ASSERT_TRUE(WaitUntil([&] { return !host_.LogLines(kLogError).empty(); }));
    EXPECT_EQ(host_.LogLines(kLogError),
              std::vector<std::string>{
                  "FileSystemWatcher - waiting for changes failed: Cannot allocate memory"});

    // From here on no worker is left to answer. A new watch, the release of the old handle and the
    // shutdown must each return by themselves, and each has its own limit so that a hang points at
    // the call at fault.
    auto handed = std::make_shared<std::atomic<bool>>(true);
    auto path = folder_ / "g";
    EXPECT_TRUE(ReturnsWithin(
        [watcher, handed, path] {
            handed->store(static_cast<bool>(watcher->BeginWatching(path, [] {})));
        },
        std::chrono::seconds(2)));
    EXPECT_FALSE(handed->load());
    EXPECT_TRUE(ReturnsWithin([&first] { first.reset(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(ReturnsWithin([watcher] { watcher->OnShutdown(); }, std::chrono::seconds(2)));
    g_pollFails.store(false);
}

// The callback that drops the last reference to the watcher runs on the worker: the worker must
// end by itself instead of being joined from its own thread.
TEST_F(FileSystemWatcherTest, CallbackMayReleaseTheLastWatcherReference) {
    auto owner = std::make_shared<FileSystemWatcher>();
    ASSERT_EQ(owner->OnStartup(nullptr, ""), 0);
    // Serves as a probe for the callback's lifetime. Once the local pointer is reset, the callback
    // holds the object, so the weak pointer expires exactly when the callback has been destroyed.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> captured = alive;
    zel::testing::Gate released;
    ListenerHandle handle = owner->BeginWatching(folder_ / "f", [&owner, &released, alive] {
        // This is the last owner, so the watcher is destroyed here, on its own worker and in the
        // middle of a callback.
        owner.reset();
        released.Arrive();
    });
    alive.reset();
    ASSERT_TRUE(handle);
    WriteFile(folder_ / "f", "1");
    ASSERT_TRUE(released.WaitArrived(1));
    // The worker and its listeners go on the worker's own thread once the callback returned.
    EXPECT_TRUE(WaitUntil([&] { return captured.expired(); }));
    handle.reset();
}

// The worker let go by the callback above is joined by the teardown that follows: once that
// returns, the worker has ended and dropped its listeners.
TEST_F(FileSystemWatcherTest, AWorkerLetGoByItsCallbackIsJoinedByTheTeardown) {
    auto owner = std::make_shared<FileSystemWatcher>();
    ASSERT_EQ(owner->OnStartup(nullptr, ""), 0);
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> captured = alive;
    zel::testing::Gate released;
    ListenerHandle handle = owner->BeginWatching(folder_ / "f", [&owner, &released, alive] {
        owner.reset();
        released.Arrive();
    });
    alive.reset();
    ASSERT_TRUE(handle);
    WriteFile(folder_ / "f", "1");
    ASSERT_TRUE(released.WaitArrived(1));
    // Here the probe is checked once, without the polling of the test before: the join itself must
    // guarantee that the callback is gone. If it returned early, the next check could fail.
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
    EXPECT_TRUE(captured.expired());
    // By now both the watcher and its worker are gone, so releasing the handle must cope with
    // having nothing to end.
    handle.reset();
}

}  // namespace
}  // namespace zel
