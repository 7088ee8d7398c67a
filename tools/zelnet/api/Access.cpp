/*
 * Decides which access level a client gets for a password or a session token, and issues, checks
 * and ends those tokens. A token carries its own level and expiry under an HMAC whose key
 * Configure derives from the session key and the settings, so live sessions need no table; only
 * ended ones are remembered. Authenticate, FromToken, Login and EndSession share one table of
 * failures per address, which leads to growing lockouts. mutex_ guards the settings, the key and
 * the tables, and the private methods ending in Locked expect it held.
 */
#include "tools/zelnet/api/Access.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

#include "common/AddressKey.h"
#include "common/HexDigit.h"
#include "common/Random.h"

namespace zelnet::api {

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
    const size_t n = std::max(a.size(), b.size());
    // A length difference is recorded up front, because the shorter string is padded with zeros
    // below: "ab" and "ab" plus a zero byte would otherwise compare equal. The loop has no early
    // exit, so its time does not show where the first difference lies.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

bool IsLoopback(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

namespace {

// The level byte, when the token runs out (u32 seconds of the steady clock, little-endian: the
// same clock for every helper of one machine's run) and 11 random bytes.
constexpr size_t kTokenPayload = 16;
constexpr size_t kTokenExpiryAt = 1;
constexpr size_t kTokenRandomAt = 5;
constexpr size_t kTokenTag = 16;  // the first half of an HMAC-SHA256

std::string Hmac(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

void AppendField(std::string& out, const std::string& field) {
    const uint32_t size = static_cast<uint32_t>(field.size());
    // The length keeps neighbouring fields apart: without it the passwords "ab" and "c" would give
    // the same settings string as "a" and "bc".
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += field;
}

int LevelIndex(Level level) {
    return level == Level::kControl ? 1 : 0;
}

}  // namespace

AccessControl::AccessControl(Clock clock, std::vector<std::string> trusted, bool allowPasswordless,
                             std::string sessionKey)
    : clock_(std::move(clock)),
      trusted_(std::move(trusted)),
      allowPasswordless_(allowPasswordless),
      sessionKey_(std::move(sessionKey)) {
    // Without a given key, tokens are good for this object only. Objects that share a key and the
    // same settings accept each other's tokens.
    if (sessionKey_.empty()) {
        sessionKey_.resize(kSessionKeyBytes);
        zel::FillRandomBytes(sessionKey_.data(), sessionKey_.size());
    }
    Configure(config_);
}

void AccessControl::Configure(const AccessConfig& config) {
    // Tokens are bound to everything about access: any change ends every session.
    std::string settings = "zelnet sessions";
    settings.push_back(static_cast<char>(config.remoteEnable));
    settings.push_back(static_cast<char>(config.controlEnable));
    settings.push_back(static_cast<char>(config.observeEnable));
    AppendField(settings, config.controlPassword);
    AppendField(settings, config.observePassword);
    std::lock_guard lock(mutex_);
    config_ = config;
    // The key depends only on its inputs, so applying an identical configuration again keeps the
    // sessions alive.
    tokenKey_ = Hmac(sessionKey_, settings);
}

bool AccessControl::Enabled() const {
    std::lock_guard lock(mutex_);
    return config_.remoteEnable;
}

bool AccessControl::TrustedLocked(const std::string& address) const {
    // Trust alone grants nothing; it only lets Authenticate accept an empty configured password.
    // Entries of trusted_ are compared as text, so they must be spelled exactly as the peer's
    // address is.
    return allowPasswordless_ || IsLoopback(address) ||
           std::find(trusted_.begin(), trusted_.end(), address) != trusted_.end();
}

std::optional<AccessControl::Decision> AccessControl::LockedLocked(
    const std::string& address, Level level, std::chrono::steady_clock::time_point now) {
    auto it = failures_.find(common::AddressKey(address));
    if (it == failures_.end()) {
        return std::nullopt;
    }
    std::chrono::steady_clock::time_point until = now;
    for (int i = 0; i < 2; ++i) {
        // For kNone both levels are checked and the later end wins; otherwise a lockout of the
        // other level is ignored.
        if (level == Level::kNone || LevelIndex(level) == i) {
            until = std::max(until, it->second.level[i].lockedUntil);
        }
    }
    if (until <= now) {
        return std::nullopt;
    }
    Decision d;
    d.outcome = Outcome::kLocked;
    // Rounded up, so 1.2 seconds left are reported as 2 and a client that waits that long finds
    // the lockout over.
    d.retryAfter = std::chrono::ceil<std::chrono::seconds>(until - now);
    return d;
}

void AccessControl::FailLocked(const std::string& peer, std::chrono::steady_clock::time_point now) {
    const std::string address = common::AddressKey(peer);
    if (failures_.size() > 4096 && failures_.find(address) == failures_.end()) {
        // Forget addresses whose windows and lockouts are over, so guessing from many addresses
        // cannot grow the table without end.
        for (auto it = failures_.begin(); it != failures_.end();) {
            bool stale = true;
            for (const Failures& f : it->second.level) {
                stale = stale && now >= f.lockedUntil && now - f.windowStart >= kFailureWindow;
            }
            it = stale ? failures_.erase(it) : std::next(it);
        }
    }
    // A wrong secret could have been aimed at either password: it counts against both.
    for (Failures& f : failures_[address].level) {
        // The window starts at the first failure and does not slide; a failure after its end
        // starts a new count at 1.
        if (f.count == 0 || now - f.windowStart >= kFailureWindow) {
            f.count = 0;
            f.windowStart = now;
        }
        if (++f.count >= kFailuresBeforeLockout) {
            // Each lockout lasts twice as long as the one before, up to kLongestLockout. Neither a
            // success nor the end of a window resets nextLockout, so it starts over only once the
            // address has been forgotten.
            f.nextLockout = f.nextLockout.count() == 0
                                ? kFirstLockout
                                : std::min(f.nextLockout * 2, kLongestLockout);
            f.lockedUntil = now + f.nextLockout;
            f.count = 0;
        }
    }
}

void AccessControl::SucceedLocked(const std::string& address, Level level) {
    auto it = failures_.find(common::AddressKey(address));
    if (it != failures_.end()) {
        // Only the granted level is cleared: someone who knows the observe password does not wipe
        // out the failures counted against the control password.
        it->second.level[LevelIndex(level)].count = 0;
    }
}

AccessControl::Decision AccessControl::Authenticate(const std::string& address,
                                                    const std::optional<std::string>& password) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    Decision d;
    if (!config_.remoteEnable) {
        d.outcome = Outcome::kClosed;
        return d;
    }
    const std::string given = password.value_or(std::string());
    const bool trusted = TrustedLocked(address);
    // Both passwords are always compared, so which one matched takes no different time.
    const bool controlMatch = ConstantTimeEquals(given, config_.controlPassword);
    const bool observeMatch = ConstantTimeEquals(given, config_.observePassword);
    // An empty configured password matches a client that sent none, so that case needs a trusted
    // address as well. With a password set, trust makes no difference.
    const bool control =
        config_.controlEnable && controlMatch && (!config_.controlPassword.empty() || trusted);
    const bool observe =
        config_.observeEnable && observeMatch && (!config_.observePassword.empty() || trusted);
    const auto controlLock = LockedLocked(address, Level::kControl, now);
    const auto observeLock = LockedLocked(address, Level::kObserve, now);
    if (control && !controlLock) {
        d.outcome = Outcome::kGranted;
        d.level = Level::kControl;
    } else if (observe && !observeLock) {
        d.outcome = Outcome::kGranted;
        d.level = Level::kObserve;
    } else if (control || observe) {
        // The password was right but its level is locked. Control being true here means
        // controlLock is set, or the first branch would have granted it; the same holds for
        // observe, so neither dereference meets an empty value.
        return control ? *controlLock : *observeLock;
    } else if (auto locked = LockedLocked(address, Level::kNone, now)) {
        return *locked;  // guessing on while locked out: refused, and it counts for nothing
    } else {
        d.outcome = Outcome::kDenied;
        if (password.has_value()) {
            FailLocked(address, now);  // no credentials at all is no guess
        }
        return d;
    }
    SucceedLocked(address, d.level);
    return d;
}

Level AccessControl::TokenLevelLocked(const std::string& token) const {
    // 16 payload bytes and 16 tag bytes make 64 hex digits.
    if (token.size() != 2 * (kTokenPayload + kTokenTag)) {
        return Level::kNone;
    }
    std::string bytes;
    for (size_t i = 0; i < token.size(); i += 2) {
        const int high = common::HexDigitValue(token[i]);
        const int low = common::HexDigitValue(token[i + 1]);
        if (high < 0 || low < 0) {
            return Level::kNone;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    const std::string payload = bytes.substr(0, kTokenPayload);
    const std::string tag = Hmac(tokenKey_, payload).substr(0, kTokenTag);
    // Checked before any field is read, so what follows sees only payloads signed under the
    // current settings.
    if (CRYPTO_memcmp(tag.data(), bytes.data() + kTokenPayload, kTokenTag) != 0) {
        return Level::kNone;
    }
    uint32_t expiry = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The lowest byte comes first: 10 0e 00 00 in hex gives 0x0e10, or 3600.
        expiry |= static_cast<uint32_t>(static_cast<unsigned char>(payload[kTokenExpiryAt + i]))
                  << (8 * i);
    }
    if (Seconds(clock_()) >= static_cast<int64_t>(expiry) || ended_.count(payload) != 0) {
        return Level::kNone;
    }
    const auto level = static_cast<Level>(static_cast<unsigned char>(payload[0]));
    return level == Level::kControl || level == Level::kObserve ? level : Level::kNone;
}

int64_t AccessControl::Seconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool AccessControl::EndSession(const std::string& address, const std::string& token) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    if (!config_.remoteEnable || TokenLevelLocked(token) == Level::kNone) {
        if (config_.remoteEnable && !LockedLocked(address, Level::kNone, now)) {
            // A bad token counts as a failed guess here as in FromToken, but not while the address
            // is locked out.
            FailLocked(address, now);
        }
        return false;
    }
    if (ended_.size() >= 4096) {
        for (auto it = ended_.begin(); it != ended_.end();) {
            it = it->second <= Seconds(now) ? ended_.erase(it) : std::next(it);
        }
    }
    std::string bytes;
    for (size_t i = 0; i < 2 * kTokenPayload; i += 2) {
        // TokenLevelLocked has already accepted these digits, so none of them gives a negative
        // value. The key is the decoded payload, the form in which that method looks it up.
        bytes.push_back(static_cast<char>(common::HexDigitValue(token[i]) * 16 +
                                          common::HexDigitValue(token[i + 1])));
    }
    // The token was issued earlier with the same lifetime, so it has expired by this time and the
    // entry can then be dropped.
    ended_[bytes] = Seconds(now + kSessionLifetime);
    return true;
}

AccessControl::Decision AccessControl::FromToken(const std::string& address,
                                                 const std::string& token) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    Decision d;
    if (!config_.remoteEnable) {
        d.outcome = Outcome::kClosed;
        return d;
    }
    const Level level = TokenLevelLocked(token);
    // A valid token is held up only by a lockout of its own level. An invalid one has level kNone,
    // so either lockout refuses it, and it is then not counted.
    if (auto locked = LockedLocked(address, level, now)) {
        return *locked;
    }
    if (level == Level::kNone) {
        FailLocked(address, now);
        d.outcome = Outcome::kDenied;
        return d;
    }
    d.outcome = Outcome::kGranted;
    d.level = level;
    return d;
}

AccessControl::Decision AccessControl::Login(const std::string& address,
                                             const std::string& secret) {
    {
        const auto now = clock_();
        std::lock_guard lock(mutex_);
        const Level level = TokenLevelLocked(secret);
        if (config_.remoteEnable && level != Level::kNone && !LockedLocked(address, level, now)) {
            Decision d;
            d.outcome = Outcome::kGranted;
            d.level = level;
            return d;
        }
    }
    // Runs after the block because it takes mutex_ itself. Whatever was not granted as a token is
    // tried as a password, so an expired token counts as a wrong one.
    return Authenticate(address, secret);
}

std::string AccessControl::CreateSession(Level level) {
    std::string payload(kTokenPayload, '\0');
    payload[0] = static_cast<char>(level);
    const auto expiry = static_cast<uint32_t>(Seconds(clock_() + kSessionLifetime));
    for (size_t i = 0; i < 4; ++i) {
        payload[kTokenExpiryAt + i] = static_cast<char>((expiry >> (8 * i)) & 0xff);
    }
    // Two sessions of one level created in the same second differ only in these bytes; ending one
    // must not end the other.
    zel::FillRandomBytes(payload.data() + kTokenRandomAt, kTokenPayload - kTokenRandomAt);
    std::string tag;
    {
        std::lock_guard lock(mutex_);
        tag = Hmac(tokenKey_, payload).substr(0, kTokenTag);
    }
    return common::HexLower(payload + tag);
}

bool AccessControl::TakeControlSlot(const std::string& key) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    if (buckets_.size() > 4096) {
        buckets_.clear();  // full buckets again for everyone: only ever more lenient
    }
    auto [it, inserted] = buckets_.try_emplace(key);
    Bucket& b = it->second;
    if (!inserted) {
        const double seconds = std::chrono::duration<double>(now - b.last).count();
        // kControlRate is both the refill per second and the most a bucket holds, so half a second
        // adds half of it. The clock is read before the lock, so another thread may have stored a
        // later time; a negative gap counts as zero.
        b.tokens = std::min(kControlRate, b.tokens + std::max(0.0, seconds) * kControlRate);
    }
    // Moved on even when the request is refused, since the time up to now has already been
    // credited above.
    b.last = now;
    if (b.tokens < 1.0) {
        return false;
    }
    b.tokens -= 1.0;
    return true;
}

}  // namespace zelnet::api
