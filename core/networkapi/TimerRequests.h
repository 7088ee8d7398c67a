#pragma once

#include <cstdint>

namespace kx::data {
class API_v1_Timer;
class API_v1_TimerFormat;
class API_v1_Timer_API_v1_Timer_Countdown;
class API_v1_Timer_API_v1_Timer_CountdownToTime;
class API_v1_Timer_API_v1_Timer_Elapsed;
class Action;
class Timer;
class Timer_Configuration_TimerTypeCountdown;
class Timer_Configuration_TimerTypeCountdownToTime;
class Timer_Configuration_TimerTypeElapsedTime;
class Timer_Format;
}  // namespace kx::data

// Stored timers in their network form; the message area uses them for timer tokens.
namespace ipc_v1 {

void FillApiTimer(kx::data::API_v1_Timer* out, const kx::data::Timer& timer, int32_t index);
// Seconds are truncated toward zero; a period outside the enumeration reads as `am`.
void ConvertCountdown(const kx::data::Timer_Configuration_TimerTypeCountdown& from,
                      kx::data::API_v1_Timer_API_v1_Timer_Countdown* to);
void ConvertCountdownToTime(const kx::data::Timer_Configuration_TimerTypeCountdownToTime& from,
                            kx::data::API_v1_Timer_API_v1_Timer_CountdownToTime* to);
void ConvertElapsed(const kx::data::Timer_Configuration_TimerTypeElapsedTime& from,
                    kx::data::API_v1_Timer_API_v1_Timer_Elapsed* to);
// Styles 1 to 4 are kept, anything else becomes `none`.
void ConvertTimerFormat(const kx::data::Timer_Format& from, kx::data::API_v1_TimerFormat* to);

}  // namespace ipc_v1

namespace ipc_v1::timer {

// A timer action for the stored timer, with a fresh UUID.
kx::data::Action BuildTimerAction(const kx::data::Timer& timer);
// Hands the action with operation `operation` (0 start, 1 stop, 2 reset) to the trigger side;
// true when it was queued.
bool ApplyTimerOperation(const kx::data::Timer& timer, int32_t index, int operation);

}  // namespace ipc_v1::timer
