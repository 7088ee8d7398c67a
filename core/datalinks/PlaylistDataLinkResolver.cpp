#include "core/datalinks/PlaylistDataLinkResolver.h"

#include <algorithm>

#include "core/datalinks/ResolverText.h"
#include "base/runtime/RenderStateStore.h"
#include "kxtext/TextDocument.h"

namespace zel {

namespace {

using SlideState = kx::data::TriggerTransferRenderState_SlideState;
using Item = kx::data::PlaylistItem;
using Items = google::protobuf::RepeatedPtrField<Item>;
using ItemLink = kx::data::Slide_Element_DataLink_PlaylistItem;

bool IsHeader(const Item& item) {
    return item.has_header() || (item.has_planning_center() &&
                                 item.planning_center().item().item_type() ==
                                     kx::data::PlanningCenterPlan_PlanItem::PLAN_ITEM_TYPE_HEADER);
}

bool IsVisible(const Item& item) {
    return !item.is_hidden();
}

// One step only: a linked item is not followed further.
const Item& DisplayItem(const Item& item) {
    if (item.has_placeholder() && item.placeholder().has_linked_data()) {
        return item.placeholder().linked_data();
    }
    if (item.has_planning_center() && item.planning_center().has_linked_data()) {
        return item.planning_center().linked_data();
    }
    return item;
}

std::string ArrangementSuffix(const Items& items, int index) {
    const Item& display = DisplayItem(items.Get(index));
    if (display.has_presentation() && !display.presentation().arrangement_name().empty()) {
        return " - [ " + display.presentation().arrangement_name() + " ]";
    }
    return {};
}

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
    presentationSubscription_.Remove();
    announcementSubscription_.Remove();
}

void PlaylistDataLinkResolver::BuildPositionTexts(PlaylistPositionTexts& record,
                                                  const std::optional<SlideState>& slideState) {
    record = PlaylistPositionTexts();
    if (!slideState || !slideState->has_playlist()) {
        return;
    }
    const kx::data::Playlist& playlist = slideState->playlist();
    record.playlist_name = playlist.name();
    if (playlist.ChildrenType_case() != kx::data::Playlist::kItems) {
        return;
    }
    const Items& items = playlist.items().items();
    const int count = items.size();
    const int current = slideState->current_playlist_index();
    if (current >= 0 && current < count) {
        const Item& item = items.Get(current);
        if (IsVisible(item) && !IsHeader(item)) {
            record.current_name = DisplayItem(item).name();
            record.current_arrangement = ArrangementSuffix(items, current);
        }
        for (int i = current; i >= 0; --i) {
            if (IsVisible(items.Get(i)) && IsHeader(items.Get(i))) {
                record.current_header = items.Get(i).name();
                break;
            }
        }
    }
    // 64-bit so that an index of INT_MAX does not overflow.
    const int start = static_cast<int>(std::clamp<int64_t>(int64_t{current} + 1, 0, count));
    bool haveNext = false;
    bool haveHeader = false;
    for (int i = start; i < count && !(haveNext && haveHeader); ++i) {
        const Item& item = items.Get(i);
        if (!IsVisible(item)) {
            continue;
        }
        if (IsHeader(item)) {
            if (!haveHeader) {
                record.next_header = item.name();
                haveHeader = true;
            }
        } else if (!haveNext) {
            record.next_name = DisplayItem(item).name();
            record.next_arrangement = ArrangementSuffix(items, i);
            haveNext = true;
        }
    }
}

void PlaylistDataLinkResolver::UpdatePlaylistPosition(Layer layer,
                                                      const std::optional<SlideState>& state) {
    bool clearFlag = false;
    {
        std::lock_guard lock(mutex_);
        PlaylistPositionTexts& record =
            layer == Layer::Presentation ? presentation_ : announcement_;
        BuildPositionTexts(record, state);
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

std::string PlaylistDataLinkResolver::PlaylistItemText(
    const PlaylistPositionTexts& record, const kx::data::Slide_Element_DataLink& link) {
    const ItemLink& settings = link.playlist_item();
    switch (settings.playlistitemsource()) {
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_CURRENT:
            return settings.showarrangement() ? record.current_name + record.current_arrangement
                                              : record.current_name;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_NEXT:
            return settings.showarrangement() ? record.next_name + record.next_arrangement
                                              : record.next_name;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_CURRENT_HEADER:
            return record.current_header;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_NEXT_HEADER:
            return record.next_header;
        case ItemLink::PLAYLIST_ITEM_SOURCE_TYPE_PARENT_PLAYLIST:
            return record.playlist_name;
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
    if (state.slide_state) {
        PlaylistPositionTexts local;
        BuildPositionTexts(local, state.slide_state);
        text = PlaylistItemText(local, link);
    } else {
        std::lock_guard lock(mutex_);
        text = PlaylistItemText(*current_, link);
    }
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
            WritePlaylistText(doc, {});
            break;
    }
}

}  // namespace zel
