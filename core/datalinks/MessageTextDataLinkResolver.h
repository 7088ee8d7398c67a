#pragma once

#include <memory>
#include <optional>
#include <string>

#include <unicode/locid.h>

#include "core/datalinks/IDataLinkResolver.h"

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace kx::data {
class Message_Token_TokenTypeTimer;
class Message_TokenValue_TokenValueClock;
class Message_TokenValue_TokenValueTimer;
}  // namespace kx::data

namespace zel {

// An operator message (kind 35) with every "${<token id>}" replaced by its token's value: a text,
// a running timer or the clock.
class MessageTextDataLinkResolver : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;

    virtual std::unique_ptr<icu::Calendar> CreateCalendar() const;
    virtual std::optional<icu::Locale> GetLocale() const;

    std::string FormatTimerToken(const kx::data::Message_Token_TokenTypeTimer& timer,
                                 const kx::data::Message_TokenValue_TokenValueTimer& value) const;
    std::string FormatClockToken(const kx::data::Message_TokenValue_TokenValueClock& value) const;
};

}  // namespace zel
