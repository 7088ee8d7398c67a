/*
 * Serves JSON frames over a websocket or a line-based TCP socket: it logs the client in, turns
 * frames into engine requests and pushes updates for the paths the client follows. The transport's
 * Read hands each text to OnFrame, which answers at once or goes through Submit, whose callback
 * replies when the engine has answered. Replies and updates share one way out, Queue and then
 * WriteNext, which starts a Write only when the outbox is not busy. Pending reads, writes and
 * engine requests hold a shared pointer to the session, while the timers hold weak ones. Handlers
 * that finish late check closed_ before doing more.
 */
#include "tools/zelnet/api/ApiServerImpl.h"

namespace zelnet::api::server {
namespace {

// The JSON frame protocol of `/v1/ws` and of the TCP stream port: requests, subscriptions and
// pushed updates, one JSON object per frame. The transport (websocket messages or lines) is the
// subclass's.
class JsonSession : public std::enable_shared_from_this<JsonSession>, public Subscriber {
public:
    JsonSession(Impl& impl, const net::any_io_executor& executor, std::string address, Level level,
                std::string key, bool closeOnBadAuth)
        : impl_(impl),
          slot_(impl, std::move(address)),
          unproven_(impl),
          level_(level),
          key_(std::move(key)),
          closeOnBadAuth_(closeOnBadAuth),
          authTimer_(executor),
          paceTimer_(executor) {}

    // Covers a session that ends without Drop. After Drop the set is empty, so no path is
    // unsubscribed twice.
    ~JsonSession() override {
        for (const auto& path : subscribed_) {
            impl_.Unsubscribe(path, this);
        }
    }

    void PushUpdate(const std::string& path, const std::string& body) override {
        if (closed_) {
            return;
        }
        // A subscriber gets at most one update per path per gap; a held one is replaced by newer.
        if (pacer_.Offer(path, body, PaceNow())) {
            return QueueUpdate(path, body);
        }
        // The update is held by the pacer for now, and the timer sends it once its gap has passed.
        ArmPacer();
    }

protected:
    using Written = std::function<void(beast::error_code)>;
    // Starts one read. Each transport calls it again after OnFrame, unless the frame closed the
    // session.
    virtual void Read() = 0;
    // The transports send straight from data without copying it, so the string must stay alive and
    // in place until done runs. WriteNext continues from done, so leaving it uncalled would stall
    // the queue.
    virtual void Write(const std::string& data, Written done) = 0;
    virtual void CloseTransport() = 0;

    // Until credentials arrive (upgrade request or first frame) the socket has a few seconds.
    void StartAuthTimer() {
        if (level_ != Level::kNone) {
            return;
        }
        if (!unproven_.Take(slot_.Address())) {
            return CloseNow();  // too many sockets of this address (or of all) not logged in
        }
        authTimer_.expires_after(impl_.options.wsAuthTimeout);
        // The weak pointer keeps a waiting timer from holding a finished session alive. The level
        // is checked again because the timer may already have expired, with no error to report,
        // when a login cancels it.
        authTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto s = weak.lock();
            if (!ec && s && s->level_ == Level::kNone) {
                s->CloseNow();
            }
        });
    }

    void OnFrame(const std::string& text);

    // Ends the session's work but leaves the socket alone, which suits a read that has already
    // failed. CloseNow adds the transport's part.
    void Drop() {
        closed_ = true;
        authTimer_.cancel();
        unproven_.Release();
        paceTimer_.cancel();
        for (const auto& path : subscribed_) {
            impl_.Unsubscribe(path, this);
        }
        subscribed_.clear();
    }

    // The closed_ check makes repeated calls harmless, for instance when a write fails after the
    // auth timer has closed the session.
    void CloseNow() {
        if (closed_) {
            return;
        }
        Drop();
        CloseTransport();
    }

    bool closed_ = false;

private:
    void Submit(const rapidjson::Value& id, std::string method, std::string path, std::string body,
                bool subscribe);

    // The body is pasted in as it is, so it must already be valid JSON; only the path is quoted
    // and escaped here.
    void QueueUpdate(const std::string& path, const std::string& body) {
        Queue(path, "{\"update\":" + JsonString(path) + ",\"body\":" + body + "}");
    }

