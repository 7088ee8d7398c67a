/*
 * Turns the client's calls into REST requests and keeps the live side that feeds the message
 * handler. REST calls build a URL and share one path that sends the request, checks the JSON
 * envelope and hands its "data" to a parser. Live messages enter through callbacks on the open
 * connection, which record what the service announced or pass channel data to the handler; the
 * update timer calls the same handler with nothing to read. All of it shares one mutex-guarded
 * state. To follow channels live, open the websocket first, since the subscribe request carries
 * the connection id it announces, then send the token that request returns.
 */
#include "core/pco/PCOConsumer.h"

#include "common/RapidJson.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "base/logging/Log.h"
#include "core/pco/PCOParsers.h"
#include "core/pco/PCOTransport.h"
#include "base/runtime/Clock.h"

namespace pco {

namespace {

constexpr char kPingText[] = R"({"event":"jolt.ping"})";
constexpr char kAuthorizeBody[] = R"({"data":{"attributes":{}}})";

// An unset variable and an empty one give the same result, an empty string.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string Compact(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Copies the characters into the allocator, so the JSON value stays valid after the source string
// is gone.
rapidjson::Value Text(std::string_view text, rapidjson::Document::AllocatorType& allocator) {
    return rapidjson::Value(text.data(), rapidjson::SizeType(text.size()), allocator);
}

using Extractor = bool (*)(void* out, const rapidjson::Value& data, const rapidjson::Value* included);

}  // namespace

PCOConsumerOptions PCOConsumerOptions::FromEnvironment() {
    PCOConsumerOptions options;
    options.apiBase = Environment("ZEL_PCO_API_BASE");
    options.webOrigin = Environment("ZEL_PCO_WEB_ORIGIN");
    options.caFile = Environment("ZEL_PCO_CA_FILE");
    return options;
}

struct PCOConsumer::Data {
    // Read without the mutex because only the constructor writes it, before another thread can
    // reach this object.
    PCOConsumerOptions options;

    // Guards everything below; never held while a handler runs or a thread is joined.
    mutable std::mutex mutex;
    std::string accessToken;
    CookieList cookies;
    // Shared so that a call can hold on to the handler it started with while another thread
    // installs a new one.
    std::shared_ptr<const MessageHandler> handler;
    std::string connectionId;
    int32_t pingInterval = 10;
    // Kept so that a connection opened again after a drop can subscribe again.
    std::string subscriptionToken;
    std::vector<std::string> subscribedChannels;
    // Fires when a text frame was handled while a connection id is known.
    std::condition_variable started;
    // True means nobody waits for an announcement; SetWebsocketURI sets it to false before it
    // opens a connection.
    bool startFired = true;
    std::unique_ptr<LiveConnection> live;
    std::unique_ptr<UpdateTimer> timer;

