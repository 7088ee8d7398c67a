// The media service as a host meets it: libzelcore's exports on one side, a helper process of
// its own on the other (zel_media_oracle_peer, over the real socket). Both sides write and read
// the messages with protoc's classes, never with the engine's codec; what is checked is what the
// host gets: replies, and the lines its log callback receives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mediaroad.pb.h"
#include "support/mediahelper/ProcessLogHost.h"
#include "zelcore/zel_media.h"

extern char** environ;

namespace {

namespace pb = zelmediaroad;
using Direction = pb::Effect::EffectVariable::EffectDirection;

constexpr auto kBound = std::chrono::seconds(30);  // generous: nothing here waits for a time-out

// The helper process, ended by closing its standard input.
class Peer {
public:
    explicit Peer(const std::string& socketPath) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string program = ZEL_MEDIA_ORACLE_PEER;
        std::vector<char*> argv = {program.data(), const_cast<char*>(socketPath.c_str()), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Peer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    // True once the peer listens (it prints "ready").
    bool WaitReady() {
        if (pid_ <= 0) return false;
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (got.find("ready\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buf[64];
            const ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got.find("ready\n") != std::string::npos;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
};

// Items handed to one callback record, decoded by the test.
struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> items;

    static void Receive(void* ctx, const uint8_t* data, size_t len) {
        auto* self = static_cast<Inbox*>(ctx);
        std::lock_guard lock(self->mu);
        self->items.emplace_back(reinterpret_cast<const char*>(data), data ? len : 0);
        self->cv.notify_all();
    }
    ZelMediaCallback Callback() { return ZelMediaCallback{this, &Inbox::Receive}; }
    std::optional<std::string> WaitFirst() {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, kBound, [&] { return !items.empty(); })) return std::nullopt;
        return items.front();
    }
};

// The host's log: entries as the log callback received them.
struct HostLog {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<pb::LogEntry> entries;

    static void Receive(void* ctx, const uint8_t* data, size_t len) {
        auto* self = static_cast<HostLog*>(ctx);
        pb::LogEntry entry;
        entry.ParseFromArray(data, static_cast<int>(len));
        std::lock_guard lock(self->mu);
        self->entries.push_back(std::move(entry));
        self->cv.notify_all();
    }
    std::size_t from = 0;  // the entries before it belong to earlier cases

    // Waits for `count` entries whose message holds `text`; returns them.
    std::vector<pb::LogEntry> WaitFor(const std::string& text, std::size_t count = 1) {
        std::unique_lock lock(mu);
        std::vector<pb::LogEntry> found;
        cv.wait_for(lock, kBound, [&] {
            found.clear();
            for (std::size_t i = from; i < entries.size(); ++i)
                if (entries[i].message().find(text) != std::string::npos)
                    found.push_back(entries[i]);
            return found.size() >= count;
        });
        return found;
    }
    std::size_t Count(const std::string& text) {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (std::size_t i = from; i < entries.size(); ++i)
            n += entries[i].message().find(text) != std::string::npos;
        return n;
    }
    // From now on only the entries that come after this call count.
    void Mark() {
        std::lock_guard lock(mu);
        from = entries.size();
    }
};

// The value of field `name` in a log line: fields come last, as name=value.
std::string FieldOf(const std::string& line, const std::string& name) {
    const auto at = line.find("  " + name + "=");
    if (at == std::string::npos) return {};
    return line.substr(at + 3 + name.size());
}

std::string UserName() {
    passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_name ? pw->pw_name : "Unknown";
}

class MediaRoad : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zel-media-road-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        log_.Mark();
        peer_.emplace(dir_ + "/road_" + UserName() + ".sock");
        ASSERT_TRUE(peer_->WaitReady());

        pb::ApplicationStartParams params;
        params.mutable_application();
        params.mutable_media()->set_show_directory("/old");
        params.mutable_media()->set_socket("road");
        const std::string bytes = params.SerializeAsString();
        struct Start {
            std::mutex mu;
            std::condition_variable cv;
            ZelApplication* app = nullptr;
            std::size_t length = 1;
            static void Receive(void* ctx, const uint8_t* data, size_t len) {
                auto* self = static_cast<Start*>(ctx);
                std::lock_guard lock(self->mu);
                self->app = reinterpret_cast<ZelApplication*>(const_cast<uint8_t*>(data));
                self->length = len;
                self->cv.notify_all();
            }
        } start;
        const ZelMediaCallback startCb{&start, &Start::Receive};
        ApplicationStart(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &startCb);
        std::unique_lock lock(start.mu);
        ASSERT_TRUE(start.cv.wait_for(lock, kBound, [&] { return start.app != nullptr; }));
        ASSERT_EQ(start.length, 0u);  // the handle, not an error record
        app_ = start.app;
        service_ = ApplicationGetMediaService(app_);
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        if (app_ != nullptr) {
            Inbox done;
            const ZelMediaCallback cb = done.Callback();
            ApplicationShutdown(app_, &cb);
            EXPECT_TRUE(done.WaitFirst());
        }
        peer_.reset();
        ::rmdir(dir_.c_str());
    }

