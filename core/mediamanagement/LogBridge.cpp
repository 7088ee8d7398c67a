#include "LogBridge.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ProtoWire.h"
#include "common/LetGoThreads.h"

namespace media {

namespace {
CallbackResult CallHostFunction(const HostCallback& cb, const std::uint8_t* data,
                                std::size_t length) noexcept {
    if (cb.function == nullptr) return CallbackResult::NullFunction;
    try {
        cb.function(cb.context, data, length);
    } catch (...) {
        return CallbackResult::Exception;
    }
    return CallbackResult::Delivered;
}

const std::uint8_t* BytesOf(const std::string& bytes) {
    return bytes.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(bytes.data());
}
}  // namespace

CallbackResult CallHostCallback(const HostCallback& cb, const std::string& bytes) noexcept {
    return CallHostFunction(cb, BytesOf(bytes), bytes.size());
}

std::string CallbackErrorText(CallbackResult r) {
    if (r == CallbackResult::NullFunction) return "Null pointer function";
    return "Exception occured outside of the boundaries: Error happended: more information "
           "gathering task is in the backlog";
}

std::string DescribePanic(std::exception_ptr failure) noexcept {
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (const char* text) {
            return text != nullptr ? text : "";
        } catch (const std::string& text) {
            return text;
        } catch (...) {
        }
        return "Weird panic: Any { .. }";
    } catch (...) {
        return {};  // the text itself could not be made (out of memory)
    }
}

namespace {
std::atomic<bool> g_deliveriesEnded{false};
}  // namespace

void EndHostDeliveries() noexcept {
    g_deliveriesEnded.store(true);
}

void DeliverNow(const HostCallback& cb, const std::uint8_t* data, std::size_t length) noexcept {
    const CallbackResult r = CallHostFunction(cb, data, length);
    if (r != CallbackResult::Delivered) {
        std::fprintf(stderr, "Can't call closure: %s\n", CallbackErrorText(r).c_str());
    }
}

void DeliverToHost(const HostCallback& cb, const std::string& bytes) noexcept {
    if (g_deliveriesEnded.load())
        return;
    DeliverNow(cb, BytesOf(bytes), bytes.size());
}

namespace logbridge {
namespace {

struct Directive {
    std::string target;  // empty: every target
    int level;           // -1 off, else the most verbose LogLevel enabled (0 trace .. 4 error)
};

struct Entry {
    LogLevel level;
    std::string line;
    std::string target;
};

// One registration: its queue, its thread's stop flag and the host's callback.
struct Session {
    HostCallback callback;
    std::vector<Directive> filter;
    std::mutex mu;
    std::condition_variable cv;
    std::condition_variable room;  // a place in the queue came free, or the bridge stops
    std::deque<Entry> queue;
    bool stop = false;
    std::thread thread;
    std::thread::id threadId;  // set before the session is published; never changes after
};

std::mutex g_mu;
std::shared_ptr<Session> g_session;  // the live registration, if any
// The registration whose filter is installed: it stays for the life of the process, also once its
// logging thread has ended. Guarded by g_mu.
std::shared_ptr<Session> g_installed;
std::atomic<bool> g_active{false};  // a filter is installed (never cleared)
// The logging thread ended at UnregisterLogging without taking another entry: the first event
// after it is the one the thread would have ended on, and writes the stop line. Guarded by g_mu.
bool g_stopLineOwed = false;
// Registration is once per process: the first RegisterLogging claims the set-up, even when its
// filter then fails to parse, and keeps it for good.
std::atomic<bool> g_setUp{false};
// Set by UnregisterLogging, never cleared: a registration after it delivers nothing. Guarded by
// g_mu.
bool g_stopped = false;

constexpr const char* kSetUpFailed =
    "Failed to set logger - likely because it was already set. Error: ";
constexpr const char* kStopLine = "Logging shuts down: the host unregistered its log callback.\n";
constexpr const char* kClosedLine =
    "Failed to send log entry to logging thread. Error: sending on a closed channel\n";

// Maps a level word to "the least severe level enabled"; -1 for off; -2 when not a level.
int ParseLevel(std::string word) {
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "off" || word == "0") return -1;
    if (word == "error" || word == "1") return 4;
    if (word == "warn" || word == "2") return 3;
    if (word == "info" || word == "3") return 2;
    if (word == "debug" || word == "4") return 1;
    if (word == "trace" || word == "5") return 0;
    return -2;
}

bool ValidTarget(const std::string& t) {
    if (t.empty()) return false;
    for (char c : t) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-'))
            return false;
    }
    return true;
}

bool ParseFilter(const char* value, std::vector<Directive>& out, std::string& error) {
    const std::string text = value ? value : "";
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
            const int level = ParseLevel(item);
            if (level != -2) out.push_back({"", level});
            else if (ValidTarget(item)) out.push_back({item, 0});
            else { error = "invalid filter directive " + Q(item); return false; }
        } else {
            const std::string target = item.substr(0, eq);
            const int level = ParseLevel(item.substr(eq + 1));
            if (!ValidTarget(target) || level == -2) {
                error = "invalid filter directive " + Q(item);
                return false;
            }
            out.push_back({target, level});
        }
    }
    if (out.empty()) out.push_back({"", static_cast<int>(LogLevel::Debug)});
    return true;
}

