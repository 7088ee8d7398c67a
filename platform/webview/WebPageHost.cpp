/*
 * Runs a headless browser as a child process and turns its pages into PNG frames for callbacks.
 * `Start` sets up the address proxy, launches the browser and starts two threads: the reader takes
 * the browser's messages, runs the replies and replaces a browser that ended, while the ticker
 * asks for screenshots and watches memory. `Send` writes commands and files replies by command id;
 * a page moves through a chain of such replies from target to session to navigation to capture.
 * `Shutdown` ends ticker, browser, reader and proxy in that order. The page and reply maps are
 * guarded by `mutex`.
 */
#include "platform/webview/WebPageHost.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/RapidJson.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/Base64.h"
#include "platform/process/ProcessManager.h"
#include "platform/webview/AddressProxy.h"

namespace zel::webview {

namespace {

// Screenshots arrive as standard Base64 text; a text that does not decode gives no picture.
std::vector<uint8_t> DecodeScreenshot(std::string_view text) {
    common::Base64Rules rules;
    rules.skipWhitespace = true;
    // An empty result is also what `ShowPlaceholders` hands out, so a picture that cannot be
    // decoded looks to the callback like a page without one.
    const std::optional<std::string> bytes = common::DecodeBase64(text, rules);
    if (!bytes) {
        return {};
    }
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool PrivateIpv4(uint32_t a) {  // host byte order
    const auto in = [a](uint32_t net, int bits) {
        return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits));
    };
    return in(0x00000000, 8) ||   // "this" network, unspecified
           in(0x0a000000, 8) ||   // private
           in(0x64400000, 10) ||  // shared (carrier-grade NAT)
           in(0x7f000000, 8) ||   // loopback
           in(0xa9fe0000, 16) ||  // link-local, cloud metadata services
           in(0xac100000, 12) ||  // private
           in(0xc0000000, 24) ||  // protocol assignments
           in(0xc0a80000, 16) ||  // private
           in(0xc6120000, 15) ||  // benchmarking
           in(0xe0000000, 4) ||   // multicast
           in(0xf0000000, 4);     // reserved, broadcast
}

bool PrivateIpv6(const in6_addr& address) {
    const uint8_t* b = address.s6_addr;
    static const uint8_t kZero[16] = {};
    if (std::memcmp(b, kZero, 10) == 0 &&
        ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0))) {
        // Mapped and compatible IPv4 (:: and ::1 fall in here too).
        const uint32_t v4 =
            uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
        return (b[10] == 0 && v4 <= 1) || PrivateIpv4(v4);
    }
    // The IPv4 address is in the last four bytes: `64:ff9b::7f00:1` carries 127.0.0.1.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {  // NAT64
        return PrivateIpv4(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 |
                           b[15]);
    }
    // Here the address follows the prefix directly, in bytes 2 to 5: `2002:a00:1::` carries
    // 10.0.0.1.
    if (b[0] == 0x20 && b[1] == 0x02) {  // 6to4 carries an IPv4 address
        return PrivateIpv4(uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 |
                           b[5]);
    }
    // The masks leave out the bits a prefix does not cover: `& 0xfe` lets both fc and fd match,
    // and `& 0xc0` takes fe80 up to febf as link-local.
    return (b[0] & 0xfe) == 0xfc ||                    // unique local
           (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ||  // link-local
           (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) ||  // site-local
           b[0] == 0xff;                               // multicast
}

// Resident bytes and parent of every process, by id.
struct ProcessUse {
    pid_t parent = 0;
    uint64_t resident = 0;
};
// Walks /proc, where a process is a folder with a number for a name. Processes may end during the
// walk: one whose `stat` is gone is left out, one whose `statm` is gone counts as 0 bytes. If
// /proc cannot be opened the map is empty, and `KeepMemoryBound` then finds nothing over the
// limit.
std::map<pid_t, ProcessUse> ReadProcesses() {
    std::map<pid_t, ProcessUse> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return out;
    static const uint64_t kPage = uint64_t(::sysconf(_SC_PAGESIZE));
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        std::ifstream stat(base + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The command name stands in parentheses and may itself contain spaces and `)`, so the
        // last one is the mark. In `12 (a) b) S 7` it is followed by a space, the state, a space
        // and the parent, which puts the parent's id at `close + 4`.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size())
            continue;
        ProcessUse use;
        use.parent = pid_t(std::strtol(line.c_str() + close + 4, nullptr, 10));
        std::ifstream statm(base + "/statm");
        uint64_t size = 0, resident = 0;
        if (statm >> size >> resident)
            use.resident = resident * kPage;
        out[pid_t(pid)] = use;
    }
    ::closedir(proc);
    return out;
}

// The arguments in `cmdline` are separated by zero bytes, which the string keeps, so the search
// covers the whole command line. A process that has ended gives an empty text and false.
bool IsRendererProcess(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string text((std::istreambuf_iterator<char>(cmdline)), {});
    return text.find("--type=renderer") != std::string::npos;
}

}  // namespace

