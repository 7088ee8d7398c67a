/*
 * Turns the times of a plan into the countdown and the sentence below it. SelectPlanTime and
 * ServiceEnded prepare a plan when it is refreshed; the two formatting functions then work from it
 * and a given instant at each drawing. Both build on RemainingItemSeconds, which adds up what the
 * open items still need. The arithmetic is in ticks of 100 ns, and lengths in seconds are clamped
 * before conversion. Nothing here locks, so callers that share a plan between threads must hold
 * its lock.
 */
#include "core/datalinks/PlanningCenterTimes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstdlib>

#include <unicode/timezone.h>

namespace zel {

namespace {

// Ten million ticks to the second makes one tick 100 ns; the other constants and all tick
// arithmetic below rest on this.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr std::int64_t kTicksPerMillisecond = 10'000;

std::int64_t Ticks(pco::TimePoint t) {
    return t.time_since_epoch().count();
}

// Lengths come from the service: keep their tick counts inside the 64-bit range.
std::int64_t SecondsToTicks(std::int64_t seconds) {
    // A quarter of the range leaves room to add a converted length to a point in time without
    // overflow.
    constexpr std::int64_t kMax = INT64_MAX / kTicksPerSecond / 4;
    return std::clamp(seconds, -kMax, kMax) * kTicksPerSecond;
}

std::int64_t RoundHalfAway(double value) {
    return static_cast<std::int64_t>(std::round(value));
}

// The open item time of an item for the plan time: no live end yet.
const pco::ItemTime* OpenItemTime(const pco::PlanItem& item, const std::string& planTimeId) {
    // The first match wins. Times that belong to other plan times are passed over, and an item
    // that has not started yet counts as open too.
    for (const auto& time : item.item_times) {
        if (time.plan_time_id == planTimeId && !time.live_end_at) {
            return &time;
        }
    }
    return nullptr;
}

// Current UTC offset of a zone in milliseconds, daylight saving included.
std::int64_t OffsetAt(const icu::TimeZone& zone, UDate at) {
    // ICU reports the standard offset and the daylight saving part separately, so both are added.
    // A failed lookup yields 0, the same as UTC.
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(at, false, raw, dst, status);
    return U_SUCCESS(status) ? static_cast<std::int64_t>(raw) + dst : 0;
}

std::string WallTime(const PlanningCenterPlan& plan, pco::TimePoint t) {
    icu::UnicodeString text;
    // The format must be set; FormatServiceEndText checks that before calling. ICU dates count
    // milliseconds from the same epoch, hence the division.
    plan.wall_time_format->format(static_cast<UDate>(Ticks(t) / kTicksPerMillisecond), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

}  // namespace

std::optional<pco::PlanTime> SelectPlanTime(const std::vector<pco::PlanTime>& times) {
    if (times.empty()) {
        return std::nullopt;
    }
    auto isLive = [](const pco::PlanTime& t) { return t.time_type == "service" && t.live_starts_at; };
    const pco::PlanTime* chosen = nullptr;
    const bool anyLive = std::any_of(times.begin(), times.end(), isLive);
    // Once any live service has ended, the running ones no longer compete: the loop then accepts
    // ended ones only.
    const bool anyEnded = std::any_of(times.begin(), times.end(),
                                      [&](const pco::PlanTime& t) { return isLive(t) && t.live_ends_at; });
    for (const auto& t : times) {
        if (!anyLive) {
            // The strict comparison keeps the first of several equal start times.
            if (chosen == nullptr || t.starts_at > chosen->starts_at) {
                chosen = &t;
            }
        } else if (anyEnded ? isLive(t) && t.live_ends_at : isLive(t)) {
            // Several services running at once: the one started last is the one on air.
            if (chosen == nullptr || *t.live_starts_at > *chosen->live_starts_at) {
                chosen = &t;
            }
        }
    }
    // Not null here: the list is not empty, and each flag that narrows the choice is set only if
    // some entry passes the matching test.
    return *chosen;
}

// Also true when there are no items, or when none has a time for this plan time, as nothing is
// then open.
bool ServiceEnded(const PlanningCenterPlan& plan) {
    if (!plan.plan_time) {
        return true;
    }
    for (const auto& item : plan.items) {
        if (OpenItemTime(item, plan.plan_time->id) != nullptr) {
            return false;
        }
    }
    return true;
}

std::int64_t RemainingItemSeconds(const PlanningCenterPlan& plan, pco::TimePoint reference) {
    if (!plan.plan_time) {
        return 0;
    }
    std::int64_t sum = 0;
    for (const auto& item : plan.items) {
        const pco::ItemTime* open = OpenItemTime(item, plan.plan_time->id);
        if (open == nullptr) {
            continue;
        }
        // Negative lengths count as 0, and the upper cap keeps the sum over many items far from
        // overflow.
        const std::int64_t length = std::clamp<std::int64_t>(item.length, 0, INT64_MAX / kTicksPerSecond / 1024);
        std::int64_t r = length;
        if (open->live_start_at) {
            // Whole elapsed seconds are subtracted: an item of 300 seconds that began 100.9
            // seconds ago has 200 left. An item not yet started keeps its full length.
            r = length - (Ticks(reference) - Ticks(*open->live_start_at)) / kTicksPerSecond;
        }
        // A start later than the reference would give more than the full length, and an overrun
        // item less than nothing; both are limited, so one item's overrun does not eat into the
        // time of the others.
        sum += r > length ? length : (r < 1 ? 0 : r);
    }
    return sum;
}

// Picks the unit by size. Negative values stay in minutes and seconds however long, so minus 75
// minutes is "-75:00". Positive ones show hours up to "36:59:59", and from 37 hours on a rounded
// count of days, months or years.
PlanningCenterCountdown FormatCountdownTicks(std::int64_t d) {
    PlanningCenterCountdown result;
    result.negative = d < 0;
    // The magnitude of the most negative count does not fit; one tick less changes no digit.
    const std::int64_t m = d == INT64_MIN ? INT64_MAX : std::llabs(d);
    const std::int64_t hours = m / kTicksPerHour;
    const std::int64_t minutes = (m % kTicksPerHour) / kTicksPerMinute;
    const std::int64_t seconds = (m % kTicksPerMinute) / kTicksPerSecond;
    char buffer[64];
    if (result.negative) {
        std::snprintf(buffer, sizeof buffer, "-%lld:%02lld", static_cast<long long>(hours * 60 + minutes),
                      static_cast<long long>(seconds));
    } else if (m < kTicksPerHour) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds));
    } else if (hours <= 36) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    } else {
        // Uses whole hours: 37 / 24 is 1.54 and becomes "2 days", while 60 hours, exactly 2.5,
        // round away from zero to "3 days".
        const std::int64_t days = RoundHalfAway(static_cast<double>(hours) / 24.0);
        if (days < 26) {
            std::snprintf(buffer, sizeof buffer, "%lld days", static_cast<long long>(days));
        } else {
            // One month counts as 146097 / 4800, about 30.44 days, so 60 days give 1.97 and show
            // as "2 months".
            const std::int64_t months = RoundHalfAway(static_cast<double>(days) * 4800.0 / 146097.0);
            if (months < 11) {
                std::snprintf(buffer, sizeof buffer, "%lld months", static_cast<long long>(months));
            } else {
                // Years come from the rounded months: 18 months are 1.5 and show as "2 years".
                std::snprintf(buffer, sizeof buffer, "%lld years",
                              static_cast<long long>(RoundHalfAway(static_cast<double>(months) / 12.0)));
            }
        }
    }
    result.text = buffer;
    return result;
}

