/*
 * Runs a timer against the engine clock and mirrors its value and flags into the shared
 * render-state store. Configure sets the kind and threshold, Start and Stop switch the running
 * flag, and Update does the counting on each tick from a start mark plus the time banked by
 * earlier runs. SetAction has to come before Stop, because Stop reads the stored action to decide
 * whether to bank the elapsed time. A timer that passes its threshold without permission to
 * overrun is marked expired on one tick, and the next tick publishes its end value and asks the
 * engine to deactivate it. Activation and deactivation are reported to the host.
 */
#include "core/triggering/resources/TimerResource.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "ProtoUUID.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/ITriggerEngine.h"
#include "core/triggering/Timers.h"
#include "core/triggering/TriggerHost.h"
#include "timers.pb.h"
#include "uuid.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering::resources {
namespace {

constexpr int32_t kTimerControllerLayer = 13;

// Seconds after local midnight of a wall time, to the millisecond; UTC when the zone cannot be
// read.
double LocalTimeOfDay(int64_t wallNs) {
    // A negative wall time counts as 0. The whole seconds and the milliseconds are taken apart in
    // integers, so the fraction is not lost in one large double.
    const int64_t wholeSeconds = wallNs >= 0 ? wallNs / 1'000'000'000 : 0;
    const int64_t milliseconds = wallNs >= 0 ? (wallNs / 1'000'000) % 1000 : 0;
    double seconds = static_cast<double>(wholeSeconds) + static_cast<double>(milliseconds) / 1000.0;
    tm local{};
    const auto whole = static_cast<time_t>(wholeSeconds);
    if (localtime_r(&whole, &local)) {
        seconds += static_cast<double>(local.tm_gmtoff);
    }
    // The zone offset is added before the day is cut off, so the result wraps at local midnight:
    // second 90000 with an offset of 3600 gives 93600, which leaves 7200, or 02:00.
    return std::fmod(seconds, 86400.0);
}

}  // namespace

// The timer's uuid serves as resource uuid and as slot uuid, so timers on the shared layer are
// told apart by their slots. Without a clock the shared steady clock is used.
TimerResource::TimerResource(const ZelClientContext& operation, ResourceKey key,
                             const ZelUUID& uuid, std::string name,
                             std::shared_ptr<ITriggerHost> host,
                             std::shared_ptr<const IClock> clock)
    : TriggerableResource(operation, key, kResourceTimer, uuid, 4, kTimerControllerLayer, uuid),
      name_(std::move(name)),
      host_(std::move(host)),
      clock_(clock ? std::move(clock) : SteadyClock::Shared()) {}

TimerResource::~TimerResource() = default;

// Turns counted seconds into the shown value. A 60 second countdown with base 12 shows 48; with
// base 63 it shows 0, or -3 when overrun is allowed.
double TimerResource::ValueFor(double base) const {
    switch (kind_) {
        case kCountdown:
        case kCountdownToTime: {
            const double value = threshold_ - base;
            return value < 0.0 && !allowsOverrun_ ? 0.0 : value;
        }
        case kElapsed:
            if (countsUp_) {
                return startValue_ + base;
            }
            // The last tick usually lands a little past the end, so an expired timer that counts
            // down shows its exact end value instead of the difference.
            return expired_ ? endValue_ : startValue_ - base;
        default:
            return 0.0;
    }
}

double TimerResource::GetValueAt(double t) const {
    double since = 0.0;
    if (t != 0.0 && running_ && startedAt_ >= 0.0) {
        // The bracket is the time of the last tick, as Update computed elapsed_ from it. Started
        // at 100 with 5 banked and elapsed 12, that tick was at 107; asking for 107.5 adds 0.5 and
        // gives a base of 12.5.
        since = t - (startedAt_ + elapsed_ - accumulated_);
    }
    return ValueFor(running_ ? elapsed_ + since : accumulated_);
}

