#include "platform/webview/WebPageHost.h"

#include <fcntl.h>
#include "common/RapidJson.h"
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "common/Base64.h"
#include "platform/process/ProcessManager.h"

namespace zel::webview {

namespace {

// Screenshots arrive as standard Base64 text; a text that does not decode gives no picture.
std::vector<uint8_t> DecodeScreenshot(std::string_view text) {
    common::Base64Rules rules;
    rules.skipWhitespace = true;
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

}  // namespace

struct WebPageHost::Impl : std::enable_shared_from_this<Impl> {
    struct Page {
        uint64_t id = 0;
        int32_t width = 0;
        int32_t height = 0;
        FrameCallback onFrame;
        std::string targetId;
        std::string sessionId;
        bool ready = false;  // attached and sized
        std::string url;     // the latest Load; empty until one
        std::vector<WebCookie> cookies;
        uint64_t loadSerial = 0;  // bumped by every Load
        uint64_t navigatedSerial = 0;
        bool navigated = false;
        bool capturing = false;
        bool closed = false;
    };
    using Reply = std::function<void(const rapidjson::Value* result, bool error)>;

    Options options;
    std::unique_ptr<ProcessManager> processes;
    std::shared_ptr<ProcessManager::ChildProcess> browser;
    std::filesystem::path profile;
    int toBrowser = -1;    // our end of the child's fd 3
    int fromBrowser = -1;  // our end of the child's fd 4
    std::thread reader;
    std::thread ticker;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool running = false;
    bool stopping = false;
    uint64_t nextPage = 1;
    int64_t nextCommand = 1;
    std::map<uint64_t, std::shared_ptr<Page>> pages;
    std::map<int64_t, Reply> replies;
    std::mutex writeMutex;
    // Callbacks in flight; Close waits for them so none runs after it returns.
    int callbacksRunning = 0;
    std::condition_variable callbacksDone;

    void Log(int32_t level, std::string_view text) const {
        if (options.logger)
            options.logger(level, text);
    }

