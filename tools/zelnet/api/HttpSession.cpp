// Plain HTTP connections: REST routes, the NDJSON update streams, the message relay and the web
// root; an upgrade hands the connection to a websocket session.
#include "tools/zelnet/api/ApiServerImpl.h"

namespace zelnet::api::server {
namespace {

// Runs one connection as a loop: ReadHeader, OnHeader, OnBody, Handle, an answer through Send,
// then ReadHeader again while keep-alive holds. A request can leave the loop: an upgrade moves the
// socket away, and StartStream turns the connection into an endless chunked body fed by
// PushUpdate, the pacer and the heartbeat. The session is kept alive by the shared_ptr held in its
// pending handlers. No member is locked, so socket handlers, engine callbacks and PushUpdate must
// not run at the same time.
class HttpSession : public std::enable_shared_from_this<HttpSession>, public Subscriber {
public:
    HttpSession(Impl& impl, tcp::socket socket, std::string address)
        : impl_(impl), stream_(std::move(socket)), slot_(impl, std::move(address)) {}

    void Start() { ReadHeader(); }

    void PushUpdate(const std::string& path, const std::string& body) override {
        if (closed_) {
            return;
        }
        // When Offer returns true the update goes out at once; otherwise the pacer keeps it and
        // the timer sends it later through TakeDue.
        if (pacer_.Offer(path, body, PaceNow())) {
            return ChunkUpdate(path, body);
        }
        ArmPacer();
    }

private:
    const std::string& Address() const { return slot_.Address(); }

    void ReadHeader() {
        // A Beast parser serves a single message, so each request gets a new one. buffer_ stays,
        // because it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kMaxHeader);
        // The route decides the bound once the header is in; until then a Content-Length up to
        // the largest bound of any route may pass.
        parser_->body_limit(std::max(kMaxBody, kMaxIconBody));
        // The first request must arrive within headerTimeout; later ones may take keepAlive, which
        // also covers the idle time between requests.
        stream_.expires_after(first_ ? impl_.options.headerTimeout : impl_.options.keepAlive);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            return Fail(431, "headers_too_large");
        }
        if (ec == http::error::body_limit) {
            return Fail(413, "body_too_large");  // a Content-Length beyond the bound
        }
        // Timeouts, a client that hung up and malformed headers end here without an answer.
        if (ec) {
            return Close();
        }
        first_ = false;
        const auto& request = parser_->get();
        if (request.target().size() > kMaxTarget) {
            return Fail(414, "uri_too_long");
        }
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view method(request.method_string().data(),
                                      request.method_string().size());
        // The bound depends on method and target, so it can be chosen only now. A declared length
        // above it is refused before any more of the body is read.
        const size_t limit = BodyLimit(method, target);
        if (parser_->content_length() && *parser_->content_length() > limit) {
            return Fail(413, "body_too_large");
        }
        // Chunked bodies are held to the same bound as they arrive.
        parser_->body_limit(limit);
        // This is set once for the whole body, so a client that sends slowly does not gain time
        // with each piece.
        stream_.expires_after(impl_.options.headerTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
    }

    void OnBody(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            return Fail(413, "body_too_large");
        }
        if (ec) {
            return Close();
        }
        // The body deadline must not outlive the read: a Beast stream whose expiry has passed
        // times out its next operation at once, so an engine answer slower than headerTimeout
        // could not be written. Update streams also need it off, as their probe read waits without
        // limit.
        stream_.expires_never();
        request_ = parser_->release();
        Handle();
    }

    // Builds an answer from request_, whose version and keep-alive wish it takes over. An empty
    // type leaves out Content-Type, for answers without a body.
    Response Make(int status, std::string body, std::string_view type = "application/json") {
        Response response{static_cast<http::status>(status), request_.version()};
        response.set(http::field::server, "zelnet");
        response.set("X-Content-Type-Options", "nosniff");
        response.set(http::field::cache_control, "no-store");
        if (!type.empty()) {
            // Every answer passes here: a type from the engine that could split the header
            // is not written as it is.
            if (!HeaderValueSafe(type)) {
                type = "application/octet-stream";
            }
            response.set(http::field::content_type, beast::string_view(type.data(), type.size()));
        }
        response.body() = std::move(body);
        response.keep_alive(request_.keep_alive());
        // Sets Content-Length from the body, so it has to follow the assignment of the body.
        response.prepare_payload();
        return response;
    }

