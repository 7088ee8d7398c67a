/*
 * Holds the fallback behaviour a resolver gets for operations it does not override, and two
 * process-wide change counters. The operations with state drop the state and forward to the plain
 * ones, which produce nothing. The counters only go up; a caller keeps the value it last saw and
 * compares it with the current one.
 */
#include "core/datalinks/IDataLinkResolver.h"

#include <atomic>

namespace zel {

namespace {
std::atomic<uint64_t> gSlideViewVersion{0};
std::atomic<uint64_t> gFeedContentVersion{0};
}  // namespace

uint64_t FeedContentVersion() {
    return gFeedContentVersion.load(std::memory_order_acquire);
}

void NoteFeedContentChanged() {
    // The release half pairs with the acquire load in FeedContentVersion: a thread that sees the
    // new count also sees what the notifying thread wrote before this call. A resolver must
    // therefore store its new items first and count afterwards.
    gFeedContentVersion.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t SlideViewVersion() {
    return gSlideViewVersion.load(std::memory_order_acquire);
}

void NoteSlideViewChanged() {
    gSlideViewVersion.fetch_add(1, std::memory_order_acq_rel);
}

bool IDataLinkResolver::ResolveText(const kx::data::Slide_Element_DataLink&,
                                    std::shared_ptr<kxtext::TextDocument>&) {
    return false;
}

bool IDataLinkResolver::ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                                             std::shared_ptr<kxtext::TextDocument>& doc,
                                             const DataLinkState&) {
    // A virtual call, so a resolver that overrides only ResolveText answers here too.
    return ResolveText(link, doc);
}

void IDataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink&,
                                        std::shared_ptr<kxtext::TextDocument>&) {}

bool IDataLinkResolver::ResolveFill(const kx::data::Slide_Element_DataLink&,
                                    kx::data::Graphics_Fill&) {
    return false;
}

bool IDataLinkResolver::ResolveFillWithState(const kx::data::Slide_Element_DataLink& link,
                                             kx::data::Graphics_Fill& fill, const DataLinkState&) {
    return ResolveFill(link, fill);
}

void IDataLinkResolver::PlaceholderFill(const kx::data::Slide_Element_DataLink&,
                                        kx::data::Graphics_Fill&) {}

}  // namespace zel
