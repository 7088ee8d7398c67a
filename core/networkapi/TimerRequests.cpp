/*
 * Answers the timer requests of the network API from the stored timers and turns operations into
 * timer actions for the engine side. Read requests fill the reply while the timers document is
 * being read, whereas operations work on a copy, so the trigger call runs after that read has
 * ended. Values the network form cannot hold are clamped or replaced on the way out. HandleRequest
 * returns true for every request it answered, also when the answer is an error, and false for the
 * kinds it leaves to its caller.
 */
#include "core/networkapi/TimerRequests.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "action.pb.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/networkapi/AreaHandlers.h"
#include "core/networkapi/EngineSide.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/Clock.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "shared/core/ZelProto/TimerText.h"
#include "timers.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Timer.pb.h"
#include "zelCore.pb.h"

namespace ipc_v1 {
namespace {

// Cuts the fraction toward zero and clamps to the 32-bit range: 90.9 gives 90, -1.5 gives -1 and
// 3e9 gives 2147483647.
int32_t Truncate(double seconds) {
    // This test has to come first. NaN fails both range comparisons below and would reach the
    // cast, which is undefined for it. An infinity also ends here as 0 and not at a limit.
    if (!std::isfinite(seconds)) {
        return 0;
    }
    const double t = std::trunc(seconds);
    // Both limits are exact as doubles, so whatever passes the two comparisons can be cast without
    // leaving the int32_t range.
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(t);
}

// The stored and the network style are matched by number, not by name, so renumbering either
// enumeration would change the mapping without a compile error. For example 3 stays 3, while 0 and
// 5 both give none.
kx::data::API_v1_TimerFormat_API_v1_TimerUnitDisplayFormat Style(int value) {
    return value >= 1 && value <= 4
               ? static_cast<kx::data::API_v1_TimerFormat_API_v1_TimerUnitDisplayFormat>(value)
               : kx::data::API_v1_TimerFormat::none;
}

// Replies with a formatted time use this layout, not the format stored with a timer. Only the hour
// style varies: current times pass the long one, the video countdown the short one. Milliseconds
// are left out of the text.
kx::data::Timer_Format FixedFormat(kx::data::Timer_Format_Style hour) {
    kx::data::Timer_Format format;
    format.set_hour(hour);
    format.set_minute(kx::data::Timer_Format::STYLE_LONG);
    format.set_second(kx::data::Timer_Format::STYLE_LONG);
    format.set_millisecond(kx::data::Timer_Format::STYE_NONE);
    return format;
}

int64_t WholeMilliseconds(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    // Tested after the multiplication, so a finite input whose product overflows is caught as
    // well: 1e306 seconds become infinity here and return 0.
    if (!std::isfinite(ms)) {
        return 0;
    }
    // The bound lies a little under the largest int64_t, about 9.223e18, which keeps the cast
    // below in range. Anything from 9.2e18 upward saturates to the limit of its sign.
    if (ms >= 9.2e18 || ms <= -9.2e18) {
        return ms > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(ms);
}

// The timer's index travels in the trigger options as the network identifier, beside the action
// itself. The result is false when there is no trigger controller or when PrerollAction returns
// anything but 0.
bool SendTimerAction(const kx::data::Action& action, int32_t index) {
    kx::data::TriggerOptions options;
    options.mutable_network_identifier()->add_identifiers()->set_index(index);
    auto side = GetEngineSide();
    // Asked before a handle is acquired, so none is taken for an action that cannot be handed
    // over.
    if (!side->HasTriggerController()) {
        return false;
    }
    const uint64_t handle = side->AcquireTriggerHandle();
    return side->PrerollAction(handle, action, options, 0) == 0;
}

// The copy keeps document order, so a position in the vector equals the timer's index in the
// document at the time of the read. Callers pass that position on as the index, so the vector must
// not be sorted or filtered.
std::vector<kx::data::Timer> CopyTimers() {
    return zel_data::GetWorkspaceStore().TimersDocument().Read(
        [](const kx::data::TimersDocument& document) {
            return std::vector<kx::data::Timer>(document.timers().begin(), document.timers().end());
        });
}

// Derives the reported state from two flags and the last action. The running flag is looked at
// first, then the overrun flag, and the last action counts only when both are false.
kx::data::API_v1_TimerState StateOf(const kx::data::TimerRuntimeState& state) {
    if (state.is_running()) {
        return state.has_overrun() ? kx::data::overrunning : kx::data::running;
    }
    if (state.has_overrun()) {
        return kx::data::overran;
    }
    // A timer that no longer runs although its last action was a start, or a reset and start, is
    // taken to have reached its end and reads as complete. After any other last action, such as a
    // stop, it reads as stopped.
    const auto last = state.action_type().action_type();
    return last == kx::data::Action_TimerType::ACTION_START ||
                   last == kx::data::Action_TimerType::ACTION_RESET_AND_START
               ? kx::data::complete
               : kx::data::stopped;
}

// Writes one entry per stored timer in document order, including timers that have no runtime state
// yet, so entry i belongs to timer i of the document.
void FillCurrentTimes(kx::data::API_v1_Timer_Response_CurrentTimes* out) {
    const kx::data::Timer_Format format = FixedFormat(kx::data::Timer_Format::STYLE_LONG);
    auto& runtime = zel_data::GetRenderStateStore().TimerStates();
    // The log reaches the host, so what goes wrong is logged after the store's lock is released.
    std::vector<int> unexpectedTypes;
    // The timers document first, then each timer's runtime state inside it.
    zel_data::GetWorkspaceStore().TimersDocument().Read(
        [&](const kx::data::TimersDocument& document) {
            const auto& timers = document.timers();
            for (int i = 0; i < timers.size(); ++i) {
                const kx::data::Timer& timer = timers[i];
                auto* value = out->add_timers();
                FillIdentifier(value->mutable_id(), timer.uuid().string(), static_cast<uint32_t>(i),
                               timer.name());
                // The matching state is copied out, so the runtime store's read ends before the
                // value is used. The first entry with the timer's UUID wins, and no match leaves
                // the optional empty.
                const std::optional<kx::data::TimerRuntimeState> state =
                    runtime.Read([&](const std::vector<kx::data::TimerRuntimeState>& states)
                                     -> std::optional<kx::data::TimerRuntimeState> {
                        for (const auto& candidate : states) {
                            if (zel::UUIDStringsEqual(candidate.timer_uuid(), timer.uuid())) {
                                return candidate;
                            }
                        }
                        return std::nullopt;
                    });
                const auto& configuration = timer.configuration();
                // Stays 0 unless a branch below sets it, so a timer of an unexpected type still
                // gets an entry, with a zero time.
                double seconds = 0;
                if (state) {
                    using Config = kx::data::Timer_Configuration;
                    switch (configuration.TimerType_case()) {
                        case Config::kCountdownToTime:
                            // After a reset, a countdown to a time of day shows its configured
                            // time and not the runtime value. After any other last action it shows
                            // the current time, as the other two types do in every case.
                            seconds = state->action_type().action_type() ==
                                              kx::data::Action_TimerType::ACTION_RESET
                                          ? configuration.countdown_to_time().time_of_day()
                                          : state->current_time();
                            break;
                        case Config::kCountdown:
                        case Config::kElapsedTime:
                            seconds = state->current_time();
                            break;
                        default:
                            unexpectedTypes.push_back(
                                static_cast<int>(configuration.TimerType_case()));
                            break;
                    }
                    value->set_state(StateOf(*state));
                } else {
                    // Without runtime state an elapsed-time timer shows its configured end time.
                    // The other types show 0, and all of them are reported as complete.
                    if (configuration.has_elapsed_time()) {
                        seconds = configuration.elapsed_time().end_time();
                    }
                    value->set_state(kx::data::complete);
                }
                // Negative or fractional seconds are cut toward zero before formatting, so the
                // text never rounds up to a second that has not been reached.
                value->set_time(zel::FormatDuration(format, WholeMilliseconds(seconds)));
            }
        });
    for (const int type : unexpectedTypes) {
        zel::LogError("Unexpected timer type %d", type);
    }
}

// Guards the unchecked cast in ApplyTimerOperation, so every operation number taken from a request
// has to pass here first. A refused number is logged, and the caller answers with BadRequest.
bool ValidOperation(int operation) {
    if (operation >= 0 && operation <= 2) {
        return true;
    }
    zel::LogError("Unexpected timer operation requested %d", operation);
    return false;
}

}  // namespace

void ConvertCountdown(const kx::data::Timer_Configuration_TimerTypeCountdown& from,
                      kx::data::API_v1_Timer_API_v1_Timer_Countdown* to) {
    to->set_duration(Truncate(from.duration()));
}

void ConvertCountdownToTime(const kx::data::Timer_Configuration_TimerTypeCountdownToTime& from,
                            kx::data::API_v1_Timer_API_v1_Timer_CountdownToTime* to) {
    to->set_time_of_day(Truncate(from.time_of_day()));
    const int period = static_cast<int>(from.period());
    // The periods are matched by number. The range is checked before the cast, so 0 to 2 carry
    // over and 3 becomes am.
    to->set_period(period >= 0 && period <= 2
                       ? static_cast<kx::data::API_v1_Timer_API_v1_TimePeriod>(period)
                       : kx::data::API_v1_Timer::am);
}

void ConvertElapsed(const kx::data::Timer_Configuration_TimerTypeElapsedTime& from,
                    kx::data::API_v1_Timer_API_v1_Timer_Elapsed* to) {
    to->set_start_time(Truncate(from.start_time()));
    to->set_end_time(Truncate(from.end_time()));
    // The end time is written whether or not one is set, so a receiver needs this flag to tell an
    // end time of 0 from no end time.
    to->set_has_end_time(from.has_end_time());
}

void ConvertTimerFormat(const kx::data::Timer_Format& from, kx::data::API_v1_TimerFormat* to) {
    to->set_hour(Style(from.hour()));
    to->set_minute(Style(from.minute()));
    to->set_second(Style(from.second()));
    to->set_millisecond(Style(from.millisecond()));
}

// The index goes into the identifier beside the UUID and the name, so callers must pass the
// timer's position in the document.
void FillApiTimer(kx::data::API_v1_Timer* out, const kx::data::Timer& timer, int32_t index) {
    FillIdentifier(out->mutable_id(), timer.uuid().string(), static_cast<uint32_t>(index),
                   timer.name());
    const auto& configuration = timer.configuration();
    out->set_allows_overrun(configuration.allows_overrun());
    // Each mutable call both selects the variant in the network timer and returns it for filling,
    // so only the matching one may be called.
    switch (configuration.TimerType_case()) {
        case kx::data::Timer_Configuration::kCountdown:
            ConvertCountdown(configuration.countdown(), out->mutable_countdown());
            break;
        case kx::data::Timer_Configuration::kCountdownToTime:
            ConvertCountdownToTime(configuration.countdown_to_time(),
                                   out->mutable_count_down_to_time());
            break;
        case kx::data::Timer_Configuration::kElapsedTime:
            ConvertElapsed(configuration.elapsed_time(), out->mutable_elapsed());
            break;
        // A timer with no type set goes out with its identifier and overrun flag but without a
        // variant.
        default:
            break;
    }
}

}  // namespace ipc_v1

namespace ipc_v1::timer {

// The action type is left for the caller to set: ApplyTimerOperation puts in the requested
// operation, and the increment request sets its own type and amount.
kx::data::Action BuildTimerAction(const kx::data::Timer& timer) {
    kx::data::Action action;
    action.mutable_uuid()->set_string(zel::NewUUIDString());
    action.set_isenabled(true);
    action.set_type(kx::data::Action::ACTION_TYPE_TIMER);
    auto* type = action.mutable_timer();
    type->mutable_timer_identification()->set_parameter_name(timer.name());
    type->mutable_timer_identification()->mutable_parameter_uuid()->CopyFrom(timer.uuid());
    // Asking for the mutable configuration would mark it as present even if nothing were copied,
    // so a timer without one must skip this step.
    if (timer.has_configuration()) {
        type->mutable_timer_configuration()->CopyFrom(timer.configuration());
    }
    return action;
}

// The operation number is cast to the action enumeration as it is. Callers holding a number from
// outside must run ValidOperation before this.
bool ApplyTimerOperation(const kx::data::Timer& timer, int32_t index, int operation) {
    kx::data::Action action = BuildTimerAction(timer);
    action.mutable_timer()->set_action_type(
        static_cast<kx::data::Action_TimerType_TimerAction>(operation));
    return SendTimerAction(action, index);
}

bool HandleRequest(kx::data::API_v1_Timer_Request& request, Reply& reply) {
    using Request = kx::data::API_v1_Timer_Request;
    // This pointer is good only while the reply holds the timer response. SetError switches the
    // reply to its error member, so no path may write through the pointer after reporting an
    // error.
    auto* response = reply.mutable_timer_response();
    switch (request.Request_case()) {
        case Request::kTimers: {
            auto* list = response->mutable_timers();
            SetUpdateIdentifier(reply, "/v1/timers");
            zel_data::GetWorkspaceStore().TimersDocument().Read(
                [list](const kx::data::TimersDocument& document) {
                    const auto& timers = document.timers();
                    // The loop position doubles as the index in the identifier, the same numbering
                    // that FindById returns for later requests.
                    for (int i = 0; i < timers.size(); ++i) {
                        FillApiTimer(list->add_timers(), timers[i], i);
                    }
                });
            return true;
        }
        case Request::kCurrentTimes:
            // Answered once: the path names the values, but no monitor follows them.
            SetUpdateIdentifier(reply, "/v1/timers/current");
            FillCurrentTimes(response->mutable_current_times());
            return true;
        case Request::kAllTimersOperation: {
            const int operation = request.all_timers_operation().operation();
            // Checked before any timer is copied or triggered, so a bad number leaves all timers
            // as they were.
            if (!ValidOperation(operation)) {
                SetError(reply, ErrorKind::BadRequest);
                return true;
            }
            // Every timer is tried; one the trigger side does not take (a disabled timer, say)
            // does not fail the others' answer, so the answer is the same whatever each did.
            const std::vector<kx::data::Timer> timers = CopyTimers();
            for (std::size_t i = 0; i < timers.size(); ++i) {
                ApplyTimerOperation(timers[i], static_cast<int32_t>(i), operation);
            }
            // Selecting the empty member is the whole acknowledgement. It is also sent when no
            // timers are stored and the loop did nothing.
            response->mutable_all_timers_operation();
            return true;
        }
        case Request::kGetTimer: {
            // Lookup and filling share one read, because the index and the timer reference hold
            // only as long as the document cannot change.
            zel_data::GetWorkspaceStore().TimersDocument().Read(
                [&](const kx::data::TimersDocument& document) {
                    const auto& timers = document.timers();
                    auto index = FindById(request.get_timer().id(), timers);
                    if (!index) {
                        SetError(reply, ErrorKind::NotFound);
                        return;
                    }
                    FillApiTimer(response->mutable_get_timer()->mutable_timer(),
                                 timers[static_cast<int>(*index)], static_cast<int32_t>(*index));
                });
            return true;
        }
        // Both kinds share the lookup and the error answers and differ only in the action sent.
        // The identifier is resolved against the copied list, so the timer and its index belong
        // together even if the document changes before the action goes out.
        case Request::kTimerOperation:
        case Request::kTimerIncrement: {
            const bool increment = request.Request_case() == Request::kTimerIncrement;
            // An increment carries no operation number. The 0 is not read on that path, which also
            // skips the range check.
            const int operation = increment ? 0 : request.timer_operation().operation();
            if (!increment && !ValidOperation(operation)) {
                SetError(reply, ErrorKind::BadRequest);
                return true;
            }
            const std::vector<kx::data::Timer> timers = CopyTimers();
            auto index = FindById(
                increment ? request.timer_increment().id() : request.timer_operation().id(),
                timers);
            if (!index) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            const kx::data::Timer& timer = timers[*index];
            bool handedOver = false;
            if (increment) {
                kx::data::Action action = BuildTimerAction(timer);
                // The increment type is set here directly because it lies outside the operations
                // that ValidOperation accepts from a request.
                action.mutable_timer()->set_action_type(
                    kx::data::Action_TimerType::ACTION_INCREMENT);
                action.mutable_timer()->set_increment_amount(request.timer_increment().amount());
                handedOver = SendTimerAction(action, static_cast<int32_t>(*index));
            } else {
                handedOver = ApplyTimerOperation(timer, static_cast<int32_t>(*index), operation);
            }
            // By now the request is valid and the timer exists, so a refusal comes from the
            // trigger side and is answered as an internal error, not as a bad request.
            if (!handedOver) {
                SetError(reply, ErrorKind::InternalError);
            } else if (increment) {
                response->mutable_timer_increment();
            } else {
                response->mutable_timer_operation();
            }
            return true;
        }
        case Request::kSystemTime: {
            const int64_t wallNs = memory_monitor::StreamClock()->WallNs();
            // Whole seconds, with the fraction cut: 1,999,999,999 nanoseconds give 1. The reply
            // field is unsigned, so a clock at or before zero is sent as 0 and does not wrap to a
            // huge number.
            response->mutable_system_time()->set_time(
                wallNs > 0 ? static_cast<uint64_t>(wallNs / 1'000'000'000) : 0u);
            SetUpdateIdentifier(reply, "/v1/timer/system_time");
            return true;
        }
        case Request::kVideoCountdown: {
            SetUpdateIdentifier(reply, "/v1/timer/video_countdown");
            // The value is in seconds, and 0 stands for no media in the presentation, so the reply
            // then carries a formatted zero and no error.
            const float remaining = zel_data::GetRenderStateStore().PresentationMediaState().Read(
                [](const std::optional<zel_data::MediaState>& media) {
                    return media ? media->time_remaining() : 0.0f;
                });
            // Cut to whole milliseconds, so 12.5 seconds give 12500. The finite test below is
            // needed because casting NaN or infinity to an integer is undefined.
            const float ms = std::trunc(remaining * 1000.0f);
            response->mutable_video_countdown()->set_time(
                zel::FormatDuration(FixedFormat(kx::data::Timer_Format::STYLE_SHORT),
                                    std::isfinite(ms) ? static_cast<int64_t>(ms) : 0));
            return true;
        }
        default:
            return false;  // create, put, delete and put-operation are the host's
    }
}

}  // namespace ipc_v1::timer
