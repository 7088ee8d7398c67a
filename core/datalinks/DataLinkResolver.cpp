/*
 * Routes each data link to the resolver registered for its property kind. OnStartup builds the
 * table from kind number to resolver and swaps it in; OnShutdown and the destructor swap it out
 * again. Calls for text, fill and placeholders look up the resolver under a shared lock, release
 * the lock, and then pass their arguments on unchanged. The returned shared pointer keeps a
 * resolver alive through a call even if the table is emptied meanwhile.
 */
#include "core/datalinks/DataLinkResolver.h"

#include <mutex>
#include <utility>

#include "core/datalinks/AutoAdvanceTimeDataLinkResolver.h"
#include "core/datalinks/CaptureDataLinkResolver.h"
#include "core/datalinks/ChordChartDataLinkResolver.h"
#include "core/datalinks/ClockTextDataLinkResolver.h"
#include "core/datalinks/CopyrightDataLinkResolver.h"
#include "core/datalinks/FileFeedDataLinkResolver.h"
#include "core/datalinks/MediaCountdownDataLinkResolver.h"
#include "core/datalinks/MessageTextDataLinkResolver.h"
#include "core/datalinks/PlanningCenterDataLinkResolver.h"
#include "core/datalinks/PlaybackMarkerDataLinkResolver.h"
#include "core/datalinks/PlaylistDataLinkResolver.h"
#include "core/datalinks/PresentationDataLinkResolver.h"
#include "core/datalinks/RSSFeedDataLinkResolver.h"
#include "core/datalinks/SlideDataLinkResolver.h"
#include "core/datalinks/StageMessageDataLinkResolver.h"
#include "core/datalinks/TimecodeDataLinkResolver.h"
#include "core/datalinks/TimerTextDataLinkResolver.h"
#include "core/pco/IPCOConsumer.h"

namespace zel {

DataLinkResolver::DataLinkResolver() : Controller(kKind, kName) {}

DataLinkResolver::~DataLinkResolver() {
    // Declared outside the locked block so that the resolvers are destroyed after the lock is
    // released. Their destructors can do real work, such as removing store subscriptions, and
    // lookups should not wait for it.
    KindMap dropped;
    {
        std::unique_lock lock(mapLock_);
        dropped.swap(kinds_);
    }
}

// The kinds share one resolver instance. emplace keeps an existing entry, so if a kind were listed
// twice, the earlier row would win.
void DataLinkResolver::Add(KindMap& map, const std::shared_ptr<IDataLinkResolver>& resolver,
                           std::initializer_list<uint32_t> kinds) {
    for (const uint32_t kind : kinds) {
        map.emplace(kind, resolver);
    }
}

ZelResult DataLinkResolver::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    using L = kx::data::Slide_Element_DataLink;
    // One row per resolver, in this order; the numbers are the link's PropertyType cases.
    KindMap map;
    // The table is filled in a local map, so the constructors, some of which subscribe to stores,
    // run without mapLock_ held. If one throws, kinds_ is left as it was.
    Add(map, std::make_shared<AutoAdvanceTimeDataLinkResolver>(), {L::kAutoAdvanceTimeRemaining});
    Add(map, std::make_shared<CaptureDataLinkResolver>(),
        {L::kCaptureStatusText, L::kCaptureStatusColor});
    Add(map, std::make_shared<ChordChartDataLinkResolver>(), {L::kChordChart});
    Add(map, std::make_shared<ClockTextDataLinkResolver>(), {L::kClockText});
    Add(map, std::make_shared<CopyrightDataLinkResolver>(), {L::kCcliText});
    Add(map, std::make_shared<FileFeedDataLinkResolver>(), {L::kFileFeed});
    Add(map, std::make_shared<MediaCountdownDataLinkResolver>(),
        {L::kAudioCountdown, L::kVideoCountdown});
    // Given no client, the resolver makes its own and talks to the service through it.
    Add(map, std::make_shared<PlanningCenterDataLinkResolver>(std::shared_ptr<pco::IPCOConsumer>()),
        {L::kPcoLive});
    Add(map, std::make_shared<PlaybackMarkerDataLinkResolver>(),
        {L::kPlaybackMarkerColor, L::kPlaybackMarkerText});
    Add(map, std::make_shared<PlaylistDataLinkResolver>(), {L::kPlaylistItem});
    Add(map, std::make_shared<PresentationDataLinkResolver>(),
        {L::kPresentation, L::kPresentationNotes});
    // One instance serves seven kinds and receives the whole link, from which it can tell them
    // apart.
    Add(map, std::make_shared<SlideDataLinkResolver>(),
        {L::kGroupName, L::kGroupColor, L::kSlideCount, L::kSlideLabelColor, L::kSlideLabelText,
         L::kSlideText, L::kSlideImage});
    Add(map, std::make_shared<RSSFeedDataLinkResolver>(), {L::kRssFeed});
    Add(map, std::make_shared<StageMessageDataLinkResolver>(), {L::kStageMessage});
    Add(map, std::make_shared<TimecodeDataLinkResolver>(), {L::kTimecodeText, L::kTimecodeStatus});
    Add(map, std::make_shared<TimerTextDataLinkResolver>(), {L::kTimerText});
    Add(map, std::make_shared<MessageTextDataLinkResolver>(), {L::kMessageText});
    // Resolvers of an earlier start, if any, are released after the lock.
    {
        std::unique_lock lock(mapLock_);
        // The swap replaces the table in one step, so a concurrent lookup sees either the old
        // table or the complete new one, never a partly filled one.
        map.swap(kinds_);
    }
    return 0;
}

