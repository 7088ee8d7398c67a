/*
 * Both constructors only store their arguments; the shorter one passes its interval twice, so 500
 * ns also means a first delay of 500 ns.
 */
#include "base/runtime/Timer.h"

#include <utility>

namespace zel::event_loop {

Timer::Timer(std::function<void()> callback, uint64_t intervalNs, bool singleShot)
    : Timer(std::move(callback), intervalNs, intervalNs, singleShot) {}

Timer::Timer(std::function<void()> callback, uint64_t initialDelayNs, uint64_t intervalNs,
             bool singleShot)
    : callback_(std::move(callback)),
      initialDelay_(initialDelayNs),
      interval_(intervalNs),
      singleShot_(singleShot) {}

}  // namespace zel::event_loop