// `mutex` guards the pages, the replies and the flags, `writeMutex` the socket to the browser,
// `launchMutex` the start of a browser. `launchMutex` is taken before the others, and `mutex` and
// `writeMutex` are not held together. `mutex` is not recursive, so code that holds it must let go
// before calling `Send`, `Find`, `Capture` or `Navigate`.
struct WebPageHost::Impl : std::enable_shared_from_this<Impl> {
    // A page starts without target and session, becomes `ready` once it has both, becomes
    // `navigated` once its latest load succeeded, and is then captured again and again. After a
    // browser restart it takes the same steps with a new target, keeping `url` and `cookies`.
    struct Page {
        uint64_t id = 0;
        int32_t width = 0;
        int32_t height = 0;
        FrameCallback onFrame;
        std::string targetId;
        std::string sessionId;
        uint64_t generation = 0;  // the browser launch its target was asked of
        bool ready = false;       // attached and sized
        std::string url;          // the latest Load; empty until one
        std::vector<WebCookie> cookies;
        uint64_t loadSerial = 0;  // bumped by every Load
        uint64_t navigatedSerial = 0;
        bool navigated = false;
        bool capturing = false;
        bool closed = false;
        // Its page process ended (memory bound, crash): not loaded again until the next Load.
        bool stopped = false;
    };
    using Reply = std::function<void(const rapidjson::Value* result, bool error)>;

    Options options;
    std::unique_ptr<ProcessManager> processes;
    std::shared_ptr<ProcessManager::ChildProcess> browser;
    std::filesystem::path profile;
    int toBrowser = -1;    // our end of the child's fd 3 (a socket: writes never raise SIGPIPE)
    int fromBrowser = -1;  // our end of the child's fd 4; only the reader thread touches it
    std::thread reader;
    std::thread ticker;
    // Every connection of the browser goes out through it; it lives from Start to teardown.
    std::unique_ptr<AddressProxy> proxy;

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Stays true while an ended browser is being replaced, so pages can still be created; false
    // once a restart fails, the browser ended too often or the host shut down.
    bool running = false;
    bool connected = false;  // a browser is there to talk to (false while one is started again)
    bool stopping = false;
    bool shutDown = false;        // Shutdown ran (or is running)
    bool tickerStarted = false;   // `ticker` was started (or could not be)
    uint64_t generation = 0;
    uint64_t nextPage = 1;
    int64_t nextCommand = 1;
    std::map<uint64_t, std::shared_ptr<Page>> pages;
    // Waiting answers by command id. An entry leaves the map before it is called, so it runs at
    // most once; entries left when a browser ends are dropped without a call.
    std::map<int64_t, Reply> replies;
    std::deque<std::chrono::steady_clock::time_point> launches;
    std::chrono::steady_clock::time_point lastRefusalLog{};
    std::mutex writeMutex;
    // Held while a browser is being started: teardown waits for it, then none starts.
    std::mutex launchMutex;
    // Callbacks in flight; Close waits for them so none runs after it returns.
    int callbacksRunning = 0;
    std::condition_variable callbacksDone;

    void Log(int32_t level, std::string_view text) const {
        if (options.logger)
            options.logger(level, text);
    }