    // Answers with an error and gives up the connection. The flag is cleared on request_ first
    // because Make copies it from there; Send then ends in LingerClose instead of reading on.
    // Errors after which the client may go on using the connection are built with Make and Send
    // instead.
    void Fail(int status, std::string_view error) {
        request_.keep_alive(false);
        Send(Make(status, ErrorBody(error)));
    }

    void Send(Response response) {
        // async_write only refers to the message, so the handler holds a share of it until the
        // write is done.
        auto shared = std::make_shared<Response>(std::move(response));
        // A HEAD answer carries the headers of the matching GET without its body: for a 120-byte
        // body the body is cleared and Content-Length is put back to 120.
        if (request_.method() == http::verb::head) {
            const auto length = shared->body().size();
            shared->body().clear();
            shared->content_length(length);
        }
        keepAlive_ = shared->keep_alive();
        http::async_write(stream_, *shared,
                          [self = shared_from_this(), shared](beast::error_code ec, size_t) {
                              if (ec) {
                                  return self->Close();
                              }
                              if (!self->keepAlive_) {
                                  return self->LingerClose();
                              }
                              // The next request is read only after the answer is out, so answers
                              // keep the order of the requests and two never overlap.
                              self->ReadHeader();
                          });
    }

    // Ends a connection whose client may still be sending (a refused body): closing with unread
    // input would reset the connection and could destroy the answer on its way.
    void LingerClose() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Drain does not renew this deadline, so the reads together last two seconds at most,
        // however much the client still sends.
        stream_.expires_after(std::chrono::seconds(2));
        Drain();
    }

