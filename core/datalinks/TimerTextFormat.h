#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "color.pb.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace kx::data {
class Slide_Element_DataLink_ColorTrigger;
class Timer;
class Timer_Format;
class UUID;
}  // namespace kx::data

namespace zel {

using ColorTriggers = google::protobuf::RepeatedPtrField<kx::data::Slide_Element_DataLink_ColorTrigger>;

// A timer value written into its element template, with the colour of the trigger it reached.
struct FormattedTimerText {
    std::string text;
    std::optional<kx::data::Color> color;
};

// `seconds` become milliseconds rounded away from zero and are written with the duration format
// in place of every "${timer}" of `templ`. Triggers are thresholds in seconds: counting up, the
// highest one already reached wins; counting down, the lowest one at or above the value. Of equal
// thresholds the one listed first wins. The caller's list is not changed.
FormattedTimerText FormatTimerText(double seconds, bool countUp, const kx::data::Timer_Format& format,
                                   std::string_view templ, const ColorTriggers& triggers);

// Index of the first timer whose UUID names the same UUID (both must parse), else the first
// whose name has the same bytes; -1 when none does.
int FindRepeatedByUuidOrName(const google::protobuf::RepeatedPtrField<kx::data::Timer>& timers,
                             const kx::data::UUID& uuid, const std::string& name);

}  // namespace zel
