#pragma once

#include <cstdint>
#include <string>

namespace kx::data {
class Timer_Format;
}  // namespace kx::data

namespace zel {

// A timer's value as text: hours, minutes and seconds joined by ":", the fraction after ".", a
// leading "-" for negative values. The value is floored to the smallest unit shown, and a unit
// that is not shown leaves its amount to the next smaller one that is. Style numbers the
// enumeration does not declare format like the short style.
std::string FormatTimerText(std::int64_t milliseconds, const kx::data::Timer_Format& format);

}  // namespace zel
