/*
 * Writes a timer's text into a document, trying two sources in order. The runtime states in the
 * render-state store win once the timer has started; before that, the timer's configuration in the
 * workspace store supplies its starting value. Both paths use FormatTimerText for text and trigger
 * colour, and fill a Pending inside the store's Read callback that is written out after Read
 * returns. If neither source settles the link, the document is emptied.
 */
#include "core/datalinks/TimerTextDataLinkResolver.h"

#include <vector>

#include "action.pb.h"
#include "core/datalinks/ResolverText.h"
#include "core/datalinks/TimerTextFormat.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "kxtext/TextDocument.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"
#include "timers.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using Configuration = kx::data::Timer_Configuration;
using Member = kx::data::Slide_Element_DataLink_TimerText;

// What to write, chosen under the store's lock and written after it is released, so that the
// text engine's work never holds up the writers of the timer states.
struct Pending {
    // Left at its defaults, a Pending writes an empty text without a colour; several paths below
    // rely on that.
    FormattedTimerText formatted;
    bool tabular = false;
};

void Write(const Pending& pending, kxtext::TextDocument& doc) {
    SetDocumentText(doc, icu::UnicodeString::fromUTF8(pending.formatted.text), pending.formatted.color,
                    pending.tabular);
}

// Chooses the configured timer's text from the timers document; false when no timer matches.
// A countdown to a time leaves `pending` empty.
bool ConfiguredTimerText(const kx::data::TimersDocument& document, const Member& member,
                         Pending& pending) {
    const auto& timers = document.timers();
    const int index = FindRepeatedByUuidOrName(timers, member.timer_uuid(), member.timer_name());
    if (index < 0) {
        return false;
    }
    const auto& configuration = timers.Get(index).configuration();
    double value = 0;
    switch (configuration.TimerType_case()) {
        // Returning true with an empty text tells the caller that the timer exists, so the element
        // goes blank but still counts as resolved.
        case Configuration::kCountdownToTime:
            return true;
        case Configuration::kCountdown:
            // Before its start a countdown stands at its full duration: a five-minute timer shows
            // 300 seconds, and its triggers are tested against that.
            value = configuration.countdown().duration();
            break;
        case Configuration::kElapsedTime:
            value = configuration.elapsed_time().start_time();
            break;
        default:
            break;
    }
    const bool countUp = configuration.TimerType_case() != Configuration::kCountdown;
    pending.formatted = FormatTimerText(value, countUp, member.timer_format(),
                                        member.timer_format_string(), member.color_triggers());
    pending.tabular = true;
    return true;
}

}  // namespace

// Looks up the timer's runtime state and writes its current value. The result tells three cases
// apart: unknown, known but not started, and started. Only the last one writes to the document.
TimerTextDataLinkResolver::Running TimerTextDataLinkResolver::ResolveRunningTimer(
    const Member& member, kxtext::TextDocument& doc) {
    Pending pending;
    const Running running = zel_data::GetRenderStateStore().TimerStates().Read(
        [&](const std::vector<kx::data::TimerRuntimeState>& states) -> Running {
            const kx::data::TimerRuntimeState* found = nullptr;
            for (const auto& state : states) {
                if (UUIDStringsEqual(state.timer_uuid(), member.timer_uuid())) {
                    found = &state;
                    break;
                }
            }
            // Names are tried only after every UUID has failed, so a state with the right UUID
            // wins over an earlier one with the same name.
            if (found == nullptr) {
                for (const auto& state : states) {
                    if (state.timer_name() == member.timer_name()) {
                        found = &state;
                        break;
                    }
                }
            }
            if (found == nullptr) {
                return {};
            }
            // Not started yet: the document is left alone for ResolveConfiguredTimer to fill.
            if (!found->has_started()) {
                return {false, true};
            }
            const auto kind = found->action_type().timer_configuration().TimerType_case();
            // A stopped countdown to a time keeps its text empty but is reported as started, so
            // the document is blanked and the configuration isn't consulted.
            if (!(kind == Configuration::kCountdownToTime && !found->is_running())) {
                const bool countUp =
                    kind != Configuration::kCountdown && kind != Configuration::kCountdownToTime;
                pending.formatted =
                    FormatTimerText(found->current_time(), countUp, member.timer_format(),
                                    member.timer_format_string(), member.color_triggers());
                pending.tabular = true;
            }
            return {true, true};
        });
    if (running.hasStarted && running.found) {
        Write(pending, doc);
    }
    return running;
}

bool TimerTextDataLinkResolver::ResolveConfiguredTimer(const Member& member,
                                                       kxtext::TextDocument& doc) {
    Pending pending;
    const bool found = zel_data::GetWorkspaceStore().TimersDocument().Read(
        [&](const kx::data::TimersDocument& document) {
            return ConfiguredTimerText(document, member, pending);
        });
    if (found) {
        Write(pending, doc);
    }
    return found;
}

bool TimerTextDataLinkResolver::ResolveText(const kx::data::Slide_Element_DataLink& link,
                                            std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return false;
    }
    const Member& member = link.timer_text();
    const Running running = ResolveRunningTimer(member, *doc);
    if (running.found && running.hasStarted) {
        return true;
    }
    if (ResolveConfiguredTimer(member, *doc)) {
        return true;
    }
    // Empties the document, so that text from an earlier resolve doesn't stay when the timer can't
    // be found.
    Write(Pending{}, *doc);
    return false;
}

void TimerTextDataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                                                std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return;
    }
    const Member& member = link.timer_text();
    // With no triggers the sample text gets no colour. Its value, 45296.78 seconds, is 12 h 34 min
    // 56.78 s, so every unit a format may show is non-zero.
    const ColorTriggers none;
    const FormattedTimerText formatted =
        FormatTimerText(45296.78, true, member.timer_format(), member.timer_format_string(), none);
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(formatted.text), std::nullopt, true);
}

}  // namespace zel
