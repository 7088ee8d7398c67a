// The media service on a host's road: the exports of libzelcore.so, driven as a host drives them,
// against a helper that speaks the documented protocol over the real socket. Neither side uses the
// engine's own codec: the helper and the host read and write with protoc's classes.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/mediamanagement/Transport.h"
#include "mediaroad.pb.h"
#include "support/mediahelper/SocketIo.h"
#include "zelcore/zel_media.h"

namespace {

namespace pb = zelmediaroad;
using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // upper bound only; every wait ends at its event

const char* kUuidA = "00112233-4455-4677-8899-aabbccddeeff";
const char* kUuidB = "ffeeddcc-bbaa-4988-7766-554433221100";

using media::testing::ReadAll;
using media::testing::WriteAll;

// The helper: accepts the service's connections one after the other, accepts its version, and
// records every request; it answers only when the test tells it to.
class Helper {
public:
    explicit Helper(const std::string& base) {
        path_ = std::get<std::string>(media::BuildPipeName(base));
        listen_ = media::testing::ListenOnPipe(path_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Helper() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
            if (conn_ >= 0)
                ::shutdown(conn_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listen_);
        ::unlink(path_.c_str());
    }

    // The n-th request (from 0, over every connection), once it has come.
    pb::HelperRequestEnvelope Request(std::size_t n) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, kWait, [&] { return requests_.size() > n; })) {
            ADD_FAILURE() << "request " << n << " never came";
            return {};
        }
        return requests_[n];
    }
    std::size_t RequestCount() {
        std::lock_guard lock(mu_);
        return requests_.size();
    }

    bool Send(const pb::ServerMessage& m) {
        const std::string payload = m.SerializeAsString();
        std::string packet(8, '\0');
        for (int i = 0; i < 8; ++i)
            packet[i] = static_cast<char>((std::uint64_t{payload.size()} >> (8 * i)) & 0xFF);
        packet += payload;
        std::lock_guard lock(mu_);
        return conn_ >= 0 && WriteAll(conn_, packet.data(), packet.size());
    }
    bool Answer(const pb::HelperRequestEnvelope& request, const pb::HelperResponse& response) {
        pb::ServerMessage m;
        m.mutable_response_envelope()->mutable_header()->set_id(request.header().id());
        *m.mutable_response_envelope()->mutable_response() = response;
        return Send(m);
    }
    bool Fail(const pb::HelperRequestEnvelope& request, int code, const std::string& text) {
        pb::ServerMessage m;
        m.mutable_response_envelope()->mutable_header()->set_id(request.header().id());
        m.mutable_response_envelope()->mutable_error()->set_code(code);
        m.mutable_response_envelope()->mutable_error()->set_description(text);
        return Send(m);
    }
    bool Notify(const pb::MediaReference& ref) {
        pb::ServerMessage m;
        *m.mutable_notification()->mutable_media_reference() = ref;
        return Send(m);
    }
    // Closes the current connection; the service reconnects.
    void Drop() {
        std::lock_guard lock(mu_);
        if (conn_ >= 0)
            ::shutdown(conn_, SHUT_RDWR);
    }

private:
    void Run() {
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (stop_)
                    return;
            }
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;  // looks at `stop_` again
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Serve(fd);
            std::lock_guard lock(mu_);
            conn_ = -1;
            ::close(fd);
        }
    }
    void Serve(int fd) {
        char asked[8];
        if (!ReadAll(fd, asked, 8) || std::string(asked, 5) != "mmver")
            return;
        {
            std::lock_guard lock(mu_);
            if (stop_)
                return;
            conn_ = fd;
        }
        if (!WriteAll(fd, "mmvac\x01\x00\x00", 8))
            return;
        for (;;) {
            unsigned char header[8];
            if (!ReadAll(fd, reinterpret_cast<char*>(header), 8))
                return;
            std::uint64_t n = 0;
            for (int i = 7; i >= 0; --i)
                n = (n << 8) | header[i];
            std::string payload(n, '\0');
            if (n > 0 && !ReadAll(fd, payload.data(), n))
                return;
            pb::ClientMessage message;
            if (!message.ParseFromString(payload))
                continue;
            std::lock_guard lock(mu_);
            requests_.push_back(message.request_envelope());
            cv_.notify_all();
        }
    }

    std::string path_;
    int listen_ = -1;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    int conn_ = -1;
    std::vector<pb::HelperRequestEnvelope> requests_;
    std::thread thread_;
};

