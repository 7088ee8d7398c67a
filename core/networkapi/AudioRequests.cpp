/*
 * Answers the audio area of the network API: listing playlists, reporting the focused and active
 * ones, moving the focus and triggering items. HandleRequest takes one Library snapshot of
 * references from Audio(), switches on the request kind and leaves the shared lookup and trigger
 * work to the library functions. Focus changes are not made here but asked of the host through
 * Focus. Update subscriptions go to a shared monitor, whose later messages come from BuildUpdate.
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
#include "zelApiV1Audio.pb.h"
#include "zelApiV1MediaPlaylistItem.pb.h"
#include "zelCore.pb.h"

namespace ipc_v1::audio {
namespace {

using library::Outcome;
using Item = kx::data::API_v1_MediaPlaylistItem;

// Bundles what the library functions need for audio: the playlist tree from the workspace store,
// the focus and active state from the render store, and the trigger function. Another area's store
// or state put in here would redirect every lookup and trigger in this code.
library::Library Audio() {
    auto& render = zel_data::GetRenderStateStore();
    return library::Library{zel_data::GetWorkspaceStore().AudioPlaylist(),
                            render.AudioPlaylistFocus(), render.ActiveAudioPlaylist(),
                            &TriggerItem};
}

// The kind a cue is listed with, from its first action: sound is audio, live video is video,
// and everything else, a video file included, is listed as a picture (the audio library lists
// sound; clients read any other file there as a still).
void AudioKind(const kx::data::PlaylistItem& item, Item* entry) {
    // Reads the first action by index, so the item passed in must hold a cue with at least one
    // action. Later actions of the cue have no influence on the listed kind.
    const kx::data::Action& action = item.cue().actions(0);
    const auto& media = action.media();
    switch (media.MediaType_case()) {
        case kx::data::Action_MediaType::kAudio:
            entry->set_type(Item::audio);
            break;
        case kx::data::Action_MediaType::kLiveVideo:
            entry->set_type(Item::video);
            break;
        default:
            entry->set_type(Item::image);
            break;
    }
    // Only sound has a play range here: a video or picture in an audio playlist lists 0.
    const auto& element = media.element();
    if (element.has_audio()) {
        entry->set_duration(library::TransportDuration(element.audio().transport()));
    }
}

// Builds the message the monitor sends for a changed playlist. It carries only the identifier, not
// the items. For a uuid "A1" the path is "/v1/audio/playlist/A1/updates", the same text the
// kPlaylistUpdates answer gives the client, so the two must be changed together.
kx::data::ZelApiOut BuildUpdate(const kx::data::API_v1_Identifier& id) {
    kx::data::ZelApiOut out;
    auto& action = *out.mutable_network_api_v1()->mutable_action();
    action.mutable_audio_response()->mutable_update()->mutable_id()->CopyFrom(id);
    SetUpdateIdentifier(action, ("/v1/audio/playlist/" + id.uuid() + "/updates").c_str());
    return out;
}

// Ties the general playlist monitor to the audio tree and to BuildUpdate. It is a type of its own
// because MonitorRegistry::FindOrCreate is asked for the monitor by type.
class AudioPlaylists final : public memory_monitor::Playlists {
public:
    AudioPlaylists()
        : memory_monitor::Playlists(zel_data::GetWorkspaceStore().AudioPlaylist(), &BuildUpdate) {}
};

// Asks the host to move the focus instead of writing the focus state here, so a focus answer does
// not prove that the focus has already changed.
void Focus(const std::string& uuid) {
    kx::data::SendDataResponse request;
    request.mutable_audio_playlist_focus_uuid()->set_string(uuid);
    library::AskHostToFocus(request);
}

// Finds the playlist before or after the focused one, depending on mode. The result is copied out
// as a string because the tree may be used only inside Read. Without a neighbour, target stays
// empty and the host is not asked.
void MoveFocus(int mode) {
    const auto lib = Audio();
    std::optional<std::string> target;
    lib.tree.Read([&](const kx::data::Playlist& tree) {
        const std::string focused = library::CopyUuidString(lib.focus);
        target = FindNeighbourPlaylist(tree, focused, mode);
    });
    if (target) {
        Focus(*target);  // outside the store locks: the host may answer through zelSendData
    }
}

// A null itemId asks for a step relative to the active item, with kNext or kPrevious as mode. A
// given itemId names the item itself and goes with kSame.
void TriggerInActive(const std::string* itemId, int mode, Reply& reply) {
    library::TriggerInActive(Audio(), itemId, mode, reply);
}

}  // namespace

// Lets code outside this area step through the active audio playlist. Unlike the cases in
// HandleRequest, it sets no answer member of its own before triggering.
void TriggerActiveNeighbour(int mode, Reply& reply) {
    TriggerInActive(nullptr, mode, reply);
}

// Returns true once the request is answered, and an error counts as an answer. Only a request kind
// without a case returns false. Most trigger and focus cases create their answer member first, so
// that the client can tell which request was answered even though the member has no content.
bool HandleRequest(kx::data::API_v1_Audio_Request& request, Reply& reply) {
    using Request = kx::data::API_v1_Audio_Request;
    const auto lib = Audio();
    auto* response = reply.mutable_audio_response();
    switch (request.Request_case()) {
        case Request::kPlaylists: {
            auto* list = response->mutable_playlists();
            lib.tree.Read([list](const kx::data::Playlist& tree) {
                GetPlaylist(tree, [list] { return list->add_playlists(); });
            });
            if (list->playlists_size() == 0) {
                // An empty tree is answered by the update path alone, without an audio member.
                reply.clear_audio_response();
            }
            SetUpdateIdentifier(reply, "/v1/audio/playlists");
            return true;
        }
        case Request::kPlaylist: {
            lib.tree.Read([&](const kx::data::Playlist& root) {
                static const PlaylistLevel empty;
                // A root whose children are not playlists is searched as an empty level, so every
                // id then ends in NotFound.
                auto match =
                    ResolvePlaylistPath(request.playlist().id(),
                                        root.ChildrenType_case() == kx::data::Playlist::kPlaylists
                                            ? root.playlists().playlists()
                                            : empty);
                if (!match) {
                    SetError(reply, ErrorKind::NotFound);
                    return;
                }
                auto* page = response->mutable_playlist();
                FillIdentifier(page->mutable_id(), match->playlist->uuid().string(), match->index,
                               match->playlist->name());
                // Filling happens inside Read because match->playlist points into the tree. The
                // page begins at the requested start, and AudioKind sets type and duration for its
                // entries.
                library::FillPage(*match->playlist, request.playlist().start(), &AudioKind,
                                  [page] { return page->add_items(); });
            });
            return true;
        }
        case Request::kPlaylistUpdates: {
            // Resolving comes first so that an unknown id neither creates a monitor nor adds
            // anything to one.
            auto found = library::Resolve(lib, request.playlist_updates().id());
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            auto monitor = MonitorRegistry::FindOrCreate<AudioPlaylists>(
                [] { return std::make_shared<AudioPlaylists>(); });
            // The monitor is shared between requests, so each subscription adds its playlist to
            // the ones already watched. The answer itself holds only an empty update member and
            // the path under which BuildUpdate's messages will follow.
            monitor->AddPlaylist(found->playlist, found->index);
            response->mutable_update();
            SetUpdateIdentifier(
                reply,
                ("/v1/audio/playlist/" + found->playlist.uuid().string() + "/updates").c_str());
            return true;
        }
        case Request::kPlaylistFocused: {
            auto* focused = response->mutable_playlist_focused();
            kx::data::UUID focus;
            focus.set_string(library::CopyUuidString(lib.focus));
            kx::data::API_v1_Identifier id;
            lib.tree.Read([&](const kx::data::Playlist& tree) {
                // A focus that is empty or no longer in the tree leaves the answer without an id.
                // That is not an error, and the client still gets the update path.
                if (FindPlaylistIdentifier(tree, focus, &id)) {
                    focused->mutable_id()->CopyFrom(id);
                }
            });
            SetUpdateIdentifier(reply, "/v1/audio/playlist/focused");
            return true;
        }
        case Request::kPlaylistActive: {
            // With nothing active the playlist_active member is never created, but the update path
            // is set all the same, so a client can wait for the first active item.
            if (auto active = library::FindActiveItem(lib)) {
                auto* out = response->mutable_playlist_active();
                out->mutable_playlist()->CopyFrom(active->playlist);
                out->mutable_item()->CopyFrom(active->item);
            }
            SetUpdateIdentifier(reply, "/v1/audio/playlist/active");
            return true;
        }
        // Both focus steps answer the same way whether or not a neighbour exists; MoveFocus
        // reports nothing back.
        case Request::kPlaylistNextFocus:
            response->mutable_playlist_next_focus();
            MoveFocus(kNext);
            return true;
        case Request::kPlaylistPreviousFocus:
            response->mutable_playlist_previous_focus();
            MoveFocus(kPrevious);
            return true;
        case Request::kPlaylistActiveFocus:
            response->mutable_playlist_active_focus();
            // Without an active item the focus stays where it is and the request still succeeds.
            // The kPlaylistIdFocus case differs: there an id that does not resolve is NotFound.
            if (auto active = library::FindActiveItem(lib)) {
                Focus(active->playlist.uuid());
            }
            return true;
        case Request::kPlaylistIdFocus: {
            auto found = library::Resolve(lib, request.playlist_id_focus().id());
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            response->mutable_playlist_id_focus();
            Focus(found->playlist.uuid().string());
            return true;
        }
        case Request::kPlaylistFocusedTrigger:
            response->mutable_playlist_focused_trigger();
            if (!library::TriggerFirst(lib, library::CopyUuidString(lib.focus))) {
                SetError(reply, ErrorKind::NotFound);
            }
            return true;
        case Request::kPlaylistActiveTrigger: {
            response->mutable_playlist_active_trigger();
            auto active = library::FindActiveItem(lib);
            // The order of the test matters: active is dereferenced only after it is known to be
            // set. Nothing active and a failed trigger both come back as NotFound.
            if (!active || !library::TriggerFirst(lib, active->playlist.uuid())) {
                SetError(reply, ErrorKind::NotFound);
            }
            return true;
        }
        case Request::kPlaylistIdTrigger: {
            response->mutable_playlist_id_trigger();
            const std::string& id = request.playlist_id_trigger().id();
            // The id is first taken as a playlist, whose first item is triggered. If it does not
            // resolve, or that trigger fails, the same text is tried as a playlist part plus an
            // item part.
            if (library::Resolve(lib, id) && library::TriggerFirst(lib, id)) {
                return true;
            }
            auto parts = library::SplitItemPath(id);
            std::optional<library::Resolved> playlist;
            if (parts) {
                playlist = library::Resolve(lib, parts->first);
            }
            // Short-circuiting protects parts here: playlist can only be set when the split
            // worked. Any outcome but Accepted becomes NotFound, so a refused trigger is not told
            // apart from a missing item in this case.
            if (!playlist ||
                library::TriggerItemIn(playlist->playlist, parts->second, kSame, lib.trigger) !=
                    Outcome::Accepted) {
                SetError(reply, ErrorKind::NotFound);
            }
            return true;
        }
        case Request::kPlaylistFocusedNextTrigger:
        case Request::kPlaylistFocusedPreviousTrigger: {
            // Both directions share this branch. For kPlaylistFocusedNextTrigger next is true,
            // which picks the next answer member and later kNext; the other kind gets the previous
            // member and kPrevious.
            const bool next = request.Request_case() == Request::kPlaylistFocusedNextTrigger;
            if (next) {
                response->mutable_playlist_focused_next_trigger();
            } else {
                response->mutable_playlist_focused_previous_trigger();
            }
            auto focused = library::Resolve(lib, library::CopyUuidString(lib.focus));
            // Only a refused trigger is an error. A focus that does not resolve, or a step that
            // finds no item, is answered as a plain success.
            if (focused && library::RelativeTrigger(lib, focused->playlist,
                                                    next ? kNext : kPrevious) ==
                               Outcome::NotAccepted) {
                SetError(reply, ErrorKind::InternalError);
            }
            return true;
        }
        case Request::kPlaylistFocusedIdTrigger: {
            response->mutable_playlist_focused_id_trigger();
            auto focused = library::Resolve(lib, library::CopyUuidString(lib.focus));
            if (!focused) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            // kSame triggers the named item itself rather than a neighbour. The client can tell
            // the failures apart: NotFound for a missing playlist or item, InternalError for a
            // trigger that was refused.
            const Outcome outcome = library::TriggerItemIn(
                focused->playlist, request.playlist_focused_id_trigger().id(), kSame, lib.trigger);
            if (outcome == Outcome::NotFound) {
                SetError(reply, ErrorKind::NotFound);
            } else if (outcome == Outcome::NotAccepted) {
                SetError(reply, ErrorKind::InternalError);
            }
            return true;
        }
        case Request::kPlaylistActiveNextTrigger:
            response->mutable_playlist_active_next_trigger();
            TriggerInActive(nullptr, kNext, reply);
            return true;
        case Request::kPlaylistActivePreviousTrigger:
            response->mutable_playlist_active_previous_trigger();
            TriggerInActive(nullptr, kPrevious, reply);
            return true;
        case Request::kPlaylistActiveIdTrigger:
            response->mutable_playlist_active_id_trigger();
            TriggerInActive(&request.playlist_active_id_trigger().id(), kSame, reply);
            return true;
        case Request::kPlaylistIdNextTrigger:
        case Request::kPlaylistIdPreviousTrigger: {
            const bool next = request.Request_case() == Request::kPlaylistIdNextTrigger;
            const std::string& id = next ? request.playlist_id_next_trigger().id()
                                         : request.playlist_id_previous_trigger().id();
            if (next) {
                response->mutable_playlist_id_next_trigger();
            } else {
                response->mutable_playlist_id_previous_trigger();
            }
            // A playlist named by the client must exist, so a failed lookup is NotFound here,
            // unlike in the focused variant above. A step without a neighbour still passes without
            // an error.
            auto found = library::Resolve(lib, id);
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
            } else if (library::RelativeTrigger(lib, found->playlist, next ? kNext : kPrevious) ==
                       Outcome::NotAccepted) {
                SetError(reply, ErrorKind::InternalError);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace ipc_v1::audio
