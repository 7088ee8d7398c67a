/*
 * Writes a duration by choosing the smallest unit the format shows, flooring the value to it, and
 * splitting the absolute amount over the shown units from hours down. The sign is taken off before
 * the split and put back last, so the divisions work on non-negative numbers.
 */
#include "TimerText.h"

#include <algorithm>

#include "timers.pb.h"

namespace zel {

using namespace kx::data;

namespace {

bool Shown(int style) {
    return style != Timer_Format_Style_STYE_NONE;
}

bool LongStyle(int style) {
    return style == Timer_Format_Style_STYLE_LONG || style == Timer_Format_Style_STYLE_REMOVE_LONG;
}

bool RemoveStyle(int style) {
    return style == Timer_Format_Style_STYLE_REMOVE_SHORT ||
           style == Timer_Format_Style_STYLE_REMOVE_LONG;
}

// `first` is true while no larger part has been written. Only there does a remove style drop a
// zero, and only there does a short style leave out the padding: 5 gives "5" when first and "05"
// after hours.
std::string FormatPart(std::int64_t value, int style, bool first) {
    if (!Shown(style) || (RemoveStyle(style) && value == 0 && first)) {
        return {};
    }
    std::string text = std::to_string(value);
    if (value < 10 && (LongStyle(style) || !first)) {
        text.insert(text.begin(), '0');
    }
    return text;
}

void Append(std::string& text, const std::string& part, const char* separator) {
    if (!text.empty() && !part.empty()) {
        text += separator;
    }
    text += part;
}

}  // namespace

std::string FormatDuration(const Timer_Format& format, std::int64_t milliseconds) {
    int h = format.hour();
    int m = format.minute();
    int s = format.second();
    int f = format.millisecond();
    std::int64_t unit = 1000;
    if (Shown(h) && !Shown(m)) {
        unit = 3'600'000;
        // Hours without minutes mute seconds and fraction even when the format asks for them,
        // since a separator would otherwise join hours directly to seconds.
        s = f = Timer_Format_Style_STYE_NONE;
    } else if (Shown(m) && !Shown(s)) {
        unit = 60'000;
        f = Timer_Format_Style_STYE_NONE;
    } else {
        if (!Shown(h) && !Shown(m) && !Shown(s)) {
            s = Timer_Format_Style_STYLE_LONG;
        }
        // A long fraction has two digits, hence steps of 10 ms; other shown styles have one digit
        // and steps of 100 ms.
        unit = !Shown(f) ? 1000 : LongStyle(f) ? 10 : 100;
    }
    // Far beyond any timer, and keeps the sign flip below from overflowing.
    constexpr std::int64_t kLimit = std::int64_t{1} << 60;
    milliseconds = std::clamp(milliseconds, -kLimit, kLimit);
    // Down to a multiple of the unit, toward negative infinity.
    std::int64_t floored = milliseconds / unit * unit;
    // Integer division cuts toward zero: -1500 with unit 1000 gives -1000, and this step makes it
    // -2000, shown as two seconds below zero.
    if (floored > milliseconds) {
        floored -= unit;
    }
    const bool negative = floored < 0;
    std::int64_t a = negative ? -floored : floored;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    if (Shown(h)) {
        hours = a / 3'600'000;
        a %= 3'600'000;
    }
    if (Shown(m)) {
        minutes = a / 60'000;
        a %= 60'000;
    }
    const std::int64_t seconds = a / 1000;
    const std::int64_t fraction = (a % 1000) / (LongStyle(f) ? 10 : 100);

    std::string text = FormatPart(hours, h, true);
    Append(text, FormatPart(minutes, m, text.empty()), ":");
    Append(text, FormatPart(seconds, s, text.empty()), ":");
    // Passing true keeps a short fraction at one digit and lets a remove style drop a zero
    // fraction, and its dot with it.
    Append(text, FormatPart(fraction, f, true), ".");
    if (negative) {
        text.insert(text.begin(), '-');
    }
    return text;
}

}  // namespace zel