// One host callback record: what it received, in order. `onItem` runs inside the callback, on
// the library's thread, before the item is recorded.
struct Host {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> items;
    std::function<void(const std::string&)> onItem;

    static void Receive(void* ctx, const uint8_t* data, size_t len) {
        auto* self = static_cast<Host*>(ctx);
        std::string bytes(reinterpret_cast<const char*>(data), data ? len : 0);
        if (self->onItem)
            self->onItem(bytes);
        std::lock_guard lock(self->mu);
        self->items.push_back(std::move(bytes));
        self->cv.notify_all();  // under the lock: the waiter may destroy us next
    }
    ZelMediaCallback Callback() { return ZelMediaCallback{this, &Host::Receive}; }
    bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& ready) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kWait, [&] { return ready(items); });
    }
    bool WaitFor(std::size_t n) {
        return WaitUntil([n](const auto& items) { return items.size() >= n; });
    }
    std::vector<std::string> Items() {
        std::lock_guard lock(mu);
        return items;
    }
};

// The notifications a subscription received, as protoc reads them, without the guard's notices
// (which a loaded machine may add to any test).
std::vector<pb::MediaNotification> Notes(const std::vector<std::string>& items) {
    std::vector<pb::MediaNotification> out;
    for (const auto& bytes : items) {
        pb::MediaNotification n;
        EXPECT_TRUE(n.ParseFromString(bytes));
        if (n.member_case() != pb::MediaNotification::kUnresponsive)
            out.push_back(n);
    }
    return out;
}
std::size_t CountOf(const std::vector<std::string>& items, pb::MediaNotification::MemberCase c) {
    std::size_t n = 0;
    for (const auto& note : Notes(items))
        n += note.member_case() == c;
    return n;
}

pb::MediaReference Reference(const std::string& uuid, pb::MediaReference::StateCase state) {
    pb::MediaReference r;
    r.set_uuid(uuid);
    switch (state) {
        case pb::MediaReference::kSuccess:
            r.mutable_success()->mutable_media_info()->set_url("file:///" + uuid + ".mp4");
            break;
        case pb::MediaReference::kProgress:
            r.mutable_progress();
            break;
        case pb::MediaReference::kDeleted:
            r.mutable_deleted();
            break;
        default:
            r.mutable_error()->set_code(7);
            break;
    }
    return r;
}

pb::HelperResponse StartAnswer(const std::vector<pb::MediaReference>& refs) {
    pb::HelperResponse r;
    auto* list = r.mutable_start();
    for (const auto& ref : refs)
        *list->add_media_references() = ref;
    return r;
}

class MediaReconnectRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zel-media-road-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    static void TearDownTestSuite() { ::rmdir(folder_.c_str()); }

    std::string Base() const {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // Starts the application; `answerStart` answers the helper's first start request.
    ZelApplication* Start(Helper& helper,
                          const std::function<void(const pb::HelperRequestEnvelope&)>& answerStart) {
        pb::ApplicationStartParams params;
        params.mutable_application();
        params.mutable_media()->set_show_directory("/old");
        params.mutable_media()->set_socket(Base());
        const std::string bytes = params.SerializeAsString();
        start_ = std::make_unique<Host>();
        const ZelMediaCallback cb{this, &MediaReconnectRoad::CaptureHandle};
        ApplicationStart(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &cb);
        const auto start = helper.Request(0);
        EXPECT_EQ(start.request_case(), pb::HelperRequestEnvelope::kStart);
        answerStart(start);
        EXPECT_TRUE(start_->WaitFor(1));
        std::lock_guard lock(start_->mu);
        if (start_->items.empty() || !start_->items[0].empty())
            return nullptr;  // an error record
        return app_;
    }

    pb::ReplyEnvelope Invoke(ZelMediaService* service, const pb::RequestEnvelope& request) {
        Host reply;
        const ZelMediaCallback cb = reply.Callback();
        const std::string bytes = request.SerializeAsString();
        MediaServiceInvoke(service, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           &cb);
        pb::ReplyEnvelope out;
        EXPECT_TRUE(reply.WaitFor(1));
        EXPECT_TRUE(out.ParseFromString(reply.Items().at(0)));
        return out;
    }

    // The cache's state of `uuid`, or STATE_NOT_SET when it holds none.
    pb::MediaReference::StateCase Get(ZelMediaService* service, const std::string& uuid) {
        pb::RequestEnvelope request;
        request.mutable_get_media_reference()->set_uuid(uuid);
        const auto reply = Invoke(service, request);
        EXPECT_TRUE(reply.response().has_get_media_reference());
        const auto& got = reply.response().get_media_reference();
        return got.has_media_reference() ? got.media_reference().state_case()
                                         : pb::MediaReference::STATE_NOT_SET;
    }

    static void Shutdown(ZelApplication* app) {
        Host done;
        const ZelMediaCallback cb = done.Callback();
        ApplicationShutdown(app, &cb);
        ASSERT_TRUE(done.WaitFor(1));
        EXPECT_EQ(done.Items()[0], std::string("\x0A\x00", 2));
    }

    // The start callback's handle: ApplicationStart answers with the handle as the data pointer.
    static void CaptureHandle(void* ctx, const uint8_t* data, size_t len) {
        auto* self = static_cast<MediaReconnectRoad*>(ctx);
        if (len == 0)
            self->app_ = reinterpret_cast<ZelApplication*>(const_cast<uint8_t*>(data));
        Host::Receive(self->start_.get(), data, len);
    }

    std::unique_ptr<Host> start_;
    ZelApplication* app_ = nullptr;
    static std::string folder_;
};
std::string MediaReconnectRoad::folder_;


// A change of show that the helper answers only after the connection broke and came back is
// still the helper's word: the host gets its answer, the cache takes the new show's references,
// and the next reconnection starts the helper with the new folder.
TEST_F(MediaReconnectRoad, AChangeOfShowAnsweredAfterAReconnectionIsApplied) {
    Helper helper(Base());
    ZelApplication* app = Start(helper, [&](const pb::HelperRequestEnvelope& start) {
        helper.Answer(start, StartAnswer({Reference(kUuidA, pb::MediaReference::kSuccess)}));
    });
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);
    Host notes;
    const ZelMediaCallback notesCb = notes.Callback();
    ZelMediaSubscription* sub = MediaServiceSubscribe(service, &notesCb);

    pb::RequestEnvelope change;
    change.mutable_change_show_directory()->set_path("/new");
    const std::string changeBytes = change.SerializeAsString();
    Host changed;
    const ZelMediaCallback changedCb = changed.Callback();
    MediaServiceInvoke(service, reinterpret_cast<const uint8_t*>(changeBytes.data()),
                       changeBytes.size(), &changedCb);
    const auto asked = helper.Request(1);
    ASSERT_EQ(asked.change_show_directory().path(), "/new");

    helper.Drop();
    const auto restart = helper.Request(2);
    ASSERT_EQ(restart.request_case(), pb::HelperRequestEnvelope::kStart);
    EXPECT_EQ(restart.start().show_directory(), "/old");  // the change is not answered yet
    helper.Answer(restart, StartAnswer({Reference(kUuidA, pb::MediaReference::kSuccess)}));
    ASSERT_TRUE(notes.WaitUntil([](const auto& items) {
        return CountOf(items, pb::MediaNotification::kConnected) == 1;
    }));
    EXPECT_TRUE(changed.Items().empty());

    pb::HelperResponse newShow;
    *newShow.mutable_change_show_directory()->add_media_references() =
        Reference(kUuidB, pb::MediaReference::kProgress);
    helper.Answer(asked, newShow);
    ASSERT_TRUE(changed.WaitFor(1));
    pb::ReplyEnvelope reply;
    ASSERT_TRUE(reply.ParseFromString(changed.Items()[0]));
    EXPECT_TRUE(reply.response().has_show_directory_changed());
    EXPECT_EQ(Get(service, kUuidA), pb::MediaReference::STATE_NOT_SET);
    EXPECT_EQ(Get(service, kUuidB), pb::MediaReference::kProgress);

    helper.Drop();
    const auto again = helper.Request(3);
    ASSERT_EQ(again.request_case(), pb::HelperRequestEnvelope::kStart);
    EXPECT_EQ(again.start().show_directory(), "/new");
    helper.Answer(again, StartAnswer({Reference(kUuidB, pb::MediaReference::kSuccess)}));
    ASSERT_TRUE(notes.WaitUntil([](const auto& items) {
        return CountOf(items, pb::MediaNotification::kConnected) == 2;
    }));
    EXPECT_EQ(Get(service, kUuidB), pb::MediaReference::kSuccess);
    EXPECT_EQ(MediaServiceUnsubscribe(service, sub), 1);
    ASSERT_TRUE(notes.WaitUntil([](const auto& items) {
        return CountOf(items, pb::MediaNotification::kUnsubscribeComplete) == 1;
    }));
    Shutdown(app);
}

