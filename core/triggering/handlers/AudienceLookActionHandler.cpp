/*
 * Puts an audience look on the screens in four stages. Creation either notes the UUID and name of
 * a look or, for a step that brings a workspace, makes the look from it and lists the screens it
 * drops. Resolving looks a named look up in the store and turns it into a resource. Preroll
 * compares it screen by screen with the look it replaces and fills the clear lists, the two slide
 * helpers and the mask slides. Execution clears, applies the look and triggers those slides. Each
 * stage reads what earlier ones left in the members, so the order matters.
 */
#include "core/triggering/handlers/AudienceLookActionHandler.h"

#include <algorithm>
#include <shared_mutex>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/ItemReference.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/rendering/IRenderFactory.h"
#include "core/triggering/SlideTriggerHelper.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "preferences.pb.h"
#include "presentation.pb.h"
#include "slide.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelMask.pb.h"
#include "zelworkspace.pb.h"

namespace zel {

namespace {

namespace res = triggering::resources;

// Takes out every copy of the UUID; a list without it stays as it is.
void RemoveAll(std::vector<ZelUUID>& list, const ZelUUID& uuid) {
    list.erase(std::remove(list.begin(), list.end(), uuid), list.end());
}

// The handler keeps only the handle and looks the resource up again in each stage, so callers test
// the result for null.
std::shared_ptr<res::AudienceLookResource> LookOf(TriggerEngine* engine, AudienceLookHandle look) {
    return FindResourceByHandle(engine, look);
}

// The look on layer 12 that `current` replaces: this operation's pending one, else the one on
// air; none when that is `current` itself.
std::shared_ptr<res::AudienceLookResource> OtherLook(ActionPrerollContext* context,
                                                     AudienceLookHandle current) {
    // A look that was not found replaces nothing: the screens of the look on air would otherwise
    // all land on the clear lists and lose their slides.
    if (current.IsNone()) {
        return nullptr;
    }
    auto pending =
        context->engine->Slots().FindPending(context->step, handlers::kLookLayer, ZelUUID{});
    std::shared_ptr<res::TriggerableResource> found;
    // The pending entry can be the very look being prepared, or a resource of another type. In
    // both cases the look on air is the one to compare with.
    if (pending && pending->Type() == res::kResourceAudienceLook &&
        handlers::KeyBits(*pending) != current.key) {
        found = pending;
    } else {
        found = handlers::ActiveOfType(context->engine, handlers::kLookLayer, ZelUUID{},
                                       res::kResourceAudienceLook);
    }
    // With no look to replace, OnPreroll finds no old entry for any screen: the clear lists stay
    // empty and each screen is prepared as if it were new to the look.
    if (!found || handlers::KeyBits(*found) == current.key) {
        return nullptr;
    }
    // The cast needs no check here: the first branch tested the type and the second asked for it.
    return std::static_pointer_cast<res::AudienceLookResource>(found);
}

// The look an action names, by the store's own lookup: the live look or a stored one by UUID,
// else the live look or a stored one by name. A UUID that did not parse names nothing.
std::optional<kx::data::ZelAudienceLook> FindStoredLook(const ZelUUID& uuid,
                                                        const std::string& name) {
    kx::data::UUID text;
    if (!(uuid == ZelUUID{})) {
        text.set_string(UUIDToString(uuid));
    }
    return FindAudienceLook(ipc_v1::ItemReference(std::move(text), name), nullptr);
}

// The secondary slides of a slide trigger that are all on air on their layer.
bool AllShowing(ActionExecuteContext& context, const triggering::SlideTriggerHelper& slides,
                int32_t layer) {
    // With no secondary slides this is true, so a helper that has nothing to show does not stop
    // OnExecute from returning early.
    for (const auto& entry : slides.SecondarySlides()) {
        if (!context.IsSlideShowing(layer, entry.slide)) {
            return false;
        }
    }
    return true;
}

// The colour background of the presentation a slide state holds; all zero otherwise.
template <typename Property>
std::array<float, 4> PresentationColour(Property& property) {
    // The four floats are copied out inside the callback, so nothing refers to the state once Read
    // has returned. A background that is switched off or is not a plain colour gives zeros, just
    // as a missing state does.
    return property.Read([](const auto& state) -> std::array<float, 4> {
        if (!state) {
            return {};
        }
        const auto& background = state->presentation().background();
        if (!background.is_enabled() || !background.has_color()) {
            return {};
        }
        return {background.color().red(), background.color().green(), background.color().blue(),
                background.color().alpha()};
    });
}

}  // namespace

AudienceLookActionHandler::AudienceLookActionHandler()
    : presentationSlides_(std::make_unique<triggering::SlideTriggerHelper>()),
      announcementsSlides_(std::make_unique<triggering::SlideTriggerHelper>()) {}

// Defined here because the header only forward-declares SlideTriggerHelper, and unique_ptr needs
// the complete type to delete it. The helpers go in the reverse order of their creation.
AudienceLookActionHandler::~AudienceLookActionHandler() {
    announcementsSlides_.reset();
    presentationSlides_.reset();
}

void AudienceLookActionHandler::AdoptStateFrom(ActionHandler* previous) {
    auto* other = dynamic_cast<AudienceLookActionHandler*>(previous);
    // A handler that already has a workspace keeps it, because its list of removed screens was
    // worked out against that one.
    if (!other || !other->workspace_ || workspace_) {
        return;
    }
    // The workspace and its removed screens must move together, since the list only makes sense
    // for that workspace. With workspace_ set, OnExecute cannot take its early return and applies
    // the workspace, while the look it triggers is still this handler's own. The other list is
    // cleared explicitly because a moved-from vector has no specified content.
    workspace_ = std::move(other->workspace_);
    removedScreens_ = std::move(other->removedScreens_);
    other->removedScreens_.clear();
}

bool AudienceLookActionHandler::OnCreate(ActionCreateContext* context) {
    if (context->builtIn && context->builtIn->workspace) {
        workspace_ = context->builtIn->workspace;
    }
    // Without a workspace the step only names a look. Whether that look exists is not checked
    // here: the handler is created anyway, and OnResolve logs a look it cannot find.
    if (!workspace_) {
        const auto& identification = context->action && context->action->has_audience_look()
                                         ? context->action->audience_look().identification()
                                         : kx::data::CollectionElementType::default_instance();
        ParseUUID(identification.parameter_uuid(), &lookUUID_);
        lookName_ = identification.parameter_name();
        return true;
    }
    LogWarning("Workspace triggered with no live look. May produce unexpected results");
    // Starts from every screen the renderer has and strikes out those the new workspace describes;
    // the rest are going away. With screens A, B and C and a workspace that lists A and C, B
    // remains. If the render factory is gone the list stays empty and no screen is cleared as
    // removed.
    if (auto factory = context->renderFactory.lock()) {
        const int32_t count = factory->GetScreenCount();
        for (int32_t i = 0; i < count; ++i) {
            rendering::ZelScreenInfo info;
            removedScreens_.push_back(factory->GetScreenAt(i, &info) ? info.uuid : ZelUUID{});
        }
        for (const auto& screen : workspace_->zel_screens()) {
            rendering::ZelScreenInfo info;
            RemoveAll(removedScreens_,
                      factory->DescribeScreen(screen, &info) ? info.uuid : ZelUUID{});
        }
    }
    look_ = ResourceFactory(context->engine, context->step, context->renderFactory)
                .CreateAudienceLook(*workspace_, &lookUUID_);
    // Unlike a named look, a workspace that yields no look makes creation fail.
    return !look_.IsNone();
}

void AudienceLookActionHandler::OnResolve(ActionResolveContext* context) {
    // A handle that is already set came from the workspace in OnCreate, and the store is not
    // asked.
    if (look_.IsNone()) {
        auto found = FindStoredLook(lookUUID_, lookName_);
        if (!found) {
            LogWarning("AudienceLookActionHandler could not find the proto for %s",
                       lookName_.c_str());
        } else {
            // A look found by name has no usable UUID in the action, so the one in the stored
            // record is read and the resource is added under it.
            ZelUUID uuid = lookUUID_;
            ParseUUID(found->uuid(), &uuid);
            auto copy = std::make_shared<const kx::data::ZelAudienceLook>(*found);
            ResourceFactory factory(context->engine, context->step, context->renderFactory);
            if (auto resource = factory.AddAudienceLookResource(copy, uuid)) {
                if (auto render = context->renderFactory.lock()) {
                    // Copies the current size of each screen of kind 1 into the look's entry with
                    // the same UUID. Entries without such a screen keep the size they had. The
                    // loop has no count and ends at the first index the renderer refuses.
                    for (int32_t i = 0;; ++i) {
                        rendering::ZelScreenInfo info;
                        if (!render->GetScreenAt(i, &info)) {
                            break;
                        }
                        if (info.kind != 1) {
                            continue;
                        }
                        for (auto& entry : resource->ScreenLooks()) {
                            if (entry.screen == info.uuid) {
                                entry.width = info.width;
                                entry.height = info.height;
                            }
                        }
                    }
                }
                look_ = handlers::HandleOf<6>(*resource);
            }
        }
    }
    // If the lookup failed, the look on air stands in, but only to supply the transition duration:
    // look_ itself stays none. With no look at all, lookTransition_ stays empty.
    std::shared_ptr<res::AudienceLookResource> resource = LookOf(context->engine, look_);
    if (!resource) {
        auto active = handlers::ActiveOfType(context->engine, handlers::kLookLayer, ZelUUID{},
                                             res::kResourceAudienceLook);
        resource = std::static_pointer_cast<res::AudienceLookResource>(active);
    }
    if (resource && resource->Look()) {
        lookTransition_ = handlers::DurationTransition(resource->Look()->transition_duration());
    }
    // Destination 0 is the presentation, 1 the announcements.
    presentationSlides_->SetDestination(0);
    announcementsSlides_->SetDestination(1);
}

bool AudienceLookActionHandler::GoToBuild(ActionExecuteContext* context, int32_t* build) {
    if (build == nullptr || presentationSlides_->SecondarySlides().empty()) {
        return false;
    }
    // The alternates first, then the slide they came from, so that a later look change makes
    // its alternates at the build the screens show.
    int32_t reached = *build;
    // The result goes into a local first, so the caller's index is unchanged when the helper
    // fails.
    if (!presentationSlides_->GoToBuildOnAllSlides(*context, *build, &reached)) {
        return false;
    }
    *build = reached;
    return true;
}

// Called for a screen on which the new look switches this layer off, and changes the slide on air
// there so that its transition follows the look's. A slide with no transition, or one of zero
// length, takes the look's whole transition. Otherwise it keeps its own effect and takes only the
// duration: a 0.5 second effect under a 2 second look becomes the same effect over 2 seconds.
void AudienceLookActionHandler::GiveLookTransition(ActionPrerollContext* context, int32_t layer,
                                                   const ZelUUID& screen) {
    auto slide = std::static_pointer_cast<res::SlideResource>(
        handlers::ActiveOfType(context->engine, layer, screen, res::kResourceSlide));
    if (!slide) {
        return;
    }
    if (!slide->transition || slide->transition->duration == 0.0) {
        slide->transition = lookTransition_;
    } else if (lookTransition_) {
        slide->transition->duration = lookTransition_->duration;
    }
}

// Works out the clear lists by subtraction: each screen of the previous look goes in, then the
// loop over the new look strikes out the screens that still show the layer. If the old look had A
// and B, and the new one has the presentation foreground on for A only, presentationClearScreens_
// ends as B. A screen missing from the new look is never struck out, so it is cleared as well.
void AudienceLookActionHandler::OnPreroll(ActionPrerollContext* context) {
    auto access = triggering::MakePrerollAccess(*context);
    presentationSlides_->PrepareLook(*access);
    announcementsSlides_->PrepareLook(*access);
    auto current = LookOf(context->engine, look_);
    auto previous = OtherLook(context, look_);
    // The looks are compared by content, not by handle, so two resources with equal messages count
    // as the same look and it is not triggered again. A workspace, or a missing look on either
    // side, counts as a change.
    lookChanged_ = workspace_ || !previous || !previous->Look() || !current || !current->Look() ||
                   !zel_data::MessagesEqual(*previous->Look(), *current->Look());
    if (previous) {
        for (const auto& entry : previous->ScreenLooks()) {
            presentationClearScreens_.push_back(entry.screen);
            announcementsClearScreens_.push_back(entry.screen);
            if (!(entry.mask == ZelUUID{})) {
                maskClearScreens_.push_back(entry.screen);
            }
        }
    }
    auto active = handlers::ActiveOfType(context->engine, handlers::kSlideLayer, ZelUUID{},
                                         res::kResourceSlide);
    presentationSlide_ = active ? handlers::HandleOf<2>(*active) : SlideHandle{};
    operationHasSlide_ = handlers::OperationHasSlideStep(context->step);
    // Alternates are made from the slide on air, so they are of use only while that slide stays:
    // not when the operation brings its own slide or clears the slide layer, and not when nothing
    // is showing.
    const bool requestAlternates = !operationHasSlide_ && !presentationSlide_.IsNone() &&
                                   !handlers::OperationClearsSlideLayer(context->step);
    auto announcement = std::static_pointer_cast<res::SlideResource>(handlers::ActiveOfType(
        context->engine, handlers::kAnnouncementSlideLayer, ZelUUID{}, res::kResourceSlide));
    if (announcement) {
        announcementsSlides_->SetPrimarySlide(handlers::HandleOf<2>(*announcement),
                                              triggering::SlideTriggerHelper::EffectiveTransition(
                                                  announcement->transition, lookTransition_),
                                              false);
    }
    {
        auto shown = std::static_pointer_cast<res::SlideResource>(active);
        presentationSlides_->SetPrimarySlide(
            presentationSlide_, shown ? shown->transition : triggering::SlideTransition{}, false);
    }
    if (requestAlternates) {
        presentationSlides_->ClaimVideoInputs(*access);
    }
    if (current) {
        for (const auto& entry : current->ScreenLooks()) {
            const ZelUUID& screen = entry.screen;
            RemoveAll(maskClearScreens_, screen);
            // Points into the previous look's entries, which `previous` keeps alive. It stays null
            // for a screen the previous look did not have; such a screen counts as having a
            // changed mask and wanting an alternate, but gets no secondary announcements slide.
            const res::ScreenLook* old = nullptr;
            if (previous) {
                for (const auto& candidate : previous->ScreenLooks()) {
                    if (candidate.screen == screen) {
                        old = &candidate;
                        break;
                    }
                }
            }
            const bool maskChanged = !old || !(old->mask == entry.mask);
            // For a screen both looks have, turning the foreground on wants an alternate, and so
            // does changing from template T1 to T2 with the foreground on. Keeping T1, or turning
            // the foreground off, does not.
            const bool wantAlternate =
                !old ||
                (entry.presentationForeground &&
                 (!old->presentationForeground || !(old->templateSlide == entry.templateSlide)));
            const bool addSecondary = old && entry.announcements && !old->announcements;
            if (entry.presentationForeground) {
                RemoveAll(presentationClearScreens_, screen);
            } else {
                GiveLookTransition(context, handlers::kSlideLayer, screen);
            }
            if (entry.announcements) {
                RemoveAll(announcementsClearScreens_, screen);
            } else {
                GiveLookTransition(context, handlers::kAnnouncementSlideLayer, screen);
            }
            if (addSecondary && announcement) {
                announcementsSlides_->AddSecondarySlide(*access, screen);
            }
            if (requestAlternates && wantAlternate) {
                TriggerEngine* engine = context->engine;
                const bool ignore = IgnoreAnalytics();
                // The callback copies the engine pointer and the analytics flag instead of
                // capturing context, so it does not depend on the context still existing. A null
                // slide records nothing.
                presentationSlides_->RequestAltSlide(
                    *access, entry, [engine, ignore](const kx::data::Slide* slide) {
                        if (slide != nullptr) {
                            handlers::RecordSlideAnalytics(engine, ignore, *slide, 2);
                        }
                    });
            }
            // The rest of the loop body concerns the new mask only. Work that every screen needs
            // must go above this line, or screens without a new mask will miss it.
            if (!maskChanged || entry.mask == ZelUUID{}) {
                continue;
            }
            auto mask = FindMask(UUIDToString(entry.mask));
            if (!mask) {
                // One missing mask leaves that screen without a new mask; the other screens are
                // still prepared.
                LogWarning("AudienceLookActionHandler could not find the proto for the mask: %s",
                           UUIDToString(entry.mask).c_str());
                continue;
            }
            handlers::RecordSlideAnalytics(context->engine, IgnoreAnalytics(), mask->base_slide(),
                                           6);
            // The job gets its own copy of the slide, because `mask` ends with this pass of the
            // loop.
            auto slide = std::make_shared<kx::data::Slide>(mask->base_slide());
            TriggerEngine* engine = context->engine;
            auto step = context->step;
            auto renderFactory = context->renderFactory;
            // The first function has nothing to do; the slide is made in the second, which builds
            // a fresh context from the copied engine, step and factory. It appends to maskSlides_,
            // so it needs the handler to be alive, and it has to run before OnExecute reads that
            // list. A mask slide that cannot be created is left out and never triggered.
            context->QueueJob([] { return true; },
                              [this, engine, step, renderFactory, slide, screen](bool ok) {
                                  if (!ok) {
                                      return;
                                  }
                                  ActionPrerollContext job;
                                  job.engine = engine;
                                  job.step = step;
                                  job.renderFactory = renderFactory;
                                  const SlideHandle handle =
                                      job.Factory().CreateMaskSlide(*slide, screen);
                                  if (!handle.IsNone()) {
                                      // The curtains are the mask slide's elements: without
                                      // them the mask layer shows nothing.
                                      job.Factory().BuildSlideElements(handle, *slide);
                                      maskSlides_.push_back(handle);
                                      job.PrerollSlide(handle);
                                  }
                              });
        }
    }
    RecordLookAnalytics(context->engine);
}

void AudienceLookActionHandler::RecordLookAnalytics(TriggerEngine* engine) const {
    auto resource = LookOf(engine, look_);
    if (!resource || !resource->Look()) {
        return;
    }
    const auto& look = *resource->Look();
    using Setting = kx::analytics::trigger::ActionLook;
    const int total = look.screen_looks_size();
    auto setting = [&](auto&& has) {
        int count = 0;
        for (const auto& screen : look.screen_looks()) {
            count += has(screen) ? 1 : 0;
        }
        // Testing for zero first matters for a look with no screens, which gives NONE and not ALL.
        // With four screens, a count of 4 gives ALL and 1 gives SOME.
        return count == 0 ? Setting::NONE : count == total ? Setting::ALL : Setting::SOME;
    };
    using ScreenLook = kx::data::ZelAudienceLook::ZelScreenLook;
    kx::analytics::Event event;
    auto* record = event.mutable_trigger_action_look();
    record->set_total_screen_count(total);
    // The mask, like the theme below, counts as set when its UUID field is present; the other
    // settings are read from their enabled flags.
    record->set_mask(setting([](const ScreenLook& s) { return s.has_mask_uuid(); }));
    record->set_messages(setting([](const ScreenLook& s) { return s.messages_layer_enabled(); }));
    record->set_props(setting([](const ScreenLook& s) { return s.props_layer_enabled(); }));
    record->set_announcements(
        setting([](const ScreenLook& s) { return s.announcements_enabled(); }));
    record->set_presentation_theme(
        setting([](const ScreenLook& s) { return s.has_template_slide_uuid(); }));
    record->set_slide(
        setting([](const ScreenLook& s) { return s.presentation_foreground_enabled(); }));
    record->set_media(
        setting([](const ScreenLook& s) { return s.presentation_background_enabled(); }));
    record->set_video_input(setting([](const ScreenLook& s) { return s.live_video_enabled(); }));
    // Recorded whatever the trigger options say about analytics.
    handlers::RecordEvent(engine, event);
}

void AudienceLookActionHandler::OnExecute(ActionExecuteContext* context) {
    // Skips the whole step when nothing would change. One removed screen, one mask to clear, or
    // one prepared slide that is not yet showing is enough to go on, even if the look itself is
    // the same. Nothing has been altered yet, so there is nothing to restore on this return.
    if (!workspace_ && !context->IsAudienceLookChanged(look_) && removedScreens_.empty() &&
        maskClearScreens_.empty() &&
        std::all_of(maskSlides_.begin(), maskSlides_.end(),
                    [&](SlideHandle slide) {
                        return context->IsSlideShowing(handlers::kMaskLayer, slide);
                    }) &&
        AllShowing(*context, *presentationSlides_, handlers::kSlideLayer) &&
        AllShowing(*context, *announcementsSlides_, handlers::kAnnouncementSlideLayer)) {
        return;  // the look is already in place
    }
    // Layer handling is switched off and the layer flags are saved for the length of the change;
    // the last two lines undo both in reverse order. A new return in between would have to do the
    // same.
    context->SetActivationLayerHandling(false);
    const auto flags = context->SnapshotLayerFlags();
    // All clears come before the triggers, so none of them can take down a slide that this step
    // puts on air.
    for (const auto& screen : removedScreens_) {
        for (const int32_t layer : {0, 1, 2, 3, 4, 9, 10, 14}) {
            context->ClearSlot(layer, screen, false, false);
        }
    }
    for (const auto& screen : maskClearScreens_) {
        context->ClearSlot(handlers::kMaskLayer, screen, true, false);
    }
    for (const auto& screen : presentationClearScreens_) {
        context->ClearSlot(handlers::kSlideLayer, screen, true, false);
    }
    for (const auto& screen : announcementsClearScreens_) {
        context->ClearSlot(handlers::kAnnouncementSlideLayer, screen, true, false);
    }
    if (workspace_) {
        context->ApplyWorkspace(*workspace_);
    }
    if (lookChanged_) {
        context->TriggerAudienceLook(look_);
    }
    // Read once and passed to both helpers, so the presentation and the announcements follow the
    // same preference value.
    const bool suppress = zel_data::GetWorkspaceStore().Preferences().Read(
        [](const kx::data::Preferences& preferences) {
            return preferences.screens().ignore_background_colors();
        });
    // Only the screens whose look changed get slides here: the main slides stay as they are.
    auto& states = zel_data::GetRenderStateStore();
    presentationSlides_->TriggerSlides(
        *context, PresentationColour(states.PresentationSlideState()), suppress, false);
    announcementsSlides_->TriggerSlides(
        *context, PresentationColour(states.AnnouncementSlideState()), suppress, false);
    for (const auto& slide : maskSlides_) {
        // A null transition is passed when the look has none; otherwise the pointer refers to the
        // member and stays valid through the call.
        context->TriggerSlide(slide, lookTransition_ ? &*lookTransition_ : nullptr, nullptr, false,
                              0, true);
    }
    context->RestoreLayerFlags(flags);
    context->SetActivationLayerHandling(true);
}

}  // namespace zel
