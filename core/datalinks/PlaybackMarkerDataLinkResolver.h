#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "core/datalinks/IDataLinkResolver.h"
#include "core/datalinks/PlaybackMarkers.h"
#include "base/runtime/Event.h"

namespace kx::data {
class Slide_Element_DataLink_PlaybackMarkerIdentifier;
}  // namespace kx::data

namespace zel {

struct MarkerLookup {
    bool no_markers = true;
    double position = 0;
    const PlaybackMarker* marker = nullptr;
};

// The name of, or the time to, a playback marker of the media playing on a destination (kind
// 30), and that marker's colour as a fill (kind 32).
class PlaybackMarkerDataLinkResolver final : public IDataLinkResolver {
public:
    PlaybackMarkerDataLinkResolver();
    ~PlaybackMarkerDataLinkResolver() override;

    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
    bool ResolveFill(const kx::data::Slide_Element_DataLink& link, kx::data::Graphics_Fill& fill) override;
    void PlaceholderFill(const kx::data::Slide_Element_DataLink& link, kx::data::Graphics_Fill& fill) override;

private:
    // Caller holds the mutex; the marker points into the destination.
    MarkerLookup FindMarker(const kx::data::Slide_Element_DataLink_PlaybackMarkerIdentifier& identifier);

    std::recursive_mutex mutex_;
    std::array<MarkerDestination, 3> destinations_;
    std::array<zel_data::EventId, 6> subscriptions_;
};

}  // namespace zel
