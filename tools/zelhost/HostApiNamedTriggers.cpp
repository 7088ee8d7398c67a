// The looks, messages and macros a client fires by id through zelhost's API: each goes to the
// engine as a cue of the one action (or of the macro's actions) once the lock is let go.
#include <macros.pb.h>
#include <messages.pb.h>
#include <zelApiV1.pb.h>
#include <zelAudienceLook.pb.h>
#include <zelCore.pb.h>

#include "HostApi.h"
#include "HostApiAnswer.h"

namespace zelhost {

void HostApi::AnswerLookTrigger(const Action& request, Action* reply, Pending* pending) {
    // Triggering a look (or putting it as the current one) makes it the live look;
    // the engine answers the reads.
    const auto& looks = request.looks_request();
    const Named* look = nullptr;
    if (looks.has_trigger_look()) {
        look = FindItem(looks_, looks.trigger_look().id());
    } else if (looks.has_put_current_look()) {
        const auto& wanted = looks.put_current_look().look().id();
        look = FindItem(looks_, HostApiIdText(wanted));
        if (look == nullptr && !wanted.uuid().empty() && !wanted.name().empty()) {
            look = FindItem(looks_, wanted.name());
        }
    } else {
        NotServed(reply);
        return;
    }
    if (look == nullptr) {
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    pending->sendBytes = LookCue(look->uuid, look->name);
    pending->sendWhat = "look \"" + look->name + "\"";
    pending->send = sendData_;
    pending->appliedLook = look->uuid;
    if (looks.has_trigger_look()) {
        reply->mutable_looks_response()->mutable_trigger_look();
    } else {
        reply->mutable_looks_response()->mutable_put_current_look();
    }
}

void HostApi::AnswerMessageTrigger(const Action& request, Action* reply, Pending* pending) {
    // Showing a message is a cue of one message action, as an operator's host fires it.
    const auto& messages = request.message_request();
    if (!messages.has_trigger_message()) {
        NotServed(reply);
        return;
    }
    const Named* found = FindItem(messages_, messages.trigger_message().id());
    if (found == nullptr) {
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    kd::SendData cue;
    auto* identification = OneActionCue(&cue, found->uuid, found->name, found->uuid, found->name,
                                        kd::Action::ACTION_TYPE_MESSAGE)
                               ->mutable_message()
                               ->mutable_message_identificaton();
    identification->mutable_parameter_uuid()->set_string(found->uuid);
    identification->set_parameter_name(found->name);
    pending->sendBytes = cue.SerializeAsString();
    pending->sendWhat = "message \"" + found->name + "\"";
    pending->send = sendData_;
    reply->mutable_message_response()->mutable_trigger_message();
}

void HostApi::AnswerMacroTrigger(const Action& request, Action* reply, Pending* pending) {
    // The engine runs a macro itself unless it holds an action only the host can
    // run; such a macro comes here (its id rewritten to its UUID) and its actions go
    // to the engine as one cue.
    const auto& macros = request.macro_request();
    if (!macros.has_trigger_macro()) {
        NotServed(reply);
        return;
    }
    const Named* found = FindItem(macros_, macros.trigger_macro().id());
    kd::MacrosDocument::Macro macro;
    if (found == nullptr || !macro.ParseFromString(found->message)) {
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    kd::SendData cue;
    auto* triggered = cue.mutable_trigger_cue()->mutable_cue();
    *triggered->mutable_uuid() = macro.uuid();
    triggered->set_name(macro.name());
    *triggered->mutable_actions() = macro.actions();
    pending->sendBytes = cue.SerializeAsString();
    pending->sendWhat = "macro \"" + macro.name() + "\"";
    pending->send = sendData_;
    reply->mutable_macro_response()->mutable_trigger_macro();
}

}  // namespace zelhost