// The start after a reconnection waits for the helper's answer however long it takes, while
// other requests flow; a start the helper refused is tried again at the next connection.
TEST_F(MediaReconnectRoad, AStartAfterAReconnectionConnectsWhenTheHelperAnswers) {
    Helper helper(Base());
    ZelApplication* app = Start(helper, [&](const pb::HelperRequestEnvelope& start) {
        helper.Answer(start, StartAnswer({}));
    });
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);
    Host notes;
    const ZelMediaCallback notesCb = notes.Callback();
    ZelMediaSubscription* sub = MediaServiceSubscribe(service, &notesCb);

    helper.Drop();
    helper.Fail(helper.Request(1), 500, "busy");
    helper.Drop();
    const auto late = helper.Request(2);
    ASSERT_EQ(late.request_case(), pb::HelperRequestEnvelope::kStart);
    pb::RequestEnvelope ping;
    ping.mutable_ping()->set_id(7);
    std::thread pinger([&] { EXPECT_EQ(Invoke(service, ping).response().pong().id(), 7); });
    const auto asked = helper.Request(3);
    pb::HelperResponse pong;
    pong.mutable_pong()->set_id(7);
    helper.Answer(asked, pong);
    pinger.join();

    helper.Answer(late, StartAnswer({Reference(kUuidA, pb::MediaReference::kSuccess)}));
    ASSERT_TRUE(notes.WaitUntil([](const auto& items) {
        return CountOf(items, pb::MediaNotification::kConnected) == 1;
    }));
    const auto got = Notes(notes.Items());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].has_disconnected());
    EXPECT_TRUE(got[1].has_disconnected());  // the refused start brought no Connected
    EXPECT_EQ(got[2].SerializeAsString(), std::string("\x1A\x04\x0A\x02\x08\x01", 6));
    EXPECT_EQ(Get(service, kUuidA), pb::MediaReference::kSuccess);
    MediaServiceUnsubscribe(service, sub);
    Shutdown(app);
}