    void Drain() {
        stream_.async_read_some(net::buffer(drain_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    // The client's end of stream arrives here as an error too, as
                                    // does the deadline.
                                    if (ec) {
                                        return self->Close();
                                    }
                                    self->Drain();
                                });
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    void Handle();
    void HandleApi(const std::string& path, bool streamed);
    void HandleSession();
    void HandleRelay(int kind);
    void HandleMessages(const std::vector<std::string>& segments);
    void HandleWebRoot(const std::string& path);
    void StartStream(const Answer& answer);
    void Chunk(const std::string& path, std::string data);
    // Wraps an update as one NDJSON line. The path is escaped but the body goes in as it is, so it
    // must already be JSON without line breaks: path /p with body {"a":1} becomes
    // {"path":"/p","body":{"a":1}}.
    void ChunkUpdate(const std::string& path, const std::string& body) {
        Chunk(path, "{\"path\":" + JsonString(path) + ",\"body\":" + body + "}\n");
    }
    void ArmPacer();
    void WriteNext();
    void Heartbeat();

    // The access the request carries, or an answer already sent.
    bool Authorize(Level needed, bool control);

    // Held by reference, so it must outlive every session.
    Impl& impl_;
    beast::tcp_stream stream_;
    ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    // Optional so that ReadHeader can build it anew for each request; OnBody moves the finished
    // message out into request_.
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    bool first_ = true;
    bool keepAlive_ = false;
    // Read from the headers in Handle, after the host and origin checks; Authorize relies on it
    // being set for the current request.
    Credentials credentials_;
    // NDJSON stream state
    std::string streamPath_;
    // Holds everything a stream writes, the response head included, so that snapshot, updates and
    // heartbeats go out whole and in turn.
    Outbox outbox_;
    bool streaming_ = false;
    // Set once when a stream ends and never cleared; from then on nothing is queued, written or
    // timed.
    bool closed_ = false;
    std::unique_ptr<net::steady_timer> heartbeat_;
    std::unique_ptr<net::steady_timer> paceTimer_;
    PushPacer pacer_;
    // True while a pacer wait is pending; its handler clears it before arming the next one.
    bool paceArmed_ = false;
    char probe_ = 0;
    std::array<char, 4096> drain_{};
};

// Returns true only when the caller may go on. On false the answer has already been sent, so the
// caller must return without sending another.
bool HttpSession::Authorize(Level needed, bool control) {
    const auto decision = Decide(impl_, Address(), credentials_);
    switch (decision.outcome) {
        case AccessControl::Outcome::kClosed:
            Fail(403, "remote_disabled");
            return false;
        case AccessControl::Outcome::kLocked: {
            auto response = Make(429, ErrorBody("too_many_attempts"));
            response.set(http::field::retry_after, std::to_string(decision.retryAfter.count()));
            response.keep_alive(false);
            Send(std::move(response));
            return false;
        }
        // Sent without Fail, so the connection can stay open and the client can repeat the request
        // with credentials on it.
        case AccessControl::Outcome::kDenied: {
            auto response = Make(401, ErrorBody("unauthenticated"));
            response.set(http::field::www_authenticate, "Basic realm=\"zelnet\"");
            Send(std::move(response));
            return false;
        }
        case AccessControl::Outcome::kGranted:
            break;
    }
    // Compares the numeric values, so the Level values must rise with the rights they give.
    if (static_cast<int>(decision.level) < static_cast<int>(needed)) {
        Fail(403, "UNAUTHORIZED");
        return false;
    }
    // The slot is taken last, so a request refused for its access does not use one up. Slots are
    // counted under the session key, and the client is told to retry after a second.
    if (control && !impl_.access.TakeControlSlot(SessionKey(Address(), credentials_))) {
        auto response = Make(429, ErrorBody("too_many_requests"));
        response.set(http::field::retry_after, "1");
        Send(std::move(response));
        return false;
    }
    return true;
}

void HttpSession::Handle() {
    // Browser checks first: a page of another site must not drive the show, and a name that only
    // resolves to us by DNS rebinding must not reach us.
    const auto host = request_[http::field::host];
    if (!impl_.HostAllowed(std::string_view(host.data(), host.size()))) {
        return Fail(403, "bad_host");
    }
    const auto origin = request_[http::field::origin];
    if (!origin.empty() && ToLower(std::string_view(origin.data(), origin.size())) !=
                               "http://" + ToLower(std::string_view(host.data(), host.size()))) {
        return Fail(403, "foreign_origin");
    }
    credentials_ = ReadCredentials(request_);
    const std::string target(request_.target().data(), request_.target().size());
    const std::string path = target.substr(0, target.find('?'));
    const bool read = request_.method() == http::verb::get || request_.method() == http::verb::head;
    // Applies to every route below, before any is chosen: a write needs credentials, a JSON
    // content type or an upgrade.
    if (!read && credentials_.kind == Credentials::Kind::kNone && !ClientIsJson(request_) &&
        !websocket::is_upgrade(request_)) {
        // A form or a plain cross-site post cannot send JSON or credentials without asking.
        return Fail(415, "json_required");
    }

    if (path == "/v1/ws") {
        if (!websocket::is_upgrade(request_)) {
            return Fail(426, "upgrade_required");
        }
        const auto decision = Decide(impl_, Address(), credentials_);
        if (decision.outcome == AccessControl::Outcome::kClosed) {
            return Fail(403, "remote_disabled");
        }
        if (decision.outcome == AccessControl::Outcome::kLocked) {
            return Fail(429, "too_many_attempts");
        }
        // Browsers cannot put credentials on an upgrade: without them the first frame must
        // carry them.
        const Level level =
            decision.outcome == AccessControl::Outcome::kGranted ? decision.level : Level::kNone;
        // Socket and request are moved out, so nothing may use stream_ or request_ afterwards.
        // Denied credentials also arrive here as kNone, as missing ones do.
        return StartWsSession(impl_, std::move(stream_), Address(), level,
                              SessionKey(Address(), credentials_), std::move(request_));
    }
    // Must be tested before the /v1/ prefix below, which would otherwise pass logins to HandleApi.
    if (path == "/v1/session") {
        if (request_.method() == http::verb::delete_) {
            // Logging out: the bearer token ends now, whatever its lifetime left.
            if (credentials_.kind != Credentials::Kind::kToken ||
                !impl_.access.EndSession(Address(), credentials_.secret)) {
                return Fail(401, "unauthenticated");
            }
            return Send(Make(204, std::string()));
        }
        if (request_.method() != http::verb::post) {
            return Fail(405, "method_not_allowed");
        }
        return HandleSession();
    }
    // Only a read can be streamed, asked for by the Accept header or the query. The whole target
    // goes on, because the route builder needs the query as well.
    if (path.rfind("/v1/", 0) == 0) {
        const auto accept = request_[http::field::accept];
        const bool streamed =
            read &&
            (ToLower(std::string_view(accept.data(), accept.size())).find("application/x-ndjson") !=
                 std::string::npos ||
             target.find("stream=1") != std::string::npos);
        return HandleApi(target, streamed);
    }
    std::vector<std::string> segments;
    if (path.rfind("/zelnet/", 0) == 0) {
        if (!SplitPath(path, segments)) {
            return Fail(400, "bad_path");
        }
        return HandleMessages(segments);
    }
    if (path == "/stage") {
        return HandleRelay(static_cast<int>(RelayKind::kStage));
    }
    if (path == "/remote") {
        return HandleRelay(static_cast<int>(RelayKind::kRemote));
    }
    // These names belong to the API and the relays, so they get a 404 here rather than being
    // looked up as files in the web root. Coming before the method test, it gives a POST the same
    // 404.
    if (path.rfind("/stage/", 0) == 0 || path.rfind("/remote/", 0) == 0 || path == "/link" ||
        path.rfind("/link/", 0) == 0 || path == "/v1") {
        return Fail(404, "no_route");
    }
    if (!read) {
        return Fail(405, "method_not_allowed");
    }
    HandleWebRoot(path);
}

// Stage connections skip Authorize and have their own checks, while the remote protocol needs
// control access. Access is settled before the upgrade test, so with the stage switched off even a
// plain GET gets 404, not 426.
void HttpSession::HandleRelay(int kindValue) {
    const auto kind = static_cast<RelayKind>(kindValue);
    if (kind == RelayKind::kStage) {
        if (!impl_.stageEnable) {
            return Fail(404, "no_route");
        }
        if (impl_.StageLocked(Address())) {
            return Fail(429, "too_many_attempts");
        }
        // Without a stage password the engine lets anyone in, so only trusted peers may come.
        if (impl_.stagePassword.empty() && !impl_.options.allowPasswordless &&
            !IsLoopback(Address()) &&
            std::find(impl_.options.trusted.begin(), impl_.options.trusted.end(), Address()) ==
                impl_.options.trusted.end()) {
            // Send is used directly for the longer message, so keep-alive has to be cleared here
            // as Fail would do.
            request_.keep_alive(false);
            return Send(Make(403, R"({"error":"stage_password_required","message":"A stage )"
                                  R"(password must be set on the host before stage displays )"
                                  R"(on other machines can connect."})"));
        }
    } else if (!Authorize(Level::kControl, false)) {
        return;  // the host's remote protocol changes the show: control only
    }
    if (!websocket::is_upgrade(request_)) {
        return Fail(426, "upgrade_required");
    }
    StartRelaySession(impl_, std::move(stream_), Address(), kind, std::move(request_));
}