bool Allows(const std::vector<Directive>& filter, LogLevel level, const char* target) {
    // The longest matching target wins; level-only directives match everything.
    const Directive* best = nullptr;
    const std::string_view t(target);
    for (const auto& d : filter) {
        if (!d.target.empty() && t.substr(0, d.target.size()) != d.target) continue;
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    if (!best || best->level < 0) return false;
    return static_cast<int>(level) >= best->level;
}

void RunLoggingThread(std::shared_ptr<Session> s) {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(s->mu);
            s->cv.wait(lock, [&] { return s->stop || !s->queue.empty(); });
            if (s->stop) {
                s->queue.clear();
                return;
            }
            entry = std::move(s->queue.front());
            s->queue.pop_front();
        }
        s->room.notify_one();
        CallHostCallback(s->callback, EncodeLogEntry(entry.line, entry.level, entry.target));
    }
}

// An event of the installed filter that no logging thread takes any more: the first after the
// stop is the one the thread would have ended on (its stop line), every later one finds the queue
// closed. Either way it is lost.
void WriteUndelivered() {
    bool stopLine = false;
    {
        std::lock_guard lock(g_mu);
        stopLine = std::exchange(g_stopLineOwed, false);
    }
    std::fputs(stopLine ? kStopLine : kClosedLine, stderr);
}

}  // namespace

std::string EncodeLogEntry(const std::string& line, LogLevel level, const std::string& target) {
    wire::Writer w;
    w.String(1, line);
    w.Int32(2, static_cast<int>(level));
    w.String(3, target);
    return w.Take();
}

void Register(const HostCallback& cb) {
    // A later registration leaves the first one in force with its own callback (its registration
    // line below still reaches that callback) and never calls the new one. Of two racing
    // registrations exactly one claims the set-up.
    if (g_setUp.exchange(true)) {
        std::fprintf(stderr, "%sCould not register the logger of log records: AlreadySet\n",
                     kSetUpFailed);
    } else {
        auto session = std::make_shared<Session>();
        session->callback = cb;
        std::string error;
        if (!ParseFilter(std::getenv(kFilterVariable), session->filter, error)) {
            std::fprintf(stderr,
                         "%sError occurred when fetching configuration from environment "
                         "variables: %s\n",
                         kSetUpFailed, error.c_str());
        } else {
            bool stopped;
            std::string notStarted;
            {
                // Under the lock UnregisterLogging stops under: one that raced this registration
                // either finds the session published or is seen here.
                std::lock_guard lock(g_mu);
                stopped = g_stopped;
                if (!stopped) {
                    // A thread the system refuses must not leave this C entry as an exception
                    // (it would end the host): the registration fails instead, for good.
                    try {
                        session->thread = std::thread(RunLoggingThread, session);
                    } catch (const std::system_error& e) {
                        notStarted = e.what();
                    }
                }
                if (notStarted.empty()) {
                    if (!stopped) {
                        session->threadId = session->thread.get_id();
                        g_session = session;
                    }
                    // The host unregistered before it registered: the logging thread would end
                    // on the first entry it takes, delivering nothing, so none is started; that
                    // first event writes the stop line, as after an UnregisterLogging.
                    g_stopLineOwed = stopped;
                    g_installed = session;
                    g_active = true;
                }
            }
            if (!notStarted.empty()) {
                std::fprintf(stderr, "%sCould not start the logging thread: %s\n", kSetUpFailed,
                             notStarted.c_str());
                return;
            }
        }
    }
    MEDIA_LOG(Info, "kxlog::capi::capi", "Logging has been registered.");
}

void Unregister() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(g_mu);
        g_stopped = true;
        session = std::move(g_session);
        // The filter stays installed: its events now write the stop line, then the closed line.
        if (session)
            g_stopLineOwed = true;
    }
    if (!session) return;
    bool queued = false;
    {
        std::lock_guard lock(session->mu);
        session->stop = true;
        queued = !session->queue.empty();
    }
    session->cv.notify_all();
    session->room.notify_all();  // loggers waiting for room give up their lines
    // Entries still queued: the thread ends on the first of them (undelivered), so the stop line
    // is its, not a later event's.
    if (queued)
        WriteUndelivered();
    // The host may release what its callback uses once this returns: wait for a delivery in
    // progress, unless the callback itself unregisters.
    if (session->thread.get_id() == std::this_thread::get_id())
        common::LetGo(std::move(session->thread));
    else if (session->thread.joinable()) session->thread.join();
}

bool Enabled(LogLevel level, const char* target) {
    if (!g_active.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(g_mu);
    return g_installed && Allows(g_installed->filter, level, target);
}

void Submit(LogLevel level, const char* target, std::string line) {
    std::shared_ptr<Session> s;
    bool installed = false;
    {
        std::lock_guard lock(g_mu);
        s = g_session;
        installed = g_installed != nullptr;
    }
    if (!s) {
        if (installed)
            WriteUndelivered();
        return;
    }
    {
        std::unique_lock lock(s->mu);
        // A full queue makes the logger wait for the logging thread to take an entry: no line is
        // lost to a slow host. The logging thread itself (a host callback that logs) never waits
        // on its own queue, which only it can empty: its line goes in beyond the capacity.
        if (s->threadId != std::this_thread::get_id()) {
            s->room.wait(lock, [&] { return s->stop || s->queue.size() < kQueueCapacity; });
        }
        if (s->stop) {
            lock.unlock();
            WriteUndelivered();
            return;
        }
        s->queue.push_back({level, std::move(line), target});
    }
    s->cv.notify_one();
}

}  // namespace logbridge
}  // namespace media
