/*
 * Produces a timer's text with the colour its value has reached, and finds a timer in a list. The
 * value and the trigger points are compared as whole milliseconds, so tiny floating-point
 * differences don't decide whether a threshold was reached.
 */
#include "core/datalinks/TimerTextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/datalinks/ResolverText.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "shared/core/ZelProto/TimeValues.h"
#include "shared/core/ZelProto/TimerText.h"
#include "slide.pb.h"
#include "timers.pb.h"

namespace zel {

namespace {

// A trigger's point in whole milliseconds; out-of-range and NaN values saturate instead of
// overflowing the cast.
std::int64_t TriggerMilliseconds(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Just below the int64 limit of about 9.223e18, so it can be cast with either sign.
    constexpr double kMax = 9.2e18;
    if (value >= kMax) {
        return static_cast<std::int64_t>(kMax);
    }
    if (value <= -kMax) {
        return -static_cast<std::int64_t>(kMax);
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

FormattedTimerText FormatTimerText(double seconds, bool countUp,
                                   const kx::data::Timer_Format& format, std::string_view templ,
                                   const ColorTriggers& triggers) {
    const std::int64_t ms = DisplayMilliseconds(seconds);

    FormattedTimerText result;
    result.text.assign(templ);
    StringReplaceAll(result.text, "${timer}", FormatDuration(format, ms));

    struct Threshold {
        std::int64_t ms;
        const kx::data::Slide_Element_DataLink_ColorTrigger* trigger;
    };
    std::vector<Threshold> sorted;
    sorted.reserve(static_cast<std::size_t>(triggers.size()));
    for (const auto& trigger : triggers) {
        sorted.push_back({TriggerMilliseconds(std::round(trigger.time() * 1000.0)), &trigger});
    }
    // Sorted so that the first match is the closest one. With triggers at 10, 30 and 60 s and a
    // value of 45 s, counting up tries 60, 30, 10 and stops at 30; counting down tries 10, 30, 60
    // and stops at 60.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [countUp](const Threshold& a, const Threshold& b) {
                         return countUp ? a.ms > b.ms : a.ms < b.ms;
                     });
    // The colour stays empty when no threshold matches, as for a countdown at 90 s whose highest
    // trigger is 60 s.
    for (const Threshold& threshold : sorted) {
        if (countUp ? threshold.ms <= ms : threshold.ms >= ms) {
            result.color = threshold.trigger->color();
            break;
        }
    }
    return result;
}

int FindRepeatedByUuidOrName(const google::protobuf::RepeatedPtrField<kx::data::Timer>& timers,
                             const kx::data::UUID& uuid, const std::string& name) {
    // The whole list is searched by UUID before any name is compared, so a UUID match at index 2
    // beats a name match at index 0.
    for (int i = 0; i < timers.size(); ++i) {
        if (UUIDStringsEqual(timers.Get(i).uuid(), uuid)) {
            return i;
        }
    }
    for (int i = 0; i < timers.size(); ++i) {
        if (timers.Get(i).name() == name) {
            return i;
        }
    }
    return -1;
}

}  // namespace zel
