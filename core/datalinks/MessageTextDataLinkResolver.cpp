#include "core/datalinks/MessageTextDataLinkResolver.h"

#include <vector>

#include <unicode/calendar.h>

#include "action.pb.h"
#include "common/Utf8.h"
#include "core/datalinks/ClockTextDataLinkResolver.h"
#include "core/datalinks/ClockTextFormat.h"
#include "core/datalinks/ResolverText.h"
#include "core/datalinks/TimerTextFormat.h"
#include "base/runtime/RenderStateStore.h"
#include "kxtext/TextDocument.h"
#include "messages.pb.h"
#include "shared/core/ZelProto/MessageText.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"
#include "timers.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

// Cuts a UTF-8 text at most `limit` bytes long on a character boundary.
void CutAt(std::string& text, std::size_t limit) {
    text.resize(common::Utf8CutLength(text, limit));
}

// Every occurrence replaced, left to right, inserted text never searched again; the result is
// cut at the message ceiling, since one short placeholder repeated can name a long value.
void ReplaceAllBounded(std::string& text, const std::string& key, const std::string& value) {
    if (key.empty() || text.find(key) == std::string::npos) {
        return;
    }
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        out.append(text, from, at - from);
        from = at + key.size();
        if (out.size() + value.size() > kMaxFilledMessageTextBytes) {
            out.append(value, 0, kMaxFilledMessageTextBytes - out.size());
            CutAt(out, kMaxFilledMessageTextBytes);
            text = std::move(out);
            return;
        }
        out += value;
    }
    out.append(text, from, std::string::npos);
    CutAt(out, kMaxFilledMessageTextBytes);
    text = std::move(out);
}

}  // namespace

std::unique_ptr<icu::Calendar> MessageTextDataLinkResolver::CreateCalendar() const {
    return CreateHostCalendar();
}

std::optional<icu::Locale> MessageTextDataLinkResolver::GetLocale() const {
    return std::nullopt;
}

std::string MessageTextDataLinkResolver::FormatTimerToken(
    const kx::data::Message_Token_TokenTypeTimer& timer,
    const kx::data::Message_TokenValue_TokenValueTimer& value) const {
    return zel_data::GetRenderStateStore().TimerStates().Read(
        [&](const std::vector<kx::data::TimerRuntimeState>& states) -> std::string {
            const kx::data::TimerRuntimeState* found = nullptr;
            for (const auto& state : states) {
                if (UUIDStringsEqual(state.timer_uuid(), timer.timer_uuid())) {
                    found = &state;
                    break;
                }
            }
            if (found == nullptr) {
                for (const auto& state : states) {
                    if (state.timer_name() == timer.name()) {
                        found = &state;
                        break;
                    }
                }
            }
            if (found == nullptr) {
                return {};
            }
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
    std::string text = message.message_text();
    CutAt(text, kMaxFilledMessageTextBytes);
    bool tabular = false;
    for (const auto& value : message.token_values()) {
        std::string replacement;
        switch (value.TokenValueType_case()) {
            case kx::data::Message_TokenValue::kText:
                replacement = value.text().value();
                break;
            case kx::data::Message_TokenValue::kTimer:
                if (const kx::data::Message_Token* token = FindTokenForValue(message, value)) {
                    replacement = FormatTimerToken(token->timer(), value.timer());
                    tabular = true;
                }
                break;
            case kx::data::Message_TokenValue::kClock:
                replacement = FormatClockToken(value.clock());
                tabular = true;
                break;
            default:
                break;
        }
        ReplaceAllBounded(text, "${" + value.token_id().string() + "}", replacement);
    }
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, tabular);
    return true;
}

}  // namespace zel
