/*
 * Shows, updates and clears test patterns on the screens, driven by a test pattern state or,
 * without one, by the list of screens. Creation makes a pattern resource for each target screen
 * and notes the screens to clear. Preroll then splits the patterns: a screen that already shows
 * one is moved to the update list, and the others are prerolled. Execution triggers the new
 * patterns, sends settings to the updated ones, clears the deselected screens and sets screen
 * identification. The screen details gathered at creation are read again at execution to build the
 * settings for updates.
 */
#include "core/triggering/handlers/TestPatternActionHandler.h"

#include <cmath>

#include "analyticsEvent.pb.h"
#include "core/rendering/IRenderFactory.h"
#include "core/engine/ITestPatternController.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "core/triggering/resources/SimpleResources.h"
#include "shared/core/ZelProto/DeviceValues.h"
#include "testPattern.pb.h"

namespace zel {

namespace {

// Returns the key's position in the table, which OnCreate casts to the analytics enum, so the
// order of the entries matters. "FOCUS_TEST_PATTERN_title" gives 4; an unknown key gives 0, the
// same as the first entry.
int32_t PatternOf(const std::string& key) {
    static const char* const kKeys[] = {"AUDIO_VIDEO_SYNC_TEST_PATTERN_title",
                                        "BLEND_GRID_TEST_PATTERN_title",
                                        "COLOR_BARS_TEST_PATTERN_title",
                                        "SOLID_COLOR_TEST_PATTERN_title",
                                        "FOCUS_TEST_PATTERN_title",
                                        "GRAYSCALE_TEST_PATTERN_title",
                                        "LINES_TEST_PATTERN_title",
                                        "LOGO_BOUNCE_TEST_PATTERN_title",
                                        "RADAR_TEST_PATTERN_title",
                                        "TEXT_TEST_PATTERN_title"};
    // The bound must match the number of entries in kKeys.
    for (int32_t i = 0; i < 10; ++i) {
        if (key == kKeys[i]) {
            return i;
        }
    }
    return 0;
}

}  // namespace

TestPatternActionHandler::TestPatternActionHandler()
    : renderSettings_(std::make_unique<kx::data::TestPatternRenderSettings>()) {}
// Defined here because the header only forward-declares TestPatternRenderSettings, which the
// unique_ptr must see complete to delete.
TestPatternActionHandler::~TestPatternActionHandler() = default;

// Starts from a copy of the shared render settings and adds the name and outputs stored for the
// screen. A screen not in screens_ gets the shared settings with just the audio flag set.
kx::data::TestPatternRenderSettings TestPatternActionHandler::SettingsFor(const ZelUUID& screen,
                                                                          bool audio) const {
    kx::data::TestPatternRenderSettings settings(*renderSettings_);
    settings.set_enable_audio(audio);
    if (auto found = screens_.find(screen); found != screens_.end()) {
        settings.set_screen_name(found->second.name);
        for (const ScreenOutput& output : found->second.outputs) {
            auto* entry = settings.add_outputs();
            entry->set_name(output.name);
            entry->set_x(zel::RoundOutputCoordinate(output.x));
            entry->set_y(zel::RoundOutputCoordinate(output.y));
            entry->set_width(zel::RoundOutputCoordinate(output.width));
            entry->set_height(zel::RoundOutputCoordinate(output.height));
            entry->set_frame_rate(output.frameRate);
        }
    }
    return settings;
}

// Stores the screen's details and creates its pattern resource. Returns false, with nothing
// stored, when the factory is gone or does not find the screen.
bool TestPatternActionHandler::AddTestPattern(ActionCreateContext* context, const ZelUUID& screen,
                                              const std::string& name) {
    auto factory = context->renderFactory.lock();
    rendering::ZelScreenInfo info;
    if (!factory || !factory->FindScreen(screen, name, &info)) {
        return false;
    }
    ScreenEntry entry;
    entry.name = name;
    // The patterns are drawn for the outputs' sizes and rates (the sync pattern flashes at the
    // slowest output's rate).
    factory->EnumerateScreenOutputs(screen, [&entry](const std::string& output, float x, float y,
                                                     float width, float height, double rate) {
        entry.outputs.push_back({output, x, y, width, height, rate});
    });
    // Must come before SettingsFor, which looks the outputs up in screens_.
    screens_[screen] = std::move(entry);
    // The list is tested before the new handle is added, so the first pattern created gets audio:
    // for three screens the flags are true, false, false.
    const auto settings = SettingsFor(screen, newPatterns_.empty());
    newPatterns_.push_back(ResourceFactory(context->engine, context->step, context->renderFactory)
                               .CreateTestPattern(screen, &settings));
    return true;
}

bool TestPatternActionHandler::OnCreate(ActionCreateContext* context) {
    if (context->builtIn && context->builtIn->testPattern) {
        state_ = context->builtIn->testPattern;
    }
    // Without a state, each screen the factory can describe gets a pattern of its own size. If the
    // factory is gone the count is 0, both lists stay empty and creation fails at the end.
    if (!state_) {
        auto factory = context->renderFactory.lock();
        const int32_t count = factory ? factory->GetScreenCount() : 0;
        ResourceFactory resources(context->engine, context->step, context->renderFactory);
        for (int32_t i = 0; i < count; ++i) {
            rendering::ZelScreenInfo info;
            if (factory->GetScreenAt(i, &info)) {
                newPatterns_.push_back(
                    resources.CreateScreenTestPattern(info.uuid, info.width, info.height));
            }
        }
    } else if (state_->show_pattern()) {
        auto controller = context->engine->Wiring().testPatterns.lock();
        const bool walked =
            controller && controller->ForEachTargetScreen(
                              *state_, [&](const kx::data::TestPatternRenderSettings& settings,
                                           const rendering::ZelScreenInfo& screen, bool selected) {
                                  // Copied before AddTestPattern, which builds the screen's
                                  // settings from this member.
                                  renderSettings_->CopyFrom(settings);
                                  if (selected) {
                                      AddTestPattern(context, screen.uuid, screen.name);
                                  } else {
                                      clearedScreens_.push_back(screen.uuid);
                                  }
                                  return true;
                              });
        // Fails the step when there is no controller or its walk over the screens reports failure.
        if (!walked) {
            return false;
        }
        // Recorded whatever the trigger options say about analytics.
        kx::analytics::Event event;
        auto* record = event.mutable_trigger_test_pattern();
        record->set_pattern(static_cast<kx::analytics::trigger::TestPattern::Pattern>(
            PatternOf(state_->pattern().name_localization_key())));
        // Logo types outside 0 to 2 are recorded as 0, so a 5 becomes 0.
        record->set_logo(static_cast<kx::analytics::trigger::TestPattern::Logo>(
            state_->logo_type() >= 0 && state_->logo_type() <= 2 ? state_->logo_type() : 0));
        handlers::RecordEvent(context->engine, event);
    } else {
        return true;  // execute clears
    }
    if (!newPatterns_.empty()) {
        // One handle that could not be created fails the whole step.
        for (const auto& handle : newPatterns_) {
            if (handle.IsNone()) {
                return false;
            }
        }
        return true;
    }
    // With no pattern to show, the step still has work if there are screens to clear.
    return !clearedScreens_.empty();
}

void TestPatternActionHandler::OnPreroll(ActionPrerollContext* context) {
    // Patterns made without a state are all prerolled, whether or not a pattern already shows on
    // the screen.
    if (!state_) {
        for (const auto& handle : newPatterns_) {
            context->PrerollTestPattern(handle);
        }
        return;
    }
    if (!state_->show_pattern()) {
        return;
    }
    std::vector<TestPatternHandle> kept;
    for (const auto& handle : newPatterns_) {
        auto resource = FindResourceByHandle(context->engine, handle);
        if (!resource) {
            continue;
        }
        // The pattern resource keeps its screen's UUID as the item UUID, so the slot can be looked
        // up from the handle.
        const ZelUUID screen = resource->GetInfo().itemUUID;
        auto showing = handlers::ActiveOfType(context->engine, handlers::kScreenLayer, screen,
                                              triggering::resources::kResourceTestPattern);
        if (showing) {
            // The screen keeps the resource it is showing and receives new settings at execute.
            // The handle made at creation is dropped from the list.
            updatedPatterns_.emplace_back(screen, handlers::HandleOf<0>(*showing));
            continue;
        }
        context->PrerollTestPattern(handle);
        kept.push_back(handle);
    }
    // From here on the list holds just the patterns that were prerolled, which are the ones
    // OnExecute may trigger.
    newPatterns_ = std::move(kept);
}

void TestPatternActionHandler::OnExecute(ActionExecuteContext* context) {
    // A state that hides the pattern clears the whole layer, whichever screens it names, and needs
    // nothing from the lists.
    if (state_ && !state_->show_pattern()) {
        context->ClearLayer(handlers::kScreenLayer);
        context->DisableScreenIdentification();
        return;
    }
    for (const auto& handle : newPatterns_) {
        context->TriggerTestPattern(handle);
    }
    // When no new pattern is triggered, the first updated screen gets audio and the rest do not:
    // two updates get true, then false.
    bool first = true;
    for (const auto& [screen, handle] : updatedPatterns_) {
        context->UpdateTestPatternSettings(handle,
                                           SettingsFor(screen, first && newPatterns_.empty()));
        first = false;
    }
    for (const auto& screen : clearedScreens_) {
        context->ClearSlot(handlers::kScreenLayer, screen, true, false);
    }
    // Identification is switched off unless the state asks for it, so a step without a state also
    // ends it.
    if (state_ && state_->identify_screens()) {
        context->EnableScreenIdentification();
    } else {
        context->DisableScreenIdentification();
    }
}

}  // namespace zel