// What the helper says before its start answer is older than that answer: the reference reads
// as the answer lists it, not as the earlier notification had it.
TEST_F(MediaReconnectRoad, ANotificationBeforeTheStartAnswerDoesNotOverwriteIt) {
    Helper helper(Base());
    ZelApplication* app = Start(helper, [&](const pb::HelperRequestEnvelope& start) {
        helper.Notify(Reference(kUuidA, pb::MediaReference::kProgress));
        helper.Answer(start, StartAnswer({Reference(kUuidA, pb::MediaReference::kSuccess)}));
    });
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);
    Host notes;
    const ZelMediaCallback notesCb = notes.Callback();
    ZelMediaSubscription* sub = MediaServiceSubscribe(service, &notesCb);
    // A later notification has been handled once it reaches the subscriber, so the earlier one
    // has been too.
    helper.Notify(Reference(kUuidB, pb::MediaReference::kSuccess));
    ASSERT_TRUE(notes.WaitUntil([](const auto& items) {
        return CountOf(items, pb::MediaNotification::kMediaReference) >= 1;
    }));
    const auto got = Notes(notes.Items());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].media_reference().uuid(), kUuidB);
    EXPECT_EQ(Get(service, kUuidA), pb::MediaReference::kSuccess);
    EXPECT_EQ(Get(service, kUuidB), pb::MediaReference::kSuccess);
    MediaServiceUnsubscribe(service, sub);
    Shutdown(app);
}

// An add's answer and the helper's notification right behind it reach the cache on different
// threads; whichever comes first, the helper's later word (the notification) is what stays.
TEST_F(MediaReconnectRoad, TheHelpersNewestWordOnAReferenceWins) {
    Helper helper(Base());
    ZelApplication* app = Start(helper, [&](const pb::HelperRequestEnvelope& start) {
        helper.Answer(start, StartAnswer({}));
    });
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);
    Host notes;
    const ZelMediaCallback notesCb = notes.Callback();
    ZelMediaSubscription* sub = MediaServiceSubscribe(service, &notesCb);

    constexpr int kAdds = 60;
    std::vector<std::string> uuids;
    std::vector<std::unique_ptr<Host>> replies;
    for (int i = 0; i < kAdds; ++i) {
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "00112233-4455-4677-8899-%012d", i);
        uuids.push_back(uuid);
        pb::RequestEnvelope add;
        add.mutable_add()->set_uuid(uuid);
        add.mutable_add()->set_url("file:///clip.mp4");
        const std::string bytes = add.SerializeAsString();
        replies.push_back(std::make_unique<Host>());
        const ZelMediaCallback cb = replies.back()->Callback();
        MediaServiceInvoke(service, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           &cb);
        const auto asked = helper.Request(1 + static_cast<std::size_t>(i));
        pb::HelperResponse added;
        added.mutable_add();
        helper.Answer(asked, added);
        helper.Notify(Reference(asked.add().uuid(), pb::MediaReference::kSuccess));
    }
    for (auto& reply : replies)
        ASSERT_TRUE(reply->WaitFor(1));
    ASSERT_TRUE(notes.WaitUntil([](const auto& items) {
        return CountOf(items, pb::MediaNotification::kMediaReference) == kAdds;
    }));
    for (const auto& uuid : uuids)
        EXPECT_EQ(Get(service, uuid), pb::MediaReference::kSuccess) << uuid;
    MediaServiceUnsubscribe(service, sub);
    Shutdown(app);
}

