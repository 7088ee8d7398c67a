/*
 * Fills a message's text with the current values of its timer and clock tokens. ResolveText first
 * decides whether the digits are tabular, then hands FillMessageText two writers that call back
 * into this class for each token's text. Timer tokens are looked up among the timer states of the
 * render-state store, and clock tokens are formatted from a calendar and locale obtained anew for
 * each token.
 */
#include "core/datalinks/MessageTextDataLinkResolver.h"

#include <vector>

#include <unicode/calendar.h>

#include "action.pb.h"
#include "base/runtime/RenderStateStore.h"
#include "core/datalinks/ClockTextDataLinkResolver.h"
#include "core/datalinks/ClockTextFormat.h"
#include "core/datalinks/ResolverText.h"
#include "core/datalinks/TimerTextFormat.h"
#include "kxtext/TextDocument.h"
#include "messages.pb.h"
#include "shared/core/ZelProto/MessageText.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"
#include "timers.pb.h"
#include "zelCore.pb.h"

namespace zel {

std::unique_ptr<icu::Calendar> MessageTextDataLinkResolver::CreateCalendar() const {
    return CreateHostCalendar();
}

std::optional<icu::Locale> MessageTextDataLinkResolver::GetLocale() const {
    return std::nullopt;
}

std::string MessageTextDataLinkResolver::FormatTimerToken(
    const kx::data::Message_Token_TokenTypeTimer& timer,
    const kx::data::Message_TokenValue_TokenValueTimer& value) const {
    // The text is built inside the callback and returned by value, so no pointer into the timer
    // states outlives the read.
    return zel_data::GetRenderStateStore().TimerStates().Read(
        [&](const std::vector<kx::data::TimerRuntimeState>& states) -> std::string {
            const kx::data::TimerRuntimeState* found = nullptr;
            for (const auto& state : states) {
                if (UUIDStringsEqual(state.timer_uuid(), timer.timer_uuid())) {
                    found = &state;
                    break;
                }
            }
            // Names are tried only after the whole list has no matching UUID, so a UUID match at
            // the end beats a name match at the start. Among timers of the same name the first one
            // wins.
            if (found == nullptr) {
                for (const auto& state : states) {
                    if (state.timer_name() == timer.name()) {
                        found = &state;
                        break;
                    }
                }
            }
            // A token whose timer is found neither way becomes an empty text.
            if (found == nullptr) {
                return {};
            }
            // The direction comes from the timer's configuration: one with an elapsed time is
            // formatted as counting up.
            const bool countUp = found->action_type().timer_configuration().has_elapsed_time();
            const ColorTriggers none;
            return FormatTimerText(found->current_time(), countUp, value.format(), "${timer}", none)
                .text;
        });
}

std::string MessageTextDataLinkResolver::FormatClockToken(
    const kx::data::Message_TokenValue_TokenValueClock& value) const {
    const std::optional<icu::Locale> locale = GetLocale();
    const std::unique_ptr<icu::Calendar> calendar = CreateCalendar();
    std::string text;
    FormatClockText(value.format(), *calendar, locale).toUTF8String(text);
    return text;
}

bool MessageTextDataLinkResolver::ResolveText(const kx::data::Slide_Element_DataLink& link,
                                              std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return false;
    }
    const kx::data::Message& message = link.message_text();
    // Timer and clock values turn the digits tabular, shown in the text or not, so that a text
    // does not change its look when its placeholders do.
    bool tabular = false;
    for (const auto& value : message.token_values()) {
        // A clock value is enough by itself, while a timer value counts only if the message has a
        // token for it.
        if (value.has_clock() ||
            (value.has_timer() && FindTokenForValue(message, value) != nullptr)) {
            tabular = true;
            break;
        }
    }
    MessageTokenWriters writers;
    // Capturing `this` is sound because the writers are local and used only by the FillMessageText
    // call below.
    writers.timer = [this](const kx::data::Message_Token& token,
                           const kx::data::Message_TokenValue_TokenValueTimer& value) {
        return FormatTimerToken(token.timer(), value);
    };
    writers.clock = [this](const kx::data::Clock_Format& format) {
        // The writer receives a bare format but FormatClockToken takes a token value, so the
        // format is wrapped in one.
        kx::data::Message_TokenValue_TokenValueClock value;
        *value.mutable_format() = format;
        return FormatClockToken(value);
    };
    const std::string text = FillMessageText(message, writers);
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, tabular);
    return true;
}

}  // namespace zel
