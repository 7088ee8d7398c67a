#pragma once

// The plain records the Planning Center client hands to its caller. Field names follow the
// service's JSON members so that a reader can match them with a reply at a glance.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pco {

// Instants are UTC, counted in signed 100-nanosecond ticks since 1970-01-01T00:00:00Z.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;
using OptionalTimePoint = std::optional<TimePoint>;

// One scheduled time of a plan, of the kind `time_type` names ("service", "rehearsal", ...).
struct PlanTime {
    std::string id;
    std::string time_type;
    TimePoint starts_at{};
    TimePoint ends_at{};
    OptionalTimePoint live_starts_at;
    OptionalTimePoint live_ends_at;
};

// The live times of one item within one plan time.
struct ItemTime {
    OptionalTimePoint live_start_at;
    OptionalTimePoint live_end_at;
    std::string item_id;
    std::string plan_time_id;
};

struct PlanItem {
    std::string id;
    int64_t length = 0;  // seconds
    int32_t sequence = 0;
    std::string service_position;
    std::vector<ItemTime> item_times;
};

struct Organization {
    std::string legacy_id;
    std::string secret;  // part of a channel name: never logged
    std::string time_zone;
    bool twenty_four_hour_time = false;
};

// The reply of a live-update authorization or subscription: `id` is the websocket token of an
// authorization and the subscription token of a subscription.
struct JoltToken {
    std::string id;
    std::string wss_url;
};
using JoltAuthorization = JoltToken;

// A cookie of the service's web origin, as the host supplied it.
struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    bool include_subdomains = true;
    std::string path = "/";
    bool secure = true;
    std::chrono::sys_seconds expires{};
};

struct CookieList {
    bool encode = true;  // percent-encode names and values when the header is written
    std::vector<Cookie> cookies;
};

}  // namespace pco
