#pragma once

#include <string>

namespace kx::data {
class API_v1_PlaylistItem;
class API_v1_Playlist_Request;
class NetworkAPI_v1_Action;
class PlaylistItem;
}  // namespace kx::data

// The library playlist area of the version-1 network API: the playlist tree, one playlist with
// its items, the active and focused playlist and item, focus moves (asked of the host), and
// streams of the tree, the active and focused state and single playlists. Creating, changing and
// triggering playlists stay with the host.
namespace ipc_v1::playlist {

// False while the `core_networkapi_playlist` feature flag is off, and for kinds left to the host.
bool HandleRequest(kx::data::API_v1_Playlist_Request& request,
                   kx::data::NetworkAPI_v1_Action& reply);

// Builders shared by the requests and their monitors; each takes the store locks it needs, one
// at a time.
void Playlists_Helper(kx::data::NetworkAPI_v1_Action& reply);
void FillActivePlaylistResponse(kx::data::NetworkAPI_v1_Action& reply);
void FillFocusedPlaylistResponse(kx::data::NetworkAPI_v1_Action& reply);

// One item of a playlist as clients see it.
void FillPlaylistItem(const kx::data::PlaylistItem& item, uint32_t index,
                      kx::data::API_v1_PlaylistItem* out);

// Asks the host to move its library focus; the focus values change when the host sends them back.
void RequestPlaylistFocus(const std::string& uuid);
void RequestItemFocus(const std::string& uuid);

inline constexpr const char* kPlaylistsPath = "/v1/playlists";
inline constexpr const char* kActivePlaylistPath = "/v1/playlist/active";
inline constexpr const char* kFocusedPlaylistPath = "/v1/playlist/focused";

}  // namespace ipc_v1::playlist
