#include "core/triggering/handlers/MessageActionHandler.h"

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/SlideTextRenderInfo.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "graphicsData.pb.h"
#include "messages.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel {

MessageActionHandler::MessageActionHandler()
    : messageAction_(std::make_shared<kx::data::Action_MessageType>()) {}
MessageActionHandler::~MessageActionHandler() = default;

bool MessageActionHandler::OnCreate(ActionCreateContext* context) {
    if (context->action && context->action->has_message()) {
        messageAction_->CopyFrom(context->action->message());
    }
    return ParseUUID(messageAction_->message_identificaton().parameter_uuid(), &messageUUID_);
}

void MessageActionHandler::OnPreroll(ActionPrerollContext* context) {
    context->RequestEffectiveTransition(handlers::kMessageSlideLayer);
    transition_ = handlers::ReadTransition(zel_data::GetWorkspaceStore().MessagesTransition());
    auto slide = std::make_shared<kx::data::Slide>();
    auto hostMessage = std::make_shared<kx::data::Message>();
    auto request = messageAction_;
    TriggerEngine* engine = context->engine;
    auto step = context->step;
    auto renderFactory = context->renderFactory;
    engine->Services().QueueChannelJob(
        step,
        [request, slide, hostMessage](triggering::IClientChannel* channel) {
            return channel &&
                   channel->RequestMessageSlide(*request, slide.get(), hostMessage.get());
        },
        [this, engine, step, renderFactory, slide](bool ok, triggering::IClientChannel* channel) {
            if (!ok) {
                return;
            }
            // The host's copy of the message is not used: the document's has the action's tokens.
            auto message = FindMessageForAction(*messageAction_);
            if (!message) {
                // No resource is made: the step's preroll still completes and its execute has
                // nothing to show.
                LogWarning("MessageActionHandler could not find the proto for the message");
                return;
            }
            ActionPrerollContext context;
            context.engine = engine;
            context.step = step;
            context.renderFactory = renderFactory;
            handlers::RecordSlideAnalytics(engine, IgnoreAnalytics(), *slide, 5);
            // The first element that shows text (info bit 2, or the host says so) carries the
            // message's text.
            int32_t chosen = -1;
            std::optional<ZelUUID> chosenUUID;
            for (int32_t i = 0; i < slide->elements_size(); ++i) {
                const auto& element = slide->elements(i);
                ZelUUID uuid{};
                if (!ParseUUID(element.element().uuid(), &uuid)) {
                    continue;
                }
                // The host is asked about this very element: the value is the address of its
                // UUID, valid for the call.
                bool answer = false;
                if (channel) {
                    channel->TransferKind13(triggering::SlideIdentifierOf(uuid), "", &answer);
                }
                if (chosen < 0 && ((element.info() & 2u) != 0 || answer)) {
                    chosen = i;
                    chosenUUID = uuid;
                }
            }
            // The host says how each element's text is layered before the slide's elements are
            // made; the message names the slide.
            const rendering::SlideTextElementInfo textInfo =
                triggering::RequestStepSlideTextRenderInfo(
                    *engine, step, channel, *slide, triggering::SlideIdentifierOf(messageUUID_));
            if (chosen >= 0) {
                auto* link = slide->mutable_elements(chosen)->add_data_links();
                link->mutable_message_text()->CopyFrom(*message);
            }
            SlideHandle slideHandle;
            message_ = context.Factory().CreateMessage(*slide, messageUUID_, *message, &slideHandle,
                                                       textInfo);
            slide_ = slideHandle;
            if (message_.IsNone()) {
                engine->Lifecycle().CompleteStepPhase(step, false);
                return;
            }
            // The text element follows the message's timer or the clock from now on; without
            // this it keeps the text of its first drawing. It is named by its UUID: the slide
            // resource keeps only the elements its render slide made, so a count of the elements
            // after it named another one when an element the renderer does not make followed.
            context.Factory().SetMessageElementRate(message_, chosenUUID, *message);
            context.PrerollSlide(slide_);
            if (!IgnoreAnalytics()) {
                RecordAnalytics(engine);
            }
        });
}

void MessageActionHandler::RecordAnalytics(TriggerEngine* engine) const {
    int32_t text = 0;
    int32_t timer = 0;
    int32_t clock = 0;
    for (const auto& value : messageAction_->content()) {
        switch (value.TokenValueType_case()) {
            case kx::data::Message::TokenValue::kText:
                ++text;
                break;
            case kx::data::Message::TokenValue::kTimer:
                ++timer;
                break;
            case kx::data::Message::TokenValue::kClock:
                ++clock;
                break;
            default:
                engine->ReportError("invalid enum");
                return;
        }
    }
    int32_t showing = 1;
    engine->Slots().ForEachActive(
        handlers::kMessageSlideLayer,
        [&](const TriggerEngine::SlotEntry&,
            const std::shared_ptr<triggering::resources::TriggerableResource>& resource) {
            if (resource && resource->Type() == triggering::resources::kResourceSlide) {
                ++showing;
            }
            return true;
        });
    kx::analytics::Event event;
    auto* record = event.mutable_trigger_action_message();
    record->set_token_count(text + timer + clock);
    record->set_text_token_count(text);
    record->set_timer_token_count(timer);
    record->set_clock_token_count(clock);
    record->set_showing_count(showing);
    handlers::RecordEvent(engine, event);
}

void MessageActionHandler::OnExecute(ActionExecuteContext* context) {
    context->TriggerMessage(message_, transition_ ? &*transition_ : nullptr);
}

}  // namespace zel
