#pragma once

// The client's transports, kept out of PCOConsumer.cpp so that libcurl and the websocket library
// stay inside the files that need them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/pco/PCORecords.h"

namespace zel {
class IClock;
}

namespace pco {

// Calls `tick` every `seconds` (at least one) on a thread of its own, the first call one period
// after the start, until destroyed.
class UpdateTimer {
public:
    UpdateTimer(std::shared_ptr<zel::IClock> clock, int64_t seconds, std::function<void()> tick);
    // Stops the thread and waits for it, unless called on that thread itself.
    ~UpdateTimer();

    // Runs `hook` on a timer's thread whenever it has looked at the clock, found no call due and
    // is about to wait, with the time it saw; no lock is held. Lets tests know that a move of a
    // manual clock was seen and answered (or not) instead of sleeping. An empty hook removes it;
    // without one the cost is one atomic load per wait. Not for production code.
    static void SetIdleHookForTesting(std::function<void(int64_t seenNs)> hook);
    // Runs `hook` on a timer's thread as it returns, after its last call; an empty hook removes
    // it. Lets tests prove that no call can follow a teardown instead of sleeping to see none.
    // Not for production code: one atomic load per timer thread.
    static void SetEndHookForTesting(std::function<void()> hook);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Every byte outside the unreserved set of RFC 3986 as %XX, so that an id can never add a path
// segment or a query to the URL it is placed in.
std::string PercentEncode(std::string_view text);

struct RestRequest {
    std::string url;
    std::string body;  // POST when not empty, GET otherwise
    std::string webOrigin;
    std::string accessToken;
    const CookieList* cookies = nullptr;
    std::string caFile;
    std::chrono::milliseconds timeout{10000};
};

// One exchange on a fresh easy handle. True with the reply body for a 2xx status; otherwise the
// warning "[PCO] Web request to ..." names the URL (never token or cookies) and the reason.
bool WebRequest(const RestRequest& request, std::string& reply);

// One live websocket on a thread of its own. Messages arrive whole; a dropped connection is
// opened again after a growing delay; pings go out at the interval set, never faster than once a
// second. Callbacks run on the connection's thread.
class LiveConnection {
public:
    struct Settings {
        std::string url;  // wss://host[:port]/path?query, token included
        std::string webOrigin;
        std::string caFile;
        std::chrono::milliseconds timeout{10000};
        std::chrono::milliseconds reconnectDelay{1000};
        std::chrono::milliseconds reconnectDelayMax{60000};
        std::shared_ptr<zel::IClock> clock;
        int32_t pingIntervalSeconds = 10;
        std::string pingText;
    };
    struct Callbacks {
        // Returns a new ping interval in seconds when the message announced one.
        std::function<std::optional<int32_t>(std::string& text)> onText;
        // After onText, once a new ping interval has taken effect.
        std::function<void()> afterText;
        // After a dropped connection was opened again.
        std::function<void()> onReconnected;
    };

    // Connects and performs the upgrade; null with `reason` (the reply's reason phrase or the
    // transport's error) when that fails.
    static std::unique_ptr<LiveConnection> Open(Settings settings, Callbacks callbacks,
                                                std::string& reason);
    // Stops the thread and waits for it, unless called on that thread itself.
    ~LiveConnection();

    // Queued and sent in order; dropped while the connection is down.
    void Send(std::string text);
    bool IsConnected() const;
    bool OnOwnThread() const;

    struct State;

private:
    explicit LiveConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace pco
