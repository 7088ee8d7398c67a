/*
 * Fills the table that leads from an action type to a factory for its handler.
 * MakeActionHandlerTable creates the table and has RegisterActionHandlers enter the factories; no
 * handler exists until a factory is called, and each call makes a new one. A new action type needs
 * its entry here.
 */
#include "core/triggering/handlers/ActionHandlers.h"

#include "action.pb.h"
#include "core/triggering/CaptureActionHandler.h"
#include "core/triggering/handlers/AudienceLookActionHandler.h"
#include "core/triggering/handlers/ClearActionHandler.h"
#include "core/triggering/handlers/ClearGroupActionHandler.h"
#include "core/triggering/handlers/CommunicationActionHandler.h"
#include "core/triggering/handlers/MacroActionHandler.h"
#include "core/triggering/handlers/MediaActionHandler.h"
#include "core/triggering/handlers/MessageActionHandler.h"
#include "core/triggering/handlers/PropActionHandler.h"
#include "core/triggering/handlers/SlideActionHandler.h"
#include "core/triggering/handlers/SlideDestinationActionHandler.h"
#include "core/triggering/handlers/StageLayoutActionHandler.h"
#include "core/triggering/handlers/TestPatternActionHandler.h"
#include "core/triggering/handlers/TimerActionHandler.h"

namespace zel {

namespace {
// Returns a factory, not a handler. The handler class needs a default constructor, since nothing
// is passed to it.
template <class Handler>
ActionHandlerTable::Factory Make() {
    return [] { return std::make_unique<Handler>(); };
}
}  // namespace

void RegisterActionHandlers(ActionHandlerTable& table) {
    using A = kx::data::Action;
    table.Register(A::ACTION_TYPE_STAGE_LAYOUT, Make<StageLayoutActionHandler>());
    // Three media types share one handler class, and the factory does not tell it which of them it
    // was made for.
    table.Register(A::ACTION_TYPE_MEDIA, Make<MediaActionHandler>());
    table.Register(A::ACTION_TYPE_FOREGROUND_MEDIA, Make<MediaActionHandler>());
    table.Register(A::ACTION_TYPE_BACKGROUND_MEDIA, Make<MediaActionHandler>());
    table.Register(A::ACTION_TYPE_TIMER, Make<TimerActionHandler>());
    table.Register(A::ACTION_TYPE_COMMUNICATION, Make<CommunicationActionHandler>());
    table.Register(A::ACTION_TYPE_CLEAR, Make<ClearActionHandler>());
    table.Register(A::ACTION_TYPE_PROP, Make<PropActionHandler>());
    table.Register(A::ACTION_TYPE_MESSAGE, Make<MessageActionHandler>());
    table.Register(A::ACTION_TYPE_PRESENTATION_SLIDE, Make<SlideActionHandler>());
    table.Register(A::ACTION_TYPE_PROP_SLIDE, Make<PropSlideActionHandler>());
    table.Register(A::ACTION_TYPE_AUDIENCE_LOOK, Make<AudienceLookActionHandler>());
    table.Register(A::ACTION_TYPE_AUDIO_INPUT, Make<AudioInputActionHandler>());
    table.Register(A::ACTION_TYPE_SLIDE_DESTINATION, Make<SlideDestinationActionHandler>());
    table.Register(A::ACTION_TYPE_MACRO, Make<MacroActionHandler>());
    table.Register(A::ACTION_TYPE_CLEAR_GROUP, Make<ClearGroupActionHandler>());
    // This handler takes an argument, so Make() does not fit. HostServices() is called once,
    // during registration, and the result is kept in the lambda: services set later are not
    // fetched again for new handlers.
    table.Register(A::ACTION_TYPE_CAPTURE, [services = CaptureActionHandler::HostServices()] {
        return std::make_unique<CaptureActionHandler>(services);
    });
    // This key comes from the table class, not from the action types.
    table.Register(ActionHandlerTable::kTestPatternHandler, Make<TestPatternActionHandler>());
}

std::shared_ptr<ActionHandlerTable> MakeActionHandlerTable() {
    // The table is filled completely before the caller gets it.
    auto table = std::make_shared<ActionHandlerTable>();
    RegisterActionHandlers(*table);
    return table;
}

}  // namespace zel