    // Sends one command; `reply` runs on the reader thread with the result (or error). Never
    // called with `mutex` held while writing. Dropped while no browser is connected.
    void Send(const std::string& method, const std::string& sessionId,
              const std::function<void(rapidjson::Writer<rapidjson::StringBuffer>&)>& params,
              Reply reply) {
        int64_t id;
        {
            // The reply is filed before the command is written; otherwise the reader could get the
            // answer first, find no entry and drop it.
            std::lock_guard lock(mutex);
            if (!running || !connected)
                return;
            id = nextCommand++;
            if (reply)
                replies[id] = std::move(reply);
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        w.StartObject();
        w.Key("id");
        w.Int64(id);
        w.Key("method");
        w.String(method.c_str());
        if (!sessionId.empty()) {
            w.Key("sessionId");
            w.String(sessionId.c_str());
        }
        w.Key("params");
        w.StartObject();
        if (params)
            params(w);
        w.EndObject();
        w.EndObject();
        std::string message(buffer.GetString(), buffer.GetSize());
        // A zero byte ends each message, which is also where `ReadUntilEnd` cuts the other
        // direction. `writeMutex` covers the whole message, because the ticker, the reader and the
        // host's own threads send, and one write may take only part of it.
        message.push_back('\0');
        std::lock_guard lock(writeMutex);
        const char* p = message.data();
        size_t left = message.size();
        while (left > 0 && toBrowser >= 0) {
            // A browser that ended leaves a closed socket: the write fails with EPIPE and no
            // signal reaches the host; the reader sees the end and starts the browser again.
            const ssize_t n = ::send(toBrowser, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            p += n;
            left -= size_t(n);
        }
    }

    void ReadLoop() {
        while (true) {
            ReadUntilEnd();
            std::map<int64_t, Reply> dropped;
            {
                std::lock_guard lock(mutex);
                // These replies wait for a browser that is gone. Ids go on counting over a
                // restart, so an answer from the next browser cannot meet an old entry.
                dropped.swap(replies);
            }
            dropped.clear();
            if (!BrowserEnded())
                return;
        }
    }

    void ReadUntilEnd() {
        std::string pending;
        char chunk[65536];
        while (true) {
            const ssize_t n = ::read(fromBrowser, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            pending.append(chunk, size_t(n));
            // Messages and reads do not line up: a chunk may hold several messages or part of one.
            // With A, 0, B, 0, C in `pending`, A and B are dispatched and C stays until its zero
            // byte arrives. The views passed to `Dispatch` point into `pending`, so the erase
            // waits until after the loop.
            size_t start = 0;
            for (size_t end; (end = pending.find('\0', start)) != std::string::npos;
                 start = end + 1)
                Dispatch(std::string_view(pending).substr(start, end - start));
            pending.erase(0, start);
        }
    }

    // Hands every listed page's callback an empty frame: its element shows the placeholder.
    void ShowPlaceholders(const std::vector<std::shared_ptr<Page>>& shown) {
        for (const auto& page : shown) {
            FrameCallback callback;
            {
                // The test of `closed` and the count share one lock with `Close`: either it sees
                // the callback counted and waits, or the page is seen closed here. The callback
                // itself runs without the lock, so it can call back into the host.
                std::lock_guard lock(mutex);
                if (page->closed)
                    continue;
                callback = page->onFrame;
                ++callbacksRunning;
            }
            if (callback)
                callback({});
            {
                std::lock_guard lock(mutex);
                --callbacksRunning;
            }
            callbacksDone.notify_all();
        }
    }

    // The browser's end seen by the reader: its pages show placeholders, and a new browser is
    // started and given the pages again, unless the host is stopping or the browser keeps
    // ending. False when the reader is done.
    bool BrowserEnded() {
        std::vector<std::shared_ptr<Page>> affected;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return false;
            connected = false;
            // Target and session ids belonged to the ended browser. `url`, `cookies` and `stopped`
            // are kept: a page loads again once its new target is ready, except one whose own
            // process had ended, which waits for the next `Load`.
            for (auto& [id, page] : pages) {
                page->ready = false;
                page->navigated = false;
                page->capturing = false;
                page->targetId.clear();
                page->sessionId.clear();
                affected.push_back(page);
            }
        }
        Log(2, "Web page browser ended; starting it again");
        ShowPlaceholders(affected);
        const auto now = std::chrono::steady_clock::now();
        // Three starts within the last minute are the limit. With starts at 0, 20 and 40 s, an end
        // at 50 s gives up; an end at 65 s drops the first entry, leaves two and starts again.
        while (!launches.empty() && now - launches.front() > std::chrono::minutes(1))
            launches.pop_front();
        if (launches.size() >= 3) {
            Log(2, "Web pages unavailable: the browser keeps ending");
            std::lock_guard lock(mutex);
            running = false;
            return false;
        }
        {
            std::lock_guard launch(launchMutex);
            {
                // Looked at again under `launchMutex`: `Shutdown` sets `stopping` first and takes
                // that lock after, so it either waits for this start to finish or is noticed here,
                // and no browser is left behind.
                std::lock_guard lock(mutex);
                if (stopping)
                    return false;
            }
            if (!Launch()) {
                std::lock_guard lock(mutex);
                running = false;
                return false;
            }
        }
        std::vector<std::shared_ptr<Page>> again;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, page] : pages) {
                if (!page->closed)
                    again.push_back(page);
            }
        }
        for (const auto& page : again)
            CreateTarget(page);
        return true;
    }

    // Starts a browser with a fresh profile folder and connects to it. Called by Start and by
    // the reader, never at the same time (the reader starts after Start's launch).
    bool Launch() {
        std::error_code error;
        const std::filesystem::path parent = options.profileParent.empty()
                                                 ? std::filesystem::temp_directory_path(error)
                                                 : std::filesystem::path(options.profileParent);
        // A fresh machine has no cache folder yet.
        std::filesystem::create_directories(parent, error);
        std::string pattern = (parent / "zel-webview-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            Log(2, "Web pages unavailable: no profile folder");
            return false;
        }
        if (!profile.empty())
            std::filesystem::remove_all(profile, error);
        profile = pattern;
        int commands[2], events[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
            return false;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, events) != 0) {
            ::close(commands[0]);
            ::close(commands[1]);
            return false;
        }
        if (!processes) {
            processes = std::make_unique<ProcessManager>();
            // The logger holds a weak pointer because `processes` belongs to the Impl; a strong
            // one stored there would keep both alive for good. The manager is made once and serves
            // later launches too.
            processes->CreateJob([weak = weak_from_this()](int32_t level, std::string_view t) {
                if (auto self = weak.lock())
                    self->Log(level, t);
            });
        }
        std::vector<std::string> arguments = {
            "--headless",
            "--remote-debugging-pipe",
            "--user-data-dir=" + profile.string(),
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-gpu",
            "--hide-scrollbars",
            "--mute-audio",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-sync",
            "--no-sandbox",  // the engine runs it as the same user; no setuid helper here
            // Every connection goes by name through our proxy, which checks each address it
            // connects to; loopback too (the browser would otherwise go there directly), no
            // QUIC or WebRTC over UDP around it, and the browser's own resolver finds nothing.
            "--proxy-server=socks5://127.0.0.1:" + std::to_string(proxy->Port()),
            "--proxy-bypass-list=<-loopback>",
            "--disable-quic",
            "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
            "--host-resolver-rules=" + options.browserResolverRules,
            "about:blank",
        };
        // The limit is in bytes and the flag in MiB, so a shift by 21 gives half the limit: 1 GiB
        // (2^30) becomes 512. The floor is 16. The argument goes in before the last one, which is
        // the page to open.
        if (options.memoryLimit != 0) {
            // The script heap of a page stays well inside the bound the watch keeps.
            arguments.insert(arguments.end() - 1,
                             "--js-flags=--max-old-space-size=" +
                                 std::to_string(std::max<uint64_t>(options.memoryLimit >> 21, 16)));
        }
        auto child = processes->Create(options.browserPath, arguments, {}, false, true);
        const int childIn = commands[1], childOut = events[1];
        // `dup` returns copies without the close-on-exec flag, so they live on in the started
        // program. Their order matters: commands become fd 3 and events fd 4, where the browser
        // expects them with `--remote-debugging-pipe`.
        child->SetSpawnHook([childIn, childOut] {
            return std::vector<int>{::dup(childIn), ::dup(childOut)};
        });
        child->SetStderrCallback([](const char*, size_t) {});
        child->SetStdoutCallback([](const char*, size_t) {});
        // Whether it started or not, our copies of the browser's ends are closed next. While one
        // stayed open here, a read from `events[0]` would go on waiting after the browser had
        // ended, and the reader would miss it.
        const bool started = child->Start();
        ::close(childIn);
        ::close(childOut);
        if (!started) {
            ::close(commands[0]);
            ::close(events[0]);
            Log(2, "Web pages unavailable: the browser did not start");
            return false;
        }
        launches.push_back(std::chrono::steady_clock::now());
        {
            // Exchanged under `writeMutex` so that no message is cut in two between the old socket
            // and the new one.
            std::lock_guard lock(writeMutex);
            if (toBrowser >= 0)
                ::close(toBrowser);
            toBrowser = commands[0];
        }
        if (fromBrowser >= 0)
            ::close(fromBrowser);
        fromBrowser = events[0];
        {
            // Must come before the two commands below, as `Send` drops what it gets while
            // `connected` is false.
            std::lock_guard lock(mutex);
            browser = child;
            running = true;
            connected = true;
            ++generation;
        }
        // Crashed page processes are reported; every request of every page waits for our
        // verdict on its scheme and address (names are checked again by the proxy, resolved).
        Send(
            "Target.setDiscoverTargets", {},
            [](auto& w) {
                w.Key("discover");
                w.Bool(true);
            },
            nullptr);
        Send(
            "Fetch.enable", {},
            [](auto& w) {
                w.Key("patterns");
                w.StartArray();
                w.StartObject();
                w.Key("urlPattern");
                w.String("*");
                w.EndObject();
                w.EndArray();
            },
            nullptr);
        return true;
    }

    void Dispatch(std::string_view text) {
        rapidjson::Document message;
        message.Parse(text.data(), text.size());
        if (message.HasParseError() || !message.IsObject())
            return;
        if (message.HasMember("method") && message["method"].IsString()) {
            Event(message);
            return;
        }
        if (!message.HasMember("id") || !message["id"].IsInt64())
            return;
        Reply reply;
        {
            std::lock_guard lock(mutex);
            const auto it = replies.find(message["id"].GetInt64());
            if (it == replies.end())
                return;
            // Taken out under the lock but called after it, because a reply may call `Send`, which
            // takes `mutex`. `result` points into `message` and is valid only during the call.
            reply = std::move(it->second);
            replies.erase(it);
        }
        const bool error = message.HasMember("error");
        const rapidjson::Value* result = message.HasMember("result") && message["result"].IsObject()
                                             ? &message["result"]
                                             : nullptr;
        reply(result, error);
    }

    // Gives an empty string for a missing member, one of another type or a value that is not an
    // object, so callers just test for empty.
    static std::string StringMember(const rapidjson::Value& object, const char* name) {
        return object.IsObject() && object.HasMember(name) && object[name].IsString()
                   ? std::string(object[name].GetString(), object[name].GetStringLength())
                   : std::string();
    }

    void Event(const rapidjson::Document& message) {
        const std::string method = message["method"].GetString();
        const std::string session = StringMember(message, "sessionId");
        static const rapidjson::Value kNone(rapidjson::kObjectType);
        const rapidjson::Value& params =
            message.HasMember("params") && message["params"].IsObject() ? message["params"] : kNone;
        if (method == "Fetch.requestPaused") {
            std::string url;
            if (params.HasMember("request"))
                url = StringMember(params["request"], "url");
            // An event without a readable URL still goes on: the empty URL fails to parse and the
            // request is refused, where skipping it would leave it waiting.
            Decide(StringMember(params, "requestId"), session, url);
        } else if (method == "Target.targetCrashed") {
            PageProcessEnded(StringMember(params, "targetId"));
        }
    }

    void PageProcessEnded(const std::string& target) {
        std::vector<std::shared_ptr<Page>> affected;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, page] : pages) {
                // Pages whose target is not there yet have an empty `targetId`; without the first
                // test, an event without an id would stop them. `stopped` then holds back
                // `Navigate`, and a false `navigated` the screenshots.
                if (!target.empty() && page->targetId == target && !page->closed) {
                    page->stopped = true;
                    page->navigated = false;
                    affected.push_back(page);
                }
            }
        }
        if (affected.empty())
            return;
        Log(2, "Web page stopped: its page process ended");
        ShowPlaceholders(affected);
    }

    // Whether a request to `host` may go out without looking the name up: true or false, or
    // nothing when the name must be resolved first.
    std::optional<bool> Verdict(const std::string& rawHost) {
        // The order decides. The allowed hosts come before the private test, so a private host can
        // be opened by name. A private literal or `localhost` then gives false, another literal
        // true, and a name nothing. The options do not change after the constructor, so the
        // proxy's threads can call this without a lock.
        const std::string host = CanonicalWebHost(rawHost);
        if (options.allowPrivateAddresses ||
            std::find(options.allowedHosts.begin(), options.allowedHosts.end(), host) !=
                options.allowedHosts.end())
            return true;
        if (IsPrivateHost(host))
            return false;
        sockaddr_storage address;
        if (ParseWebAddressLiteral(host, &address))
            return true;  // a public address
        return std::nullopt;
    }

    // Logged at most every 5 s, never with the address itself: it may hold tokens.
    void LogRefusal() {
        {
            std::lock_guard lock(mutex);
            const auto now = std::chrono::steady_clock::now();
            if (now - lastRefusalLog < std::chrono::seconds(5))
                return;
            lastRefusalLog = now;
        }
        Log(1, "Web page request refused: the address is not public");
    }

    void Decide(const std::string& requestId, const std::string& session, const std::string& url) {
        if (requestId.empty())
            return;
        std::string host;
        // A name goes on: the proxy resolves it and checks the addresses it connects to.
        const bool allowed = ParseWebUrl(url, &host) && Verdict(host) != std::optional<bool>(false);
        Answer(requestId, session, allowed);
    }

    // Sends one answer for a paused request, in the session its event came from; the browser holds
    // the request until it gets one.
    void Answer(const std::string& requestId, const std::string& session, bool allowed) {
        if (allowed) {
            Send(
                "Fetch.continueRequest", session,
                [&](auto& w) {
                    w.Key("requestId");
                    w.String(requestId.c_str());
                },
                nullptr);
            return;
        }
        LogRefusal();
        Send(
            "Fetch.failRequest", session,
            [&](auto& w) {
                w.Key("requestId");
                w.String(requestId.c_str());
                w.Key("errorReason");
                w.String("AccessDenied");
            },
            nullptr);
    }

    std::shared_ptr<Page> Find(uint64_t id) {
        std::lock_guard lock(mutex);
        const auto it = pages.find(id);
        return it == pages.end() || it->second->closed ? nullptr : it->second;
    }

    // Asks the browser for the page's target, attaches, sizes it and navigates when a URL waits.
    void CreateTarget(const std::shared_ptr<Page>& page) {
        // The replies below hold a weak pointer and the page's id instead of the objects: each
        // looks the page up again and stops if host or page is gone. If the target or the session
        // cannot be had, the chain ends there and the page does not become ready.
        std::weak_ptr<Impl> weak = weak_from_this();
        const uint64_t id = page->id;
        {
            std::lock_guard lock(mutex);
            page->generation = generation;
        }
        Send(
            "Target.createTarget", {},
            [](auto& w) {
                w.Key("url");
                w.String("about:blank");
            },
            [weak, id](const rapidjson::Value* result, bool error) {
                auto self = weak.lock();
                if (!self || error || !result || !result->HasMember("targetId"))
                    return;
                const std::string target = (*result)["targetId"].GetString();
                auto page = self->Find(id);
                if (!page) {  // closed meanwhile: the target goes too
                    self->Send(
                        "Target.closeTarget", {},
                        [&](auto& w) {
                            w.Key("targetId");
                            w.String(target.c_str());
                        },
                        nullptr);
                    return;
                }
                {
                    std::lock_guard lock(self->mutex);
                    page->targetId = target;
                }
                self->Send(
                    "Target.attachToTarget", {},
                    [&](auto& w) {
                        w.Key("targetId");
                        w.String(target.c_str());
                        w.Key("flatten");
                        w.Bool(true);
                    },
                    [weak, id](const rapidjson::Value* result, bool error) {
                        auto self = weak.lock();
                        auto page = self ? self->Find(id) : nullptr;
                        if (!page || error || !result || !result->HasMember("sessionId"))
                            return;
                        std::string session = (*result)["sessionId"].GetString();
                        int32_t w, h;
                        {
                            std::lock_guard lock(self->mutex);
                            page->sessionId = session;
                            w = page->width;
                            h = page->height;
                        }
                        self->Send(
                            "Emulation.setDeviceMetricsOverride", session,
                            [&](auto& m) {
                                m.Key("width");
                                m.Int(w);
                                m.Key("height");
                                m.Int(h);
                                m.Key("deviceScaleFactor");
                                m.Int(1);
                                m.Key("mobile");
                                m.Bool(false);
                            },
                            nullptr);
                        // Four zeros make the default background fully transparent, so a page
                        // without one of its own keeps its alpha in the PNG. It is the last step:
                        // its answer, even an error, marks the page ready and starts a load that
                        // was waiting.
                        self->Send(
                            "Emulation.setDefaultBackgroundColorOverride", session,
                            [](auto& m) {
                                m.Key("color");
                                m.StartObject();
                                for (const char* k : {"r", "g", "b", "a"}) {
                                    m.Key(k);
                                    m.Int(0);
                                }
                                m.EndObject();
                            },
                            [weak, id](const rapidjson::Value*, bool) {
                                auto self = weak.lock();
                                auto page = self ? self->Find(id) : nullptr;
                                if (!page)
                                    return;
                                {
                                    std::lock_guard lock(self->mutex);
                                    page->ready = true;
                                }
                                self->Navigate(page);
                            });
                    });
            });
    }
    // Called from both sides of a race: by `Load`, and by the last reply of `CreateTarget`.
    // Whichever comes first finds the page not ready or its `url` empty and returns; the other one
    // loads.
    void Navigate(const std::shared_ptr<Page>& page) {
        std::string url, session, host;
        std::vector<WebCookie> cookies;
        uint64_t serial;
        {
            std::lock_guard lock(mutex);
            if (!page->ready || page->closed || page->stopped || page->url.empty())
                return;
            url = page->url;
            session = page->sessionId;
            cookies = page->cookies;
            // Goes along with the answer: after two loads `loadSerial` is 2, and the answer to the
            // first, which carries 1, changes nothing.
            serial = page->loadSerial;
            page->navigated = false;
        }
        ParseWebUrl(url, &host);
        // Sent before `Page.navigate` on the same socket, so that the page's first request can
        // carry the cookies.
        for (const WebCookie& c : cookies) {
            Send(
                "Network.setCookie", session,
                [&](auto& w) {
                    w.Key("name");
                    w.String(c.name.c_str());
                    w.Key("value");
                    w.String(c.value.c_str());
                    w.Key("domain");
                    w.String(c.domain.c_str());
                    w.Key("path");
                    w.String("/");
                    // An `expiry` of 0 leaves `expires` out, which makes it a session cookie.
                    if (c.expiry != 0) {
                        w.Key("expires");
                        w.Double(double(c.expiry));
                    }
                },
                nullptr);
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        const uint64_t id = page->id;
        Send(
            "Page.navigate", session,
            [&](auto& w) {
                w.Key("url");
                w.String(url.c_str());
            },
            [weak, id, serial](const rapidjson::Value* result, bool error) {
                auto self = weak.lock();
                if (!self)
                    return;
                // A load that fails in the network is not an `error` of the command: the result
                // then carries `errorText`.
                const bool ok = !error && result && !result->HasMember("errorText");
                auto page = self->Find(id);
                bool capture = false;
                {
                    std::lock_guard lock(self->mutex);
                    // Only the answer to the latest Load counts: an earlier navigation that
                    // completes late does not mark the newer one done.
                    if (page && page->loadSerial == serial) {
                        page->navigated = ok;
                        page->navigatedSerial = serial;
                        capture = ok;
                    }
                }
                if (!ok)
                    self->Log(2, "Failed to navigate a web page");  // never the URL
                if (capture)
                    self->Capture(page);
            });
    }

    void Capture(const std::shared_ptr<Page>& page) {
        std::string session;
        {
            std::lock_guard lock(mutex);
            // One screenshot at a time for a page: a slow one makes the ticker pass over it
            // instead of queueing more. `capturing` is cleared by the answer or by the browser's
            // end.
            if (!page || page->closed || !page->navigated || page->capturing)
                return;
            page->capturing = true;
            session = page->sessionId;
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        const uint64_t id = page->id;
        Send(
            "Page.captureScreenshot", session,
            [](auto& w) {
                w.Key("format");
                w.String("png");
            },
            [weak, id](const rapidjson::Value* result, bool error) {
                auto self = weak.lock();
                if (!self)
                    return;
                FrameCallback callback;
                std::vector<uint8_t> png;
                {
                    std::lock_guard lock(self->mutex);
                    const auto it = self->pages.find(id);
                    if (it == self->pages.end())
                        return;
                    // Cleared before the other tests, so a failed screenshot does not keep the
                    // page from later ones.
                    it->second->capturing = false;
                    if (it->second->closed || error || !result || !result->HasMember("data") ||
                        !(*result)["data"].IsString())
                        return;
                    const auto& data = (*result)["data"];
                    png = DecodeScreenshot(
                        std::string_view(data.GetString(), data.GetStringLength()));
                    callback = it->second->onFrame;
                    ++self->callbacksRunning;
                }
                if (callback)
                    callback(std::move(png));
                {
                    std::lock_guard lock(self->mutex);
                    --self->callbacksRunning;
                }
                self->callbacksDone.notify_all();
            });
    }

    void TickLoop() {
        pthread_setname_np(pthread_self(), kThreadName);
        std::unique_lock lock(mutex);
        auto nextCapture = std::chrono::steady_clock::now() + options.captureInterval;
        while (!stopping) {
            // The loop wakes at the shorter interval and captures once `nextCapture` is reached:
            // with checks every 250 ms and captures every 1000 ms, memory is looked at about four
            // times for each round of screenshots.
            const auto step = options.memoryLimit != 0
                                  ? std::min(options.memoryCheckInterval, options.captureInterval)
                                  : options.captureInterval;
            wake.wait_for(lock, step, [&] { return stopping; });
            if (stopping)
                break;
            // Stays 0 while no browser is connected, and the memory check is then left out. The
            // lock is released for that check, as it walks /proc and may take `mutex` itself.
            const pid_t pid = browser && connected ? browser->Pid() : 0;
            lock.unlock();
            if (pid > 0 && options.memoryLimit != 0)
                KeepMemoryBound(pid);
            lock.lock();
            if (std::chrono::steady_clock::now() < nextCapture)
                continue;
            // Counted from now and not from the planned time, so a late round is not followed by
            // several at once.
            nextCapture = std::chrono::steady_clock::now() + options.captureInterval;
            std::vector<std::shared_ptr<Page>> due;
            for (auto& [id, page] : pages) {
                if (!page->closed && page->navigated && !page->capturing)
                    due.push_back(page);
            }
            lock.unlock();
            for (auto& page : due)
                Capture(page);
            lock.lock();
        }
    }

    // The browser's processes together stay under the bound: past it, the largest page process
    // is stopped (its pages show the placeholder); without one, the whole browser is, and the
    // reader starts it again.
    void KeepMemoryBound(pid_t root) {
        const std::map<pid_t, ProcessUse> all = ReadProcesses();
        std::set<pid_t> tree = {root};
        // Adds children of known processes until a pass finds none, as one pass in id order can
        // miss some. With root 100, 101 as its child and 50 as the child of 101, the first pass
        // adds 101, the second 50 and the third nothing.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [pid, use] : all) {
                if (tree.count(use.parent) != 0 && tree.insert(pid).second)
                    grew = true;
            }
        }
        // Memory shared between processes is counted in each of them, so the sum can exceed what
        // is really used.
        uint64_t total = 0;
        for (const pid_t pid : tree) {
            const auto it = all.find(pid);
            if (it != all.end())
                total += it->second.resident;
        }
        if (total <= options.memoryLimit)
            return;
        pid_t largest = 0;
        uint64_t largestUse = 0;
        for (const pid_t pid : tree) {
            const auto it = all.find(pid);
            // The root and helper processes are passed over: ending a page process costs its
            // pages, while ending the root would cost the whole browser. The command line is read
            // last, only for a process larger than the best so far.
            if (pid != root && it != all.end() && it->second.resident > largestUse &&
                IsRendererProcess(pid)) {
                largest = pid;
                largestUse = it->second.resident;
            }
        }
        // At most one process is ended for each check; the next check measures again. The browser
        // reports an ended page process as `Target.targetCrashed`, and `PageProcessEnded` then
        // shows the placeholder.
        Log(2, "Web page stopped: it used more memory than allowed");
        if (largest != 0) {
            ::kill(largest, SIGKILL);
            return;
        }
        std::shared_ptr<ProcessManager::ChildProcess> child;
        {
            std::lock_guard lock(mutex);
            child = browser;
        }
        if (child)
            child->Kill(0);
    }
};