PlanningCenterCountdown FormatPlanningCenterTime(const PlanningCenterPlan& plan, int countdownType,
                                                 pco::TimePoint now) {
    const pco::PlanTime& p = *plan.plan_time;
    const std::int64_t nowTicks = Ticks(now);
    const std::int64_t base = Ticks(p.live_starts_at && p.live_ends_at ? *p.live_starts_at : p.starts_at);
    std::int64_t d = 0;
    // Once the service is over the value no longer depends on now. With a scheduled end of 11:00
    // and a live end of 10:55 it stays at "5:00"; an end after schedule makes it negative.
    if (p.live_ends_at && plan.service_ended) {
        d = Ticks(p.ends_at) - Ticks(*p.live_ends_at);
    } else {
        // The starting value, which also stands when the service is live but no item is running.
        d = base - nowTicks;
        if (p.live_starts_at) {
            if (countdownType == 2) {
                d = Ticks(p.ends_at) - nowTicks;
            } else {
                const pco::PlanItem* current = nullptr;
                const pco::ItemTime* currentTime = nullptr;
                for (const auto& item : plan.items) {
                    for (const auto& time : item.item_times) {
                        // The running item has a live start and no live end for this plan time;
                        // the first one in sequence order is taken.
                        if (time.plan_time_id == p.id && time.live_start_at && !time.live_end_at) {
                            current = &item;
                            currentTime = &time;
                            break;
                        }
                    }
                    if (current != nullptr) {
                        break;
                    }
                }
                if (current != nullptr) {
                    const std::int64_t left =
                        Ticks(*currentTime->live_start_at) + SecondsToTicks(current->length) - nowTicks;
                    if (countdownType == 1) {
                        // Slack is the time to the scheduled end less what all open items need,
                        // the running one included. Negative slack shortens the running item: with
                        // 600 seconds to the end and 900 needed it is -300, so an item with 120
                        // left shows -180, or "-3:00". Positive slack is not given to the item,
                        // and an overrun item shows the slack alone.
                        const std::int64_t slack = Ticks(p.ends_at) -
                                                   SecondsToTicks(RemainingItemSeconds(plan, now)) - nowTicks;
                        d = slack >= 0 ? left : (left > 0 ? slack + left : slack);
                    } else {
                        d = left;
                    }
                }
            }
        }
        // The organization's wall clock may differ from this machine's: correct by the two zones'
        // offsets at this instant, daylight saving included (raw offsets alone leave the
        // countdown an hour off all summer when only one of the two zones keeps summer time).
        if (plan.wall_time_format) {
            const icu::TimeZone& org = plan.wall_time_format->getTimeZone();
            icu::UnicodeString id;
            org.getID(id);
            // ICU gives this id to a zone it does not know, and such a zone has no offset to
            // compare.
            if (id != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
                const std::unique_ptr<icu::TimeZone> local(icu::TimeZone::createDefault());
                const UDate at = static_cast<UDate>(nowTicks / kTicksPerMillisecond);
                d += (OffsetAt(org, at) - OffsetAt(*local, at)) * kTicksPerMillisecond;
            }
        }
    }
    return FormatCountdownTicks(d);
}

