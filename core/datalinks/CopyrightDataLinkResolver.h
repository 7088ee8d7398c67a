#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "ccli.pb.h"
#include "core/datalinks/IDataLinkResolver.h"
#include "base/runtime/Event.h"

namespace zel {

// The song's copyright line, shown on the slides the CCLI settings choose. The result for the
// presentation layer is kept ready and rebuilt when its slide state, the CCLI settings or the
// copyright layout change; a link with a slide state of its own gets a result built from it.
class CopyrightDataLinkResolver final : public IDataLinkResolver {
public:
    struct CopyrightState {
        int32_t slide_count = 0;
        bool is_first_slide = false;
        bool is_last_slide = false;
        bool show_copyright = false;
        std::string text;
        std::string placeholder_text;
        std::optional<kx::data::Presentation_CCLI> song_info;
    };

    CopyrightDataLinkResolver();
    ~CopyrightDataLinkResolver() override;

    bool ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                              std::shared_ptr<kxtext::TextDocument>& doc,
                              const DataLinkState& state) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;

    // Position, song and texts for a slide state, with the settings and layout given.
    static void UpdateCopyrightPosition(
        CopyrightState& state,
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slideState,
        const kx::data::CCLIDocument& document, const kx::data::CopyrightLayout& layout);
    static void BuildCopyrightText(CopyrightState& state, const kx::data::CCLIDocument& document,
                                   const kx::data::CopyrightLayout& layout);

private:
    zel_data::EventId slideStateSubscription_;
    zel_data::EventId documentSubscription_;
    zel_data::EventId layoutSubscription_;
    CopyrightState state_;
    std::recursive_mutex mutex_;
};

}  // namespace zel