    // Keeps at most one pace timer waiting, set for the earliest held update. The handler sends
    // what is due and arms the timer again if more is held.
    void ArmPacer() {
        const auto due = pacer_.NextDue();
        if (!due || paceArmed_ || closed_) {
            return;
        }
        paceArmed_ = true;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - PaceNow());
        // The cast drops fractions, so an update due in 0.4 ms gives 0, and an overdue one gives a
        // negative wait. Raising both to 1 ms keeps the timer from waking early over and over
        // without anything to send.
        wait = std::clamp(wait, std::chrono::milliseconds(1), PushPacer::kDefaultGap);
        paceTimer_.expires_after(wait);
        paceTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto s = weak.lock();
            if (ec || !s) {
                return;
            }
            s->paceArmed_ = false;
            if (s->closed_) {
                return;
            }
            for (auto& [path, body] : s->pacer_.TakeDue(PaceNow())) {
                s->QueueUpdate(path, body);
            }
            s->ArmPacer();
        });
    }

    // Replies come with an empty path and updates with their own. When the outbox refuses an entry
    // the whole session is closed, so a slow client cannot make the queue grow without end.
    void Queue(std::string path, std::string data) {
        if (closed_) {
            return;
        }
        if (!outbox_.Push(std::move(path), std::move(data))) {
            Log("a stream client fell too far behind; closing it");
            return CloseNow();
        }
        WriteNext();
    }

    // Sends the front entry and calls itself from the completion until the outbox is empty. A
    // pending closeAfterWrite_ takes effect only at that point, so everything queued before it
    // still goes out.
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
        // The shared pointer keeps the session, and with it the outbox entry being sent, alive
        // until the write completes. The entry is popped only then, because the transport reads
        // from it until that moment.
        Write(outbox_.Front(), [self = shared_from_this()](beast::error_code ec) {
            self->outbox_.Pop();
            if (ec) {
                // A write that failed leaves the socket unusable: close it, not just forget it.
                return self->CloseNow();
            }
            self->WriteNext();
        });
    }

    // Builds the answer frame: id 7 with status 200, no path and an empty body gives
    // {"id":7,"status":200,"body":null}. An id that is neither a string nor a number is echoed as
    // null. A body that is not empty must already be JSON, since it is inserted unchanged.
    void Reply(const rapidjson::Value* id, int status, const std::string& path,
               const std::string& body) {
        std::string out = "{\"id\":";
        if (id != nullptr && (id->IsString() || id->IsNumber())) {
            rapidjson::StringBuffer b;
            rapidjson::Writer<rapidjson::StringBuffer> w(b);
            id->Accept(w);
            out.append(b.GetString(), b.GetSize());
        } else {
            out += "null";
        }
        out += ",\"status\":" + std::to_string(status);
        if (!path.empty()) {
            out += ",\"path\":" + JsonString(path);
        }
        out += ",\"body\":" + (body.empty() ? std::string("null") : body) + "}";
        Queue(std::string(), std::move(out));
    }

    // A refused login: a socket that must authenticate first is closed once the answer is out.
    void RefuseLogin(const rapidjson::Value* id, int status) {
        Reply(id, status, std::string(), ErrorBody("unauthenticated"));
        if (closeOnBadAuth_) {
            closeAfterWrite_ = true;
            // Reply has normally started a write, and then this call returns at once and the close
            // follows from that write's completion. If nothing is left to send, it closes here.
            WriteNext();
        }
    }

    // Held by reference, so it must outlive the session, whose destructor still calls it.
    Impl& impl_;
    ConnectionSlot slot_;
    UnprovenSlot unproven_;
    // Stays kNone until a login succeeds, unless the upgrade request already brought a level.
    // OnFrame serves nothing but logins at kNone.
    Level level_;
    // The key under which control requests are counted. A line session starts with "a:" and its
    // address, and a login replaces that with "t:" and the secret.
    std::string key_;
    // True for line sessions and false for websockets, where a refused login is answered and the
    // socket stays open for another try.
    bool closeOnBadAuth_;
    net::steady_timer authTimer_;
    net::steady_timer paceTimer_;
    PushPacer pacer_;
    bool paceArmed_ = false;
    Outbox outbox_;
    bool closeAfterWrite_ = false;
    // Requests handed to the engine and not yet answered. Submit raises it and the answer callback
    // lowers it, even when the session has closed meanwhile.
    int inFlight_ = 0;
    std::unordered_set<std::string> subscribed_;                   // update paths
    std::unordered_map<std::string, std::string> requestedPaths_;  // asked path -> update path
};

