// The second export family, called through libzelcore.so as a host would.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/mediamanagement/MediaMessages.h"
#include "core/mediamanagement/ProtoWire.h"
#include "support/mediahelper/FakeMediaHelper.h"
#include "support/mediahelper/ProcessLogHost.h"
#include "support/mediahelper/StderrFile.h"
#include "zelcore/zel_media.h"

namespace {

struct Host {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> items;
    std::vector<std::thread::id> threads;

    static void Receive(void* ctx, const uint8_t* data, size_t len) {
        auto* self = static_cast<Host*>(ctx);
        {
            std::lock_guard lock(self->mu);
            self->items.emplace_back(reinterpret_cast<const char*>(data), data ? len : 0);
            self->threads.push_back(std::this_thread::get_id());
            self->cv.notify_all();  // under the lock: the waiter may destroy us next
        }
    }
    ZelMediaCallback Callback() { return ZelMediaCallback{this, &Host::Receive}; }
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return items.size() >= n; });
    }
};

// The host's start function: keeps the answer (the handle is the data pointer, with length 0 on
// success) and, with `thenThrow`, throws once it has it, as a host function that fails may.
struct StartAnswer {
    std::mutex mu;
    std::condition_variable cv;
    ZelApplication* app = nullptr;
    std::size_t calls = 0;
    std::size_t length = 0;
    bool thenThrow = false;
    static void Receive(void* ctx, const uint8_t* data, size_t len) {
        auto* self = static_cast<StartAnswer*>(ctx);
        {
            std::lock_guard lock(self->mu);
            self->app = reinterpret_cast<ZelApplication*>(const_cast<uint8_t*>(data));
            self->length = len;
            ++self->calls;
        }
        self->cv.notify_all();
        if (self->thenThrow) {
            throw std::runtime_error("the host's own failure");
        }
    }
    ZelMediaCallback Callback() { return {this, &Receive}; }
    // The handle of the first answer, or null when none came within 5 s.
    ZelApplication* Wait() {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls > 0; });
        return app;
    }
};

TEST(MediaExports, UnusableCallsAreAnsweredAtOnceOnTheCallingThread) {
    // 400 with "Call error: " and the cause; the service pointer is checked before the data.
    struct Case {
        const char* name;
        bool service;
        std::string data;
        bool nullData;
        std::string expected;
    };
    auto varint = [](std::size_t n) {
        std::string out;
        for (; n >= 0x80; n >>= 7)
            out += static_cast<char>((n & 0x7F) | 0x80);
        return out + static_cast<char>(n);
    };
    auto errorReply = [&](const std::string& description) {
        const std::string inner =
            std::string("\x08\x90\x03\x12", 4) + varint(description.size()) + description;
        return std::string("\x12", 1) + varint(inner.size()) + inner;
    };
    int fakeService = 0;
    const std::vector<Case> cases = {
        {"null service and data", false, "", true, errorReply("Call error: Null pointer object")},
        {"null data", true, "", true, errorReply("Call error: Null pointer param")},
        {"undecodable", true, std::string("\x08\x01", 2), false,
         errorReply(
             "Call error: Protobuf decode error: failed to decode Protobuf message: "
             "RequestEnvelope.request: invalid wire type: Varint (expected LengthDelimited)")},
    };
    for (const auto& c : cases) {
        Host host;
        const ZelMediaCallback cb = host.Callback();
        MediaServiceInvoke(c.service ? reinterpret_cast<ZelMediaService*>(&fakeService) : nullptr,
                           c.nullData ? nullptr : reinterpret_cast<const uint8_t*>(c.data.data()),
                           c.data.size(), &cb);
        ASSERT_EQ(host.items.size(), 1u) << c.name;  // inside the call
        EXPECT_EQ(host.items[0], c.expected) << c.name;
        EXPECT_EQ(host.threads[0], std::this_thread::get_id()) << c.name;
    }
    Host host;
    const ZelMediaCallback cb = host.Callback();
    EXPECT_EQ(MediaServiceSubscribe(nullptr, &cb), nullptr);
    EXPECT_EQ(MediaServiceUnsubscribe(nullptr, nullptr), 0);
    EXPECT_EQ(ApplicationGetMediaService(nullptr), nullptr);
    EXPECT_TRUE(host.items.empty());
}