WebPageHost::WebPageHost(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
}

WebPageHost::~WebPageHost() {
    Shutdown();
}

// The steps build on each other. The ticker goes first; the browser is ended so that the reader's
// read returns; the reader is joined before its descriptor is closed; and the profile folder goes
// last, when no browser uses it. A second call returns at once.
void WebPageHost::Shutdown() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        if (d.shutDown)
            return;
        d.shutDown = true;
        d.stopping = true;
        for (auto& [id, page] : d.pages)
            page->closed = true;
    }
    d.wake.notify_all();
    if (d.ticker.joinable())
        d.ticker.join();
    // A browser being started by the reader is there once this lock is had; none starts after.
    { std::lock_guard launch(d.launchMutex); }
    std::shared_ptr<ProcessManager::ChildProcess> child;
    {
        std::lock_guard lock(d.mutex);
        child = d.browser;
    }
    if (child)
        child->Kill(0);
    if (d.processes)
        d.processes->Shutdown();  // waits (bounded) until the browser has exited
    {
        std::lock_guard lock(d.writeMutex);
        if (d.toBrowser >= 0)
            ::close(d.toBrowser);
        // With -1 here, a `Send` that comes later skips its write loop and does not touch a
        // descriptor number that may be in use again.
        d.toBrowser = -1;
    }
    if (d.reader.joinable())
        d.reader.join();  // the browser's end is closed: the read ends
    if (d.fromBrowser >= 0)
        ::close(d.fromBrowser);
    {
        std::lock_guard lock(d.mutex);
        d.running = false;
    }
    d.proxy.reset();  // closes what the browser left open; a name being resolved finishes first
    if (!d.profile.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(d.profile, ignored);
    }
}

