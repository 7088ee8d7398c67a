#pragma once

#include <memory>
#include <optional>

#include <unicode/locid.h>

#include "core/datalinks/IDataLinkResolver.h"

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace zel {

// The current date and time in the link's template at "${clock}" (kind 4). Holds nothing between
// calls; the callers decide how often to ask.
class ClockTextDataLinkResolver : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;

    // A Gregorian calendar in the host's time zone at the current time.
    virtual std::unique_ptr<icu::Calendar> CreateCalendar() const;
    // Empty: the user's default locale.
    virtual std::optional<icu::Locale> GetLocale() const;

private:
    void Write(const kx::data::Slide_Element_DataLink& link, const icu::Calendar& calendar,
               kxtext::TextDocument& doc) const;
};

// The host's calendar at the current time; shared by the resolvers with clock texts.
std::unique_ptr<icu::Calendar> CreateHostCalendar();

}  // namespace zel
