#include "TimerText.h"

#include <array>

#include "timers.pb.h"

namespace zel {

using namespace kx::data;

namespace {

constexpr std::uint64_t kMsPerHour = 3'600'000;
constexpr std::uint64_t kMsPerMinute = 60'000;
constexpr std::uint64_t kMsPerSecond = 1'000;

int Normalized(int style) {
    return Timer_Format_Style_IsValid(style) ? style : Timer_Format_Style_STYLE_SHORT;
}

bool IsRemoveStyle(int style) {
    return style == Timer_Format_Style_STYLE_REMOVE_SHORT ||
           style == Timer_Format_Style_STYLE_REMOVE_LONG;
}

bool IsLongStyle(int style) {
    return style == Timer_Format_Style_STYLE_LONG || style == Timer_Format_Style_STYLE_REMOVE_LONG;
}

void AppendTwoDigits(std::string* text, std::uint64_t value) {
    if (value < 10) {
        text->push_back('0');
    }
    *text += std::to_string(value);
}

}  // namespace

std::string FormatTimerText(std::int64_t milliseconds, const Timer_Format& format) {
    int hourStyle = Normalized(format.hour());
    int minuteStyle = Normalized(format.minute());
    int secondStyle = Normalized(format.second());
    int fractionStyle = Normalized(format.millisecond());
    constexpr int kNone = Timer_Format_Style_STYE_NONE;

    if (hourStyle == kNone && minuteStyle == kNone && secondStyle == kNone) {
        secondStyle = Timer_Format_Style_STYLE_LONG;
    }
    if (hourStyle != kNone && minuteStyle == kNone) {
        secondStyle = kNone;
        fractionStyle = kNone;
    }
    if (minuteStyle != kNone && secondStyle == kNone) {
        fractionStyle = kNone;
    }

    const std::uint64_t fractionUnit = IsLongStyle(fractionStyle) ? 10 : 100;
    const std::uint64_t unit = fractionStyle != kNone ? fractionUnit
                               : secondStyle != kNone ? kMsPerSecond
                               : minuteStyle != kNone ? kMsPerMinute
                                                      : kMsPerHour;

    // Floor towards minus infinity, then work on the magnitude; unsigned arithmetic keeps the
    // most negative input defined.
    const auto signedUnit = static_cast<std::int64_t>(unit);
    std::int64_t units = milliseconds / signedUnit;
    if (milliseconds % signedUnit != 0 && milliseconds < 0) {
        --units;
    }
    const bool negative = units < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    std::uint64_t rest = magnitude * unit;

    struct Part {
        std::uint64_t value;
        int style;
    };
    std::array<Part, 3> parts{};
    std::size_t count = 0;
    const std::array<std::pair<int, std::uint64_t>, 3> units3{
        {{hourStyle, kMsPerHour}, {minuteStyle, kMsPerMinute}, {secondStyle, kMsPerSecond}}};
    for (const auto& [style, size] : units3) {
        if (style == kNone) {
            continue;
        }
        parts[count++] = {rest / size, style};
        rest %= size;
    }
    const std::uint64_t fraction = rest / fractionUnit;

    std::string text;
    if (negative) {
        text.push_back('-');
    }
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        const Part& part = parts[i];
        if (first && part.value == 0 && IsRemoveStyle(part.style)) {
            continue;
        }
        if (!first) {
            text.push_back(':');
        }
        if (first && !IsLongStyle(part.style)) {
            text += std::to_string(part.value);
        } else {
            AppendTwoDigits(&text, part.value);
        }
        first = false;
    }
    if (fractionStyle != kNone && !(IsRemoveStyle(fractionStyle) && fraction == 0)) {
        text.push_back('.');
        if (fractionUnit == 10) {
            AppendTwoDigits(&text, fraction);
        } else {
            text += std::to_string(fraction);
        }
    }
    return text;
}

}  // namespace zel