// Trades a password for a bearer token. The password comes from the JSON body, not from the
// request's credentials, and is taken with its length so that an embedded zero character does not
// cut it short.
void HttpSession::HandleSession() {
    rapidjson::Document body;
    if (!zel::ParseClientJson(body, request_.body().c_str(), request_.body().size()) ||
        !body.IsObject() || !body.HasMember("password") || !body["password"].IsString()) {
        return Fail(400, "bad_json");
    }
    const auto decision = impl_.access.Authenticate(
        Address(), std::string(body["password"].GetString(), body["password"].GetStringLength()));
    switch (decision.outcome) {
        case AccessControl::Outcome::kClosed:
            return Fail(403, "remote_disabled");
        case AccessControl::Outcome::kLocked: {
            auto response = Make(429, ErrorBody("too_many_attempts"));
            response.set(http::field::retry_after, std::to_string(decision.retryAfter.count()));
            response.keep_alive(false);
            return Send(std::move(response));
        }
        case AccessControl::Outcome::kDenied:
            // Unlike the 401 in Authorize this goes through Fail, so the connection closes after a
            // wrong password.
            return Fail(401, "unauthenticated");
        case AccessControl::Outcome::kGranted:
            break;
    }
    // The level is fixed when the token is made; the answer names it so the client knows what it
    // may do.
    const std::string token = impl_.access.CreateSession(decision.level);
    Send(Make(200, "{\"token\":\"" + token + "\",\"access\":\"" +
                       (decision.level == Level::kControl ? "control" : "observe") + "\"}"));
}

