// The playlists of zelhost's API answers: the show's presentations as the library's one
// playlist, the playlists and groups a client makes for the run (kept after it and handed to the
// engine with it), and the presentation a playlist trigger fires.
#include <playlist.pb.h>
#include <zelApiV1.pb.h>
#include <zelCore.pb.h>

#include <algorithm>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"

namespace zelhost {

std::string HostApi::LibraryPlaylistMessage() const {
    std::lock_guard lock(mutex_);
    return PlaylistMessageLocked();
}

std::string HostApi::PlaylistMessageLocked() const {
    if (playlistUUID_.empty() && documents_->playlists.empty() && showPlaylists_.empty()) {
        return {};
    }
    kd::SendData data;
    auto* document = data.mutable_library_playlist_doc();
    document->set_type(kd::PlaylistDocument::TYPE_PRESENTATION);
    auto* root = document->mutable_root_node();
    root->set_type(kd::Playlist::TYPE_ROOT);
    root->mutable_uuid()->set_string(documents_->rootUUID);
    root->mutable_playlists();
    if (!playlistUUID_.empty()) {
        auto* playlist = root->mutable_playlists()->add_playlists();
        playlist->mutable_uuid()->set_string(playlistUUID_);
        playlist->set_name(library_.empty() ? std::string("Show") : library_);
        playlist->set_type(kd::Playlist::TYPE_PLAYLIST);
        for (const Presentation& presentation : presentations_) {
            auto* item = playlist->mutable_items()->add_items();
            item->mutable_uuid()->set_string(presentation.uuid);
            item->set_name(presentation.name);
            item->mutable_presentation();
        }
    }
    for (const Documents::Playlist& kept : documents_->playlists) {
        auto* made = root->mutable_playlists()->add_playlists();
        made->mutable_uuid()->set_string(kept.uuid);
        made->set_name(kept.name);
        if (kept.group) {
            made->set_type(kd::Playlist::TYPE_GROUP);
            made->mutable_playlists();
            continue;
        }
        made->set_type(kd::Playlist::TYPE_PLAYLIST);
        auto* items = made->mutable_items();
        for (const auto& [uuid, presentation] : kept.items) {
            auto* item = items->add_items();
            item->mutable_uuid()->set_string(uuid);
            item->set_name(presentations_[presentation].name);
            item->mutable_presentation();
        }
    }
    // The playlists the show's item cue files carry, after those a client made (whose places
    // a client names them by stay as they are): the engine's reads list them, and report one as
    // active once a cue of it is on air.
    for (const std::string& bytes : showPlaylists_) {
        if (kd::Playlist playlist; playlist.ParseFromString(bytes)) {
            *root->mutable_playlists()->add_playlists() = std::move(playlist);
        }
    }
    return data.SerializeAsString();
}

namespace {

constexpr int kLibraryPlaylist = -1;
constexpr int kNoPlaylist = -2;

// Which playlist of the document an id names: the library's (kLibraryPlaylist), none
// (kNoPlaylist) or the position among those a client made. By UUID (any case), by exact name,
// by index among the playlists (the library's is 0), as the engine's reads find them.
template <typename Made>
int FindPlaylist(const Made& made, const std::string& libraryUUID, const std::string& libraryName,
                 const std::string& id) {
    if (id.empty()) {
        return kNoPlaylist;
    }
    const bool library = !libraryUUID.empty();
    if (library && SameUUID(libraryUUID, id)) {
        return kLibraryPlaylist;
    }
    for (size_t i = 0; i < made.size(); ++i) {
        if (SameUUID(made[i].uuid, id)) {
            return static_cast<int>(i);
        }
    }
    if (library && libraryName == id) {
        return kLibraryPlaylist;
    }
    for (size_t i = 0; i < made.size(); ++i) {
        if (made[i].name == id) {
            return static_cast<int>(i);
        }
    }
    if (const std::optional<size_t> index = IdIndex(id)) {
        if (library && *index == 0) {
            return kLibraryPlaylist;
        }
        const size_t at = *index - (library ? 1 : 0);
        if (at < made.size()) {
            return static_cast<int>(at);
        }
    }
    return kNoPlaylist;
}

}  // namespace

bool HostApi::KeptPlaylistItems(const std::string& id, std::vector<size_t>* presentations) const {
    const int at = FindPlaylist(documents_->playlists, playlistUUID_,
                                library_.empty() ? std::string("Show") : library_, id);
    if (at < 0 || documents_->playlists[static_cast<size_t>(at)].group) {
        return false;
    }
    presentations->clear();
    for (const auto& item : documents_->playlists[static_cast<size_t>(at)].items) {
        presentations->push_back(item.second);
    }
    return true;
}

bool HostApi::PlaylistEntries(const std::string& uuid, std::vector<PlaylistEntry>* entries) const {
    entries->clear();
    if (uuid.empty() || uuid == playlistUUID_) {
        return false;
    }
    for (const Documents::Playlist& made : documents_->playlists) {
        if (UpperAscii(made.uuid) != uuid) {
            continue;
        }
        if (made.group) {
            return false;
        }
        for (const auto& [item, presentation] : made.items) {
            entries->push_back(PlaylistEntry{UpperAscii(item), presentation, SIZE_MAX});
        }
        return true;
    }
    for (const std::string& bytes : showPlaylists_) {
        kd::Playlist playlist;
        if (!playlist.ParseFromString(bytes) || UpperAscii(playlist.uuid().string()) != uuid) {
            continue;
        }
        // Each item plays from the file of its first cue in the song's arrangement; an item
        // whose cue files the show lacks is left out, as nothing could fire it.
        for (const auto& item : playlist.items().items()) {
            const std::string itemUUID = UpperAscii(item.uuid().string());
            size_t first = SIZE_MAX;
            for (size_t k = 0; k < itemCues_.size(); ++k) {
                const ItemCueFile& file = itemCues_[k];
                if (file.playlist == uuid && file.item == itemUUID &&
                    (first == SIZE_MAX || file.index < itemCues_[first].index)) {
                    first = k;
                }
            }
            if (first != SIZE_MAX) {
                entries->push_back(
                    PlaylistEntry{itemUUID, itemCues_[first].presentation, first});
            }
        }
        return true;
    }
    return false;
}

std::string HostApi::ItemPlaylistUUID(const std::string& id) const {
    if (id.empty()) {
        return {};
    }
    std::vector<kd::Playlist> playlists(showPlaylists_.size());
    for (size_t i = 0; i < showPlaylists_.size(); ++i) {
        if (!playlists[i].ParseFromString(showPlaylists_[i])) {
            playlists[i].Clear();
        }
    }
    for (const kd::Playlist& playlist : playlists) {
        if (SameUUID(playlist.uuid().string(), id)) {
            return UpperAscii(playlist.uuid().string());
        }
    }
    for (const kd::Playlist& playlist : playlists) {
        if (playlist.name() == id) {
            return UpperAscii(playlist.uuid().string());
        }
    }
    // By index among the playlists as the engine lists them: the library's, those a client
    // made, then these.
    if (const std::optional<size_t> index = IdIndex(id)) {
        const size_t before = (playlistUUID_.empty() ? 0 : 1) + documents_->playlists.size();
        if (*index >= before && *index - before < playlists.size()) {
            return UpperAscii(playlists[*index - before].uuid().string());
        }
    }
    return {};
}

size_t HostApi::NeighbourItemCue(size_t itemCue, int delta) const {
    if (itemCue >= itemCues_.size()) {
        return SIZE_MAX;
    }
    const ItemCueFile& from = itemCues_[itemCue];
    std::vector<PlaylistEntry> entries;
    if (!PlaylistEntries(from.playlist, &entries)) {
        return SIZE_MAX;
    }
    size_t at = SIZE_MAX;
    for (size_t k = 0; k < entries.size() && at == SIZE_MAX; ++k) {
        if (entries[k].item == from.item) {
            at = k;
        }
    }
    const size_t to = at + static_cast<size_t>(static_cast<ptrdiff_t>(delta));
    if (at == SIZE_MAX || to >= entries.size()) {
        return SIZE_MAX;
    }
    if (delta > 0) {
        return entries[to].itemCue;  // the item after, from its first cue
    }
    // The item before, from its last cue.
    size_t last = SIZE_MAX;
    for (size_t k = 0; k < itemCues_.size(); ++k) {
        const ItemCueFile& file = itemCues_[k];
        if (file.playlist == from.playlist && file.item == entries[to].item &&
            file.index != SIZE_MAX && (last == SIZE_MAX || file.index > itemCues_[last].index)) {
            last = k;
        }
    }
    return last;
}

bool HostApi::IsShowPlaylistLocked(const std::string& id) const {
    return !playlistUUID_.empty() &&
           (UpperAscii(id) == playlistUUID_ || id == library_ || id == "0");
}

void HostApi::AnswerPlaylist(const Action& request, Action* reply, size_t* fire,
                             size_t* itemCue) {
    using Playlist = kd::API_v1_Playlist_Request;
    const auto& playlist = request.playlist_request();
    auto* response = reply->mutable_playlist_response();
    const size_t count = presentations_.size();
    // The item on air (or fired last), and the one a client focused (else the first).
    size_t active = SIZE_MAX;
    size_t ignored = 0;
    if (!ActivePosition(&active, &ignored)) {
        active = SIZE_MAX;
    }
    const size_t focused = focused_ < count ? focused_ : 0;
    size_t item = SIZE_MAX;
    *itemCue = SIZE_MAX;
    const auto after = [](size_t from) { return from == SIZE_MAX ? 0 : from + 1; };
    const auto before = [](size_t from) {
        return from == SIZE_MAX || from == 0 ? SIZE_MAX : from - 1;
    };
    // A focused playlist other than the library's (one a client made, or one the show's item
    // cue files carry): the focused triggers go through its items, not the library's.
    std::vector<PlaylistEntry> focusedItems;
    const bool focusedOther =
        !focusedPlaylist_.empty() && PlaylistEntries(focusedPlaylist_, &focusedItems);
    const size_t focusedAt = focusedAt_ < focusedItems.size() ? focusedAt_ : 0;
    // The cue fired last came from an item's cue file: the active playlist is that item's, as
    // the engine reports it, and its triggers go through its items.
    std::vector<PlaylistEntry> activeItems;
    size_t activeAt = SIZE_MAX;
    if (firedItem_ < itemCues_.size() &&
        PlaylistEntries(itemCues_[firedItem_].playlist, &activeItems)) {
        for (size_t k = 0; k < activeItems.size() && activeAt == SIZE_MAX; ++k) {
            if (activeItems[k].item == itemCues_[firedItem_].item) {
                activeAt = k;
            }
        }
    }
    const bool activeOther = activeAt != SIZE_MAX;
    // The item at `at` of `items` when `other`, else the library's presentation `library`.
    const auto choose = [&](bool other, const std::vector<PlaylistEntry>& items, size_t at,
                            size_t library) {
        if (!other) {
            item = library;
            return;
        }
        item = at < items.size() ? items[at].presentation : SIZE_MAX;
        *itemCue = at < items.size() ? items[at].itemCue : SIZE_MAX;
    };
    switch (playlist.Request_case()) {
        case Playlist::kFocusedTrigger:
            choose(focusedOther, focusedItems, focusedAt, focused);
            response->mutable_focused_trigger();
            break;
        case Playlist::kFocusedNextTrigger:
            // Nothing focused: the first item is, so "next" is the second and "previous" none.
            choose(focusedOther, focusedItems, after(focusedAt), after(focused));
            response->mutable_focused_next_trigger();
            break;
        case Playlist::kFocusedPreviousTrigger:
            choose(focusedOther, focusedItems, before(focusedAt), before(focused));
            response->mutable_focused_previous_trigger();
            break;
        case Playlist::kFocusedIndexTrigger:
            choose(focusedOther, focusedItems, playlist.focused_index_trigger().index(),
                   playlist.focused_index_trigger().index());
            response->mutable_focused_index_trigger();
            break;
        case Playlist::kActivePresentationTrigger:
            choose(activeOther, activeItems, activeAt, active);
            response->mutable_active_presentation_trigger();
            break;
        case Playlist::kActivePresentationNextTrigger:
            choose(activeOther, activeItems, after(activeAt),
                   active == SIZE_MAX ? SIZE_MAX : after(active));
            response->mutable_active_presentation_next_trigger();
            break;
        case Playlist::kActivePresentationPreviousTrigger:
            choose(activeOther, activeItems, before(activeAt), before(active));
            response->mutable_active_presentation_previous_trigger();
            break;
        case Playlist::kActivePresentationIndexTrigger:
            choose(activeOther, activeItems, playlist.active_presentation_index_trigger().index(),
                   active == SIZE_MAX ? SIZE_MAX
                                      : playlist.active_presentation_index_trigger().index());
            response->mutable_active_presentation_index_trigger();
            break;
        case Playlist::kIdTrigger:
        case Playlist::kIdNextTrigger:
        case Playlist::kIdPreviousTrigger: {
            const int step = playlist.has_id_trigger()        ? 0
                             : playlist.has_id_next_trigger() ? 1
                                                              : -1;
            const std::string& id = step == 0   ? playlist.id_trigger().id()
                                    : step == 1 ? playlist.id_next_trigger().id()
                                                : playlist.id_previous_trigger().id();
            std::vector<size_t> made;
            std::vector<PlaylistEntry> written;
            if (IsShowPlaylistLocked(id)) {
                item = step == 0 ? 0 : step == 1 ? after(active) : before(active);
            } else if (const std::string uuid = ItemPlaylistUUID(id);
                       !uuid.empty() && PlaylistEntries(uuid, &written)) {
                // A playlist the show writes as cue files: its items from the one whose cue is
                // on air (or fired last), each from the file of its first cue.
                const size_t at = activeOther && itemCues_[firedItem_].playlist == uuid
                                      ? activeAt
                                      : SIZE_MAX;
                choose(true, written, step == 0 ? 0 : step == 1 ? after(at) : before(at), 0);
            } else if (KeptPlaylistItems(id, &made)) {
                // A playlist a client made: its items from the one on air (or fired last).
                const auto on = std::find(made.begin(), made.end(), active);
                const size_t at = on == made.end() ? SIZE_MAX : size_t(on - made.begin());
                const size_t position = step == 0 ? 0 : step == 1 ? after(at) : before(at);
                item = position < made.size() ? made[position] : SIZE_MAX;
            }
            if (step == 0) {
                response->mutable_id_trigger();
            } else if (step == 1) {
                response->mutable_id_next_trigger();
            } else {
                response->mutable_id_previous_trigger();
            }
            break;
        }
        default:
            // The announcements' playlist: there is none (the thumbnails are AnswerPicture's).
            reply->clear_playlist_response();
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
    }
    if (item >= count || presentations_[item].cues.empty()) {
        reply->clear_playlist_response();
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    *fire = item;
}

bool HostApi::AnswerPlaylistEdit(const Action& request, Action* reply, Edit* edit) {
    // Playlists and groups a client makes are kept after the library's own, which is the
    // show's presentations as loaded and stays so.
    using Made = Documents::Playlist;
    using ApiPlaylist = kd::API_v1_Playlist;
    const auto& playlists = request.playlist_request();
    auto& made = documents_->playlists;
    const std::string libraryName = library_.empty() ? std::string("Show") : library_;
    const size_t first = playlistUUID_.empty() ? 0 : 1;  // index of the first one made
    const auto describe = [&](ApiPlaylist* out, size_t at) {
        SetIdentifier(out->mutable_id(), made[at].uuid, made[at].name,
                      static_cast<uint32_t>(first + at));
        out->set_type(made[at].group ? ApiPlaylist::group : ApiPlaylist::playlist);
    };
    const auto refuse = [&](Error::API_v1_Error_Type error) {
        reply->clear_playlist_response();
        SetError(reply, error);
        return true;
    };
    if (playlists.has_create_playlist()) {
        const auto& create = playlists.create_playlist();
        if (create.name().empty()) {
            return refuse(Error::BAD_REQUEST);
        }
        made.push_back(Made{NewUUID(), create.name(), create.type() == ApiPlaylist::group, {}});
        describe(reply->mutable_playlist_response()->mutable_create_playlist()->mutable_playlist(),
                 made.size() - 1);
    } else if (playlists.has_put_playlist() || playlists.has_post_playlist()) {
        const std::string& id = playlists.has_put_playlist() ? playlists.put_playlist().id()
                                                             : playlists.post_playlist().id();
        const int at = FindPlaylist(made, playlistUUID_, libraryName, id);
        if (at == kNoPlaylist) {
            return refuse(Error::NOT_FOUND);
        }
        if (at == kLibraryPlaylist) {
            return refuse(Error::BAD_REQUEST);
        }
        Made& playlist = made[static_cast<size_t>(at)];
        if (playlists.has_post_playlist()) {
            // A new name; a playlist stays a playlist and a group a group.
            const auto& post = playlists.post_playlist();
            if (post.name().empty() || (post.type() == ApiPlaylist::group) != playlist.group) {
                return refuse(Error::BAD_REQUEST);
            }
            playlist.name = post.name();
            describe(
                reply->mutable_playlist_response()->mutable_post_playlist()->mutable_playlist(),
                static_cast<size_t>(at));
        } else {
            // The items, each a presentation of the show by UUID or name; a group holds
            // none.
            std::vector<std::pair<std::string, size_t>> items;
            for (const auto& item : playlists.put_playlist().items()) {
                size_t found = presentations_.size();
                for (size_t p = 0; p < presentations_.size() && found == presentations_.size();
                     ++p) {
                    if ((!item.id().uuid().empty() &&
                         SameUUID(presentations_[p].uuid, item.id().uuid())) ||
                        (item.id().uuid().empty() && !item.id().name().empty() &&
                         presentations_[p].name == item.id().name())) {
                        found = p;
                    }
                }
                if (playlist.group || item.type() != kd::API_v1_PlaylistItem::presentation ||
                    found == presentations_.size()) {
                    return refuse(Error::BAD_REQUEST);
                }
                items.emplace_back(NewUUID(), found);
            }
            playlist.items = std::move(items);
            reply->mutable_playlist_response()->mutable_put_playlist();
        }
    } else {
        return false;
    }
    edit->document = kPlaylists;
    return true;
}

}  // namespace zelhost