TEST(MediaExports, ApplicationWithoutMediaStartsAndShutsDown) {
    const std::string params("\x0A\x00", 2);  // application present, no media options
    // Success: the handle is the data pointer, with length 0.
    StartAnswer answer;
    const ZelMediaCallback answerCb = answer.Callback();
    ApplicationStart(reinterpret_cast<const uint8_t*>(params.data()), params.size(), &answerCb);
    ZelApplication* app = answer.Wait();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(answer.length, 0u);
    EXPECT_EQ(ApplicationGetMediaService(app), nullptr);
    Host done;
    const ZelMediaCallback doneCb = done.Callback();
    ApplicationShutdown(app, &doneCb);
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.items[0], std::string("\x0A\x00", 2));
}

TEST(MediaExports, EveryInvokeIsAnsweredOnceAndUnsubscribeCompletes) {
    char tmpl[] = "/tmp/zel-media-exports-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
    media::testing::FakeMediaHelper helper("exports");
    helper.SetResponder(
        [](const media::HelperRequestEnvelope& e) -> std::optional<media::ServerMessage> {
            media::HelperResponse r;
            if (std::holds_alternative<media::StartRequest>(*e.request)) {
                r.response.emplace<1>();
            } else {
                const auto& ping = std::get<media::Ping>(*e.request);
                if (ping.id == 2)
                    return std::nullopt;  // never answered: the shutdown answers it
                if (ping.id == 3)
                    r.response.emplace<1>();  // a start answer to a ping
                else
                    r.response.emplace<8>(media::Pong{ping.id});
            }
            return media::testing::FakeMediaHelper::Answer(e.header->id, r);
        });

    media::ApplicationStartParams p;
    p.application = true;
    p.media = media::CreationOption{};
    p.media->socket = "exports";
    const std::string params = media::EncodeApplicationStartParams(p);
    StartAnswer answer;
    const ZelMediaCallback answerCb = answer.Callback();
    ApplicationStart(reinterpret_cast<const uint8_t*>(params.data()), params.size(), &answerCb);
    ZelApplication* app = answer.Wait();
    ASSERT_EQ(answer.calls, 1u);
    ASSERT_EQ(answer.length, 0u);  // the handle, not an error record
    ZelMediaService* service = ApplicationGetMediaService(app);
    ASSERT_NE(service, nullptr);

    Host notes;
    const ZelMediaCallback notesCb = notes.Callback();
    ZelMediaSubscription* sub = MediaServiceSubscribe(service, &notesCb);
    ASSERT_NE(sub, nullptr);

    auto invoke = [&](Host& host, int id) {
        const std::string bytes = media::EncodeRequestEnvelope({media::Request{media::Ping{id}}});
        const ZelMediaCallback cb = host.Callback();
        MediaServiceInvoke(service, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           &cb);
    };
    Host pong, startAnswer, unanswered;
    invoke(pong, 1);
    invoke(startAnswer, 3);
    invoke(unanswered, 2);
    ASSERT_TRUE(pong.WaitFor(1));
    EXPECT_EQ(pong.items[0], std::string("\x0A\x04\x42\x02\x08\x01", 6));
    ASSERT_TRUE(startAnswer.WaitFor(1));
    EXPECT_EQ(media::DecodeReplyEnvelope(startAnswer.items[0]).result.index(), 2u);  // 300

    EXPECT_EQ(MediaServiceUnsubscribe(service, sub), 1);
    ASSERT_TRUE(notes.WaitFor(1));
    EXPECT_EQ(notes.items.back(), std::string("\x12\x00", 2));

    Host done;
    const ZelMediaCallback doneCb = done.Callback();
    ApplicationShutdown(app, &doneCb);
    ASSERT_TRUE(done.WaitFor(1));
    ASSERT_TRUE(unanswered.WaitFor(1));  // the request left open is answered at shutdown
    EXPECT_EQ(media::DecodeReplyEnvelope(unanswered.items[0]).result.index(), 2u);
    EXPECT_EQ(pong.items.size(), 1u);
    EXPECT_EQ(startAnswer.items.size(), 1u);
    EXPECT_EQ(unanswered.items.size(), 1u);
    {
        std::lock_guard lock(answer.mu);
        EXPECT_EQ(answer.calls, 1u);
    }
    ::rmdir(tmpl);
}

// The host's log callback: the messages of the LogEntry records, in order.
struct LogLines {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;