bool WebPageHost::IsAvailable(const std::string& browserPath) {
    return !browserPath.empty() && ::access(browserPath.c_str(), X_OK) == 0;
}

bool WebPageHost::IsRunning() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

int32_t WebPageHost::BrowserPid() const {
    std::lock_guard lock(impl_->mutex);
    // Gives 0 while the browser is being replaced, when the old id no longer stands for it.
    return impl_->browser && impl_->connected ? int32_t(impl_->browser->Pid()) : 0;
}

// Looks at the text alone, without a lookup: `localhost`, names under it such as `a.localhost`,
// and literals in a private range. False for another name means only that its address is not known
// yet.
bool WebPageHost::IsPrivateHost(const std::string& rawHost) {
    const std::string host = CanonicalWebHost(rawHost);
    if (host == "localhost" ||
        (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
        return true;
    sockaddr_storage address;
    return ParseWebAddressLiteral(host, &address) && IsPrivateAddress(&address);
}

bool WebPageHost::IsPrivateAddress(const void* address) {
    const auto* a = static_cast<const sockaddr*>(address);
    if (a->sa_family == AF_INET)
        return PrivateIpv4(ntohl(static_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (a->sa_family == AF_INET6)
        return PrivateIpv6(static_cast<const sockaddr_in6*>(address)->sin6_addr);
    return true;  // no other family is a web address
}

bool WebPageHost::ParseWebUrl(const std::string& url, std::string* host) {
    const std::string lower = Lower(url.substr(0, 8));
    size_t start;
    if (lower.rfind("http://", 0) == 0)
        start = 7;
    else if (lower.rfind("https://", 0) == 0)
        start = 8;
    else
        return false;
    size_t end = url.find_first_of("/?#", start);
    std::string authority =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    std::string name;
    // The colons inside the brackets belong to the address, so the name ends at `]`: `[::1]:80`
    // gives `[::1]`.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        name = authority.substr(0, close + 1);
    } else {
        name = authority.substr(0, authority.find(':'));
    }
    if (name.empty())
        return false;
    if (host)
        *host = Lower(name);
    return true;
}

bool WebPageHost::Start() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        if (d.running || d.stopping)
            return d.running;
    }
    if (!IsAvailable(d.options.browserPath)) {
        d.Log(0, "Web pages unavailable: no browser installed");
        return false;
    }
    // The proxy must listen before the browser starts, because `Launch` puts its port on the
    // command line. A proxy left from a failed launch is used again.
    if (!d.proxy) {
        AddressProxy::Options proxyOptions;
        Impl* self = impl_.get();  // the proxy ends in the destructor, before the Impl can
        proxyOptions.verdict = [self](const std::string& host) { return self->Verdict(host); };
        proxyOptions.addressRefused = [](const sockaddr_storage& address) {
            return IsPrivateAddress(&address);
        };
        proxyOptions.resolve = d.options.resolve;
        proxyOptions.connect = d.options.connect;
        proxyOptions.refused = [self] { self->LogRefusal(); };
        auto proxy = std::make_unique<AddressProxy>(std::move(proxyOptions));
        if (!proxy->Start()) {
            d.Log(2, "Web pages unavailable: the address check did not start");
            return false;
        }
        d.proxy = std::move(proxy);
    }
    {
        std::lock_guard launch(d.launchMutex);
        if (!d.Launch())
            return false;
    }
    // Started after the launch, so that `Launch` can set `fromBrowser` without a lock. The raw
    // pointer holds because `Shutdown` joins the thread before the Impl goes.
    d.reader = std::thread([self = impl_.get()] { self->ReadLoop(); });
    StartThread();
    return true;
}

bool WebPageHost::StartThread() {
    Impl& d = *impl_;
    std::lock_guard lock(d.mutex);
    if (d.stopping)
        return false;
    if (!d.tickerStarted) {
        d.tickerStarted = true;
        try {
            // Started under the lock so that Shutdown, which sets `stopping` under it first,
            // either finds the thread to join or keeps it from starting.
            d.ticker = std::thread([self = impl_.get()] { self->TickLoop(); });
        } catch (const std::system_error&) {
            // No thread to be had: the caller reports it.
        }
    }
    return d.ticker.joinable();
}

uint64_t WebPageHost::CreatePage(int32_t width, int32_t height, FrameCallback onFrame) {
    Impl& d = *impl_;
    auto page = std::make_shared<Impl::Page>();
    page->width = std::max(width, 1);
    page->height = std::max(height, 1);
    page->onFrame = std::move(onFrame);
    {
        std::lock_guard lock(d.mutex);
        // Ids start at 1, so 0 can stand for no page.
        if (!d.running || d.stopping)
            return 0;
        page->id = d.nextPage++;
        // In the map before the target is asked for, since the replies find the page by its id.
        d.pages[page->id] = page;
    }
    d.CreateTarget(page);  // while the browser is started again, the new one gets the page
    return page->id;
}

bool WebPageHost::Load(uint64_t id, const std::string& url, const std::vector<WebCookie>& cookies) {
    Impl& d = *impl_;
    std::string host;
    // Both address tests come before the page is touched, so a refused address leaves the page as
    // it was.
    if (!ParseWebUrl(url, &host)) {
        d.Log(2, "Web page refused: only http and https addresses are opened");
        return false;
    }
    // Names are checked again, resolved, when the browser connects for the page.
    if (d.Verdict(host) == std::optional<bool>(false)) {
        d.Log(2, "Web page refused: the address is not public");
        return false;
    }
    auto page = d.Find(id);
    if (!page)
        return false;
    {
        std::lock_guard lock(d.mutex);
        page->url = url;
        // Every cookie the host gives is set, whatever its site: a page may sign in through
        // another site or embed one. The browser itself sends each cookie only to its domain.
        page->cookies = cookies;
        ++page->loadSerial;
        page->navigated = false;
        page->stopped = false;
    }
    d.Navigate(page);  // does nothing until the page is ready; readiness navigates then
    return true;
}

void WebPageHost::Close(uint64_t id) {
    Impl& d = *impl_;
    std::string target;
    {
        std::unique_lock lock(d.mutex);
        const auto it = d.pages.find(id);
        if (it == d.pages.end())
            return;
        it->second->closed = true;
        // Empty while the browser has not answered yet; the reply in `CreateTarget` then finds no
        // page and closes the target itself.
        target = it->second->targetId;
        d.pages.erase(it);
        // A frame callback already running finishes before Close returns; none starts later.
        d.callbacksDone.wait(lock, [&] {
            // The count covers the callbacks of the whole host, not just this page. A callback
            // that calls `Close` runs on the reader thread and would wait for itself, so that
            // thread does not wait.
            return d.callbacksRunning == 0 || d.reader.get_id() == std::this_thread::get_id();
        });
    }
    if (!target.empty()) {
        d.Send(
            "Target.closeTarget", {},
            [&](auto& w) {
                w.Key("targetId");
                w.String(target.c_str());
            },
            nullptr);
    }
}

}  // namespace zel::webview