void HttpSession::HandleApi(const std::string& target, bool streamed) {
    kx::data::NetworkAPI_v1 request;
    const std::string path = target.substr(0, target.find('?'));
    RouteResult route;
    // /v1/api takes a ready engine request as its body and accepts POST only; the other paths are
    // translated from method, target and body.
    if (path == "/v1/api") {
        if (request_.method() != http::verb::post) {
            return Fail(405, "method_not_allowed");
        }
        route = BuildRawRequest(request_.body(), request);
    } else {
        const bool read =
            request_.method() == http::verb::get || request_.method() == http::verb::head;
        const auto type = request_[http::field::content_type];
        route = BuildRequest(
            std::string_view(request_.method_string().data(), request_.method_string().size()),
            target, read ? std::string_view() : std::string_view(request_.body()),
            std::string_view(type.data(), type.size()), request);
    }
    if (route.status == 404) {
        // An unknown route answers the same to everyone, so it tells nothing about access.
        return Fail(404, route.error);
    }
    // A status of 0 means the request was built. A malformed one needs only observe access to
    // learn its error and takes no control slot.
    const bool control = route.status == 0 && route.access == Access::kControl;
    if (!Authorize(control ? Level::kControl : Level::kObserve, control)) {
        return;
    }
    if (route.status != 0) {
        return Fail(route.status, route.error);
    }
    // For /v1/api the method is always POST and says nothing, so the access of the request decides
    // alone. On the other routes any method but GET and HEAD counts as a change too: a POST with
    // observe access is a change there, but not when sent through /v1/api.
    const bool change = path == "/v1/api" ? route.access != Access::kObserve
                                          : route.access != Access::kObserve ||
                                                (request_.method() != http::verb::get &&
                                                 request_.method() != http::verb::head);
    // The callback holds the session until the engine answers. No read is pending meanwhile, so
    // the next request waits and request_ still describes this one when Make uses it.
    impl_.Submit(
        request, route.raw,
        [self = shared_from_this(), streamed, raw = route.raw](const EngineAnswer& a) {
            if (a.status == 503) {
                return self->Fail(503, "engine_unavailable");
            }
            if (a.status == 504) {
                return self->Fail(504, "engine_timeout");
            }
            // Here a.status reports on the exchange with the engine and is 0 when it worked;
            // a.answer.status is the HTTP status to pass on.
            if (a.status != 0) {
                return self->Fail(a.status, "bad_engine_answer");
            }
            // A 204 that names an update path (an empty library's playlists) is followed too.
            if (streamed && (a.answer.status == 200 ||
                             (a.answer.status == 204 && !a.answer.updatePath.empty()))) {
                // Without an update path there is nothing to subscribe to, so the client gets an
                // error rather than a stream that stays silent.
                if (a.answer.updatePath.empty()) {
                    return self->Fail(409, "not_streamed");
                }
                return self->StartStream(a.answer);
            }
            auto response = self->Make(a.answer.status, a.answer.body, a.answer.contentType);
            if (!a.answer.updatePath.empty() && HeaderValueSafe(a.answer.updatePath)) {
                response.set("X-Zel-Update-Path", a.answer.updatePath);
            }
            if (a.answer.retryAfter > 0) {
                response.set(http::field::retry_after, std::to_string(a.answer.retryAfter));
            }
            self->Send(std::move(response));
        },
        change);
}

