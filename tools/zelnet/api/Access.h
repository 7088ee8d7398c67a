#pragma once

// Who may do what through the helper. The engine authorises nothing, so every client request is
// checked here: control (anything that changes the show) needs the remote-control password,
// reading the observe password. Passwords are compared in constant time and never logged; failed
// attempts lock an address out of a level for a while. Session tokens carry their own proof (a
// keyed hash under a key the engine holds for its whole life), so they outlive a restart of the
// helper and end when the access settings change.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelnet::api {

enum class Level { kNone = 0, kObserve = 1, kControl = 2 };

struct AccessConfig {
    bool remoteEnable = false;
    bool controlEnable = false;
    bool observeEnable = false;
    std::string controlPassword;
    std::string observePassword;
};

// Compares without an early exit, so the time taken does not tell how much of a guess was right.
bool ConstantTimeEquals(const std::string& a, const std::string& b);
// Loopback (127.0.0.0/8, ::1 and their mapped forms).
bool IsLoopback(const std::string& address);

class AccessControl {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    enum class Outcome { kGranted, kDenied, kLocked, kClosed };
    struct Decision {
        Outcome outcome = Outcome::kDenied;
        Level level = Level::kNone;
        std::chrono::seconds retryAfter{0};
    };

    static constexpr int kFailuresBeforeLockout = 5;
    static constexpr std::chrono::seconds kFailureWindow{60};
    static constexpr std::chrono::seconds kFirstLockout{60};
    static constexpr std::chrono::seconds kLongestLockout{15 * 60};
    static constexpr double kControlRate = 50.0;  // control requests per second and session
    static constexpr size_t kSessionKeyBytes = 32;
    static constexpr std::chrono::hours kSessionLifetime{12};

    // `trusted`: addresses beside loopback that may use an empty password. `allowPasswordless`
    // lets any peer do so (an explicit setting for closed networks). `sessionKey`: the secret
    // session tokens are made with (the engine's, so tokens survive a restart of this process);
    // empty for a random one of this object's own.
    AccessControl(Clock clock, std::vector<std::string> trusted, bool allowPasswordless,
                  std::string sessionKey = {});

    // A new configuration; sessions end when anything about access changed.
    void Configure(const AccessConfig& config);
    bool Enabled() const;

    // Checks a password (absent: no credentials were given) against both passwords.
    Decision Authenticate(const std::string& address, const std::optional<std::string>& password);
    // A session token from `Authorization: Bearer` or a websocket's first frame.
    Decision FromToken(const std::string& address, const std::string& token);
    // A websocket's first frame: a session token, else a password.
    Decision Login(const std::string& address, const std::string& secret);
    // A random token for `level`, valid for `kSessionLifetime` or until the access settings or
    // the session key change, or it is ended.
    std::string CreateSession(Level level);
    // Ends a valid token (logging out); false when it proves nothing. Counted as a failure then.
    bool EndSession(const std::string& address, const std::string& token);
    // One control request of `key` (a token or an address); false beyond the rate.
    bool TakeControlSlot(const std::string& key);

private:
    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point windowStart{};
        std::chrono::steady_clock::time_point lockedUntil{};
        std::chrono::seconds nextLockout{0};
    };
    // Per address, one count per password level (0 observe, 1 control): a wrong guess counts
    // against both, a success clears only its own level, so logging in with the observe
    // password never wipes out the guesses at the control password.
    struct AddressFailures {
        Failures level[2];
    };
    struct Bucket {
        double tokens = kControlRate;
        std::chrono::steady_clock::time_point last{};
    };
    bool TrustedLocked(const std::string& address) const;
    // The lockout of `level` (kNone: of any level) for `address`, if one holds now.
    std::optional<Decision> LockedLocked(const std::string& address, Level level,
                                         std::chrono::steady_clock::time_point now);
    void FailLocked(const std::string& address, std::chrono::steady_clock::time_point now);
    void SucceedLocked(const std::string& address, Level level);
    // The level a token proves under the current settings, now; kNone when it proves nothing
    // (altered, made under other settings, expired or ended).
    Level TokenLevelLocked(const std::string& token) const;
    static int64_t Seconds(std::chrono::steady_clock::time_point t);

    Clock clock_;
    std::vector<std::string> trusted_;
    bool allowPasswordless_;
    mutable std::mutex mutex_;
    AccessConfig config_;
    std::unordered_map<std::string, AddressFailures> failures_;  // by common::AddressKey
    std::string sessionKey_;
    std::string tokenKey_;  // derived from the session key and the access settings
    std::unordered_map<std::string, Bucket> buckets_;
    // Tokens ended before their time, until it would have run out (seconds of the clock).
    std::unordered_map<std::string, int64_t> ended_;
};

}  // namespace zelnet::api
