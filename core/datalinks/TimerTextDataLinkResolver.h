#pragma once

#include "core/datalinks/IDataLinkResolver.h"

namespace kx::data {
class Slide_Element_DataLink_TimerText;
}  // namespace kx::data

namespace zel {

// One of the show's timers (kind 3): its running value once started, its configured value before.
class TimerTextDataLinkResolver final : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;

private:
    struct Running {
        bool hasStarted = false;
        bool found = false;
    };
    static Running ResolveRunningTimer(const kx::data::Slide_Element_DataLink_TimerText& member,
                                       kxtext::TextDocument& doc);
    static bool ResolveConfiguredTimer(const kx::data::Slide_Element_DataLink_TimerText& member,
                                       kxtext::TextDocument& doc);
};

}  // namespace zel
