#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Utf8.h"

namespace zel::analytics {

// One POST to the collector; true only when the collector took the body (a 2xx answer).
using CollectorPost = std::function<bool(const std::string& authorization, const std::string& body)>;

// Where uploads go and how long one may take. Built from the settings for the exported recorder;
// tests give their own.
struct RecorderOptions {
    std::string collectorUrl;  // empty: nothing can be delivered, every event is cached
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // Replaces the HTTP client when set (tests, benchmarks).
    CollectorPost post;
    // When set and true, an upload under way gives up at once (the event stays cached): the
    // owner is being destroyed and must not wait out the time-out.
    const std::atomic<bool>* cancel = nullptr;
};

using ResetCallback = void (*)();

// The recorder behind the exported C functions. It keeps no thread or lock of its own: callers
// serialise the calls on one recorder, and one folder serves one recorder at a time.
class Recorder {
public:
    // Creates the folder when it is missing, offers the events an earlier run cached to the
    // collector once (one record per line), replays the counted cache resets through `onReset`
    // after a delivered flush, and applies the size limit. Never fails: without a folder the
    // recorder simply cannot cache.
    Recorder(std::string folder, uint64_t maxCacheBytes, std::string authorization,
             ResetCallback onReset, RecorderOptions options);

    // Delivers `event`, or appends it and a line feed to the cache when delivery failed.
    void Record(const std::string& event);
    // Appends `event` to the cache without trying to deliver it.
    void Keep(const std::string& event);

    const std::string& CachePath() const { return cachedEventsPath_; }
    const std::string& ResetCountPath() const { return cacheResetsPath_; }

private:
    bool Upload(const std::string& body) const;
    void EnforceCacheLimit() const;

    std::string authorization_;
    std::string cachedEventsPath_;
    std::string cacheResetsPath_;
    ResetCallback onReset_;
    uint64_t maxCacheBytes_;
    RecorderOptions options_;
};

// Invalid UTF-8 sequences become U+FFFD; valid text is returned unchanged.
using common::ToValidUtf8;

// True when the text may be sent as an HTTP header value: no control byte other than tab.
bool IsSafeHeaderValue(std::string_view value);

// The reset counter as the recorder writes it; empty when the text is no 32-bit decimal number
// (white space around it allowed).
bool ParseResetCount(std::string_view text, int32_t& count);

// The collector URL and authorization value the exported recorder uses: a settings file beside
// the host executable, then the environment. See docs/analytics.md.
struct CollectorSettings {
    std::string url;
    std::string authorization;
};
CollectorSettings LoadCollectorSettings();

// The default HTTP client: libcurl, peer verification on, `timeout` for the whole request;
// `cancel`, when set and true, ends it early.
bool PostToCollector(const std::string& url, const std::string& authorization,
                     const std::string& body, std::chrono::milliseconds timeout,
                     const std::atomic<bool>* cancel = nullptr);

}  // namespace zel::analytics
