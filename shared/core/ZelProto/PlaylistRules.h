#pragma once

#include <string>

namespace kx::data {
class Playlist;
class PlaylistItem;
}  // namespace kx::data

// Reading a playlist the way every consumer does: what counts as a header, which item actually
// plays for a placeholder or a planning-service item, and the texts of the playlist data link.
namespace zel {

// A header item, or a planning-service item whose plan item is a header.
bool IsHeaderItem(const kx::data::PlaylistItem& item);

// Follows `linked_data` through placeholder and planning-service items for as long as there is
// one. Null when the position is out of range, the node holds no items, the chain ends in a link
// without `linked_data`, or it ends at an item that is not a presentation item.
const kx::data::PlaylistItem* EffectivePresentationItem(const kx::data::Playlist& playlist,
                                                        int position);

struct PlaylistLinkTexts {
    std::string current_item;
    std::string current_header;
    std::string next_item;
    std::string next_header;
    std::string parent_playlist;
};

// Hidden items never show. Only a node with `items` gives texts; a position outside its items
// gives no current or next texts, and a negative one still looks for next texts from the start.
// With `showArrangement`, an item text of a presentation item with an arrangement name is
// followed by " - [ name ]".
PlaylistLinkTexts BuildPlaylistLinkTexts(const kx::data::Playlist& playlist, int position,
                                         bool showArrangement);

}  // namespace zel