// A host that shuts the application down from inside a notification callback and waits there
// for the answer gets it at once, also while another subscriber is slow; both subscriptions then
// end with UnsubscribeComplete.
TEST_F(MediaReconnectRoad, AShutdownAwaitedInsideANotificationCallbackIsAnsweredAtOnce) {
    Helper helper(Base());
    ZelApplication* app = Start(helper, [&](const pb::HelperRequestEnvelope& start) {
        helper.Answer(start, StartAnswer({}));
    });
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);

    Host done;
    const ZelMediaCallback doneCb = done.Callback();
    std::atomic<bool> answeredInside{false};
    std::atomic<bool> asked{false};
    Host awaiting;
    awaiting.onItem = [&](const std::string& bytes) {
        pb::MediaNotification n;
        if (!n.ParseFromString(bytes) || !n.has_media_reference() || asked.exchange(true))
            return;
        ApplicationShutdown(app, &doneCb);
        answeredInside = done.WaitFor(1);
    };
    Host slow;  // holds its callback until the shutdown was answered
    slow.onItem = [&](const std::string&) { done.WaitFor(1); };
    const ZelMediaCallback awaitingCb = awaiting.Callback();
    const ZelMediaCallback slowCb = slow.Callback();
    ZelMediaSubscription* first = MediaServiceSubscribe(service, &slowCb);
    ZelMediaSubscription* second = MediaServiceSubscribe(service, &awaitingCb);

    helper.Notify(Reference(kUuidA, pb::MediaReference::kProgress));
    const auto ended = [](const auto& items) {
        return CountOf(items, pb::MediaNotification::kUnsubscribeComplete) == 1;
    };
    ASSERT_TRUE(awaiting.WaitUntil(ended));
    ASSERT_TRUE(slow.WaitUntil(ended));
    EXPECT_TRUE(answeredInside.load());
    EXPECT_EQ(done.Items().at(0), std::string("\x0A\x00", 2));
    MediaServiceUnsubscribe(nullptr, first);
    MediaServiceUnsubscribe(nullptr, second);
}

// A notification callback still running while the application shuts down may use the service
// handle it holds: its invocation is answered at once with the dead service, its subscription is
// refused, and the service outlives the callback (no freed memory, no thread left unjoined).
TEST_F(MediaReconnectRoad, AServiceUsedInsideACallbackDuringTheShutdownAnswersDead) {
    Helper helper(Base());
    ZelApplication* app = Start(helper, [&](const pb::HelperRequestEnvelope& start) {
        helper.Answer(start, StartAnswer({}));
    });
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);

    Host done;
    Host late;  // the answer to the invocation made inside the callback
    Host refused;  // a subscription refused: nothing may ever arrive here
    const ZelMediaCallback lateCb = late.Callback();
    const ZelMediaCallback refusedCb = refused.Callback();
    std::atomic<bool> inside{false};
    std::atomic<bool> subscribeRefused{false};
    Host entered;  // told when the callback runs, before it waits
    Host user;
    user.onItem = [&](const std::string& bytes) {
        pb::MediaNotification n;
        if (!n.ParseFromString(bytes) || !n.has_media_reference() || inside.exchange(true))
            return;
        Host::Receive(&entered, nullptr, 0);
        done.WaitFor(1);  // the shutdown is answered while this callback runs
        pb::RequestEnvelope ping;
        ping.mutable_ping()->set_id(3);
        const std::string request = ping.SerializeAsString();
        MediaServiceInvoke(service, reinterpret_cast<const uint8_t*>(request.data()),
                           request.size(), &lateCb);
        subscribeRefused = MediaServiceSubscribe(service, &refusedCb) == nullptr;
    };
    const ZelMediaCallback userCb = user.Callback();
    ZelMediaSubscription* sub = MediaServiceSubscribe(service, &userCb);
    ASSERT_NE(sub, nullptr);

    helper.Notify(Reference(kUuidA, pb::MediaReference::kProgress));
    ASSERT_TRUE(entered.WaitFor(1));
    const ZelMediaCallback doneCb = done.Callback();
    ApplicationShutdown(app, &doneCb);
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.Items().at(0), std::string("\x0A\x00", 2));
    ASSERT_TRUE(user.WaitUntil([](const auto& items) {
        return CountOf(items, pb::MediaNotification::kUnsubscribeComplete) == 1;
    }));
    ASSERT_TRUE(late.WaitFor(1));
    pb::ReplyEnvelope answer;
    ASSERT_TRUE(answer.ParseFromString(late.Items().at(0)));
    EXPECT_EQ(answer.error().code(), 300);
    EXPECT_EQ(answer.error().description(), "Dead actor in service");
    EXPECT_TRUE(subscribeRefused.load());
    EXPECT_TRUE(refused.Items().empty());
    MediaServiceUnsubscribe(nullptr, sub);
}

