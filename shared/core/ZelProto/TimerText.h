#pragma once

#include <cstdint>
#include <string>

namespace kx::data {
class Timer_Format;
}  // namespace kx::data

namespace zel {

// A duration as text in the styles of a timer format: hours, minutes and seconds joined by ":",
// the fraction after ".", a leading "-" for negative values. The value is floored to the smallest
// unit shown, and a unit that is not shown leaves its amount to the next smaller one that is. A
// separator stands only between two parts that both wrote something. Style numbers the
// enumeration does not declare format like the short style. The one formatter of timer texts:
// timers, data links and the network API all write through it.
std::string FormatDuration(const kx::data::Timer_Format& format, std::int64_t milliseconds);

}  // namespace zel
