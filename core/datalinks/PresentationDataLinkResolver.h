#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/datalinks/IDataLinkResolver.h"
#include "base/runtime/Event.h"

namespace zel {

// The name (with the arrangement in force) and the plain notes of the presentation on the
// presentation or announcement layer. Keeps one record per layer, rebuilt when its slide state
// reports a presentation; a cleared layer keeps showing the last one.
class PresentationDataLinkResolver final : public IDataLinkResolver {
public:
    struct PresentationTexts {
        std::string name_text;
        std::string notes_text;
    };

    PresentationDataLinkResolver();
    ~PresentationDataLinkResolver() override;

    bool ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                              std::shared_ptr<kxtext::TextDocument>& doc,
                              const DataLinkState& state) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;

    // Leaves the record alone when the slide state is absent or has no presentation.
    static void UpdatePresentationTexts(
        PresentationTexts& record,
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slideState);

private:
    std::string PresentationNameForSource(int source) const;

    zel_data::EventId presentationSubscription_;
    zel_data::EventId announcementSubscription_;
    PresentationTexts presentation_;
    PresentationTexts announcement_;
    mutable std::mutex mutex_;
};

}  // namespace zel