// Writes the fields selected by the bits in `what` and creates the entry when it is missing.
// `valueGiven` is a separate flag because 0.0 is a valid value to publish.
void TimerResource::PublishState(uint32_t what, const kx::data::Timer_Configuration* configuration,
                                 double increment, double value, bool valueGiven) {
    const double current = valueGiven ? value : GetValueAt(0.0);
    const ZelUUID uuid = info_.resourceUUID;
    zel_data::GetRenderStateStore().TimerStates().Update(
        [&](std::vector<kx::data::TimerRuntimeState>& states) {
            // The change event is raised for a new entry, a changed flag, configuration, increment
            // or action. A new value or started flag is stored without raising it.
            bool raise = false;
            auto* entry = FindTimerRuntimeState(states, uuid, name_);
            if (!entry) {
                entry = &states.emplace_back();
                UUIDToProtoString(uuid, entry->mutable_timer_uuid());
                entry->set_timer_name(name_);
                raise = true;
            }
            if (what & kValue) {
                entry->set_current_time(current);
            }
            if ((what & kRunning) && entry->is_running() != running_) {
                entry->set_is_running(running_);
                raise = true;
            }
            if ((what & kOverrun) && entry->has_overrun() != hasOverrun_) {
                entry->set_has_overrun(hasOverrun_);
                raise = true;
            }
            if (what & kStarted) {
                entry->set_has_started(hasStarted_);
            }
            auto* type = entry->mutable_action_type();
            if ((what & kConfiguration) && configuration &&
                (!type->has_timer_configuration() ||
                 !zel_data::MessagesEqual(type->timer_configuration(), *configuration))) {
                type->mutable_timer_configuration()->CopyFrom(*configuration);
                raise = true;
            }
            if ((what & kIncrementAmount) && type->increment_amount() != increment) {
                type->set_increment_amount(increment);
                raise = true;
            }
            if (what & kActionType) {
                // The same validated number is used for the comparison and for the store, so an
                // action that validates to the stored one raises no event.
                const int32_t valid = ValidateTimerAction(action_);
                if (type->action_type() != valid) {
                    type->set_action_type(
                        static_cast<kx::data::Action_TimerType_TimerAction>(valid));
                    raise = true;
                }
            }
            return raise;
        });
}

// Puts the timer back to not started with nothing banked, then derives the threshold in seconds.
// An unset timer type leaves a countdown with threshold 0.
void TimerResource::Configure(const kx::data::Timer_Configuration& configuration) {
    startedAt_ = -1.0;
    threshold_ = 0.0;
    running_ = false;
    elapsed_ = 0.0;
    accumulated_ = 0.0;
    allowsOverrun_ = configuration.allows_overrun();
    kind_ = kCountdown;
    hasStarted_ = false;
    switch (configuration.TimerType_case()) {
        case kx::data::Timer_Configuration::kCountdown:
            threshold_ = configuration.countdown().duration();
            break;
        case kx::data::Timer_Configuration::kCountdownToTime: {
            kind_ = kCountdownToTime;
            const auto& to = configuration.countdown_to_time();
            double target = to.time_of_day();
            if (to.period() ==
                kx::data::Timer_Configuration_TimerTypeCountdownToTime::TIME_PERIOD_PM) {
                target += 43200.0;
            }
            const double now = LocalTimeOfDay(clock_->WallNs());
            // A target that is now or already past means tomorrow. For 3:30 PM the target is 12600
            // + 43200 = 55800; at 16:00 (57600) the countdown is 55800 + 86400 - 57600 = 84600
            // seconds.
            threshold_ = now >= target ? target + 86400.0 - now : target - now;
            break;
        }
        case kx::data::Timer_Configuration::kElapsedTime: {
            kind_ = kElapsed;
            const auto& elapsed = configuration.elapsed_time();
            // Counting down needs an end time at or below the start. Start 10 and end 4 gives a
            // threshold of 6, and after 2 seconds the value is 8.
            countsUp_ = !(elapsed.has_end_time() && elapsed.end_time() <= elapsed.start_time());
            startValue_ = elapsed.start_time();
            if (elapsed.has_end_time()) {
                endValue_ = elapsed.end_time();
                threshold_ = std::fabs(elapsed.end_time() - elapsed.start_time());
            } else {
                endValue_ = std::numeric_limits<double>::infinity();
                // No elapsed time exceeds infinity, so a timer without an end time neither
                // overruns nor expires.
                threshold_ = std::numeric_limits<double>::infinity();
            }
            break;
        }
        default:
            break;
    }
    PublishState(kValue | kRunning | kOverrun | kStarted | kConfiguration, &configuration);
}

// Leaves startedAt_ alone: the first Update with a valid time sets it, so the wait until that tick
// is not counted. Banked time is kept, which lets a stopped timer continue.
void TimerResource::Start() {
    running_ = true;
    hasStarted_ = true;
    PublishState(kValue | kRunning | kStarted);
}

void TimerResource::Stop() {
    // Must run before elapsed_ is cleared. The running check protects the bank: a 60 second
    // countdown stopped at 12 keeps showing 48, while a second stop without the check would bank 0
    // and show 60.
    if ((action_ == kStop || action_ == kStopAndReset) && running_) {
        accumulated_ = elapsed_;
    }
    startedAt_ = -1.0;
    elapsed_ = 0.0;
    running_ = false;
    if (action_ == kReset || action_ == kStopAndReset) {
        // Forgetting the last action makes the next Update see a difference, so HasChanged reports
        // the reset even when the same action came before.
        lastAction_ = kNoAction;
    }
    PublishState(kValue | kRunning);
}

void TimerResource::Increment(float amount) {
    // The banked time moves the same way for every kind: a countdown shows more time left, and
    // a timer that counts up shows less time elapsed.
    accumulated_ -= amount;
    PublishState(kValue | kIncrementAmount, nullptr, amount);
}

void TimerResource::SetAction(int32_t action) {
    action_ = action;
    PublishState(kValue | kActionType);
}