// Turns the connection into a chunked response without an end. The head is written by hand through
// the outbox because later chunks share that queue; it must go in before the first chunk.
void HttpSession::StartStream(const Answer& answer) {
    streaming_ = true;
    streamPath_ = answer.updatePath;
    impl_.Subscribe(streamPath_, shared_from_this());
    std::string head =
        "HTTP/1.1 200 OK\r\nServer: zelnet\r\nContent-Type: application/x-ndjson\r\n"
        "Transfer-Encoding: chunked\r\nCache-Control: no-store\r\nX-Content-Type-Options: "
        "nosniff\r\nX-Zel-Update-Path: " +
        std::string();
    // The path is the engine's; it is written only when it is a plain header value.
    for (char c : streamPath_) {
        if (c == '\r' || c == '\n') {
            return Fail(502, "bad_engine_answer");
        }
    }
    head += streamPath_ + "\r\n\r\n";
    outbox_.Push(std::string(), std::move(head));
    // The first line is the bare current state, or {} when there is none; only later updates are
    // wrapped with their path. Push alone does not write, so this call also starts sending the
    // head.
    Chunk(std::string(), (answer.body.empty() ? std::string("{}") : answer.body) + "\n");
    // Reading on tells us when the client goes away; a stream client sends nothing more.
    stream_.async_read_some(net::buffer(&probe_, 1),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                                // Any result ends the stream, a received byte as well as an error.
                                // Close cancels this read, so the timers are stopped here also
                                // when Chunk or WriteNext ended the stream. This handler's
                                // shared_ptr is what keeps an idle stream alive.
                                self->closed_ = true;
                                self->impl_.Unsubscribe(self->streamPath_, self.get());
                                if (self->heartbeat_) {
                                    self->heartbeat_->cancel();
                                }
                                if (self->paceTimer_) {
                                    self->paceTimer_->cancel();
                                }
                                self->Close();
                            });
    heartbeat_ = std::make_unique<net::steady_timer>(stream_.get_executor());
    Heartbeat();
}

void HttpSession::Heartbeat() {
    heartbeat_->expires_after(impl_.options.streamHeartbeat);
    // A weak pointer keeps the timer from holding a finished session in memory.
    heartbeat_->async_wait(
        [weak = std::weak_ptr<HttpSession>(shared_from_this())](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->closed_) {
                return;
            }
            // A blank line carries no update but makes a write happen, so a broken connection
            // shows up as a write error in WriteNext.
            self->Chunk(std::string(), "\n");
            self->Heartbeat();
        });
}

void HttpSession::ArmPacer() {
    const auto due = pacer_.NextDue();
    // An armed timer is left alone: setting it again would cancel the wait, and the cancelled
    // handler returns without clearing paceArmed_, so held updates would stay unsent.
    if (!due || paceArmed_ || closed_) {
        return;
    }
    if (!paceTimer_) {
        paceTimer_ = std::make_unique<net::steady_timer>(stream_.get_executor());
    }
    paceArmed_ = true;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - PaceNow());
    // An update already due, or due in 0.4 ms, which the cast cuts to 0, waits 1 ms. A longer wait
    // than the gap is shortened; the handler then takes what is due and arms again for the rest.
    wait = std::clamp(wait, std::chrono::milliseconds(1), PushPacer::kDefaultGap);
    paceTimer_->expires_after(wait);
    paceTimer_->async_wait(
        [weak = std::weak_ptr<HttpSession>(shared_from_this())](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self) {
                return;
            }
            self->paceArmed_ = false;
            if (self->closed_) {
                return;
            }
            // If one of these chunks ends the stream, the remaining calls return at once because
            // closed_ is set.
            for (auto& [path, body] : self->pacer_.TakeDue(PaceNow())) {
                self->ChunkUpdate(path, body);
            }
            self->ArmPacer();
        });
}

