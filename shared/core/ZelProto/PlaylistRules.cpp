/*
 * Walks a playlist's items to tell headers from other items, to reach the presentation behind a
 * chain of links, and to collect the texts around a position. The texts look through one link
 * only, while the presentation lookup follows links to the end, so for nested links the two can
 * settle on different items.
 */
#include "PlaylistRules.h"

#include "playlist.pb.h"

namespace zel {

using namespace kx::data;

namespace {

// The item whose name and arrangement stand for `item` in the data link: one level of
// `linked_data`, as the host shows a filled placeholder.
const PlaylistItem& DisplayedItem(const PlaylistItem& item) {
    // A link without `linked_data` falls through to the last return, so the item then shows its
    // own name.
    if (item.has_placeholder() && item.placeholder().has_linked_data()) {
        return item.placeholder().linked_data();
    }
    if (item.has_planning_center() && item.planning_center().has_linked_data()) {
        return item.planning_center().linked_data();
    }
    return item;
}

std::string ItemText(const PlaylistItem& item, bool showArrangement) {
    const PlaylistItem& shown = DisplayedItem(item);
    std::string text = shown.name();
    // The name and the arrangement come from the same displayed item: "Song" with the arrangement
    // "Short" gives "Song - [ Short ]".
    if (showArrangement && shown.has_presentation() &&
        !shown.presentation().arrangement_name().empty()) {
        text += " - [ ";
        text += shown.presentation().arrangement_name();
        text += " ]";
    }
    return text;
}

}  // namespace

// Judges the item itself and does not look into `linked_data`, so a placeholder filled with a
// header is no header here.
bool IsHeaderItem(const PlaylistItem& item) {
    if (item.has_header()) {
        return true;
    }
    return item.has_planning_center() &&
           item.planning_center().item().item_type() ==
               PlanningCenterPlan_PlanItem_PlanItemType_PLAN_ITEM_TYPE_HEADER;
}

const PlaylistItem* EffectivePresentationItem(const Playlist& playlist, int position) {
    if (!playlist.has_items() || position < 0 || position >= playlist.items().items_size()) {
        return nullptr;
    }
    // A parsed message is a tree, so the chain is finite; its depth is bounded by the parser's
    // nesting limit.
    const PlaylistItem* item = &playlist.items().items(position);
    for (;;) {
        if (item->has_placeholder()) {
            if (!item->placeholder().has_linked_data())
                return nullptr;
            item = &item->placeholder().linked_data();
        } else if (item->has_planning_center()) {
            if (!item->planning_center().has_linked_data())
                return nullptr;
            item = &item->planning_center().linked_data();
        } else {
            // The result points into `playlist`, so it is valid only while the playlist lives and
            // is not changed.
            return item->has_presentation() ? item : nullptr;
        }
    }
}

PlaylistLinkTexts BuildPlaylistLinkTexts(const Playlist& playlist, int position,
                                         bool showArrangement) {
    PlaylistLinkTexts texts;
    if (!playlist.has_items()) {
        return texts;
    }
    texts.parent_playlist = playlist.name();
    const auto& items = playlist.items().items();
    const int count = items.size();
    if (position >= count) {
        return texts;
    }
    if (position >= 0) {
        const PlaylistItem& current = items.Get(position);
        // A header or hidden item leaves the current item text empty, but the header search below
        // still runs.
        if (!IsHeaderItem(current) && !current.is_hidden()) {
            texts.current_item = ItemText(current, showArrangement);
        }
        // The search starts at the position itself, so a visible header there is its own current
        // header. Hidden headers are passed over in favour of an earlier visible one.
        for (int i = position; i >= 0; --i) {
            const PlaylistItem& item = items.Get(i);
            if (IsHeaderItem(item) && !item.is_hidden()) {
                texts.current_header = item.name();
                break;
            }
        }
    }
    const int start = position < 0 ? 0 : position + 1;
    bool foundItem = false;
    bool foundHeader = false;
    // Item and header are sought independently: if a header and then a song follow, both are
    // reported, although the song lies beyond that header.
    for (int i = start; i < count && !(foundItem && foundHeader); ++i) {
        const PlaylistItem& item = items.Get(i);
        if (item.is_hidden()) {
            continue;
        }
        if (IsHeaderItem(item)) {
            if (!foundHeader) {
                texts.next_header = item.name();
                foundHeader = true;
            }
        } else if (!foundItem) {
            texts.next_item = ItemText(item, showArrangement);
            foundItem = true;
        }
    }
    return texts;
}

}  // namespace zel
