/*
 * Shows the slides of stage layouts on their stage screens and passes the layouts and assignments
 * to the remote stage. Creation turns the action's entries into a list of assignments, and
 * resolving queues a channel job whose completion looks up the layouts, then builds and prerolls
 * their slides. Execution triggers those slides and sends the remote stage the same copy of the
 * stage document that the slides were built from. The assignment list, the slide handles and that
 * copy carry the state from one phase to the next, so the phases must run in this order.
 */
#include "core/triggering/handlers/StageLayoutActionHandler.h"

#include <cstring>
#include <shared_mutex>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/rendering/IRenderFactory.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/SlideTextRenderInfo.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "core/triggering/resources/ControllerResources.h"
#include "slide.pb.h"
#include "stage.pb.h"
#include "zelCore.pb.h"

namespace zel {

StageLayoutActionHandler::StageLayoutActionHandler()
    : stageDocument_(std::make_unique<kx::data::Stage_Document>()) {}
// Defined here because the header only forward-declares Stage_Document, and the unique_ptr needs
// the complete type to delete it.
StageLayoutActionHandler::~StageLayoutActionHandler() = default;

bool StageLayoutActionHandler::OnCreate(ActionCreateContext* context) {
    forceRetrigger_ = context->options && context->options->force_retrigger();
    std::optional<rendering::ZelScreenInfo> stageScreen;
    if (auto factory = context->renderFactory.lock()) {
        totalStageScreens_ = factory->GetStageScreenCount();
        const int32_t count = factory->GetScreenCount();
        for (int32_t i = 0; i < count; ++i) {
            rendering::ZelScreenInfo info;
            // The first screen of kind 2 becomes the fallback for assignments whose own screen
            // cannot be used. Without such a screen they keep what they have.
            if (factory->GetScreenAt(i, &info) && info.kind == 2) {
                stageScreen = info;
                break;
            }
        }
    }
    // An action without stage data reads as the empty default message. The list then stays empty,
    // and both resolve and execute return early.
    const auto& stage = context->action && context->action->has_stage()
                            ? context->action->stage()
                            : kx::data::Action_StageLayoutType::default_instance();
    for (const auto& entry : stage.stage_screen_assignments()) {
        Assignment assignment;
        assignment.layout = ParseOptionalUUID(entry.layout().parameter_uuid());
        assignment.layoutName = entry.layout().parameter_name();
        // Counts for analytics the entries that have both a UUID text and a name. The text need
        // not parse, and the layout need not exist.
        if (!entry.layout().parameter_uuid().string().empty() && !assignment.layoutName.empty()) {
            ++layoutCount_;
        }
        if (!ParseUUID(entry.screen().parameter_uuid(), &assignment.screen) && stageScreen) {
            assignment.screen = stageScreen->uuid;
        }
        assignment.screenName = entry.screen().parameter_name();
        // The parse above can also succeed with an all-zero UUID, which counts as no screen here
        // and takes the fallback too.
        if (stageScreen && assignment.screen == ZelUUID{}) {
            assignment.screen = stageScreen->uuid;
        }
        assignments_.push_back(std::move(assignment));
    }
    return true;
}

void StageLayoutActionHandler::OnResolve(ActionResolveContext* context) {
    if (assignments_.empty()) {
        return;
    }
    // Held by a shared pointer because the job may run after this method has returned.
    auto document = std::make_shared<kx::data::Stage_Document>();
    TriggerEngine* engine = context->engine;
    auto step = context->step;
    auto renderFactory = context->renderFactory;
    engine->Services().QueueChannelJob(
        step,
        [document](triggering::IClientChannel* channel) {
            if (channel) {
                channel->RequestStageDocument(document.get());
            }
            return true;
        },
        [this, engine, step, renderFactory](bool ok, triggering::IClientChannel* channel) {
            if (!ok) {
                return;
            }
            // Built anew from the copied engine, step and factory: the resolve context is not
            // captured, as it may be gone when the completion runs.
            ActionPrerollContext context;
            context.engine = engine;
            context.step = step;
            context.renderFactory = renderFactory;
            MakeSlides(&context, channel);
        });
}

void StageLayoutActionHandler::MakeSlides(ActionPrerollContext* context,
                                          triggering::IClientChannel* channel) {
    // Copies the stored document, so the layout pointers below stay valid after the read ends.
    // They point into this copy, which must not change while the loop runs.
    zel_data::GetWorkspaceStore().StageDocument().Read(
        [this](const kx::data::Stage_Document& stored) { stageDocument_->CopyFrom(stored); });
    for (const auto& entry : assignments_) {
        const kx::data::Stage_Layout* layout = nullptr;
        for (const auto& candidate : stageDocument_->layouts()) {
            ZelUUID uuid{};
            if (entry.layout && ParseUUID(candidate.uuid(), &uuid) && uuid == *entry.layout) {
                layout = &candidate;
                break;
            }
        }
        // The name is tried only when no UUID matched. With layouts U1 "A" and U2 "B", an
        // assignment of U2 named "A" gets U2; if U2 is absent, it falls back to U1 by its name.
        if (!layout) {
            for (const auto& candidate : stageDocument_->layouts()) {
                if (candidate.name() == entry.layoutName) {
                    layout = &candidate;
                    break;
                }
            }
        }
        if (!layout) {
            continue;
        }
        const auto& slide = layout->slide();
        ZelUUID slideUUID{};
        // The slide's UUID is needed both to recognize a slide already showing and to ask for its
        // text layers, so a layout without a valid one is passed over.
        if (!ParseUUID(slide.uuid(), &slideUUID)) {
            continue;
        }
        // A slide already showing on its screen is left alone instead of being started again,
        // unless the action forces a retrigger.
        if (!forceRetrigger_) {
            auto showing = context->engine->FindResource(handlers::kStageLayer, entry.screen,
                                                         &entry.screenName);
            if (showing && showing->Type() == triggering::resources::kResourceSlide &&
                showing->GetInfo().resourceUUID == slideUUID) {
                continue;
            }
        }
        const SlideHandle handle =
            context->Factory().CreateStageSlide(entry.screen, entry.screenName, &slide);
        if (!handle.IsNone()) {
            // The layout's texts and slide images are the stage slide's elements, their text
            // layered as the host says: without them the stage screen shows only the layout's
            // background.
            const rendering::SlideTextElementInfo textInfo =
                triggering::RequestStepSlideTextRenderInfo(
                    *context->engine, context->step, channel, slide,
                    triggering::SlideIdentifierOf(slideUUID));
            context->Factory().BuildSlideElements(handle, slide, textInfo);
            handlers::RecordSlideAnalytics(context->engine, IgnoreAnalytics(), slide, 3);
            slides_.push_back(handle);
        }
    }
    // Prerolls after the loop, when the elements of each slide have been built.
    for (const auto& handle : slides_) {
        context->PrerollSlide(handle);
    }
    if (!IgnoreAnalytics()) {
        kx::analytics::Event event;
        // Counts assignments from creation, not slides made: a layout already showing is included.
        event.mutable_trigger_action_stage()->set_layouts(layoutCount_);
        event.mutable_trigger_action_stage()->set_total_stage_screens(totalStageScreens_);
        handlers::RecordEvent(context->engine, event);
    }
}

void StageLayoutActionHandler::OnExecute(ActionExecuteContext* context) {
    if (assignments_.empty()) {
        return;
    }
    for (const auto& handle : slides_) {
        context->TriggerSlide(handle, nullptr, nullptr, false, 0, true);
    }
    // The remote stage gets the full assignment list, also for screens whose slide was skipped
    // because it was already showing.
    context->SetRemoteStageLayouts(*stageDocument_);
    std::vector<IRemoteStage::ScreenAssignment> assignments;
    for (const auto& entry : assignments_) {
        IRemoteStage::ScreenAssignment out;
        out.screenName = entry.screenName;
        // The remote interface has its own UUID type, so the raw bytes are copied. Its array must
        // hold at least sizeof(ZelUUID) bytes.
        std::memcpy(out.screen.data(), &entry.screen, sizeof(ZelUUID));
        out.layoutName = entry.layoutName;
        // The remote stage keeps the layout's UUID as before: all zeros when it did not parse.
        const ZelUUID layout = entry.layout.value_or(ZelUUID{});
        std::memcpy(out.layout.data(), &layout, sizeof(ZelUUID));
        assignments.push_back(std::move(out));
    }
    context->UpdateRemoteStageScreenAssignments(assignments);
}

}  // namespace zel