    static void Receive(void* ctx, const uint8_t* data, size_t len) {
        auto* self = static_cast<LogLines*>(ctx);
        std::string message;
        media::wire::Reader r(data, len);
        r.Top([&](std::uint32_t f, int wt) {
            if (f == 1)
                message = r.String(wt);
            else
                r.Skip(f, wt);
        });
        std::lock_guard lock(self->mu);
        self->lines.push_back(std::move(message));
        self->cv.notify_all();
    }
    // The index of the first line at or after `from` that contains `text`, waiting for it.
    std::optional<std::size_t> WaitFor(const std::string& text, std::size_t from = 0,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mu);
        std::optional<std::size_t> found;
        cv.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < lines.size(); ++i) {
                if (lines[i].find(text) != std::string::npos) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The number of lines at or after `from` that contain `text`.
    std::size_t Count(const std::string& text, std::size_t from) {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (std::size_t i = from; i < lines.size(); ++i)
            n += lines[i].find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    std::size_t Size() {
        std::lock_guard lock(mu);
        return lines.size();
    }
};

// A host that passes null pointers where the exports take records or handles: no export crashes,
// and each refusal is named where the family names it (standard error for the application's
// exports, an ERROR log event for the media service's), with nothing started or subscribed.
TEST(MediaExports, NullPointersAreRefusedWithoutCrashing) {
    LogLines& log = zel::testing::ProcessLogHost<LogLines>();
    int fakeService = 0;  // never read: every case below is refused before the service is used
    auto* service = reinterpret_cast<ZelMediaService*>(&fakeService);
    const std::string params("\x0A\x00", 2);
    const auto* bytes = reinterpret_cast<const uint8_t*>(params.data());
    const std::string ping = media::EncodeRequestEnvelope({media::Request{media::Ping{1}}});
    const auto* pingBytes = reinterpret_cast<const uint8_t*>(ping.data());
    const std::string weird = "Some weird stuff just happened: KX Call error: ";
    struct Case {
        const char* name;
        std::function<const void*()> call;  // the pointer the export returns, or null
        std::string stderrText;
        std::string logText;  // an ERROR event's message and fields, or empty for none
    };
    const std::vector<Case> cases = {
        {"start without callback",
         [&] {
             ApplicationStart(bytes, params.size(), nullptr);
             return nullptr;
         },
         weird + "Null pointer param\n", ""},
        {"start without params or callback",
         [&] {
             ApplicationStart(nullptr, 0, nullptr);
             return nullptr;
         },
         weird + "Null pointer param\n", ""},
        {"shutdown without handle or callback",
         [&] {
             ApplicationShutdown(nullptr, nullptr);
             return nullptr;
         },
         weird + "Null pointer object\n", ""},
        {"media service of no handle",
         [&] { return static_cast<const void*>(ApplicationGetMediaService(nullptr)); },
         weird + "Null pointer object\n", ""},
        {"subscribe without service or callback",
         [&] { return static_cast<const void*>(MediaServiceSubscribe(nullptr, nullptr)); }, "",
         "Can't subscribe!  err=Call(NullPointerObject)"},
        {"subscribe without callback",
         [&] { return static_cast<const void*>(MediaServiceSubscribe(service, nullptr)); }, "",
         "Can't subscribe!  err=Call(NullPointerParam)"},
        {"invoke without anything",
         [&] {
             MediaServiceInvoke(nullptr, nullptr, 0, nullptr);
             return nullptr;
         },
         "", ""},
        {"invoke without callback",
         [&] {
             MediaServiceInvoke(service, pingBytes, ping.size(), nullptr);
             return nullptr;
         },
         "", ""},
        {"unsubscribe nothing",
         [&] { return MediaServiceUnsubscribe(nullptr, nullptr) == 0 ? nullptr : service; }, "",
         ""},
        // The process's registration (above) stays: a null record installs nothing, so the
        // "already set" line of a second registration is not written either.
        {"register logging without callback",
         [&] {
             RegisterLogging(nullptr);
             return nullptr;
         },
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t start = log.Size();
        ::testing::internal::CaptureStderr();
        const void* result = c.call();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(result, nullptr);
        if (!c.logText.empty()) {
            EXPECT_TRUE(log.WaitFor(c.logText, start));
            EXPECT_EQ(log.Count("Can't subscribe!", start), 1u);
        }
    }

    // A shutdown without a record leaves the application running: the host's later shutdown
    // with one ends it and is answered.
    StartAnswer answer;
    const ZelMediaCallback answerCb = answer.Callback();
    ApplicationStart(bytes, params.size(), &answerCb);
    ZelApplication* app = answer.Wait();
    ASSERT_NE(app, nullptr);
    ::testing::internal::CaptureStderr();
    ApplicationShutdown(app, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), weird + "Null pointer param\n");
    Host done;
    const ZelMediaCallback doneCb = done.Callback();
    ApplicationShutdown(app, &doneCb);
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.items[0], std::string("\x0A\x00", 2));
}