    // Sends one command; `reply` runs on the reader thread with the result (or error). Never
    // called with `mutex` held while writing.
    void Send(const std::string& method, const std::string& sessionId,
              const std::function<void(rapidjson::Writer<rapidjson::StringBuffer>&)>& params,
              Reply reply) {
        int64_t id;
        {
            std::lock_guard lock(mutex);
            if (!running)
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
        message.push_back('\0');
        std::lock_guard lock(writeMutex);
        const char* p = message.data();
        size_t left = message.size();
        while (left > 0) {
            const ssize_t n = ::write(toBrowser, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Log(2, "Web page browser pipe closed");
                return;
            }
            p += n;
            left -= size_t(n);
        }
    }

    void ReadLoop() {
        std::string pending;
        char chunk[65536];
        while (true) {
            const ssize_t n = ::read(fromBrowser, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(chunk, size_t(n));
            size_t start = 0;
            for (size_t end; (end = pending.find('\0', start)) != std::string::npos;
                 start = end + 1)
                Dispatch(std::string_view(pending).substr(start, end - start));
            pending.erase(0, start);
        }
        std::map<int64_t, Reply> dropped;
        {
            std::lock_guard lock(mutex);
            dropped.swap(replies);
        }
    }

    void Dispatch(std::string_view text) {
        rapidjson::Document message;
        message.Parse(text.data(), text.size());
        if (message.HasParseError() || !message.IsObject() || !message.HasMember("id") ||
            !message["id"].IsInt64())
            return;  // events are not used
        Reply reply;
        {
            std::lock_guard lock(mutex);
            const auto it = replies.find(message["id"].GetInt64());
            if (it == replies.end())
                return;
            reply = std::move(it->second);
            replies.erase(it);
        }
        const bool error = message.HasMember("error");
        const rapidjson::Value* result = message.HasMember("result") && message["result"].IsObject()
                                             ? &message["result"]
                                             : nullptr;
        reply(result, error);
    }

    std::shared_ptr<Page> Find(uint64_t id) {
        std::lock_guard lock(mutex);
        const auto it = pages.find(id);
        return it == pages.end() || it->second->closed ? nullptr : it->second;
    }

    void Navigate(const std::shared_ptr<Page>& page) {
        std::string url, session, host;
        std::vector<WebCookie> cookies;
        uint64_t serial;
        {
            std::lock_guard lock(mutex);
            if (!page->ready || page->closed || page->url.empty())
                return;
            url = page->url;
            session = page->sessionId;
            cookies = page->cookies;
            serial = page->loadSerial;
            page->navigated = false;
        }
        ParseWebUrl(url, &host);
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
                    it->second->capturing = false;
                    if (it->second->closed || error || !result || !result->HasMember("data") ||
                        !(*result)["data"].IsString())
                        return;
                    const auto& data = (*result)["data"];
                    png = DecodeScreenshot(std::string_view(data.GetString(), data.GetStringLength()));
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
        std::unique_lock lock(mutex);
        while (!stopping) {
            wake.wait_for(lock, options.captureInterval, [&] { return stopping; });
            if (stopping)
                break;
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
};

WebPageHost::WebPageHost(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
}

WebPageHost::~WebPageHost() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
        for (auto& [id, page] : d.pages)
            page->closed = true;
    }
    d.wake.notify_all();
    if (d.ticker.joinable())
        d.ticker.join();
    if (d.browser)
        d.browser->Kill(0);
    if (d.processes)
        d.processes->Shutdown();  // waits (bounded) until the browser has exited
    if (d.toBrowser >= 0)
        ::close(d.toBrowser);
    if (d.reader.joinable())
        d.reader.join();  // the browser's end is closed: the read ends
    if (d.fromBrowser >= 0)
        ::close(d.fromBrowser);
    {
        std::lock_guard lock(d.mutex);
        d.running = false;
    }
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
    std::error_code error;
    const std::filesystem::path parent = d.options.profileParent.empty()
                                             ? std::filesystem::temp_directory_path(error)
                                             : std::filesystem::path(d.options.profileParent);
    std::string pattern = (parent / "zel-webview-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        d.Log(2, "Web pages unavailable: no profile folder");
        return false;
    }
    d.profile = pattern;
    int commands[2], events[2];
    if (::pipe2(commands, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(events, O_CLOEXEC) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        return false;
    }
    d.toBrowser = commands[1];
    d.fromBrowser = events[0];
    d.processes = std::make_unique<ProcessManager>();
    d.processes->CreateJob([weak = std::weak_ptr<Impl>(impl_)](int32_t level, std::string_view t) {
        if (auto self = weak.lock())
            self->Log(level, t);
    });
    std::vector<std::string> arguments = {
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + d.profile.string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-gpu",
        "--hide-scrollbars",
        "--mute-audio",
        "--disable-extensions",
        "--disable-background-networking",
        "--disable-sync",
        "--no-sandbox",  // the engine runs it as the same user; no setuid helper here
        "about:blank"};
    d.browser = d.processes->Create(d.options.browserPath, arguments, {}, false, true);
    const int childIn = commands[0], childOut = events[1];
    d.browser->SetSpawnHook([childIn, childOut] {
        return std::vector<int>{::dup(childIn), ::dup(childOut)};
    });
    d.browser->SetStderrCallback([](const char*, size_t) {});
    d.browser->SetStdoutCallback([](const char*, size_t) {});
    const bool started = d.browser->Start();
    ::close(childIn);
    ::close(childOut);
    if (!started) {
        d.Log(2, "Web pages unavailable: the browser did not start");
        return false;
    }
    {
        std::lock_guard lock(d.mutex);
        d.running = true;
    }
    d.reader = std::thread([self = impl_.get()] { self->ReadLoop(); });
    d.ticker = std::thread([self = impl_.get()] { self->TickLoop(); });
    return true;
}

uint64_t WebPageHost::CreatePage(int32_t width, int32_t height, FrameCallback onFrame) {
    Impl& d = *impl_;
    auto page = std::make_shared<Impl::Page>();
    page->width = std::max(width, 1);
    page->height = std::max(height, 1);
    page->onFrame = std::move(onFrame);
    {
        std::lock_guard lock(d.mutex);
        if (!d.running || d.stopping)
            return 0;
        page->id = d.nextPage++;
        d.pages[page->id] = page;
    }
    std::weak_ptr<Impl> weak = impl_;
    const uint64_t id = page->id;
    d.Send(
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
    return id;
}

bool WebPageHost::Load(uint64_t id, const std::string& url, const std::vector<WebCookie>& cookies) {
    Impl& d = *impl_;
    std::string host;
    if (!ParseWebUrl(url, &host)) {
        d.Log(2, "Web page refused: only http and https addresses are opened");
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
        target = it->second->targetId;
        d.pages.erase(it);
        // A frame callback already running finishes before Close returns; none starts later.
        d.callbacksDone.wait(lock, [&] {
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
