#include "tools/zelnet/api/ApiServerImpl.h"

namespace zelnet::api::server {
namespace {

// `/stage` and `/remote`: each websocket is one peer of an engine endpoint. Stage frames pass a
// gate: until the engine has accepted the peer's "ath", only "ath" frames go through, and the
// password is checked here first so failures can be counted and locked out.
class RelaySession : public std::enable_shared_from_this<RelaySession>, public Relay {
public:
    using Kind = RelayKind;

    RelaySession(Impl& impl, beast::tcp_stream stream, std::string address, Kind kind)
        : impl_(impl),
          ws_(std::move(stream)),
          slot_(impl, std::move(address)),
          unproven_(impl),
          loginTimer_(ws_.get_executor()),
          kind_(kind),
          peer_(impl.ids.Next()) {}

    ~RelaySession() override { Gone(); }

    void Start(Request request) {
        if (kind_ == Kind::kStage && !unproven_.Take(slot_.Address())) {
            // Too many stage sockets of this address (or of all) have not logged in yet.
            Log("too many stage clients waiting to log in; refusing one");
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(ws_).close();
            return;
        }
        if (kind_ == Kind::kStage) {
            // A stage display logs in with its first frames: one that has not within the time
            // gives its place back.
            loginTimer_.expires_after(impl_.options.wsAuthTimeout);
            loginTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
                auto self = weak.lock();
                if (!ec && self && !self->authenticated_ && !self->closed_) {
                    self->CloseNow();
                }
            });
        }
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kind_ == Kind::kStage ? kMaxStageFrame : kMaxWsMessage);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                return;
            }
            self->impl_.relays[self->peer_] = self;
            self->open_ = true;
            if (self->impl_.options.announce) {
                self->impl_.options.announce(self->InEndpoint(), self->peer_, true);
            }
            self->Read();
        });
    }

    void FromEngine(std::string data) override {
        std::string key;
        if (kind_ == Kind::kStage) {
            rapidjson::Document reply;
            if (zel::ParseClientJson(reply, data.c_str(), data.size()) && reply.IsObject() &&
                reply.HasMember("acn") && reply["acn"].IsString()) {
                const std::string acn = reply["acn"].GetString();
                if (acn == "ath") {
                    if (reply.HasMember("minorVersion") && reply["minorVersion"].IsInt()) {
                        impl_.stageMinorVersion = reply["minorVersion"].GetInt();
                    }
                    authenticated_ =
                        reply.HasMember("ath") && reply["ath"].IsBool() && reply["ath"].GetBool();
                    if (authenticated_) {
                        loginTimer_.cancel();
                        unproven_.Release();
                    }
                } else if (acn == "tmr" || acn == "sys" || acn == "vid") {
                    // Clock-like pushes: a newer one replaces one still queued.
                    key = acn;
                    if (reply.HasMember("uid") && reply["uid"].IsString()) {
                        key += ":" + std::string(reply["uid"].GetString());
                    }
                }
            }
        }
        Queue(std::move(key), std::move(data));
    }

    void ImageAnswer(const std::string& uuid, std::string image) override {
        imageOutstanding_ = false;
        // One binary frame: the 36 characters of the UUID, then the image (none: no image).
        Queue(std::string(), uuid + image, true);
    }

