// The timers a network client creates, changes, runs and deletes through zelhost: the timers
// document changes in zelhost's copy, goes to the engine again, and an operation of a timer is
// fired as a cue of one timer action.
#include <timers.pb.h>
#include <zelApiV1.pb.h>
#include <zelCore.pb.h>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"

namespace zelhost {

namespace {

// A timer as the API writes it into the show's form; false when it names no kind of timer.
bool TimerConfiguration(bool allowsOverrun,
                        const kd::API_v1_Timer::API_v1_Timer_Countdown* countdown,
                        const kd::API_v1_Timer::API_v1_Timer_CountdownToTime* toTime,
                        const kd::API_v1_Timer::API_v1_Timer_Elapsed* elapsed,
                        kd::Timer::Configuration* out) {
    // Written before the kind is looked at, so it takes effect even when the result is false.
    // ApplyApiTimer relies on this to change the overrun flag of a timer while its kind stays.
    out->set_allows_overrun(allowsOverrun);
    if (countdown != nullptr) {
        out->mutable_countdown()->set_duration(countdown->duration());
    } else if (toTime != nullptr) {
        auto* target = out->mutable_countdown_to_time();
        target->set_time_of_day(toTime->time_of_day());
        // The period is carried over by its number, so both enums have to number their periods
        // alike. FillApiTimer casts the other way under the same condition.
        target->set_period(
            static_cast<kd::Timer::Configuration::TimerTypeCountdownToTime::TimePeriod>(
                toTime->period()));
    } else if (elapsed != nullptr) {
        auto* target = out->mutable_elapsed_time();
        target->set_start_time(elapsed->start_time());
        target->set_end_time(elapsed->end_time());
        // The flag is carried beside the end time, so an end time of 0 can be told from none at
        // all.
        target->set_has_end_time(elapsed->has_end_time());
    } else {
        return false;
    }
    return true;
}

// The reverse of TimerConfiguration, used for the answers. `index` is the timer's position in the
// document; a timer without a known kind is answered with its identifier and overrun flag alone.
void FillApiTimer(kd::API_v1_Timer* out, const kd::Timer& timer, int index) {
    SetIdentifier(out->mutable_id(), timer.uuid().string(), timer.name(),
                  static_cast<uint32_t>(index));
    const auto& configuration = timer.configuration();
    out->set_allows_overrun(configuration.allows_overrun());
    if (configuration.has_countdown()) {
        // The API side is filled with 32-bit integers, here and for the other times below, so a
        // fraction in the show's value would be dropped.
        out->mutable_countdown()->set_duration(
            static_cast<int32_t>(configuration.countdown().duration()));
    } else if (configuration.has_countdown_to_time()) {
        out->mutable_count_down_to_time()->set_time_of_day(
            static_cast<int32_t>(configuration.countdown_to_time().time_of_day()));
        out->mutable_count_down_to_time()->set_period(
            static_cast<kd::API_v1_Timer::API_v1_TimePeriod>(
                configuration.countdown_to_time().period()));
    } else if (configuration.has_elapsed_time()) {
        const auto& elapsed = configuration.elapsed_time();
        out->mutable_elapsed()->set_start_time(static_cast<int32_t>(elapsed.start_time()));
        out->mutable_elapsed()->set_end_time(static_cast<int32_t>(elapsed.end_time()));
        out->mutable_elapsed()->set_has_end_time(elapsed.has_end_time());
    }
}

// The API's timer written over `timer`: its name when one is given, its kind when one is given.
void ApplyApiTimer(const kd::API_v1_Timer& api, kd::Timer* timer) {
    if (!api.id().name().empty()) {
        timer->set_name(api.id().name());
    }
    // The result is ignored on purpose of the contract above: naming no kind is a valid change,
    // which keeps the stored kind and sets only the overrun flag. Creation, in contrast, refuses
    // it.
    TimerConfiguration(api.allows_overrun(), api.has_countdown() ? &api.countdown() : nullptr,
                       api.has_count_down_to_time() ? &api.count_down_to_time() : nullptr,
                       api.has_elapsed() ? &api.elapsed() : nullptr,
                       timer->mutable_configuration());
}

}  // namespace

bool HostApi::AnswerTimerEdit(const Action& request, Action* reply, Edit* edit) {
    const auto& timers = request.timer_request();
    auto* list = documents_->timers.mutable_timers();
    auto* response = reply->mutable_timer_response();
    if (timers.has_create_timer()) {
        const auto& create = timers.create_timer();
        // The timer is built outside the list and added only once its name and kind have passed,
        // so a refused creation leaves the document unchanged.
        kd::Timer timer;
        timer.mutable_uuid()->set_string(NewUUID());
        timer.set_name(create.name());
        if (create.name().empty() ||
            !TimerConfiguration(
                create.allows_overrun(), create.has_countdown() ? &create.countdown() : nullptr,
                create.has_count_down_to_time() ? &create.count_down_to_time() : nullptr,
                create.has_elapsed() ? &create.elapsed() : nullptr,
                timer.mutable_configuration())) {
            reply->clear_timer_response();
            SetError(reply, Error::BAD_REQUEST);
            return true;
        }
        *list->Add() = timer;
        // The add comes first, so the index is the size less one: the first timer of an empty
        // document answers index 0.
        FillApiTimer(response->mutable_create_timer()->mutable_timer(), timer, list->size() - 1);
    } else if (timers.has_put_timer() || timers.has_put_timer_operation()) {
        // A put and an operation share the lookup and the change of settings; they part again
        // where the cue is built and the answer is filled.
        const bool operation = timers.has_put_timer_operation();
        const std::string& id =
            operation ? timers.put_timer_operation().id() : timers.put_timer().id();
        const int at = FindNamed(*list, id);
        if (at < 0) {
            reply->clear_timer_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        kd::Timer* timer = list->Mutable(at);
        // An operation changes the settings only when its body carries a timer.
        if (!operation || timers.put_timer_operation().has_timer()) {
            ApplyApiTimer(
                operation ? timers.put_timer_operation().timer() : timers.put_timer().timer(),
                timer);
        }
        if (operation) {
            // Then the operation, as a cue of one timer action.
            using TimerAction = kd::Action::TimerType;
            kd::SendData cue;
            // Built after the settings were applied, so the cue carries the new ones: a start
            // whose body sets a countdown of 300 changes the stored timer first and then fires
            // with a duration of 300.
            auto* type = OneActionCue(&cue, NewUUID(), timer->name(), NewUUID(), "",
                                      kd::Action::ACTION_TYPE_TIMER)
                             ->mutable_timer();
            switch (timers.put_timer_operation().operation()) {
                case kd::start:
                    type->set_action_type(TimerAction::ACTION_START);
                    break;
                case kd::stop:
                    type->set_action_type(TimerAction::ACTION_STOP);
                    break;
                // Start and stop are told apart by value; an operation with any other value is
                // fired as a reset.
                default:
                    type->set_action_type(TimerAction::ACTION_RESET);
                    break;
            }
            // The action points at the timer by UUID and name and also carries a copy of its
            // configuration.
            auto* identification = type->mutable_timer_identification();
            *identification->mutable_parameter_uuid() = timer->uuid();
            identification->set_parameter_name(timer->name());
            *type->mutable_timer_configuration() = timer->configuration();
            // An operation fills the cue and then goes on to set kTimers below, so `edit` holds
            // both a cue and a document, even when the body brought no settings.
            edit->cue = cue.SerializeAsString();
            edit->cueWhat = "timer \"" + timer->name() + "\"";
            FillApiTimer(response->mutable_put_timer_operation()->mutable_timer(), *timer, at);
        } else {
            FillApiTimer(response->mutable_put_timer()->mutable_timer(), *timer, at);
        }
    } else if (timers.has_delete_timer()) {
        const int at = FindNamed(*list, timers.delete_timer().id());
        if (at < 0) {
            reply->clear_timer_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        EraseAt(list, at);
        response->mutable_delete_timer();
    } else {
        // A timer request that is no edit returns false, without the empty response created at the
        // top.
        reply->clear_timer_response();
        return false;
    }
    // Reached by a successful creation, put, operation or deletion; the refusals above return
    // before it and leave `edit` without a document.
    edit->document = kTimers;
    return true;
}

}  // namespace zelhost
