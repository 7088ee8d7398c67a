#include "tools/zelnet/api/Access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>

namespace zelnet::api {

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
    const size_t n = std::max(a.size(), b.size());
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

AccessControl::AccessControl(Clock clock, std::vector<std::string> trusted, bool allowPasswordless)
    : clock_(std::move(clock)),
      trusted_(std::move(trusted)),
      allowPasswordless_(allowPasswordless) {}

void AccessControl::Configure(const AccessConfig& config) {
    std::lock_guard lock(mutex_);
    const bool changed = config.remoteEnable != config_.remoteEnable ||
                         config.controlEnable != config_.controlEnable ||
                         config.observeEnable != config_.observeEnable ||
                         !ConstantTimeEquals(config.controlPassword, config_.controlPassword) ||
                         !ConstantTimeEquals(config.observePassword, config_.observePassword);
    config_ = config;
    if (changed) {
        sessions_.clear();
        sessionOrder_.clear();
    }
}

bool AccessControl::Enabled() const {
    std::lock_guard lock(mutex_);
    return config_.remoteEnable;
}

bool AccessControl::TrustedLocked(const std::string& address) const {
    return allowPasswordless_ || IsLoopback(address) ||
           std::find(trusted_.begin(), trusted_.end(), address) != trusted_.end();
}

std::optional<AccessControl::Decision> AccessControl::LockedLocked(
    const std::string& address, std::chrono::steady_clock::time_point now) {
    auto it = failures_.find(address);
    if (it == failures_.end() || now >= it->second.lockedUntil) {
        return std::nullopt;
    }
    Decision d;
    d.outcome = Outcome::kLocked;
    d.retryAfter = std::chrono::ceil<std::chrono::seconds>(it->second.lockedUntil - now);
    return d;
}

void AccessControl::FailLocked(const std::string& address,
                               std::chrono::steady_clock::time_point now) {
    if (failures_.size() > 4096 && failures_.find(address) == failures_.end()) {
        // Forget addresses whose window and lockout are over, so guessing from many addresses
        // cannot grow the table without end.
        for (auto it = failures_.begin(); it != failures_.end();) {
            const bool stale =
                now >= it->second.lockedUntil && now - it->second.windowStart >= kFailureWindow;
            it = stale ? failures_.erase(it) : std::next(it);
        }
    }
    Failures& f = failures_[address];
    if (f.count == 0 || now - f.windowStart >= kFailureWindow) {
        f.count = 0;
        f.windowStart = now;
    }
    if (++f.count >= kFailuresBeforeLockout) {
        f.nextLockout = f.nextLockout.count() == 0 ? kFirstLockout
                                                   : std::min(f.nextLockout * 2, kLongestLockout);
        f.lockedUntil = now + f.nextLockout;
        f.count = 0;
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
    if (auto locked = LockedLocked(address, now)) {
        return *locked;
    }
    const std::string given = password.value_or(std::string());
    const bool trusted = TrustedLocked(address);
    // Both passwords are always compared, so which one matched takes no different time.
    const bool controlMatch = ConstantTimeEquals(given, config_.controlPassword);
    const bool observeMatch = ConstantTimeEquals(given, config_.observePassword);
    const bool control =
        config_.controlEnable && controlMatch && (!config_.controlPassword.empty() || trusted);
    const bool observe =
        config_.observeEnable && observeMatch && (!config_.observePassword.empty() || trusted);
    if (control) {
        d.outcome = Outcome::kGranted;
        d.level = Level::kControl;
    } else if (observe) {
        d.outcome = Outcome::kGranted;
        d.level = Level::kObserve;
    } else {
        d.outcome = Outcome::kDenied;
        if (password.has_value()) {
            FailLocked(address, now);  // no credentials at all is no guess
        }
        return d;
    }
    auto it = failures_.find(address);
    if (it != failures_.end()) {
        it->second.count = 0;
    }
    return d;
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
    if (auto locked = LockedLocked(address, now)) {
        return *locked;
    }
    auto it = sessions_.find(token);
    if (it == sessions_.end()) {
        FailLocked(address, now);
        d.outcome = Outcome::kDenied;
        return d;
    }
    d.outcome = Outcome::kGranted;
    d.level = it->second;
    return d;
}

AccessControl::Decision AccessControl::Login(const std::string& address,
                                             const std::string& secret) {
    {
        const auto now = clock_();
        std::lock_guard lock(mutex_);
        if (config_.remoteEnable && !LockedLocked(address, now)) {
            auto it = sessions_.find(secret);
            if (it != sessions_.end()) {
                Decision d;
                d.outcome = Outcome::kGranted;
                d.level = it->second;
                return d;
            }
        }
    }
    return Authenticate(address, secret);
}

std::string AccessControl::CreateSession(Level level) {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        }
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    std::lock_guard lock(mutex_);
    if (sessionOrder_.size() >= kMaxSessions) {
        sessions_.erase(sessionOrder_.front());
        sessionOrder_.erase(sessionOrder_.begin());
    }
    sessions_[token] = level;
    sessionOrder_.push_back(token);
    return token;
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
        b.tokens = std::min(kControlRate, b.tokens + std::max(0.0, seconds) * kControlRate);
    }
    b.last = now;
    if (b.tokens < 1.0) {
        return false;
    }
    b.tokens -= 1.0;
    return true;
}

}  // namespace zelnet::api
