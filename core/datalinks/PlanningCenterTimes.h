#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/datefmt.h>

#include "core/pco/PCORecords.h"

namespace zel {

// What the Planning Center resolver knows of the followed plan.
struct PlanningCenterPlan {
    std::optional<pco::PlanTime> plan_time;
    std::vector<pco::PlanItem> items;  // stably sorted by sequence
    bool service_ended = false;
    // Wall-clock times in the organization's zone; none until the organization is known.
    std::unique_ptr<icu::DateFormat> wall_time_format;
};

struct PlanningCenterCountdown {
    std::string text;
    bool negative = false;
};

// The plan time to follow: the live service time (the latest-started one that has ended when
// any has, else the latest-started running one), else the latest-starting time of any type.
std::optional<pco::PlanTime> SelectPlanTime(const std::vector<pco::PlanTime>& times);

// Whether no item time of the selected plan time is still open.
bool ServiceEnded(const PlanningCenterPlan& plan);

// Seconds the open items still need at `reference`.
std::int64_t RemainingItemSeconds(const PlanningCenterPlan& plan, pco::TimePoint reference);

// The countdown for one link type (0 full item length, 1 end item on time, 2 end service on
// time); `plan.plan_time` must be set.
PlanningCenterCountdown FormatPlanningCenterTime(const PlanningCenterPlan& plan, int countdownType,
                                                 pco::TimePoint now);

// The line under the countdown: when the service ended or when it should end; empty without a
// wall-time formatter. `plan.plan_time` must be set.
std::string FormatServiceEndText(const PlanningCenterPlan& plan, pco::TimePoint now);

// A signed duration in ticks as countdown text ("-75:00", "59:59", "1:00:00", "2 days", ...).
PlanningCenterCountdown FormatCountdownTicks(std::int64_t ticks);

// The wall-time formatter for an organization: hours and minutes in its zone, 24-hour or not.
std::unique_ptr<icu::DateFormat> MakeWallTimeFormat(const pco::Organization& organization);

}  // namespace zel