// `/v1/ws`: one JSON object per text message.
class WsSession final : public JsonSession {
public:
    // The base is initialised before ws_, so the executor is taken from the stream before the
    // stream is moved away.
    WsSession(Impl& impl, beast::tcp_stream stream, std::string address, Level level,
              std::string key)
        : JsonSession(impl, stream.get_executor(), std::move(address), level, std::move(key),
                      false),
          ws_(std::move(stream)) {}

    void Start(Request request) {
        // The websocket layer has its own timeouts, set on the next line; a deadline left on the
        // TCP stream would interfere with them.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& r) { r.set(http::field::server, "zelnet"); }));
        ws_.read_message_max(kMaxWsMessage);
        ws_.async_accept(request, [self = Self()](beast::error_code ec) {
            // The handler holds the last reference, so returning here destroys the session and its
            // socket.
            if (ec) {
                return;
            }
            self->StartAuthTimer();
            self->Read();
        });
    }

private:
    std::shared_ptr<WsSession> Self() {
        return std::static_pointer_cast<WsSession>(shared_from_this());
    }

    void Read() override {
        ws_.async_read(buffer_, [self = Self()](beast::error_code ec, size_t) {
            if (ec) {
                return self->Drop();
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            // The buffer must be emptied after each message, because the next read appends to it
            // and OnFrame would see both texts joined.
            self->buffer_.consume(self->buffer_.size());
            self->OnFrame(text);
            if (!self->closed_) {
                self->Read();
            }
        });
    }

    void Write(const std::string& data, Written done) override {
        ws_.text(true);
        ws_.async_write(net::buffer(data),
                        [done = std::move(done)](beast::error_code ec, size_t) { done(ec); });
    }

    void CloseTransport() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
};

// The TCP stream port: the same frames as `/v1/ws`, one per line. The first line must log in
// (`{"auth":"<password or token>"}`); anything else, or a wrong password, closes the socket.
class LineSession final : public JsonSession {
public:
    LineSession(Impl& impl, tcp::socket socket, const std::string& address)
        : JsonSession(impl, socket.get_executor(), address, Level::kNone, "a:" + address, true),
          socket_(std::move(socket)) {}

    void Start() {
        StartAuthTimer();
        Read();
    }

private:
    std::shared_ptr<LineSession> Self() {
        return std::static_pointer_cast<LineSession>(shared_from_this());
    }

    void Read() override {
        // The length counts up to and including the newline, but the read may bring in more. For
        // "{}\r\n" followed by part of the next line, length is 4: the line is "{}" once the
        // newline and the carriage return are gone, and the rest stays in inbox_ for the next
        // read.
        net::async_read_until(socket_, net::dynamic_buffer(inbox_, kMaxWsMessage), '\n',
                              [self = Self()](beast::error_code ec, size_t length) {
                                  if (ec) {
                                      // Also a line beyond the bound: the peer is not speaking this
                                      // protocol.
                                      return self->CloseNow();
                                  }
                                  std::string line = self->inbox_.substr(0, length - 1);
                                  self->inbox_.erase(0, length);
                                  if (!line.empty() && line.back() == '\r') {
                                      line.pop_back();
                                  }
                                  // Blank lines are skipped without an answer, and they do not
                                  // count as a failed login.
                                  if (!line.empty()) {
                                      self->OnFrame(line);
                                  }
                                  if (!self->closed_) {
                                      self->Read();
                                  }
                              });
    }

    void Write(const std::string& data, Written done) override {
        // Sends the text and its newline as one write, so nothing can come between them. The
        // explicit size of 1 leaves out the literal's terminating zero.
        const std::array<net::const_buffer, 2> buffers{net::buffer(data), net::buffer("\n", 1)};
        net::async_write(socket_, buffers,
                         [done = std::move(done)](beast::error_code ec, size_t) { done(ec); });
    }