bool TimerResource::ConfigurationDiffers(const kx::data::Timer_Configuration& configuration) const {
    // A timer that has been started keeps its configuration, so no difference is reported until
    // Configure clears the flag.
    if (hasStarted_) {
        return false;
    }
    switch (configuration.TimerType_case()) {
        case kx::data::Timer_Configuration::kCountdownToTime:
            // The threshold was derived from the clock at configuration time, so it cannot be
            // compared with the target and counts as different.
            return true;
        case kx::data::Timer_Configuration::kCountdown:
            if (threshold_ != configuration.countdown().duration()) {
                return true;
            }
            break;
        case kx::data::Timer_Configuration::kElapsedTime:
            if (startValue_ != configuration.elapsed_time().start_time() ||
                endValue_ != configuration.elapsed_time().end_time()) {
                return true;
            }
            break;
        default:
            break;
    }
    return allowsOverrun_ != configuration.allows_overrun();
}

bool TimerResource::Update(ITriggerEngine* engine, IClientChannel*,
                           std::weak_ptr<rendering::IRenderer>) {
    // Compared before the running check, so a stopped timer notices an increment or a new action
    // too. The result holds until the next Update.
    changed_ = accumulated_ != lastAccumulated_ || action_ != lastAction_;
    lastAction_ = action_;
    lastAccumulated_ = accumulated_;
    if (!running_) {
        return false;
    }
    // Set by an earlier tick, so the expiring tick's own value has been handled before the timer
    // goes off air.
    if (expired_) {
        running_ = false;
        PublishState(kValue | kRunning | kStarted, nullptr, 0.0,
                     kind_ == kElapsed ? endValue_ : 0.0, true);
        // Last: deactivation takes the runtime entry out of the store, and a publication after
        // it would leave a stale entry of a timer that is no longer on air.
        if (engine) {
            engine->DeactivateResource(
                std::static_pointer_cast<TriggerableResource>(shared_from_this()));
        }
        return false;
    }
    const double now = engine ? engine->GetCurrentTime() : -1.0;
    // Without an engine or a valid time nothing moves. A negative time must not reach startedAt_,
    // where negative means not yet set.
    if (now < 0.0) {
        return false;
    }
    if (startedAt_ < 0.0) {
        startedAt_ = now;
    }
    elapsed_ = now - startedAt_ + accumulated_;
    const bool wasOverrun = hasOverrun_;
    // Reaching the threshold exactly is not an overrun; the elapsed time has to go past it.
    hasOverrun_ = elapsed_ > threshold_;
    if (hasOverrun_ && !allowsOverrun_) {
        expired_ = true;
    }
    // Only the value moved: it is written in place without the change event and without
    // waiting for anybody. A flag change (or a missing entry) goes the full way.
    if (hasOverrun_ != wasOverrun || !TryPublishValue(GetValueAt(0.0))) {
        PublishState(kValue | kOverrun);
    }
    return false;
}

void TimerResource::PublishValue(double value) {
    PublishState(kValue, nullptr, 0.0, value, true);
}

// Returns false just for a missing entry. A busy list returns true, otherwise Update would fall
// back to PublishState and wait after all.
bool TimerResource::TryPublishValue(double value) {
    // Another writer or readers at the list: this tick's value is skipped, the next tick's is
    // newer; never wait for them on the loop.
    const std::optional<bool> written =
        zel_data::GetRenderStateStore().TimerStates().TryWriteWithoutNotifying(
            [&](std::vector<kx::data::TimerRuntimeState>& states) {
                auto* entry = FindTimerRuntimeState(states, info_.resourceUUID, name_);
                if (entry == nullptr) {
                    return false;
                }
                entry->set_current_time(value);
                return true;
            });
    if (!written) {
        return true;
    }
    if (!*written) {
        return false;
    }
    // Skipped ticks do not reach this line, so the counter holds real writes.
    ++quietPublications_;
    return true;
}

// Takes the response found for this timer and replaces its state with the given one; empty when
// none is found, and then Send reports nothing.
std::optional<kx::data::SendDataResponse> TimerResource::BuildStateResponse(int32_t state) const {
    auto response = FindTimerResponse(info_.resourceUUID, name_);
    if (response) {
        response->mutable_timer_state()->mutable_state()->set_state(
            static_cast<kx::data::TimerRuntimeState_ResourceState>(ValidateResourceState(state)));
    }
    return response;
}

void TimerResource::Send(int32_t state) const {
    if (!host_) {
        return;
    }
    if (auto response = BuildStateResponse(state)) {
        host_->SendDataResponse(*response);
    }
}

void TimerResource::OnActivate() {
    Send(kStateActivated);
}

void TimerResource::OnDeactivate() {
    // Reported first, while the timer's entry has not yet been removed from the store.
    Send(kStateDeactivated);
    zel_data::GetRenderStateStore().RemoveTimerState(MakeProtoUUID(info_.resourceUUID), name_);
}

}  // namespace zel::triggering::resources