ZelResult DataLinkResolver::OnShutdown() {
    // Same order as in the destructor: empty the table under the lock, release the resolvers after
    // it. A repeated stop finds an empty map and does nothing more.
    KindMap dropped;
    {
        std::unique_lock lock(mapLock_);
        dropped.swap(kinds_);
    }
    return 0;
}

size_t DataLinkResolver::ResolverCount() const {
    std::shared_lock lock(mapLock_);
    // Counts kinds, not instances: the slide resolver alone adds seven.
    return kinds_.size();
}

std::shared_ptr<IDataLinkResolver> DataLinkResolver::ResolverFor(uint32_t kind) const {
    std::shared_lock lock(mapLock_);
    const auto found = kinds_.find(kind);
    return found != kinds_.end() ? found->second : nullptr;
}

std::shared_ptr<IDataLinkResolver> DataLinkResolver::ResolverOf(
    const kx::data::Slide_Element_DataLink& link) const {
    // A link with no property set has case 0, which has no row in the table, so it yields null
    // like any other unregistered kind.
    return ResolverFor(static_cast<uint32_t>(link.PropertyType_case()));
}

// False means that no resolver is registered or that the resolver declined. The alternate text and
// fill kinds have no row either; ElementDataLinks.cpp follows them to their target before it calls
// a resolver.
bool DataLinkResolver::ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                                            std::shared_ptr<kxtext::TextDocument>& doc,
                                            const DataLinkState& state) {
    const auto resolver = ResolverOf(link);
    return resolver != nullptr && resolver->ResolveTextWithState(link, doc, state);
}

void DataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                                       std::shared_ptr<kxtext::TextDocument>& doc) {
    // Without a resolver the document keeps its contents, and the caller is not told.
    if (const auto resolver = ResolverOf(link)) {
        resolver->PlaceholderText(link, doc);
    }
}

bool DataLinkResolver::ResolveFillWithState(const kx::data::Slide_Element_DataLink& link,
                                            kx::data::Graphics_Fill& fill,
                                            const DataLinkState& state) {
    // As with text, a kind without a resolver answers false and leaves the fill untouched here.
    const auto resolver = ResolverOf(link);
    return resolver != nullptr && resolver->ResolveFillWithState(link, fill, state);
}

void DataLinkResolver::PlaceholderFill(const kx::data::Slide_Element_DataLink& link,
                                       kx::data::Graphics_Fill& fill) {
    if (const auto resolver = ResolverOf(link)) {
        resolver->PlaceholderFill(link, fill);
    }
}

}  // namespace zel