void HttpSession::Chunk(const std::string& path, std::string data) {
    if (closed_) {
        return;
    }
    char size[32];
    // The size is hexadecimal and leaves out the final line break: 26 bytes give 1a, a heartbeat
    // gives 1. Data must not be empty, since a size of 0 would end the body; the callers ensure
    // this with their newline.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    if (!outbox_.Push(path, size + data + "\r\n")) {
        Log("a stream client fell too far behind; closing it");
        // The probe handler runs after Close and unsubscribes again, so Unsubscribe must accept a
        // subscriber that is already gone.
        closed_ = true;
        impl_.Unsubscribe(streamPath_, this);
        return Close();
    }
    WriteNext();
}

void HttpSession::WriteNext() {
    // One write at a time, because overlapping async_write calls could mix their bytes. Calls made
    // meanwhile just return; the handler goes on with whatever was queued.
    if (outbox_.Busy() || outbox_.Empty() || closed_) {
        return;
    }
    net::async_write(stream_, net::buffer(outbox_.Front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                         // The write used the front entry in place, so it may be removed only now
                         // that the write is over.
                         self->outbox_.Pop();
                         if (ec) {
                             self->closed_ = true;
                             self->impl_.Unsubscribe(self->streamPath_, self.get());
                             return self->Close();
                         }
                         self->WriteNext();
                     });
}

void HttpSession::HandleMessages(const std::vector<std::string>& segments) {
    // /zelnet/messages and /zelnet/messages/{id}/show
    if (segments.size() == 2 && segments[1] == "messages" &&
        (request_.method() == http::verb::get || request_.method() == http::verb::head)) {
        if (!Authorize(Level::kObserve, false)) {
            return;
        }
        return Send(Make(200, impl_.messageList));
    }
    if (segments.size() == 4 && segments[1] == "messages" && segments[3] == "show") {
        if (request_.method() != http::verb::post) {
            return Fail(405, "method_not_allowed");
        }
        // The slot is taken before the body is checked, so a malformed show request counts as
        // well.
        if (!Authorize(Level::kControl, true)) {
            return;
        }
        std::string out;
        std::string error;
        int status = 400;
        if (!BuildShowMessage(impl_.messageList, segments[2], request_.body(), out, status,
                              error)) {
            return Fail(status, error);
        }
        // Tested after the message is built, so a bad request gets its own error even while the
        // engine is down.
        if (!impl_.engineUp) {
            return Fail(503, "engine_unavailable");
        }
        // Nothing waits for the engine here: the 204 says that the message was handed over, not
        // that it is showing.
        impl_.write(7, impl_.ids.Next(), out);
        return Send(Make(204, std::string(), ""));
    }
    Fail(404, "no_route");
}

// Serves files without calling Authorize, so nothing that needs access belongs in the web root.
void HttpSession::HandleWebRoot(const std::string& path) {
    WebFile file;
    if (!OpenWebFile(impl_.webRoot, path, file)) {
        return Fail(404, "not_found");
    }
    // The files are read whole (at most 64 MiB, and a web root holds small pages).
    std::string body;
    body.resize(file.size);
    size_t got = 0;
    // pread may return less than asked, so it is repeated from the offset reached. If the file has
    // shrunk since its size was taken, the body is cut to the bytes read and Content-Length still
    // fits.
    while (got < body.size()) {
        const ssize_t n =
            pread(file.fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    // A successful OpenWebFile leaves the descriptor to the caller; no path between there and here
    // returns early.
    close(file.fd);
    body.resize(got);
    auto response = Make(200, std::move(body), file.contentType);
    // Replaces the no-store from Make: a browser may keep the page but must ask again before using
    // it.
    response.set(http::field::cache_control, "no-cache");
    // A page shows the API's pictures by fetching them with its session token and handing the
    // bytes to an <img> as a blob: URL (an <img> cannot send the token itself). Only the page's
    // own scripts can make such a URL, so this opens nothing to other origins.
    response.set("Content-Security-Policy", "default-src 'self'; img-src 'self' blob:");
    Send(std::move(response));
}

}  // namespace

void StartHttpSession(Impl& impl, tcp::socket socket, std::string address) {
    // The session must be owned by a shared_ptr before Start, which calls shared_from_this. The
    // temporary pointer ends here, and the pending read keeps the session alive.
    std::make_shared<HttpSession>(impl, std::move(socket), std::move(address))->Start();
}

}  // namespace zelnet::api::server