    // Invokes one request; returns its reply (the first item the callback got).
    pb::ReplyEnvelope Invoke(const pb::RequestEnvelope& request) {
        Inbox reply;
        const ZelMediaCallback cb = reply.Callback();
        const std::string bytes = request.SerializeAsString();
        MediaServiceInvoke(service_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           &cb);
        pb::ReplyEnvelope out;
        const auto got = reply.WaitFirst();
        EXPECT_TRUE(got.has_value());
        if (got) {
            EXPECT_TRUE(out.ParseFromString(*got));
        }
        return out;
    }

    std::string dir_;
    HostLog& log_ = zel::testing::ProcessLogHost<HostLog>();
    Inbox unanswered_;  // answered by the shutdown, so it lives as long as the application
    std::optional<Peer> peer_;
    ZelApplication* app_ = nullptr;
    ZelMediaService* service_ = nullptr;
};

pb::Transformation EveryTransformationField() {
    pb::Transformation t;
    auto* e = t.add_effects();
    e->mutable_uuid()->set_string("0f0e0d0c-0b0a-4908-8706-050403020100");
    e->set_enabled(true);
    e->set_name("Blur");
    e->set_render_id("blur.v2");
    e->set_behavior_description("soft");
    e->set_category("Stylize");
    auto* i = e->add_variables();
    i->set_name("radius");
    i->set_description("pixels");
    i->mutable_int_()->set_value(-3);
    i->mutable_int_()->set_max(100);
    e->add_variables()->mutable_float_()->set_value(0.25f);
    auto* c = e->add_variables()->mutable_color();
    c->mutable_color()->set_red(1.0f);
    c->mutable_color()->set_alpha(0.5f);
    c->mutable_default_color();
    auto* d = e->add_variables()->mutable_direction();
    d->set_direction(Direction::EFFECT_DIRECTION_BOTTOM_RIGHT);
    d->set_default_direction(static_cast<Direction::EffectDirection>(3));  // no name
    d->set_available_directions(511);
    e->add_variables()->mutable_double_()->set_min(-1e300);
    e->add_variables();  // a variable without value
    t.add_effects();     // an effect with nothing set
    t.set_position(1.5f);
    t.set_rotation(-90);
    t.set_width(1920);
    t.set_height(1080);
    t.set_insets_top(0.1f);
    t.set_insets_left(0.2f);
    t.set_insets_right(0.3f);
    t.set_insets_bottom(0.4f);
    t.set_flip_horizontally(true);
    t.set_flip_vertically(true);
    t.set_alpha_type(2);
    t.set_use_default_native_rotation(true);
    return t;
}

constexpr const char* kNoSubscriberService =
    "Notifications service: notification was not dispatched as there are no subscribers.";
constexpr const char* kNoSubscriberGuard =
    "Unresponsiveness guard: notification was not dispatched as there are no subscribers.";

