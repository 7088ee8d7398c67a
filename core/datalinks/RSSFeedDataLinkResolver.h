#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/datalinks/IDataLinkResolver.h"
#include "core/datalinks/RSSFeedParse.h"
#include "core/datalinks/WebFetch.h"

namespace zel {

struct RSSFeedOptions {
    // Time between the end of one refresh pass and the start of the next.
    std::chrono::milliseconds refreshInterval{10000};
    // A URL no element has asked for in this long is dropped from the cache.
    std::chrono::milliseconds forgetAfter{std::chrono::minutes(5)};
    std::chrono::milliseconds fetchTimeout{5000};
    // The clock that dates the uses of a URL; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The items of an RSS feed (kind 27). Feeds are fetched and refreshed on a thread of the
// resolver's own, never on the caller's: the first resolve of a URL shows an empty text and asks
// that thread to fetch it at once; later resolves show the last good feed. A fetch that changes a
// feed moves `FeedContentVersion()`, which draws the feed's elements again.
class RSSFeedDataLinkResolver final : public IDataLinkResolver {
public:
    explicit RSSFeedDataLinkResolver(std::shared_ptr<IWebFetch> fetch = nullptr, RSSFeedOptions options = {});
    ~RSSFeedDataLinkResolver() override;

    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;

    // One fetch and parse; failures are logged (without credentials or the whole body).
    static std::optional<RSSFeed> FetchAndParse(IWebFetch& fetch, const std::string& url,
                                                std::chrono::milliseconds timeout,
                                                const std::atomic<bool>* cancel = nullptr);

    // Starts a refresh pass of every cached URL now.
    void RequestRefresh();
    // Waits until `passes` fetch rounds (first fetches or refresh passes) have ended, or
    // `timeout` has passed; true when they have.
    bool WaitForRounds(std::uint64_t rounds, std::chrono::milliseconds timeout);
    std::uint64_t RoundsCompleted() const;
    std::size_t CachedUrlCount() const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

}  // namespace zel
