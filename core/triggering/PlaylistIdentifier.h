#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace google::protobuf {
template <typename Element>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace kx::data {
class Playlist;
}  // namespace kx::data

// The playlist identifier rule, shared by the network API (a client naming a playlist) and the
// media action handler (a cue fired from a bin finding the bin it sits in). Takes no lock: callers
// run it under the shared lock of the tree value (or on a copy) and copy what a result points at
// before they let go. A *folder* holds child playlists, a *leaf* playlist holds items.
namespace zel {

using PlaylistLevel = google::protobuf::RepeatedPtrField<kx::data::Playlist>;

// A playlist found in a tree: points into the tree it was found in.
struct PlaylistMatch {
    const kx::data::Playlist* playlist = nullptr;
    uint32_t index = 0;  // among its siblings; 0 for a root or a match by index
};

// The index step of the id rule: `id` read like std::stoi (leading blanks, a sign, digits up to the
// first other character); a value in [0, count) is the position, anything else (no digits, out of
// the 32-bit range, negative, too large) none.
std::optional<std::size_t> ParseIdInteger(const std::string& id, std::size_t count);

// A playlist id decoded ("+" a blank, "%hh" a byte) and split at "/" and "\" the way a file path
// is, for matching only: the parts are names, never touched as paths. Runs of separators count
// once; a separator at the start yields a separator component, one at the end a final empty one.
std::vector<std::string> SplitPlaylistId(const std::string& id);

// The first playlist of the tree, depth first, whose UUID text is `uuid`, or the leaf holding a
// cue item whose cue UUID text is `uuid` (any case).
std::optional<PlaylistMatch> DeepPlaylistUuidSearch(const PlaylistLevel& level,
                                                    const std::string& uuid);

// Each component selects, in the current level, by deep UUID search (a leaf also matches through
// one of its cues' UUIDs, any case), else by deep name search, else by index among the level's
// playlists (then reported with index 0). Found only when every component was used and the result
// is a leaf playlist.
std::optional<PlaylistMatch> FindPlaylistByIdentifier(const std::string& id,
                                                      const PlaylistLevel& level);

}  // namespace zel
