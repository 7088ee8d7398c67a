/*
 * Writes the remaining auto-advance time of a slide layer into a text document. The link picks the
 * layer, the layer's state is read from the render-state store, and the seconds go through a
 * clamped conversion to milliseconds before they are formatted. The placeholder takes the same
 * writing path with a fixed duration, so it never touches the store.
 */
#include "core/datalinks/AutoAdvanceTimeDataLinkResolver.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <shared_mutex>

#include "core/datalinks/ResolverText.h"
#include "base/runtime/RenderStateStore.h"
#include "kxtext/TextDocument.h"
#include "shared/core/ZelProto/TimerText.h"

namespace zel {

namespace {

// Seconds to whole milliseconds, halves away from zero; values beyond the 64-bit range (and NaN)
// stop at its ends (0 for NaN) instead of overflowing the cast.
int64_t ToMilliseconds(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    // NaN compares false with both limits below, so it has to be caught before them or it would
    // reach the cast.
    if (std::isnan(ms)) {
        return 0;
    }
    // The limit lies a little under 2^63, about 9.223e18, so whatever passes both checks fits the
    // cast.
    if (ms >= 9.2e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (ms <= -9.2e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(ms);
}

void WriteTime(std::shared_ptr<kxtext::TextDocument>& doc, int64_t milliseconds,
               const kx::data::Timer_Format& format) {
    if (doc != nullptr) {
        SetDocumentText(*doc, icu::UnicodeString::fromUTF8(FormatDuration(format, milliseconds)),
                        std::nullopt, true);
    }
}

}  // namespace

bool AutoAdvanceTimeDataLinkResolver::ResolveText(const kx::data::Slide_Element_DataLink& link,
                                                  std::shared_ptr<kxtext::TextDocument>& doc) {
    using Link = kx::data::Slide_Element_DataLink_AutoAdvanceTimeRemaining;
    const Link& settings = link.auto_advance_time_remaining();
    auto& store = zel_data::GetRenderStateStore();
    auto* property = settings.auto_advance_source() == Link::AUTO_ADVANCE_SOURCE_PRESENTATION
                         ? &store.PresentationSlideState()
                     : settings.auto_advance_source() == Link::AUTO_ADVANCE_SOURCE_ANNOUNCEMENT
                         ? &store.AnnouncementSlideState()
                         : nullptr;
    // An unknown source leaves the document as it was, whereas a known layer that is not advancing
    // counts as resolved and shows zero.
    if (property == nullptr) {
        return false;
    }
    const double seconds = property->Read([](const auto& state) {
        return state && state->auto_advance().active()
                   ? static_cast<double>(state->auto_advance().remaining_time())
                   : 0.0;
    });
    WriteTime(doc, ToMilliseconds(seconds), settings.timer_format());
    return true;
}

void AutoAdvanceTimeDataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                                                      std::shared_ptr<kxtext::TextDocument>& doc) {
    // In milliseconds this is 12 h 34 min 56.78 s, which puts a non-zero value in hours, minutes,
    // seconds and fractions.
    WriteTime(doc, 45296780, link.auto_advance_time_remaining().timer_format());
}

}  // namespace zel