TEST_F(MediaRoad, LinesWithoutSubscriberRenderEveryRecordWhole) {
    // A request the helper never answers: the guard's first notice finds no subscriber, and its
    // line shows the request with every field of the transformation.
    pb::RequestEnvelope apply;
    apply.mutable_apply()->set_uuid("00112233-4455-4677-8899-aabbccddeeff");
    *apply.mutable_apply()->mutable_transformation() = EveryTransformationField();
    const ZelMediaCallback unansweredCb = unanswered_.Callback();
    const std::string applyBytes = apply.SerializeAsString();
    MediaServiceInvoke(service_, reinterpret_cast<const uint8_t*>(applyBytes.data()),
                       applyBytes.size(), &unansweredCb);

    // The helper reports one reference in each state before it answers the trigger.
    pb::RequestEnvelope trigger;
    trigger.mutable_trigger()->add_uuid("00112233-4455-4677-8899-aabbccddeeff");
    EXPECT_EQ(Invoke(trigger).response().response_case(), pb::MediaResponse::kTrigger);
    const auto published = log_.WaitFor(kNoSubscriberService, 5);
    ASSERT_EQ(published.size(), 5u);
    const std::string prefix = "MediaNotification { notification: Some(MediaReference(MediaReference { uuid: ";
    const std::vector<std::string> expected = {
        prefix + "\"00112233-4455-4677-8899-aabbccddeeff\", state: Some(Success(MediaReferenceInfo "
                 "{ media_info: Some(MediaInfo { url: \"file:///m/clip \\\"one\\\".mov\", width: "
                 "1920, height: 1080, fps: 29.97, duration: 12.5, num_audio_channels: 2, codec: "
                 "\"prores\", artist: \"A\", title: \"T\", rotation: -90, content_type: Video, "
                 "has_alpha_channel: true, supports_hw_decode: false }), thumbnail_info: "
                 "Some(ThumbnailInfo { url: \"file:///t.png\" }) })) })) }",
        prefix + "\"10112233-4455-4677-8899-aabbccddeeff\", state: Some(Error(Error { code: "
                 "InternalError, description: \"cannot read\" })) })) }",
        prefix + "\"20112233-4455-4677-8899-aabbccddeeff\", state: Some(Error(Error { code: 7, "
                 "description: \"\" })) })) }",
        prefix + "\"30112233-4455-4677-8899-aabbccddeeff\", state: Some(Progress(Progress)) })) }",
        prefix + "\"40112233-4455-4677-8899-aabbccddeeff\", state: Some(Deleted(Deleted)) })) }",
    };
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(FieldOf(published[k].message(), "notification"), expected[k]) << k;
        EXPECT_EQ(published[k].target(), "media::service::notifications");
        EXPECT_EQ(published[k].level(), 4);  // ERROR
    }

    // (On a loaded machine the trigger itself may have waited 5 seconds too: its notice is not
    // the one looked at.)
    const auto notices = log_.WaitFor(
        std::string(kNoSubscriberGuard) + "  notification=MediaNotification { notification: "
                                          "Some(Unresponsive(Unresponsive { request: Some(RequestEnvelope "
                                          "{ request: Some(ApplyTransformation(");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].target(), "media::service::unresponsive");
    EXPECT_EQ(notices[0].level(), 4);
    EXPECT_EQ(
        FieldOf(notices[0].message(), "notification"),
        "MediaNotification { notification: Some(Unresponsive(Unresponsive { request: "
        "Some(RequestEnvelope { request: Some(ApplyTransformation(ApplyTransformation { uuid: "
        "\"00112233-4455-4677-8899-aabbccddeeff\", transformation: Some(Transformation { effects: "
        "[Effect { uuid: Some(Uuid { string: \"0f0e0d0c-0b0a-4908-8706-050403020100\" }), "
        "enabled: true, name: \"Blur\", render_id: \"blur.v2\", behavior_description: \"soft\", "
        "category: \"Stylize\", variables: [EffectVariable { name: \"radius\", description: "
        "\"pixels\", type: Some(Int(EffectInt { value: -3, default_value: 0, min: 0, max: 100 "
        "})) }, EffectVariable { name: \"\", description: \"\", type: Some(Float(EffectFloat { "
        "value: 0.25, default_value: 0.0, min: 0.0, max: 0.0 })) }, EffectVariable { name: \"\", "
        "description: \"\", type: Some(Color(EffectColor { color: Some(Color { red: 1.0, green: "
        "0.0, blue: 0.0, alpha: 0.5 }), default_color: Some(Color { red: 0.0, green: 0.0, blue: "
        "0.0, alpha: 0.0 }) })) }, EffectVariable { name: \"\", description: \"\", type: "
        "Some(Direction(EffectDirection { direction: BottomRight, default_direction: 3, "
        "available_directions: 511 })) }, EffectVariable { name: \"\", description: \"\", type: "
        "Some(Double(EffectDouble { value: 0.0, default_value: 0.0, min: -1e300, max: 0.0 })) "
        "}, EffectVariable { name: \"\", description: \"\", type: None }] }, Effect { uuid: "
        "None, enabled: false, name: \"\", render_id: \"\", behavior_description: \"\", "
        "category: \"\", variables: [] }], position: 1.5, rotation: -90, width: 1920, height: "
        "1080, insets_top: 0.1, insets_left: 0.2, insets_right: 0.3, insets_bottom: 0.4, "
        "flip_horizontally: true, flip_vertically: true, alpha_type: Premultiplied, "
        "use_default_native_rotation: true }) })) }), seconds: 5 })) }");
    // The request itself is still waiting: the guard only reports.
    std::lock_guard lock(unanswered_.mu);
    EXPECT_TRUE(unanswered_.items.empty());
}