    void CloseTransport() override {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    std::string inbox_;
};

// Handles one frame by the first member it finds, in the order auth, unsubscribe, subscribe, path.
// Auth comes before the level check because it is the one request a client may make without a
// level.
void JsonSession::OnFrame(const std::string& text) {
    rapidjson::Document frame;
    if (!zel::ParseClientJson(frame, text.c_str(), text.size()) || !frame.IsObject()) {
        // Before login a line session answers even unreadable input with 401 and closes; elsewhere
        // it is a plain 400 and the session goes on.
        if (level_ == Level::kNone && closeOnBadAuth_) {
            return RefuseLogin(nullptr, 401);
        }
        return Reply(nullptr, 400, std::string(), ErrorBody("bad_json"));
    }
    const rapidjson::Value* id = frame.HasMember("id") ? &frame["id"] : nullptr;
    if (frame.HasMember("auth")) {
        if (!frame["auth"].IsString()) {
            if (level_ == Level::kNone && closeOnBadAuth_) {
                return RefuseLogin(id, 401);
            }
            return Reply(id, 400, std::string(), ErrorBody("bad_json"));
        }
        const std::string secret(frame["auth"].GetString(), frame["auth"].GetStringLength());
        const auto decision = impl_.access.Login(slot_.Address(), secret);
        if (decision.outcome != AccessControl::Outcome::kGranted) {
            const int status = decision.outcome == AccessControl::Outcome::kLocked   ? 429
                               : decision.outcome == AccessControl::Outcome::kClosed ? 403
                                                                                     : 401;
            return RefuseLogin(id, status);
        }
        // A client that is already logged in may send auth again, and the new level and key then
        // replace the old ones. A refused attempt leaves both unchanged.
        level_ = decision.level;
        key_ = "t:" + secret;
        authTimer_.cancel();
        unproven_.Release();
        return Reply(id, 200, std::string(),
                     std::string("{\"access\":\"") +
                         (level_ == Level::kControl ? "control" : "observe") + "\"}");
    }
    if (level_ == Level::kNone) {
        return RefuseLogin(id, 401);
    }
    if (frame.HasMember("unsubscribe")) {
        if (!frame["unsubscribe"].IsString()) {
            return Reply(id, 400, std::string(), ErrorBody("bad_json"));
        }
        std::string path(frame["unsubscribe"].GetString(), frame["unsubscribe"].GetStringLength());
        // The client may name either the path it asked for or the update path it was given. The
        // first is translated, and then every other asked path that led to the same update path is
        // forgotten too, since the session follows each update path once. If "/a" and "/b" both
        // map to "/u", unsubscribing "/a" ends both.
        auto asked = requestedPaths_.find(path);
        if (asked != requestedPaths_.end()) {
            path = asked->second;
            requestedPaths_.erase(asked);
        }
        for (auto it = requestedPaths_.begin(); it != requestedPaths_.end();) {
            it = it->second == path ? requestedPaths_.erase(it) : std::next(it);
        }
        const bool had = subscribed_.erase(path) > 0;
        impl_.Unsubscribe(path, this);
        // Drops an update still held for this path, so that it is not sent after the client has
        // left.
        pacer_.Forget(path);
        return Reply(id, had ? 200 : 404, path, std::string());
    }
    if (frame.HasMember("subscribe")) {
        if (!frame["subscribe"].IsString()) {
            return Reply(id, 400, std::string(), ErrorBody("bad_json"));
        }
        if (subscribed_.size() >= kMaxSubscriptions) {
            return Reply(id, 429, std::string(), ErrorBody("too_many_subscriptions"));
        }
        static const rapidjson::Value kNoId;
        return Submit(id != nullptr ? *id : kNoId, "GET", frame["subscribe"].GetString(),
                      std::string(), true);
    }
    if (!frame.HasMember("path") || !frame["path"].IsString()) {
        return Reply(id, 400, std::string(), ErrorBody("bad_request"));
    }
    std::string method = "GET";
    if (frame.HasMember("method")) {
        if (!frame["method"].IsString()) {
            return Reply(id, 400, std::string(), ErrorBody("bad_request"));
        }
        method = frame["method"].GetString();
    }
    std::string body;
    // A null body counts as no body. Anything else is written back to JSON text, which is what the
    // request builders take.
    if (frame.HasMember("body") && !frame["body"].IsNull()) {
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        frame["body"].Accept(w);
        body.assign(b.GetString(), b.GetSize());
    }
    static const rapidjson::Value kNull;
    Submit(id != nullptr ? *id : kNull, method, frame["path"].GetString(), std::move(body), false);
}

// Checks run from cheap to costly: requests in flight, route, level, then the control slot. A
// request refused earlier therefore uses up no slot.
void JsonSession::Submit(const rapidjson::Value& idValue, std::string method, std::string path,
                         std::string body, bool subscribe) {
    // The id is echoed back; keep a copy beyond this frame's document.
    auto id = std::make_shared<rapidjson::Document>();
    id->CopyFrom(idValue, id->GetAllocator());
    if (inFlight_ >= kMaxInFlight) {
        return Reply(id.get(), 429, std::string(), ErrorBody("too_many_requests"));
    }
    kx::data::NetworkAPI_v1 request;
    RouteResult route;
    if (path == "/v1/api" && method == "POST") {
        route = BuildRawRequest(body, request);
    } else {
        route = BuildRequest(method, path, body, "application/json", request);
    }
    if (route.status != 0) {
        return Reply(id.get(), route.status, std::string(), ErrorBody(route.error));
    }
    const bool control = route.access == Access::kControl;
    if (control && level_ != Level::kControl) {
        return Reply(id.get(), 403, std::string(), ErrorBody("UNAUTHORIZED"));
    }
    if (control && !impl_.access.TakeControlSlot(key_)) {
        return Reply(id.get(), 429, std::string(), ErrorBody("too_many_requests"));
    }
    // Raised only after the last refusal, because the callback that lowers it runs only for
    // requests that reach the engine.
    ++inFlight_;
    // False only for observe-level routes that use GET or HEAD or go to "/v1/api". A POST to
    // "/v1/api" routed as kObserve is not a change, while a POST to another path is one even at
    // that level.
    const bool change = route.access != Access::kObserve ||
                        !(method == "GET" || method == "HEAD" || path == "/v1/api");
    impl_.Submit(
        request, false,
        [self = shared_from_this(), id, subscribe, path](const EngineAnswer& a) {
            --self->inFlight_;
            if (self->closed_) {
                return;
            }
            if (a.status != 0) {
                return self->Reply(id.get(), a.status, std::string(),
                                   ErrorBody(a.status == 503   ? "engine_unavailable"
                                             : a.status == 504 ? "engine_timeout"
                                                               : "bad_engine_answer"));
            }
            // A 204 that names an update path (an empty library's playlists) is followed too,
            // as on an HTTP stream.
            if (subscribe && (a.answer.status == 200 ||
                              (a.answer.status == 204 && !a.answer.updatePath.empty()))) {
                if (a.answer.updatePath.empty()) {
                    return self->Reply(id.get(), 409, std::string(), ErrorBody("not_streamed"));
                }
                // Two asked paths can lead to one update path; only the first insert subscribes,
                // so updates do not arrive twice.
                if (self->subscribed_.insert(a.answer.updatePath).second) {
                    self->impl_.Subscribe(a.answer.updatePath, self);
                }
                // Remembered so that unsubscribe also works with the path the client originally
                // sent.
                self->requestedPaths_[path] = a.answer.updatePath;
            }
            self->Reply(id.get(), a.answer.status, a.answer.updatePath, a.answer.body);
        },
        change);
}
}  // namespace

void StartWsSession(Impl& impl, beast::tcp_stream stream, std::string address, Level level,
                    std::string key, Request request) {
    // Nothing stores the session: the handlers begun by Start own it, and it goes away when the
    // last of them finishes.
    std::make_shared<WsSession>(impl, std::move(stream), std::move(address), level, std::move(key))
        ->Start(std::move(request));
}

void StartLineSession(Impl& impl, tcp::socket socket, const std::string& address) {
    std::make_shared<LineSession>(impl, std::move(socket), address)->Start();
}

}  // namespace zelnet::api::server