    bool Fetch(const std::string& url, const char* body, void* out, Extractor extract);
    void CallHandler(std::string_view channel, const rapidjson::Value& data);
    std::optional<int32_t> HandleJoltMessage(std::string& text);
    void AfterJoltMessage();
    void Resubscribe();
    void SendSubscriptions(LiveConnection& connection, const std::string& token,
                           const std::vector<std::string>& channels);
    std::string PlanUrl(std::string_view serviceTypeId, std::string_view planId,
                        const char* tail) const;
};

// Common path of the REST calls. It returns false when no host is set, the request fails, the
// reply is not a JSON object or "data" is absent; otherwise the result is the parser's. `out` is
// untyped so that one function serves every output type: each caller passes a parser that casts it
// back to the type it handed in, and the two must match. A null `body` becomes an empty one.
bool PCOConsumer::Data::Fetch(const std::string& url, const char* body, void* out,
                              Extractor extract) {
    RestRequest request;
    request.url = url;
    request.body = body != nullptr ? body : "";
    request.webOrigin = options.webOrigin;
    request.caFile = options.caFile;
    request.timeout = options.requestTimeout;
    CookieList cookieCopy;
    {
        // Token and cookies are copied together and the lock is dropped before the request, so a
        // slow exchange does not block the setters or the live thread.
        std::lock_guard lock(mutex);
        request.accessToken = accessToken;
        cookieCopy = cookies;
    }
    // The request only points at the copy, which therefore has to stay in scope until WebRequest
    // returns.
    request.cookies = &cookieCopy;
    if (options.apiBase.empty()) {
        zel::LogWarning("[PCO] Web request to \"%s\" failed: \"%s\"", url.c_str(),
                        "no API host configured");
        return false;
    }
    std::string reply;
    if (!WebRequest(request, reply)) {
        return false;
    }
    rapidjson::Document document;
    document.Parse(reply.c_str(), reply.size());
    if (document.HasParseError() || !document.IsObject()) {
        return false;
    }
    const auto included = document.FindMember("included");
    const auto data = document.FindMember("data");
    if (data == document.MemberEnd()) {
        return false;
    }
    // Both values belong to `document`, which ends with this call, so a parser has to copy
    // whatever it keeps. "included" is optional and arrives as null when the reply has none.
    return extract(out, data->value, included != document.MemberEnd() ? &included->value : nullptr);
}

// With service type 12, plan 34 and tail "/live" the path is
// /services/v2/service_types/12/plans/34/live. The tail is appended unencoded because it may carry
// a query, as the one for items does.
std::string PCOConsumer::Data::PlanUrl(std::string_view serviceTypeId, std::string_view planId,
                                       const char* tail) const {
    // Ids come from the host and the service; encoded, they stay one path segment each.
    return options.apiBase + "/services/v2/service_types/" + PercentEncode(serviceTypeId) +
           "/plans/" + PercentEncode(planId) + tail;
}

// Takes the mutex itself, and the mutex is not recursive, so callers must not hold it. The handler
// runs after the lock is released and may therefore call back into methods that lock.
void PCOConsumer::Data::CallHandler(std::string_view channel, const rapidjson::Value& data) {
    std::shared_ptr<const MessageHandler> current;
    {
        std::lock_guard lock(mutex);
        current = handler;
    }
    // Two cases mean no handler: none was set yet, or an empty function was set to turn the calls
    // off.
    if (!current || !*current) {
        return;
    }
    // An exception from the handler is logged and dropped here, so it does not unwind into the
    // loop that delivered the message.
    try {
        (*current)(channel, data);
    } catch (const std::exception& error) {
        zel::LogError("%s", error.what());
    } catch (...) {
        zel::LogError("%s", "[PCO] The message handler failed");
    }
}

// Handles one text frame. The result holds a ping interval only after a "jolt.connected" whose
// payload is an object; for other frames, including malformed ones, it is empty. Malformed frames
// are skipped without a log entry.
std::optional<int32_t> PCOConsumer::Data::HandleJoltMessage(std::string& text) {
    std::optional<int32_t> interval;
    rapidjson::Document message;
    message.Parse(text.c_str(), text.size());
    if (!message.HasParseError() && message.IsObject()) {
        const auto event = message.FindMember("event");
        const auto data = message.FindMember("data");
        if (event != message.MemberEnd() && event->value.IsString()) {
            const std::string_view name(event->value.GetString(), event->value.GetStringLength());
            rapidjson::Document payload;
            // "data" is a string that itself contains JSON, so it needs a second parse. Pongs and
            // subscribe confirmations are excluded first, which saves that parse and keeps them
            // from reaching the handler.
            const bool readable = name != "jolt.pong" && name != "jolt.subscribed" &&
                                  data != message.MemberEnd() && data->value.IsString() &&
                                  !payload.Parse(data->value.GetString(), data->value.GetStringLength())
                                       .HasParseError();
            if (readable && name == "jolt.connected") {
                if (payload.IsObject()) {
                    const auto timeout = payload.FindMember("activityTimeout");
                    // Pings go out at four tenths of the announced activity timeout, well before
                    // it runs out: 120 gives 48. The product is taken in 64 bits because a large
                    // timeout times 4 would overflow an int. A missing or non-integer timeout
                    // gives 240.
                    const int32_t seconds = timeout != payload.MemberEnd() && timeout->value.IsInt()
                                                ? int32_t(int64_t(timeout->value.GetInt()) * 4 / 10)
                                                : 240;
                    const auto id = payload.FindMember("connectionId");
                    std::lock_guard lock(mutex);
                    pingInterval = seconds;
                    interval = seconds;
                    if (id != payload.MemberEnd() && id->value.IsString()) {
                        connectionId.assign(id->value.GetString(), id->value.GetStringLength());
                    } else {
                        // An announcement without an id must not leave an older one in place;
                        // while the id is empty, AfterJoltMessage does not release the waiting
                        // SetWebsocketURI.
                        connectionId.clear();
                    }
                }
            } else if (readable) {
                const auto channel = message.FindMember("channel");
                if (channel != message.MemberEnd() && channel->value.IsString()) {
                    // Called without the lock; `payload` is a local document, so the handler's
                    // reference ends with the call.
                    CallHandler(std::string_view(channel->value.GetString(),
                                                 channel->value.GetStringLength()),
                                payload);
                }
            }
        }
    }
    return interval;
}

void PCOConsumer::Data::AfterJoltMessage() {
    // Only once the connection has applied what the message announced (the ping interval) may
    // SetWebsocketURI return.
    std::lock_guard lock(mutex);
    // Fires at most once per SetWebsocketURI. A later announcement, such as one after a reconnect,
    // finds the flag already set and wakes nobody.
    if (!connectionId.empty() && !startFired) {
        startFired = true;
        started.notify_all();
    }
}

// Sends one message per channel, all with the same token. The token object is serialized first and
// added as text, the same double encoding that incoming messages use: token abc makes "data" the
// string {"token":"abc"}. Callers hold the mutex, which keeps the connection from being moved out
// and destroyed during the sends.
void PCOConsumer::Data::SendSubscriptions(LiveConnection& connection, const std::string& token,
                                          const std::vector<std::string>& channels) {
    rapidjson::Document tokenObject(rapidjson::kObjectType);
    auto& allocator = tokenObject.GetAllocator();
    tokenObject.AddMember("token", Text(token, allocator), allocator);
    const std::string dataText = Compact(tokenObject);
    for (const std::string& channel : channels) {
        rapidjson::Document message(rapidjson::kObjectType);
        auto& a = message.GetAllocator();
        message.AddMember("event", "jolt.subscribe", a);
        message.AddMember("channel", Text(channel, a), a);
        message.AddMember("data", Text(dataText, a), a);
        connection.Send(Compact(message));
    }
}

void PCOConsumer::Data::Resubscribe() {
    // A connection opened again after a drop has lost its subscriptions, and messages sent while
    // it was down are gone: subscribe again and let the handler fetch what changed meanwhile.
    {
        std::lock_guard lock(mutex);
        if (live && !subscribedChannels.empty()) {
            SendSubscriptions(*live, subscriptionToken, subscribedChannels);
        }
    }
    // Runs even when no channel was subscribed, and after the block above has released the mutex
    // that CallHandler takes.
    CallHandler({}, rapidjson::Value());
}

PCOConsumer::PCOConsumer() : PCOConsumer(PCOConsumerOptions::FromEnvironment()) {}

PCOConsumer::PCOConsumer(PCOConsumerOptions options) : data_(std::make_unique<Data>()) {
    if (!options.clock) {
        options.clock = zel::SteadyClock::Shared();
    }
    data_->options = std::move(options);
}

// The loops are moved out under the lock but ended outside it, because their callbacks take the
// same mutex and waiting for them while holding it would deadlock. The callbacks also refer to
// `data_`, so both loops must end before it is destroyed.
PCOConsumer::~PCOConsumer() {
    std::unique_ptr<LiveConnection> live;
    std::unique_ptr<UpdateTimer> timer;
    {
        std::lock_guard lock(data_->mutex);
        live = std::move(data_->live);
        timer = std::move(data_->timer);
    }
    // Both wait for their thread, so no handler call follows the destructor.
    timer.reset();
    live.reset();
}

void PCOConsumer::SetRequestHeaders(const CookieList& cookies) {
    std::lock_guard lock(data_->mutex);
    if (&cookies != &data_->cookies) {
        data_->cookies = cookies;
    }
}

void PCOConsumer::SetAccessToken(std::string_view token) {
    std::lock_guard lock(data_->mutex);
    data_->accessToken.assign(token);
}

bool PCOConsumer::GetPlanTimes(std::vector<PlanTime>& times, std::string_view serviceTypeId,
                               std::string_view planId) {
    return data_->Fetch(data_->PlanUrl(serviceTypeId, planId, "/plan_times"), nullptr, &times,
                        [](void* out, const rapidjson::Value& data, const rapidjson::Value*) {
                            return ParsePlanTimes(*static_cast<std::vector<PlanTime>*>(out), data);
                        });
}

bool PCOConsumer::GetLive(std::string& channel, std::string_view serviceTypeId,
                          std::string_view planId) {
    return data_->Fetch(data_->PlanUrl(serviceTypeId, planId, "/live"), nullptr, &channel,
                        [](void* out, const rapidjson::Value& data, const rapidjson::Value*) {
                            return ParseLiveChannel(*static_cast<std::string*>(out), data);
                        });
}

// The query asks for the item times in the same reply; they come in "included", which is why this
// parser receives that value as well.
bool PCOConsumer::GetItems(std::vector<PlanItem>& items, std::string_view serviceTypeId,
                           std::string_view planId) {
    return data_->Fetch(
        data_->PlanUrl(serviceTypeId, planId, "/items?include=item_times"), nullptr, &items,
        [](void* out, const rapidjson::Value& data, const rapidjson::Value* included) {
            return ParsePlanItems(*static_cast<std::vector<PlanItem>*>(out), data, included);
        });
}

bool PCOConsumer::GetOrganization(Organization& organization) {
    return data_->Fetch(data_->options.apiBase + "/services/v2", nullptr, &organization,
                        [](void* out, const rapidjson::Value& data, const rapidjson::Value*) {
                            return ParseOrganization(*static_cast<Organization*>(out), data);
                        });
}

bool PCOConsumer::JoltAuthorize(JoltToken& authorization) {
    return data_->Fetch(data_->options.apiBase + "/services/v2/me/jolt_authorize", kAuthorizeBody,
                        &authorization,
                        [](void* out, const rapidjson::Value& data, const rapidjson::Value*) {
                            return ParseJoltToken(*static_cast<JoltToken*>(out), data);
                        });
}

// The channels go out as one comma-separated string beside the current connection id: channels a
// and b on connection c1 give {"data":{"attributes":{"channels":"a,b","cid":"c1"}}}. The id is
// whatever is known at the time of the call, so call this after SetWebsocketURI has returned with
// a connection announced.
bool PCOConsumer::JoltSubscribe(JoltToken& subscription, const std::vector<std::string>& channels) {
    std::string joined;
    for (size_t i = 0; i < channels.size(); ++i) {
        joined += (i > 0 ? "," : "") + channels[i];
    }
    std::string cid;
    {
        std::lock_guard lock(data_->mutex);
        cid = data_->connectionId;
    }
    rapidjson::Document body(rapidjson::kObjectType);
    auto& a = body.GetAllocator();
    rapidjson::Value attributes(rapidjson::kObjectType);
    attributes.AddMember("channels", Text(joined, a), a);
    attributes.AddMember("cid", Text(cid, a), a);
    rapidjson::Value inner(rapidjson::kObjectType);
    // AddMember moves the value and leaves its source null, so the objects are filled from the
    // inside out.
    inner.AddMember("attributes", attributes, a);
    body.AddMember("data", inner, a);
    return data_->Fetch(data_->options.apiBase + "/services/v2/me/jolt_subscribe",
                        Compact(body).c_str(), &subscription,
                        [](void* out, const rapidjson::Value& data, const rapidjson::Value*) {
                            return ParseJoltToken(*static_cast<JoltToken*>(out), data);
                        });
}

// Ends the old connection, opens the new one, then waits for its announcement. A failed open is
// only logged: the old connection is gone by then, but an update timer keeps running because it is
// taken out only after a successful open.
void PCOConsumer::SetWebsocketURI(std::string_view uri, std::string_view token) {
    Data& d = *data_;
    std::unique_ptr<LiveConnection> previous;
    {
        std::lock_guard lock(d.mutex);
        previous = std::move(d.live);
        // A new connection is announced by its own "jolt.connected"; the id of the previous one
        // would subscribe channels to a connection that no longer exists.
        d.connectionId.clear();
        // Reset before the open, since the announcement can arrive before this method starts to
        // wait.
        d.startFired = false;
        d.pingInterval = 10;
    }
    previous.reset();

    LiveConnection::Settings settings;
    // The token is a query parameter: encoded, it cannot end the query or add parameters.
    settings.url = std::string(uri) + (uri.find('?') == std::string_view::npos ? "?" : "&") +
                   "token=" + PercentEncode(token);
    settings.webOrigin = d.options.webOrigin;
    settings.caFile = d.options.caFile;
    settings.timeout = d.options.requestTimeout;
    settings.reconnectDelay = d.options.reconnectDelay;
    settings.reconnectDelayMax = d.options.reconnectDelayMax;
    settings.clock = d.options.clock;
    settings.pingIntervalSeconds = 10;
    settings.pingText = kPingText;
    LiveConnection::Callbacks callbacks;
    // The callbacks hold a reference to the shared state, so a connection must be ended before
    // that state goes.
    callbacks.onText = [&d](std::string& text) { return d.HandleJoltMessage(text); };
    callbacks.afterText = [&d] { d.AfterJoltMessage(); };
    callbacks.onReconnected = [&d] { d.Resubscribe(); };
    std::string reason;
    std::unique_ptr<LiveConnection> connection =
        LiveConnection::Open(std::move(settings), std::move(callbacks), reason);
    if (!connection) {
        zel::LogWarning("[PCO] Error initializing websocket connection: \"%s\"", reason.c_str());
        return;
    }
    std::unique_ptr<UpdateTimer> timer;
    {
        std::lock_guard lock(d.mutex);
        previous = std::move(d.live);  // one opened by a concurrent call
        timer = std::move(d.timer);
        d.live = std::move(connection);
        // The old token and channels belonged to the previous connection; without this, a
        // reconnect before the next SendSubscribe would replay them.
        d.subscriptionToken.clear();
        d.subscribedChannels.clear();
    }
    previous.reset();
    timer.reset();
    std::unique_lock lock(d.mutex);
    // The predicate covers an announcement that came before the wait began, and spurious wakeups.
    // A timeout is not reported; ConnectionId stays empty if no id arrived.
    d.started.wait_for(lock, d.options.connectWait, [&d] { return d.startFired; });
}

// The previous loops are ended before the new timer is created, so their handler calls do not
// overlap with its ticks. As in the destructor, they are ended outside the lock.
void PCOConsumer::SetUpdateTimer(int64_t seconds) {
    Data& d = *data_;
    std::unique_ptr<LiveConnection> live;
    std::unique_ptr<UpdateTimer> timer;
    {
        std::lock_guard lock(d.mutex);
        // Nothing would read a connection left open beside the timer, and without pings the
        // service drops it anyway.
        live = std::move(d.live);
        timer = std::move(d.timer);
    }
    live.reset();
    timer.reset();
    auto next = std::make_unique<UpdateTimer>(d.options.clock, seconds,
                                              [&d] { d.CallHandler({}, rapidjson::Value()); });
    {
        std::lock_guard lock(d.mutex);
        // `timer` was declared outside this block, so the timer taken here is destroyed only after
        // the lock is released.
        timer = std::move(d.timer);  // one started by a concurrent call
        d.timer = std::move(next);
    }
}

// The copy is made before locking, so copying the captures does not hold up other threads. A call
// already in progress may still be running the previous handler when this returns.
void PCOConsumer::SetMessageHandler(const MessageHandler& handler) {
    auto copy = std::make_shared<const MessageHandler>(handler);
    std::shared_ptr<const MessageHandler> previous;
    {
        std::lock_guard lock(data_->mutex);
        previous = std::move(data_->handler);
        data_->handler = std::move(copy);
    }
    // The previous handler (and what it captured) dies here, outside the lock, or on the loop's
    // thread once a call in progress has returned.
}

void PCOConsumer::SendSubscribe(std::string_view token, const std::vector<std::string>& channels) {
    std::lock_guard lock(data_->mutex);
    if (!data_->live) {
        return;
    }
    // Kept for Resubscribe. Each call replaces the whole list, so after a drop only the channels
    // of the latest call are subscribed again.
    data_->subscriptionToken.assign(token);
    data_->subscribedChannels = channels;
    data_->SendSubscriptions(*data_->live, data_->subscriptionToken, channels);
}

// Runs the two steps in the order the connection's callbacks are meant for: handle the text, then
// release a waiting SetWebsocketURI. The returned ping interval is ignored here, though
// PingIntervalSeconds still reports it.
void PCOConsumer::HandleLiveMessage(std::string text) {
    data_->HandleJoltMessage(text);
    data_->AfterJoltMessage();
}

std::string PCOConsumer::ConnectionId() const {
    std::lock_guard lock(data_->mutex);
    return data_->connectionId;
}

// Returns 10 until a connection announces itself, and again once SetWebsocketURI starts to open
// another.
int32_t PCOConsumer::PingIntervalSeconds() const {
    std::lock_guard lock(data_->mutex);
    return data_->pingInterval;
}

bool PCOConsumer::IsConnected() const {
    std::lock_guard lock(data_->mutex);
    return data_->live && data_->live->IsConnected();
}

}  // namespace pco