// Requests the helper never answered are answered, a dead service, before the shutdown is: a
// host that lets go of its callbacks on the shutdown's answer is not called afterwards.
TEST_F(MediaReconnectRoad, RequestsInFlightAreAnsweredBeforeTheShutdown) {
    Helper helper(Base());
    ZelApplication* app = Start(helper, [&](const pb::HelperRequestEnvelope& start) {
        helper.Answer(start, StartAnswer({}));
    });
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);

    Host host;  // every answer, the shutdown's included, in the order the host got them
    const ZelMediaCallback cb = host.Callback();
    constexpr std::size_t kRequests = 16;
    for (std::size_t i = 0; i < kRequests; ++i) {
        pb::RequestEnvelope ping;
        ping.mutable_ping()->set_id(static_cast<int>(i));
        const std::string request = ping.SerializeAsString();
        MediaServiceInvoke(service, reinterpret_cast<const uint8_t*>(request.data()),
                           request.size(), &cb);
    }
    helper.Request(kRequests);  // every ping has reached the helper, which never answers
    ApplicationShutdown(app, &cb);
    ASSERT_TRUE(host.WaitUntil([](const auto& items) {
        return !items.empty() && items.back() == std::string("\x0A\x00", 2);
    }));
    const auto items = host.Items();
    ASSERT_EQ(items.size(), kRequests + 1);
    for (std::size_t i = 0; i < kRequests; ++i) {
        pb::ReplyEnvelope answer;
        ASSERT_TRUE(answer.ParseFromString(items[i]));
        EXPECT_EQ(answer.error().code(), 300) << i;
        EXPECT_EQ(answer.error().description(), "Dead actor in service") << i;
    }
}

// The helper's notifications from before its start answer can overflow the service's ring while
// the creation waits; they are older than the answer and skipped anyway, so no line says that
// notifications were skipped, and what comes after the answer is delivered.
TEST_F(MediaReconnectRoad, NotificationsBeforeTheStartAnswerAreSkippedWithoutALagLine) {
    struct Lines {
        std::mutex mu;
        std::vector<std::string> messages;
        static void Receive(void* ctx, const uint8_t* data, size_t len) {
            auto* self = static_cast<Lines*>(ctx);
            pb::LogEntry entry;
            if (!entry.ParseFromArray(data, static_cast<int>(len)))
                return;
            std::lock_guard lock(self->mu);
            self->messages.push_back(entry.message());
        }
    } lines;
    const ZelMediaCallback logCb{&lines, &Lines::Receive};
    RegisterLogging(&logCb);
    Helper helper(Base());
    ZelApplication* app = Start(helper, [&](const pb::HelperRequestEnvelope& start) {
        for (int i = 0; i < 150; ++i)  // more than the ring's 100 slots
            helper.Notify(Reference(kUuidB, pb::MediaReference::kProgress));
        helper.Answer(start, StartAnswer({Reference(kUuidA, pb::MediaReference::kSuccess)}));
    });
    ASSERT_NE(app, nullptr);
    ZelMediaService* service = ApplicationGetMediaService(app);
    Host notes;
    const ZelMediaCallback notesCb = notes.Callback();
    ZelMediaSubscription* sub = MediaServiceSubscribe(service, &notesCb);
    helper.Notify(Reference(kUuidA, pb::MediaReference::kDeleted));
    ASSERT_TRUE(notes.WaitUntil([](const auto& items) {
        return CountOf(items, pb::MediaNotification::kMediaReference) >= 1;
    }));
    const auto got = Notes(notes.Items());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].media_reference().uuid(), kUuidA);
    EXPECT_EQ(Get(service, kUuidB), pb::MediaReference::STATE_NOT_SET);
    MediaServiceUnsubscribe(service, sub);
    Shutdown(app);
    UnregisterLogging();
    std::lock_guard lock(lines.mu);
    for (const auto& message : lines.messages)
        EXPECT_EQ(message.find("skipped notifications"), std::string::npos) << message;
}

}  // namespace
