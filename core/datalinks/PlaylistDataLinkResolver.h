#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/runtime/Event.h"
#include "core/datalinks/IDataLinkResolver.h"
#include "shared/core/ZelProto/PlaylistRules.h"

namespace zel {

// Names from the playlist being played: current and next item, current and next header, the
// playlist itself. One record per layer (presentation, announcement), rebuilt on each change of
// its slide state; links without a slide state of their own read the record that last reported
// itself as the current position.
class PlaylistDataLinkResolver final : public IDataLinkResolver {
public:
    // The texts of one slide state, without and with the items' arrangement names.
    struct PlaylistPositionTexts {
        PlaylistLinkTexts plain;
        PlaylistLinkTexts withArrangement;
    };

    PlaylistDataLinkResolver();
    ~PlaylistDataLinkResolver() override;

    bool ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                              std::shared_ptr<kxtext::TextDocument>& doc,
                              const DataLinkState& state) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;

    // The texts of one playlist position (the record is emptied first).
    static void BuildPositionTexts(
        PlaylistPositionTexts& record,
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slideState);
    static std::string PlaylistItemText(const PlaylistPositionTexts& record,
                                        const kx::data::Slide_Element_DataLink& link);

private:
    enum class Layer { Presentation, Announcement };
    void UpdatePlaylistPosition(
        Layer layer, const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state);

    zel_data::EventId presentationSubscription_;
    zel_data::EventId announcementSubscription_;
    PlaylistPositionTexts presentation_;
    PlaylistPositionTexts announcement_;
    const PlaylistPositionTexts* current_ = &presentation_;
    mutable std::mutex mutex_;
};

}  // namespace zel