private:
    static constexpr size_t kMaxStageFrame = 64 * 1024;
    static constexpr int kImagesPerSecond = 10;
    static constexpr std::chrono::seconds kImageTimeout{5};

    int InEndpoint() const { return kind_ == Kind::kStage ? 5 : 3; }

    // `{"acn":"img","id":"<uuid>"}`: only for a peer the engine accepted, one at a time and at
    // most ten a second; anything else is dropped like any frame before authentication.
    void RequestImage(const rapidjson::Document& frame) {
        if (!authenticated_ || imageOutstanding_ || !frame.HasMember("id") ||
            !frame["id"].IsString()) {
            return;
        }
        const std::string uuid(frame["id"].GetString(), frame["id"].GetStringLength());
        if (!IsUuidText(uuid)) {
            return;
        }
        const auto now = impl_.Now();
        while (!imageTimes_.empty() && now - imageTimes_.front() >= std::chrono::seconds(1)) {
            imageTimes_.pop_front();
        }
        if (imageTimes_.size() >= kImagesPerSecond) {
            return;
        }
        imageTimes_.push_back(now);
        imageOutstanding_ = true;
        const uint64_t request = impl_.ids.Next();
        impl_.imageRequests[request] =
            Impl::ImageRequest{weak_from_this(), uuid, now + kImageTimeout};
        impl_.write(9, request, "{\"id\":" + JsonString(uuid) + "}");
    }

    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                return self->Gone();
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->OnFrame(std::move(text));
            if (!self->closed_) {
                self->Read();
            }
        });
    }

    void OnFrame(std::string text) {
        if (kind_ == Kind::kRemote) {
            return impl_.write(3, peer_, text);  // the host's own protocol, passed as it came
        }
        rapidjson::Document frame;
        if (!zel::ParseClientJson(frame, text.c_str(), text.size()) || !frame.IsObject() ||
            !frame.HasMember("acn") || !frame["acn"].IsString()) {
            return;
        }
        const std::string acn = frame["acn"].GetString();
        if (acn == "img") {
            return RequestImage(frame);
        }
        if (acn != "ath") {
            if (authenticated_) {
                impl_.write(5, peer_, text);
            }
            return;  // nothing but "ath" before the engine accepted this peer
        }
        if (impl_.StageLocked(slot_.Address())) {
            // The lockout holds for every socket of the address, those opened before it too: no
            // password is checked, and none is passed on, until it ends.
            authenticated_ = false;
            Queue(std::string(), AuthRefusal("Too many attempts; try again later"));
            closeAfterWrite_ = true;
            return;
        }
        if (!impl_.stagePassword.empty()) {
            std::string given;
            if (frame.HasMember("pwd") && frame["pwd"].IsString()) {
                given = frame["pwd"].GetString();  // ends at a NUL, as the engine reads it
            }
            if (!ConstantTimeEquals(given, impl_.stagePassword)) {
                authenticated_ = false;
                // Counted before the answer goes out: the answer can reach the client at once,
                // and its next guess, on another socket of another I/O thread, must already find
                // the address locked.
                if (impl_.StageFailed(slot_.Address())) {
                    Log("stage client locked out after repeated wrong passwords");
                    closeAfterWrite_ = true;
                }
                Queue(std::string(), AuthRefusal("Your Password is incorrect"));
                return;
            }
        }
        impl_.write(5, peer_, text);
    }

    std::string AuthRefusal(const char* error) const {
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        w.StartObject();
        w.Key("acn");
        w.String("ath");
        w.Key("ath");
        w.Bool(false);
        w.Key("majorVersion");
        w.Int(7);
        w.Key("minorVersion");
        w.Int(impl_.stageMinorVersion);
        w.Key("err");
        w.String(error);
        w.EndObject();
        return std::string(b.GetString(), b.GetSize());
    }

    void Queue(std::string key, std::string data, bool binary = false) {
        if (closed_) {
            return;
        }
        if (!outbox_.Push(std::move(key), std::move(data), binary)) {
            Log("a relayed client fell too far behind; closing it");
            return CloseNow();
        }
        WriteNext();
    }

    void WriteNext() {
        if (outbox_.Busy() || closed_) {
            return;
        }
        if (outbox_.Empty()) {
            if (closeAfterWrite_) {
                CloseNow();
            }
            return;
        }
        const std::string& data = outbox_.Front();
        ws_.text(!outbox_.FrontBinary() && IsUtf8(data));
        ws_.async_write(net::buffer(data),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->outbox_.Pop();
                            if (ec) {
                                return self->CloseNow();  // a failed write leaves it unusable
                            }
                            self->WriteNext();
                        });
    }

    void Gone() {
        closed_ = true;
        loginTimer_.cancel();
        unproven_.Release();
        if (!open_) {
            return;
        }
        open_ = false;
        auto it = impl_.relays.find(peer_);
        if (it != impl_.relays.end()) {
            impl_.relays.erase(it);
        }
        if (impl_.options.announce) {
            impl_.options.announce(InEndpoint(), peer_, false);
        }
    }

    void CloseNow() {
        Gone();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    Impl& impl_;
    websocket::stream<beast::tcp_stream> ws_;
    ConnectionSlot slot_;
    UnprovenSlot unproven_;
    net::steady_timer loginTimer_;
    Kind kind_;
    uint64_t peer_;
    beast::flat_buffer buffer_;
    Outbox outbox_;
    bool open_ = false;
    bool closed_ = false;
    bool authenticated_ = false;
    bool closeAfterWrite_ = false;
    bool imageOutstanding_ = false;
    std::deque<std::chrono::steady_clock::time_point> imageTimes_;
};

}  // namespace

void StartRelaySession(Impl& impl, beast::tcp_stream stream, std::string address, RelayKind kind,
                       Request request) {
    std::make_shared<RelaySession>(impl, std::move(stream), std::move(address), kind)
        ->Start(std::move(request));
}

}  // namespace zelnet::api::server