std::string FormatServiceEndText(const PlanningCenterPlan& plan, pco::TimePoint now) {
    if (!plan.wall_time_format) {
        return {};
    }
    const pco::PlanTime& p = *plan.plan_time;
    if (p.live_ends_at && plan.service_ended) {
        return "\nservice ended at " + WallTime(plan, *p.live_ends_at);
    }
    // Before the scheduled start the items are projected from that start, not from now.
    const pco::TimePoint reference = std::max(now, p.starts_at);
    const pco::TimePoint projected =
        reference + pco::Ticks(SecondsToTicks(RemainingItemSeconds(plan, reference)));
    // Division drops the fraction towards zero, so less than a minute either way counts as on
    // time. If the items run out at 10:30 and the end was set for 10:25, the line says "5m
    // behind".
    const std::int64_t minutes = (Ticks(projected) - Ticks(p.ends_at)) / kTicksPerMinute;
    const std::string at = WallTime(plan, projected);
    if (minutes == 0) {
        return "\nservice should end on time at " + at;
    }
    if (minutes < 0) {
        return "\nservice should end " + std::to_string(-minutes) + "m ahead at " + at;
    }
    return "\nservice should end " + std::to_string(minutes) + "m behind at " + at;
}

// Returns null when ICU cannot build the format; callers then do without wall times. The English
// locale matches the English sentences the times are put into.
std::unique_ptr<icu::DateFormat> MakeWallTimeFormat(const pco::Organization& organization) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createInstanceForSkeleton(
        organization.twenty_four_hour_time ? u"Hmm" : u"hmm", icu::Locale::getEnglish(), status));
    if (U_FAILURE(status) || !format) {
        return nullptr;
    }
    // The format takes ownership of the zone. For an id ICU does not know, createTimeZone returns
    // its unknown zone, which FormatPlanningCenterTime tests for.
    format->adoptTimeZone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(organization.time_zone)));
    return format;
}

}  // namespace zel
