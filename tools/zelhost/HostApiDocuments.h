// The documents of the show a client may edit or ask pictures of, as zelhost keeps them (the
// edits, the playlists, the clear groups, the pictures), and the ways their lists find an item;
// private to HostApi.
#pragma once

#include <macros.pb.h>
#include <messages.pb.h>
#include <playlist.pb.h>
#include <propDocument.pb.h>
#include <quorvane.pb.h>
#include <stage.pb.h>
#include <timers.pb.h>
#include <zelAudienceLook.pb.h>
#include <zelCore.pb.h>
#include <zelworkspace.pb.h>

#include <string>
#include <utility>
#include <vector>

#include "HostApi.h"

namespace zelhost {

// The position of the item an id names in a document's list, by the item's `uuid` field, by
// its name (`name`) or by a decimal index; -1 for none.
template <typename List, typename Name>
int FindIn(const List& items, const std::string& id, Name name) {
    return FindIn(
        items, id, [](const auto& item) { return item.uuid().string(); }, name);
}

// The same by the item's `name` field.
template <typename List>
int FindNamed(const List& items, const std::string& id) {
    return FindIn(items, id, [](const auto& item) { return item.name(); });
}

template <typename List>
void EraseAt(List* items, int index) {
    items->erase(items->begin() + index);
}

struct HostApi::Documents {
    int has = 0;
    // The workspace as the show gave it, with the stage layouts assigned since, and the show's
    // messages that set parts of it on their own (masks, sound, recording), which a workspace
    // handed to the engine again must carry as well.
    bool hasWorkspace = false;
    kx::data::QuorvaneWorkspace workspace;
    std::vector<kx::data::SendData> workspaceParts;
    kx::data::TimersDocument timers;
    kx::data::MessageDocument messages;
    kx::data::AudienceLookCollection looks;
    kx::data::MacrosDocument macros;
    kx::data::PropDocument props;
    kx::data::Stage_Document stage;
    // The playlists and groups a client made, after the library's own (which is the show's
    // presentations as loaded): a group holds nothing, a playlist the show's presentations it
    // was given, each item with a UUID of its own.
    struct Playlist {
        std::string uuid;
        std::string name;
        bool group = false;
        std::vector<std::pair<std::string, size_t>> items;  // item UUID, presentation
    };
    std::vector<Playlist> playlists;
    std::string rootUUID;  // of the document's root, the same in every copy sent
    // The show's media playlists (SendData.visual_playlist_doc), whose media a client asks
    // pictures of; none when the show has none.
    bool hasMedia = false;
    kx::data::PlaylistDocument media;
};

}  // namespace zelhost
