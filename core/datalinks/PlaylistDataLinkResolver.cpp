/*
 * Answers links to names in the playlist being played, from texts prepared ahead of time. Store
 * callbacks for the two layers run UpdatePlaylistPosition, which rebuilds that layer's record and
 * may point current_ at it. ResolveTextWithState later reads through current_, or builds a
 * throwaway record when it is given a slide state. The mutex guards both records and current_, and
 * is released before the store is written to or a document is changed.
 */
#include "core/datalinks/PlaylistDataLinkResolver.h"

#include "base/runtime/RenderStateStore.h"
#include "core/datalinks/ResolverText.h"
#include "kxtext/TextDocument.h"

namespace zel {

namespace {

using SlideState = kx::data::TriggerTransferRenderState_SlideState;
using ItemLink = kx::data::Slide_Element_DataLink_PlaylistItem;

void WritePlaylistText(std::shared_ptr<kxtext::TextDocument>& doc, const std::string& text) {
    if (doc != nullptr) {
        SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
    }
}

}  // namespace

PlaylistDataLinkResolver::PlaylistDataLinkResolver() {
    auto& store = zel_data::GetRenderStateStore();
    presentationSubscription_ =
        store.PresentationSlideState().Subscribe([this](const std::optional<SlideState>& state) {
            UpdatePlaylistPosition(Layer::Presentation, state);
        });
    announcementSubscription_ =
        store.AnnouncementSlideState().Subscribe([this](const std::optional<SlideState>& state) {
            UpdatePlaylistPosition(Layer::Announcement, state);
        });
}

PlaylistDataLinkResolver::~PlaylistDataLinkResolver() {
    // The callbacks hold a plain pointer to this object, so they must be gone before its members
    // are destroyed.
    presentationSubscription_.Remove();
    announcementSubscription_.Remove();
}

// Takes no lock itself: a caller passing one of the shared records must hold mutex_, while a local
// record needs none.
void PlaylistDataLinkResolver::BuildPositionTexts(PlaylistPositionTexts& record,
                                                  const std::optional<SlideState>& slideState) {
    // A state without a playlist therefore leaves empty texts, not those of the playlist before.
    record = PlaylistPositionTexts();
    if (!slideState || !slideState->has_playlist()) {
        return;
    }
    const int current = slideState->current_playlist_index();
    record.plain = BuildPlaylistLinkTexts(slideState->playlist(), current, false);
    record.withArrangement = BuildPlaylistLinkTexts(slideState->playlist(), current, true);
}

void PlaylistDataLinkResolver::UpdatePlaylistPosition(Layer layer,
                                                      const std::optional<SlideState>& state) {
    // Carries the decision out of the locked block, so mutex_ is not held while the store's own
    // locks are taken.
    bool clearFlag = false;
    {
        std::lock_guard lock(mutex_);
        PlaylistPositionTexts& record =
            layer == Layer::Presentation ? presentation_ : announcement_;
        BuildPositionTexts(record, state);
        // A report that is not flagged as current refreshes its layer's record but leaves current_
        // alone. If the presentation layer was current and the announcement layer then reports
        // without the flag, links keep reading the presentation record.
        if (state && state->has_playlist() && state->is_current_position()) {
            current_ = &record;
            clearFlag = true;
        }
    }
    if (!clearFlag) {
        return;
    }
    // The next report of the same position must count as a change again, so the flag goes from
    // the stored value without a notification. Writers of the property wait for our notification
    // before they take its locks, so taking them here cannot deadlock with a waiting writer.
    auto& store = zel_data::GetRenderStateStore();
    auto& property = layer == Layer::Presentation ? store.PresentationSlideState()
                                                  : store.AnnouncementSlideState();
    property.WriteWithoutNotifying([](std::optional<SlideState>& stored) {
        if (stored) {
            stored->set_is_current_position(false);
        }
    });
}

// Returns a copy, so the text outlives the lock under which a shared record is read. An unlisted
// source gives an empty string.
std::string PlaylistDataLinkResolver::PlaylistItemText(
    const PlaylistPositionTexts& record, const kx::data::Slide_Element_DataLink& link) {
    const ItemLink& settings = link.playlist_item();
    const PlaylistLinkTexts& texts =
        settings.showarrangement() ? record.withArrangement : record.plain;
    switch (settings.playlistitemsource()) {
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_CURRENT:
            return texts.current_item;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_NEXT:
            return texts.next_item;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_CURRENT_HEADER:
            return texts.current_header;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_NEXT_HEADER:
            return texts.next_header;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_PARENT_PLAYLIST:
            return texts.parent_playlist;
        default:
            return {};
    }
}

bool PlaylistDataLinkResolver::ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                                                    std::shared_ptr<kxtext::TextDocument>& doc,
                                                    const DataLinkState& state) {
    if (link.PropertyType_case() != kx::data::Slide_Element_DataLink::kPlaylistItem) {
        return false;
    }
    std::string text;
    // A slide state passed in takes precedence and is worked out in a local record, without
    // touching the shared ones or the mutex.
    if (state.slide_state) {
        PlaylistPositionTexts local;
        BuildPositionTexts(local, state.slide_state);
        text = PlaylistItemText(local, link);
    } else {
        // The lock spans both following current_ and copying the text; the document is written
        // after it is released.
        std::lock_guard lock(mutex_);
        text = PlaylistItemText(*current_, link);
    }
    // A null document is skipped, yet the link still counts as handled.
    WritePlaylistText(doc, text);
    return true;
}

void PlaylistDataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                                               std::shared_ptr<kxtext::TextDocument>& doc) {
    if (link.PropertyType_case() != kx::data::Slide_Element_DataLink::kPlaylistItem ||
        doc == nullptr) {
        return;
    }
    switch (link.playlist_item().playlistitemsource()) {
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_CURRENT:
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_NEXT:
            SetLocalizedDocumentText(*doc, "TEXT_LINK_PLAYLIST_ITEM_PLACEHOLDER_title");
            break;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_CURRENT_HEADER:
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_NEXT_HEADER:
            SetLocalizedDocumentText(*doc, "TEXT_LINK_PLAYLIST_HEADER_PLACEHOLDER_title");
            break;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_PARENT_PLAYLIST:
            SetLocalizedDocumentText(*doc,
                                     "TEXT_LINK_PLAYLIST_ITEM_PARENT_PLAYLIST_PLACEHOLDER_title");
            break;
        default:
            // An unlisted source writes an empty text, matching what PlaylistItemText returns for
            // it when the link is resolved.
            WritePlaylistText(doc, {});
            break;
    }
}

}  // namespace zel