TEST_F(MediaRoad, CacheAndMismatchLinesOnTheRoadOfARequest) {
    // A Ping answered with an Add response: logged, and passed on to the host as it came.
    pb::RequestEnvelope ping;
    ping.mutable_ping()->set_id(7);
    EXPECT_EQ(Invoke(ping).response().response_case(), pb::MediaResponse::kAdd);
    const auto mismatch = log_.WaitFor("Request does not match response");
    ASSERT_EQ(mismatch.size(), 1u);
    EXPECT_EQ(mismatch[0].target(), "media::service::service");
    EXPECT_EQ(mismatch[0].level(), 4);

    // A duplication whose source is not cached: the reply is the helper's, the line names both
    // UUIDs in their 36-character lower-case form, whatever form the host wrote them in.
    pb::RequestEnvelope duplicate;
    duplicate.mutable_duplicate()->set_source_uuid("{AABBCCDD-EEFF-4011-8233-445566778899}");
    duplicate.mutable_duplicate()->set_dest_uuid("urn:uuid:01234567-89ab-4def-8123-456789ABCDEF");
    EXPECT_EQ(Invoke(duplicate).response().response_case(), pb::MediaResponse::kDuplicate);
    const auto missing = log_.WaitFor(
        "Unable to find entry in MediaManager cache while trying to duplicate reference state.");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].target(), "media::service::cache");
    EXPECT_NE(missing[0].message().find(
                  "from=aabbccdd-eeff-4011-8233-445566778899 "
                  "to=01234567-89ab-4def-8123-456789abcdef"),
              std::string::npos)
        << missing[0].message();
    pb::RequestEnvelope get;
    get.mutable_get_media_reference()->set_uuid("01234567-89ab-4def-8123-456789abcdef");
    EXPECT_FALSE(Invoke(get).response().get_media_reference().has_media_reference());

    // A new show whose list holds a reference without state and one whose UUID does not parse:
    // one line for each, the good reference applied.
    pb::RequestEnvelope change;
    change.mutable_change_show_directory()->set_path("/new");
    EXPECT_EQ(Invoke(change).response().response_case(), pb::MediaResponse::kShowDirectoryChanged);
    const auto skipped = log_.WaitFor("Reference error on full replacement.", 2);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(FieldOf(skipped[0].message(), "err"),
              "Media manager request error EmptyRequiredField { strct: \"MediaReference\", field: "
              "\"state\" }");
    EXPECT_EQ(FieldOf(skipped[1].message(), "err"), "Can't parse uuid Error(Other)");
    EXPECT_EQ(skipped[0].target(), "media::service::cache");
    struct Lookup { const char* uuid; bool cached; };
    for (const Lookup l : {Lookup{"50112233-4455-4677-8899-aabbccddeeff", true},
                           Lookup{"60112233-4455-4677-8899-aabbccddeeff", false}}) {
        pb::RequestEnvelope g;
        g.mutable_get_media_reference()->set_uuid(l.uuid);
        const auto reply = Invoke(g).response().get_media_reference();
        EXPECT_EQ(reply.has_media_reference(), l.cached) << l.uuid;
        if (l.cached) {
            EXPECT_TRUE(reply.media_reference().has_progress());
        }
    }
}

TEST_F(MediaRoad, InvokeWithoutCallbackIsRefusedAndTheServiceGoesOn) {
    // Every unusable form of the call, without a callback record: refused, nothing answered,
    // nothing started; the host's process carries on and the next call is answered.
    pb::RequestEnvelope ping;
    ping.mutable_ping()->set_id(3);
    const std::string bytes = ping.SerializeAsString();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::string garbage("\x08\x01", 2);
    MediaServiceInvoke(service_, data, bytes.size(), nullptr);
    MediaServiceInvoke(nullptr, data, bytes.size(), nullptr);
    MediaServiceInvoke(service_, nullptr, 0, nullptr);
    MediaServiceInvoke(service_, reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size(),
                       nullptr);
    // The ping refused above never reached the helper: the one answered here is the only one, so
    // one mismatch line (the peer answers a ping with an Add response).
    EXPECT_EQ(Invoke(ping).response().response_case(), pb::MediaResponse::kAdd);
    ASSERT_EQ(log_.WaitFor("Request does not match response").size(), 1u);
    EXPECT_EQ(log_.Count("Request does not match response"), 1u);
}

}  // namespace