// A host whose start function keeps the handle and then throws: the throw is named on standard
// error, and the application stays started for the handle the host kept, which it can still use
// and shut down.
TEST(MediaExports, AStartAnswerThatThrowsLeavesTheApplicationToItsHandle) {
    const std::string params("\x0A\x00", 2);
    StartAnswer answer;
    answer.thenThrow = true;
    const ZelMediaCallback answerCb = answer.Callback();
    // The line is written on the runtime's thread after the function threw.
    zel::testing::StderrFile written;
    ASSERT_TRUE(written.Open());
    ApplicationStart(reinterpret_cast<const uint8_t*>(params.data()), params.size(), &answerCb);
    ZelApplication* app = answer.Wait();
    const std::string named =
        "Can't call closure: Exception occured outside of the boundaries: Error happended: more "
        "information gathering task is in the backlog\n";
    const std::string text = written.WaitForThenRestore(named);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(text, named);
    EXPECT_EQ(ApplicationGetMediaService(app), nullptr);  // started without a media service
    Host done;
    const ZelMediaCallback doneCb = done.Callback();
    ApplicationShutdown(app, &doneCb);
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.items[0], std::string("\x0A\x00", 2));
}

// A subscription whose callback cannot take its notifications (no function, or a function that
// throws) goes on: each notification, UnsubscribeComplete included, is tried once and its failure
// logged as an ERROR event, while the host's other subscription receives them all.
TEST(MediaExports, ASubscriptionWhoseCallbackFailsLogsEachNotificationAndGoesOn) {
    struct Throwing {
        std::atomic<int> calls{0};
        static void Receive(void* ctx, const uint8_t*, size_t) {
            static_cast<Throwing*>(ctx)->calls.fetch_add(1);
            throw std::runtime_error("the host's own failure");
        }
    };
    struct Case {
        const char* name;
        bool throws;
        std::string err;
    };
    const Case cases[] = {
        {"no function", false, "Null pointer function"},
        {"a function that throws", true,
         "Exception occured outside of the boundaries: Error happended: more information "
         "gathering task is in the backlog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/zel-media-exports-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
        LogLines& log = zel::testing::ProcessLogHost<LogLines>();
        media::testing::FakeMediaHelper helper("failing");
        media::ApplicationStartParams p;
        p.application = true;
        p.media = media::CreationOption{};
        p.media->socket = "failing";
        const std::string params = media::EncodeApplicationStartParams(p);
        struct Capture {
            std::mutex mu;
            std::condition_variable cv;
            ZelApplication* app = nullptr;
            std::size_t length = 1;
            static void Receive(void* ctx, const uint8_t* data, size_t len) {
                auto* self = static_cast<Capture*>(ctx);
                std::lock_guard lock(self->mu);
                self->app = reinterpret_cast<ZelApplication*>(const_cast<uint8_t*>(data));
                self->length = len;
                self->cv.notify_all();
            }
        } capture;
        const ZelMediaCallback captureCb{&capture, &Capture::Receive};
        ApplicationStart(reinterpret_cast<const uint8_t*>(params.data()), params.size(),
                         &captureCb);
        ZelApplication* app;
        {
            std::unique_lock lock(capture.mu);
            ASSERT_TRUE(capture.cv.wait_for(lock, std::chrono::seconds(5),
                                            [&] { return capture.app != nullptr; }));
            ASSERT_EQ(capture.length, 0u);  // the handle, not an error record
            app = capture.app;
        }
        ZelMediaService* service = ApplicationGetMediaService(app);
        ASSERT_NE(service, nullptr);

        const std::string failed =
            "Media service CAPI: error occured while forwarding notification  err=" + c.err;
        const std::size_t from = log.Size();
        Throwing throwing;
        const ZelMediaCallback failingCb{&throwing, c.throws ? &Throwing::Receive : nullptr};
        ZelMediaSubscription* failing = MediaServiceSubscribe(service, &failingCb);
        ASSERT_NE(failing, nullptr);
        Host notes;
        const ZelMediaCallback notesCb = notes.Callback();
        ZelMediaSubscription* sub = MediaServiceSubscribe(service, &notesCb);
        ASSERT_NE(sub, nullptr);

        media::ServerMessage progress;
        progress.payload = media::Notification{media::MediaReference{
            "00112233-4455-4677-8899-aabbccddeeff", media::State{media::Progress{}}}};
        ASSERT_TRUE(helper.Send(progress));
        ASSERT_TRUE(notes.WaitFor(1));  // published to both subscriptions
        ASSERT_TRUE(log.WaitFor(failed, from));
        EXPECT_EQ(MediaServiceUnsubscribe(service, failing), 1);
        // The failing subscription's UnsubscribeComplete is tried too, and fails the same way.
        ASSERT_TRUE(log.WaitFor(failed, *log.WaitFor(failed, from) + 1));
        EXPECT_EQ(log.Count(failed, from), 2u);
        EXPECT_EQ(throwing.calls.load(), c.throws ? 2 : 0);
        EXPECT_EQ(MediaServiceUnsubscribe(service, sub), 1);
        ASSERT_TRUE(notes.WaitFor(2));
        EXPECT_EQ(notes.items[1], std::string("\x12\x00", 2));

        Host done;
        const ZelMediaCallback doneCb = done.Callback();
        ApplicationShutdown(app, &doneCb);
        ASSERT_TRUE(done.WaitFor(1));
        EXPECT_EQ(notes.items.size(), 2u);
        ::rmdir(tmpl);
    }
}

TEST(MediaExports, TransportLogsItsReconnectionAndItsEnd) {
    // The application's end takes the client with it, whether the transport reads from the helper
    // (first or again after a reconnection) or waits to reconnect after the helper went away.
    enum class Before { Reading, Reconnected, HelperGone };
    for (const Before before : {Before::Reading, Before::Reconnected, Before::HelperGone}) {
        const bool helperGone = before == Before::HelperGone;
        SCOPED_TRACE(static_cast<int>(before));
        char tmpl[] = "/tmp/zel-media-exports-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
        LogLines& log = zel::testing::ProcessLogHost<LogLines>();
        const std::size_t start = log.Size();
        std::optional<media::testing::FakeMediaHelper> helper;
        helper.emplace("ending");

        media::ApplicationStartParams p;
        p.application = true;
        p.media = media::CreationOption{};
        p.media->socket = "ending";
        const std::string params = media::EncodeApplicationStartParams(p);
        StartAnswer answer;
        const ZelMediaCallback answerCb = answer.Callback();
        ApplicationStart(reinterpret_cast<const uint8_t*>(params.data()), params.size(),
                         &answerCb);
        ZelApplication* app = answer.Wait();
        ASSERT_NE(app, nullptr);
        ASSERT_NE(ApplicationGetMediaService(app), nullptr);
        if (before == Before::Reconnected) {
            helper->DropConnection();
            ASSERT_TRUE(log.WaitFor("Connection to media-manager was broken.", start));
            const auto trying = log.WaitFor("Trying to reconnect to media-manager.", start);
            ASSERT_TRUE(trying);
            const auto attempting = log.WaitFor("Attempting handshake.", *trying + 1);
            ASSERT_TRUE(attempting);
            const auto shaken =
                log.WaitFor("Successful handshake with media-manager.", *attempting + 1);
            ASSERT_TRUE(shaken);
            {
                std::lock_guard lock(log.mu);
                EXPECT_NE(log.lines[*shaken].find("got_version=Version { 1.0.0 }"),
                          std::string::npos)
                    << log.lines[*shaken];
            }
            ASSERT_TRUE(log.WaitFor("Successfully reconnected.", *shaken + 1));
        }
        if (helperGone) {
            helper.reset();
            ASSERT_TRUE(log.WaitFor("Connection to media-manager was broken.", start));
            const auto failed =
                log.WaitFor("Can't establish the connection to media-manager", start);
            ASSERT_TRUE(failed);
            std::lock_guard lock(log.mu);
            // The attempt's error in its debug form: the socket could not be opened, or the
            // helper went away during the handshake.
            const std::string& line = log.lines[*failed];
            EXPECT_TRUE(line.find("err=IO(") != std::string::npos ||
                        line.find("err=Handshake(Version(IO(") != std::string::npos)
                << line;
        }
        EXPECT_EQ(log.Count("Actor stopped.", start), 0u);

        Host done;
        const ZelMediaCallback doneCb = done.Callback();
        ApplicationShutdown(app, &doneCb);
        ASSERT_TRUE(done.WaitFor(1));
        const auto client = log.WaitFor("Stopping client as no one uses it anymore", start);
        ASSERT_TRUE(client);
        const auto stopping = log.WaitFor("Stopping transport as not one is using it", *client + 1);
        ASSERT_TRUE(stopping);
        const auto stopped = log.WaitFor("Actor stopped.", *stopping + 1);
        ASSERT_TRUE(stopped);
        const auto exiting = log.WaitFor("Exiting transport actor", *stopped + 1);
        ASSERT_TRUE(exiting);
        // The pending reconnection went with the transport: no attempt after its end began.
        EXPECT_FALSE(log.WaitFor("Trying to reconnect to media-manager.", *stopping + 1,
                                 std::chrono::milliseconds(0)));
        EXPECT_EQ(log.Count("Successfully reconnected.", start),
                  before == Before::Reconnected ? 1u : 0u);
        helper.reset();
        ::rmdir(tmpl);
    }
}

// A process that ends (its main returns) while applications started through the exports still
// run must end cleanly: no sanitizer report, status 0, and no host callback from their end. The case ends its process, so it runs in a child: this test binary run again for the
// case below, with its standard output and error in a file read here.
constexpr const char* kExitChildVariable = "ZEL_MEDIA_EXIT_CHILD_OUTPUT";
constexpr const char* kHostCalledAtExit = "host called at the process's end";

// Nothing but the process's end could answer the invocation the helper never answers, or end
// the subscription nobody unsubscribes; neither may reach the host then.
std::size_t ThreadCount() {
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

struct ExitHost {
    static void Answer(void*, const uint8_t*, size_t) {
        std::fprintf(stderr, "%s: the invocation was answered\n", kHostCalledAtExit);
    }
    static void Notify(void*, const uint8_t* data, size_t len) {
        if (len == 2 && data[0] == 0x12 && data[1] == 0)
            std::fprintf(stderr, "%s: UnsubscribeComplete\n", kHostCalledAtExit);
    }
};

// A host that keeps an application in a static and shuts it down as its statics are destroyed,
// after the library's exit hook has halted the application: it still gets its answer.
constexpr const char* kShutdownUnanswered = "the shutdown at the process's end got no answer";
struct ShutdownAtExit {
    ZelApplication* app = nullptr;
    ~ShutdownAtExit() {
        if (app == nullptr)
            return;
        struct Done {
            std::mutex mu;
            std::condition_variable cv;
            bool ok = false;
        } done;
        const ZelMediaCallback cb{&done, [](void* c, const uint8_t* data, size_t len) {
                                      auto* d = static_cast<Done*>(c);
                                      std::lock_guard lock(d->mu);
                                      d->ok = len == 2 && data[0] == 0x0A && data[1] == 0;
                                      d->cv.notify_all();
                                  }};
        ApplicationShutdown(app, &cb);
        std::unique_lock lock(done.mu);
        if (!done.cv.wait_for(lock, std::chrono::seconds(20), [&] { return done.ok; }))
            std::fprintf(stderr, "%s\n", kShutdownUnanswered);
    }
} g_shutdownAtExit;  // made before main: destroyed after the hook made by the first application

TEST(MediaExportsExitChild, LeavesItsApplicationsRunningAsTheProcessEnds) {
    const char* output = std::getenv(kExitChildVariable);
    if (output == nullptr)
        GTEST_SKIP() << "run in its own process by TheProcessEndsCleanlyWithApplicationsRunning";
    char tmpl[] = "/tmp/zel-media-exit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
    // Registered before the process's first application, this runs after the library's exit
    // hook and before the statics the library made as it was loaded are destroyed: the
    // applications' threads must be gone by then. Only the subscription's thread stays, waiting.
    static std::size_t baseline = 0;
    baseline = ThreadCount();
    std::atexit([] {
        const std::size_t now = ThreadCount();
        if (now > baseline + 1)
            std::fprintf(stderr, "%zu threads of the applications still run at exit\n",
                         now - baseline);
    });
    // A helper for each application: it serves one connection at a time.
    std::optional<media::testing::FakeMediaHelper> helper, otherHelper;
    helper.emplace("exiting");
    otherHelper.emplace("exiting2");
    helper->SetResponder(
        [](const media::HelperRequestEnvelope& e) -> std::optional<media::ServerMessage> {
            if (!std::holds_alternative<media::StartRequest>(*e.request))
                return std::nullopt;  // the invocation stays unanswered
            media::HelperResponse r;
            r.response.emplace<1>();
            return media::testing::FakeMediaHelper::Answer(e.header->id, r);
        });
    const auto params = [](const char* socket) {
        media::ApplicationStartParams p;
        p.application = true;
        p.media = media::CreationOption{};
        p.media->socket = socket;
        return media::EncodeApplicationStartParams(p);
    };
    const std::string kept = params("exiting"), unheld = params("exiting2");

    // The host keeps this one's handle and never shuts it down; it has a subscription and an
    // invocation waiting for the helper.
    static StartAnswer answer;
    const ZelMediaCallback answerCb = answer.Callback();
    ApplicationStart(reinterpret_cast<const uint8_t*>(kept.data()), kept.size(), &answerCb);
    ZelApplication* app = answer.Wait();
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);
    ASSERT_NE(service, nullptr);
    const ZelMediaCallback notifyCb{nullptr, &ExitHost::Notify};
    static ZelMediaSubscription* const subscription = MediaServiceSubscribe(service, &notifyCb);
    ASSERT_NE(subscription, nullptr);
    const std::string ping = media::EncodeRequestEnvelope({media::Request{media::Ping{1}}});
    const ZelMediaCallback answerPingCb{nullptr, &ExitHost::Answer};
    MediaServiceInvoke(service, reinterpret_cast<const uint8_t*>(ping.data()), ping.size(),
                       &answerPingCb);
    ASSERT_TRUE(helper->WaitForRequest(1, std::chrono::seconds(5)));

    // This one's start answer had no function to reach: nobody holds its handle. It is made once
    // its line is on standard error (the file the parent reads).
    const ZelMediaCallback nullFunction{nullptr, nullptr};
    ApplicationStart(reinterpret_cast<const uint8_t*>(unheld.data()), unheld.size(),
                     &nullFunction);
    const auto written = [&] {
        std::ifstream in(output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int i = 0; i < 500 && written().find("Can't call closure: Null pointer function") ==
                                   std::string::npos;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(written().find("Can't call closure: Null pointer function"), std::string::npos);
    ASSERT_EQ(otherHelper->Connections(), 1u);

    // A third one, without media, is shut down by the host's static as the process ends.
    static StartAnswer plainAnswer;
    const ZelMediaCallback plainCb = plainAnswer.Callback();
    const uint8_t plain[] = {0x0A, 0x00};
    ApplicationStart(plain, sizeof plain, &plainCb);
    g_shutdownAtExit.app = plainAnswer.Wait();
    ASSERT_NE(g_shutdownAtExit.app, nullptr);

    // The helpers go away: both clients are busy with the broken connection as main returns.
    helper.reset();
    otherHelper.reset();
    ::rmdir(tmpl);
}

TEST(MediaExports, TheProcessEndsCleanlyWithApplicationsRunning) {
    char path[] = "/tmp/zel-media-exit-output-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kExitChildVariable) + "=" + path);
    // A sanitizer report ends the child with a failure, whatever the caller's settings.
    env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter =
        "--gtest_filter=MediaExportsExitChild.LeavesItsApplicationsRunningAsTheProcessEnds";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, file, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, file, STDERR_FILENO);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(file);
    ASSERT_EQ(spawned, 0);
    // Bounded by the child's end; a child that hangs at exit is ended after a minute.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    ::unlink(path);
    ASSERT_NE(ended, 0) << "the child did not end within a minute:\n" << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find(kHostCalledAtExit), std::string::npos) << text;
    EXPECT_EQ(text.find("still run at exit"), std::string::npos) << text;
    EXPECT_EQ(text.find(kShutdownUnanswered), std::string::npos) << text;
}

}  // namespace
