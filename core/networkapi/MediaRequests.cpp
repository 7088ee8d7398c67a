/*
 * Serves the media area: listing playlists, following their updates, moving the focus and
 * triggering items. HandleRequest picks the case and reads through the handle built by Media(),
 * while trigger requests branch further by how the playlist is named: focused, active or by id.
 * The live video playlist is stored apart from the media tree, so several paths search the tree
 * first and then a copy of live video. Triggers end in TriggerMediaItem, which assembles the cue
 * message and sends it, whereas focus changes are only asked of the host. False means the request
 * was not handled; errors are written into the reply and return true.
 */
#include <cmath>
#include <limits>
#include <shared_mutex>

#include "action.pb.h"
#include "core/networkapi/AreaHandlers.h"
#include "core/networkapi/LibraryRequests.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Media.pb.h"
#include "zelApiV1MediaPlaylistItem.pb.h"
#include "zelCore.pb.h"

namespace ipc_v1::media {
namespace {

using library::Outcome;
using Item = kx::data::API_v1_MediaPlaylistItem;

// Bundles what the shared library functions need: the media tree, the focused playlist, the active
// item and the function that triggers an item. The same helpers can then work on this area without
// knowing it.
library::Library Media() {
    auto& render = zel_data::GetRenderStateStore();
    return library::Library{zel_data::GetWorkspaceStore().MediaPlaylist(),
                            render.MediaPlaylistFocus(), render.ActiveMediaPlaylist(),
                            &TriggerMediaItem};
}

// Live video is listed as video, not as sound.
void MediaKind(const kx::data::PlaylistItem& item, Item* entry) {
    const auto& media = item.cue().actions(0).media();
    switch (media.MediaType_case()) {
        case kx::data::Action_MediaType::kImage:
            entry->set_type(Item::image);
            break;
        case kx::data::Action_MediaType::kVideo:
        case kx::data::Action_MediaType::kLiveVideo:
            entry->set_type(Item::video);
            break;
        // Everything that is neither image nor video lands here, including media whose type is not
        // set.
        default:
            entry->set_type(Item::audio);
            break;
    }
    // The duration depends on the element carrying video data, not on the type chosen above.
    if (media.element().has_video()) {
        entry->set_duration(library::TransportDuration(media.element().video().transport()));
    }
}

kx::data::ZelApiOut BuildUpdate(const kx::data::API_v1_Identifier& id) {
    kx::data::ZelApiOut out;
    auto& action = *out.mutable_network_api_v1()->mutable_action();
    action.mutable_media_response()->mutable_get_playlist_updates()->mutable_id()->CopyFrom(id);
    // This must stay the same path that the kGetPlaylistUpdates case puts in its reply, since both
    // name the same stream of updates.
    SetUpdateIdentifier(action, ("/v1/media/playlist/" + id.uuid() + "/updates").c_str());
    return out;
}

class MediaPlaylists final : public memory_monitor::Playlists {
public:
    MediaPlaylists()
        : memory_monitor::Playlists(zel_data::GetWorkspaceStore().MediaPlaylist(), &BuildUpdate) {}
};

// Works on a snapshot, so callers can search and trigger from it without staying inside a read of
// the store.
kx::data::Playlist CopyLiveVideo() {
    return zel_data::GetWorkspaceStore().LiveVideoPlaylist().Snapshot();
}

// The live video playlist as one more top-level entry after the media library's last one.
std::optional<library::Resolved> FindInLiveVideoPlaylist(const std::string& id) {
    // The number of top-level media playlists is also the position given to live video. With three
    // playlists at 0, 1 and 2, live video is number 3; a tree without playlists gives it 0.
    const int count =
        zel_data::GetWorkspaceStore().MediaPlaylist().Read([](const kx::data::Playlist& tree) {
            return tree.ChildrenType_case() == kx::data::Playlist::kPlaylists
                       ? tree.playlists().playlists_size()
                       : 0;
        });
    PlaylistLevel level;
    *level.Add() = CopyLiveVideo();
    if (auto match = ResolvePlaylistPath(id, level)) {
        // The position reported is the one after the media library, not the match's place in the
        // one-entry level built here.
        return library::Resolved{*match->playlist, static_cast<uint32_t>(count)};
    }
    // The level holds a single entry, so the position within the combined list has to be compared
    // by hand: with three media playlists, the id "3" means live video.
    if (id == std::to_string(count)) {
        return library::Resolved{level[0], static_cast<uint32_t>(count)};
    }
    return std::nullopt;
}

// Tries the first item only. An empty playlist, a first item that is no cue, a cue without actions
// and a refused trigger all give false; no later item is tried in its place.
bool TriggerFirstOf(const kx::data::Playlist& playlist) {
    if (playlist.ChildrenType_case() != kx::data::Playlist::kItems ||
        playlist.items().items_size() == 0) {
        return false;
    }
    const auto& first = playlist.items().items(0);
    return first.ItemType_case() == kx::data::PlaylistItem::kCue &&
           first.cue().actions_size() > 0 && TriggerMediaItem(first) == kAccepted;
}

// Changes no state here: the UUID is wrapped in a request, and the host is asked to move the
// focus.
void Focus(const std::string& uuid) {
    kx::data::SendDataResponse request;
    request.mutable_media_playlist_focus_uuid()->set_string(uuid);
    library::AskHostToFocus(request);
}

bool MoveFocus(int mode) {
    const auto lib = Media();
    std::optional<std::string> target;
    // The neighbour's UUID is carried out of the read, so the host is asked only after the read
    // has ended.
    lib.tree.Read([&](const kx::data::Playlist& tree) {
        target = FindNeighbourPlaylist(tree, library::CopyUuidString(lib.focus), mode);
    });
    if (target) {
        Focus(*target);
    }
    // True means that a neighbour exists and the host was asked, not that the focus has already
    // moved.
    return target.has_value();
}

// An accepted outcome writes nothing, so the empty trigger member set earlier stands as the
// success answer.
void Report(Outcome outcome, Reply& reply) {
    if (outcome == Outcome::NotFound) {
        SetError(reply, ErrorKind::NotFound);
    } else if (outcome == Outcome::NotAccepted) {
        SetError(reply, ErrorKind::InternalError);
    }
}

// Combinations of a `trigger` request; each leaves the empty `trigger` member or writes an error.
void TriggerFocused(const kx::data::API_v1_Media_Request_TriggerMessage& message, Reply& reply) {
    using Message = kx::data::API_v1_Media_Request_TriggerMessage;
    const auto lib = Media();
    const std::string focus = library::CopyUuidString(lib.focus);
    // Empty when the focus is not on a playlist of the media library; the cases below then turn to
    // live video.
    auto focused = library::Resolve(lib, focus);
    switch (message.Item_case()) {
        case Message::kStart: {
            // The media library has the first try; live video is searched only when nothing was
            // started there, and an error follows only when both fail.
            if (library::TriggerFirst(lib, focus)) {
                return;
            }
            auto live = FindInLiveVideoPlaylist(focus);
            if (!live || !TriggerFirstOf(live->playlist)) {
                SetError(reply, ErrorKind::NotFound);
            }
            return;
        }
        case Message::kNext:
        case Message::kPrevious: {
            const int mode = message.Item_case() == Message::kNext ? kNext : kPrevious;
            if (focused) {
                // Only a refused trigger becomes an error. NotFound is turned into Accepted, so a
                // step that finds no item to go to is answered like a success.
                Report(library::RelativeTrigger(lib, focused->playlist, mode) == Outcome::NotAccepted
                           ? Outcome::NotAccepted
                           : Outcome::Accepted,
                       reply);
                return;
            }
            auto live = FindInLiveVideoPlaylist(focus);
            // A focus that is neither in the library nor on live video leaves the empty trigger
            // member without an error.
            if (!live) {
                return;
            }
            const std::string activeCue = library::CopyUuidString(
                zel_data::GetRenderStateStore().ActiveLiveVideoPlaylist());
            kx::data::API_v1_Identifier playlistId;
            kx::data::API_v1_Identifier itemId;
            // A step needs a starting point: the active cue must be known, be found in this copy
            // and belong to the live video playlist itself. If one of these fails, the first item
            // is started instead.
            if (!activeCue.empty() &&
                LocatePlaylistItem(live->playlist, activeCue, -1, true, &playlistId, &itemId) &&
                playlistId.uuid() == live->playlist.uuid().string()) {
                if (library::TriggerItemIn(live->playlist, itemId.uuid(), mode, &TriggerMediaItem) ==
                    Outcome::NotAccepted) {
                    SetError(reply, ErrorKind::InternalError);
                }
                return;
            }
            // Reached when no active item offers a place to step from, so next and previous both
            // start at the beginning.
            TriggerFirstOf(live->playlist);  // its outcome is not reported
            return;
        }
        case Message::kMediaId: {
            const std::string& id = message.media_id().value();
            Outcome outcome = Outcome::NotFound;
            if (focused) {
                outcome = library::TriggerItemIn(focused->playlist, id, kSame, lib.trigger);
            }
            // The outcome starts as NotFound, so a focus outside the library also gets here. A
            // refusal by the library is final: live video is tried only when the item was not
            // found.
            if (outcome == Outcome::NotFound) {
                if (auto live = FindInLiveVideoPlaylist(focus)) {
                    outcome = library::TriggerItemIn(live->playlist, id, kSame, lib.trigger);
                }
            }
            Report(outcome, reply);
            return;
        }
        default:
            return;
    }
}

void TriggerById(const std::string& id, const kx::data::API_v1_Media_Request_TriggerMessage& message,
                 Reply& reply) {
    using Message = kx::data::API_v1_Media_Request_TriggerMessage;
    if (message.Item_case() == Message::kMediaId) {
        // A playlist named by its id and an item named in it is not a media trigger this area
        // carries out: nothing is resolved or triggered.
        SetError(reply, ErrorKind::InternalError);
        return;
    }
    const auto lib = Media();
    auto found = library::Resolve(lib, id);
    switch (message.Item_case()) {
        case Message::kStart: {
            if (found) {
                // The id may have been given in another form, so the resolved playlist's UUID is
                // passed on and the start applies to that same playlist.
                if (!library::TriggerFirst(lib, found->playlist.uuid().string())) {
                    SetError(reply, ErrorKind::NotFound);
                }
                return;
            }
            // The id names no playlist, so it is read as the path of an item: the first part must
            // resolve to a playlist, and the second names the item to trigger in it. A failure in
            // either part is reported as NotFound.
            auto parts = library::SplitItemPath(id);
            std::optional<library::Resolved> playlist;
            if (parts) {
                playlist = library::Resolve(lib, parts->first);
            }
            Report(playlist ? library::TriggerItemIn(playlist->playlist, parts->second, kSame,
                                                     lib.trigger)
                            : Outcome::NotFound,
                   reply);
            return;
        }
        case Message::kNext:
        case Message::kPrevious: {
            const int mode = message.Item_case() == Message::kNext ? kNext : kPrevious;
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
                return;
            }
            auto active = library::FindActiveItem(lib);
            // Stepping makes sense only if the active item lies in the playlist that was asked
            // for. For another playlist, next and previous both start its first item.
            if (active && active->playlist.uuid() == found->playlist.uuid().string()) {
                library::TriggerItemIn(found->playlist, active->item.uuid(), mode, lib.trigger);
                return;
            }
            if (!library::TriggerFirst(lib, found->playlist.uuid().string())) {
                SetError(reply, ErrorKind::NotFound);
            }
            return;
        }
        default:
            return;
    }
}

bool HandleTrigger(const kx::data::API_v1_Media_Request_TriggerMessage& message, Reply& reply) {
    using Message = kx::data::API_v1_Media_Request_TriggerMessage;
    // Both halves of the message are checked before the reply is touched, so returning false
    // leaves no trigger member behind.
    if (message.Playlist_case() == Message::PLAYLIST_NOT_SET ||
        message.Item_case() == Message::ITEM_NOT_SET) {
        return false;
    }
    // Set ahead of the work because the branches below write only errors; without it a successful
    // trigger would have an empty reply.
    reply.mutable_media_response()->mutable_trigger();
    const auto lib = Media();
    switch (message.Playlist_case()) {
        case Message::kFocused:
            TriggerFocused(message, reply);
            break;
        case Message::kActive:
            switch (message.Item_case()) {
                case Message::kStart: {
                    auto active = library::FindActiveItem(lib);
                    // Start means the first item of the playlist that holds the active item, not a
                    // repeat of the active item.
                    if (!active || !library::TriggerFirst(lib, active->playlist.uuid())) {
                        SetError(reply, ErrorKind::NotFound);
                    }
                    break;
                }
                case Message::kNext:
                    library::TriggerInActive(lib, nullptr, kNext, reply);
                    break;
                case Message::kPrevious:
                    library::TriggerInActive(lib, nullptr, kPrevious, reply);
                    break;
                // A message without an item was turned away above, so what remains is a media id,
                // looked up in the active playlist.
                default:
                    library::TriggerInActive(lib, &message.media_id().value(), kSame, reply);
                    break;
            }
            break;
        default:
            TriggerById(message.playlist_id().value(), message, reply);
            break;
    }
    return true;
}

bool HandleFocus(const kx::data::API_v1_Media_Request_FocusMessage& message, Reply& reply) {
    using Message = kx::data::API_v1_Media_Request_FocusMessage;
    const auto lib = Media();
    switch (message.Playlist_case()) {
        case Message::kNext:
        case Message::kPrevious:
            reply.mutable_media_response()->mutable_focus();
            if (!MoveFocus(message.Playlist_case() == Message::kNext ? kNext : kPrevious)) {
                SetError(reply, ErrorKind::NotFound);
            }
            return true;
        case Message::kActive:
            reply.mutable_media_response()->mutable_focus();
            // With nothing active the request is still acknowledged, but the host is not asked to
            // move the focus.
            if (auto active = library::FindActiveItem(lib)) {
                Focus(active->playlist.uuid());
            }
            return true;
        // Resolving comes first, so an unknown id gets the error without a focus member being
        // created. The host is given the playlist's UUID, whatever form the id had.
        case Message::kId: {
            auto found = library::Resolve(lib, message.id().value());
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            reply.mutable_media_response()->mutable_focus();
            Focus(found->playlist.uuid().string());
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// Builds a complete trigger message around a copy of the item's cue: first the playlist, then the
// network identifier, then the source location, which reads the playlist filled in before it. An
// item that is no cue, or whose cue has no actions, is refused before anything is built; otherwise
// the result is that of SendTriggerCue.
int TriggerMediaItem(const kx::data::PlaylistItem& item) {
    if (item.ItemType_case() != kx::data::PlaylistItem::kCue || item.cue().actions_size() == 0) {
        return kNotAccepted;
    }
    auto triggerCue = std::make_shared<kx::data::TriggerCue>();
    triggerCue->mutable_cue()->CopyFrom(item.cue());
    auto& tree = zel_data::GetWorkspaceStore().MediaPlaylist();
    const bool inLibrary = tree.Read([&](const kx::data::Playlist& root) {
        static const PlaylistLevel empty;
        // A root without child playlists is searched as an empty level, so the lookup needs no
        // separate case for it.
        const auto& level = root.ChildrenType_case() == kx::data::Playlist::kPlaylists
                                ? root.playlists().playlists()
                                : empty;
        if (auto found = ResolvePlaylistPath(item.cue().uuid().string(), level)) {
            // The playlist is copied while the read is still open, because the match points into
            // the stored tree.
            triggerCue->mutable_playlist()->CopyFrom(*found->playlist);
            return true;
        }
        return false;
    });
    // Without a match in the media tree, the live video playlist is sent as the cue's playlist.
    if (!inLibrary) {
        *triggerCue->mutable_playlist() = CopyLiveVideo();
    }
    auto* options = triggerCue->mutable_trigger_options();
    kx::data::NetworkIdentifier identifier;
    bool located = tree.Read([&](const kx::data::Playlist& root) {
        return BuildItemNetworkIdentifier(root, item.uuid().string(), {}, &identifier);
    });
    if (!located) {
        // The same order as for the playlist, media tree before live video, but this search goes
        // by the item's UUID.
        located = BuildItemNetworkIdentifier(CopyLiveVideo(), item.uuid().string(), {}, &identifier);
    }
    // An item located in neither place is still triggered, only without a network identifier.
    if (located) {
        options->mutable_network_identifier()->CopyFrom(identifier);
    }
    auto* location = options->mutable_trigger_source()->mutable_media_playlist_location();
    // Takes the UUID from the playlist chosen above, so this must come after both ways of filling
    // it.
    location->mutable_identifier()->CopyFrom(triggerCue->playlist().uuid());
    // The location names the item by its cue's UUID, while the network identifier was looked up by
    // the item's own UUID.
    location->mutable_item_identifier()->CopyFrom(item.cue().uuid());
    // Set for each trigger sent from here, with no check whether the item is already active.
    options->set_force_retrigger(true);
    return SendTriggerCue(item, std::move(triggerCue));
}

bool TriggerFirstMediaItem(const std::string& id) {
    return library::TriggerFirst(Media(), id);
}

// The null pointer stands where an item id would go and marks a step relative to the active item,
// as in HandleTrigger. Errors go straight into the given reply.
void TriggerActiveNeighbour(int mode, Reply& reply) {
    library::TriggerInActive(Media(), nullptr, mode, reply);
}

bool HandleRequest(kx::data::API_v1_Media_Request& request, Reply& reply) {
    using Request = kx::data::API_v1_Media_Request;
    const auto lib = Media();
    switch (request.Request_case()) {
        case Request::kPlaylists: {
            auto* list = reply.mutable_media_response()->mutable_playlists();
            lib.tree.Read([list](const kx::data::Playlist& tree) {
                // The callback hands out a new list entry whenever GetPlaylist asks for one, so
                // the tree is written directly into the reply.
                GetPlaylist(tree, [list] { return list->add_playlists(); });
            });
            if (list->playlists_size() == 0) {
                // An empty tree is answered by the update path alone, without a media member.
                reply.clear_media_response();
            }
            SetUpdateIdentifier(reply, "/v1/media/playlists");
            return true;
        }
        case Request::kGetPlaylist: {
            auto found = library::Resolve(lib, request.get_playlist().id());
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            auto* page = reply.mutable_media_response()->mutable_get_playlist();
            FillIdentifier(page->mutable_id(), found->playlist.uuid().string(), found->index,
                           found->playlist.name());
            // The page begins at the start value the client sent. MediaKind adds type and duration
            // to the entries, which keeps media details out of the shared paging code.
            library::FillPage(found->playlist, request.get_playlist().start(), &MediaKind,
                              [page] { return page->add_items(); });
            return true;
        }
        case Request::kGetPlaylistUpdates: {
            auto found = library::Resolve(lib, request.get_playlist_updates().id());
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            // The factory is there for the case that the registry holds no such monitor yet; the
            // playlist is then added to whichever monitor comes back, with the position it was
            // found at.
            auto monitor = MonitorRegistry::FindOrCreate<MediaPlaylists>(
                [] { return std::make_shared<MediaPlaylists>(); });
            monitor->AddPlaylist(found->playlist, found->index);
            // This first answer carries an empty member and the path; the playlist's identifier
            // comes with the messages made by BuildUpdate.
            reply.mutable_media_response()->mutable_get_playlist_updates();
            SetUpdateIdentifier(
                reply,
                ("/v1/media/playlist/" + found->playlist.uuid().string() + "/updates").c_str());
            return true;
        }
        case Request::kPlaylistFocused: {
            // Created before the search, so a focus that matches no playlist is answered by a
            // member without an id and not by an error.
            auto* focused = reply.mutable_media_response()->mutable_playlist_focused();
            kx::data::UUID focus;
            focus.set_string(library::CopyUuidString(lib.focus));
            kx::data::API_v1_Identifier id;
            bool found = lib.tree.Read([&](const kx::data::Playlist& tree) {
                return FindPlaylistIdentifier(tree, focus, &id);
            });
            if (!found) {
                // Searched after the tree's read has ended, on a copy of live video.
                found = FindPlaylistIdentifier(CopyLiveVideo(), focus, &id);
            }
            if (found) {
                focused->mutable_id()->CopyFrom(id);
            }
            SetUpdateIdentifier(reply, "/v1/media/playlist/focused");
            return true;
        }
        case Request::kPlaylistActive: {
            auto* response = reply.mutable_media_response();
            // With nothing active the playlist_active member stays unset, unlike the focused case,
            // while the update path is sent either way.
            if (auto active = library::FindActiveItem(lib)) {
                response->mutable_playlist_active()->mutable_playlist()->CopyFrom(active->playlist);
                response->mutable_playlist_active()->mutable_item()->CopyFrom(active->item);
            }
            SetUpdateIdentifier(reply, "/v1/media/playlist/active");
            return true;
        }
        case Request::kFocus:
            return HandleFocus(request.focus(), reply);
        case Request::kTrigger:
            return HandleTrigger(request.trigger(), reply);
        default:
            return false;  // thumbnails are the host's
    }
}

}  // namespace ipc_v1::media
