/*
 * Puts the formatted clock into the link's text template. The calendar and the locale come from
 * two virtual methods, so a derived class can change either one while the live text and the
 * placeholder keep sharing the same writing step. A new calendar is made for each call, which is
 * what keeps the time current.
 */
#include "core/datalinks/ClockTextDataLinkResolver.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "core/datalinks/ClockTextFormat.h"
#include "core/datalinks/ResolverText.h"
#include "kxtext/TextDocument.h"
#include "slide.pb.h"
#include "timers.pb.h"

namespace zel {

std::unique_ptr<icu::Calendar> CreateHostCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the time zone object and deletes it. If construction fails, the status
    // must be reset, because ICU calls do nothing when handed a failed status; the second calendar
    // uses ICU's default zone.
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::detectHostTimeZone(), status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        return std::make_unique<icu::GregorianCalendar>(status);
    }
    return calendar;
}

std::unique_ptr<icu::Calendar> ClockTextDataLinkResolver::CreateCalendar() const {
    return CreateHostCalendar();
}

std::optional<icu::Locale> ClockTextDataLinkResolver::GetLocale() const {
    return std::nullopt;
}

void ClockTextDataLinkResolver::Write(const kx::data::Slide_Element_DataLink& link,
                                      const icu::Calendar& calendar, kxtext::TextDocument& doc) const {
    const auto& member = link.clock_text();
    const icu::UnicodeString clock = FormatClockText(member.format(), calendar, GetLocale());
    // An empty clock clears the whole text, including the words of the template around it.
    if (clock.isEmpty()) {
        SetDocumentText(doc, icu::UnicodeString(), std::nullopt, false);
        return;
    }
    std::string text = member.clock_format_string();
    std::string clockUtf8;
    clock.toUTF8String(clockUtf8);
    // "Now ${clock}" becomes "Now 1:23 PM"; a template without the token is written unchanged.
    StringReplaceAll(text, "${clock}", clockUtf8);
    SetDocumentText(doc, icu::UnicodeString::fromUTF8(text), std::nullopt, true);
}

bool ClockTextDataLinkResolver::ResolveText(const kx::data::Slide_Element_DataLink& link,
                                            std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return false;
    }
    const std::unique_ptr<icu::Calendar> calendar = CreateCalendar();
    Write(link, *calendar, *doc);
    return true;
}

void ClockTextDataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                                                std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return;
    }
    const std::unique_ptr<icu::Calendar> calendar = CreateCalendar();
    // Only the time of day is replaced, so the date stays today's. 13:23:45 reads differently in
    // 12-hour and 24-hour formats.
    calendar->set(UCAL_HOUR_OF_DAY, 13);
    calendar->set(UCAL_MINUTE, 23);
    calendar->set(UCAL_SECOND, 45);
    Write(link, *calendar, *doc);
}

}  // namespace zel
