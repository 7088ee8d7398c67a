#pragma once

#include <mutex>
#include <optional>

#include "core/datalinks/IDataLinkResolver.h"
#include "base/runtime/Event.h"

namespace kx::data {
class TriggerTransferRenderState_MediaState;
}  // namespace kx::data

namespace zel {

// The time left in the media of the presentation, announcement or audio layer (kinds 12 and 23).
// Follows the three media states of the render-state store, so resolving never reads the store.
class MediaCountdownDataLinkResolver final : public IDataLinkResolver {
public:
    MediaCountdownDataLinkResolver();
    ~MediaCountdownDataLinkResolver() override;

    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;

    struct CountdownTimes {
        double remaining_seconds = 0;
        double duration_seconds = 0;
        bool not_looping = true;
    };

    // Applies a media state to a record, as the store's notifications do.
    static void UpdateCountdownFromMedia(
        CountdownTimes& times, const std::optional<kx::data::TriggerTransferRenderState_MediaState>& state);
    static void UpdateCountdownTime(CountdownTimes& times, double currentTime);

private:
    zel_data::EventId subscriptions_[6];
    CountdownTimes presentation_;
    CountdownTimes announcement_;
    CountdownTimes audio_;
    std::recursive_mutex mutex_;
};

}  // namespace zel
