/*
 * Resolves a textual playlist identifier to a leaf playlist. The text is decoded, split into parts
 * at the separators, and each part is looked up below the folder the previous part matched. A part
 * is tried as a uuid, then as a name, then as an index. The lookup succeeds only when the last
 * part lands on a playlist that holds items.
 */
#include "core/triggering/PlaylistIdentifier.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "common/HexDigit.h"
#include "cue.pb.h"
#include "playlist.pb.h"

namespace zel {
namespace {

using kx::data::Playlist;
using kx::data::PlaylistItem;

bool IsFolder(const Playlist& p) {
    return p.ChildrenType_case() == Playlist::kPlaylists;
}
bool IsLeaf(const Playlist& p) {
    return p.ChildrenType_case() == Playlist::kItems;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// "+" a blank; "%" and the two characters after it one byte, read as hexadecimal up to the first
// character that is no digit (none at all when the first is not); a "%" too close to the end
// ends the text.
std::string DecodeId(const std::string& id) {
    std::string out;
    out.reserve(id.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // The count includes the "%" itself, so "a%2" decodes to "a".
            if (id.size() - i < 3) {
                break;
            }
            // "%20" gives 2 * 16 + 0 = 32, a blank; "%2G" gives the byte 2.
            const int high = common::HexDigitValue(id[i + 1]);
            if (high >= 0) {
                const int low = common::HexDigitValue(id[i + 2]);
                out.push_back(static_cast<char>(low >= 0 ? high * 16 + low : high));
            }
            // Both characters are consumed even when they were no digits.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The casts matter: std::tolower is undefined for negative char values, which non-ASCII bytes can
// be.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Depth first: a folder is tested before its children, and its whole subtree before its next
// sibling. The index is the position among direct siblings, not in the level first passed in.
std::optional<PlaylistMatch> DeepNameSearch(const PlaylistLevel& level, const std::string& c) {
    for (int i = 0; i < level.size(); ++i) {
        const Playlist& p = level[i];
        if (p.name() == c) {
            return PlaylistMatch{&p, static_cast<uint32_t>(i)};
        }
        if (IsFolder(p)) {
            if (auto found = DeepNameSearch(p.playlists().playlists(), c)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Same walk as DeepNameSearch, but a cue's uuid also matches and yields the playlist that contains
// the cue. Playlist uuids compare exactly, cue uuids without regard to case.
std::optional<PlaylistMatch> DeepPlaylistUuidSearch(const PlaylistLevel& level,
                                                    const std::string& c) {
    for (int i = 0; i < level.size(); ++i) {
        const Playlist& p = level[i];
        if (p.uuid().string() == c) {
            return PlaylistMatch{&p, static_cast<uint32_t>(i)};
        }
        if (IsFolder(p)) {
            if (auto found = DeepPlaylistUuidSearch(p.playlists().playlists(), c)) {
                return found;
            }
        } else if (IsLeaf(p)) {
            for (const PlaylistItem& item : p.items().items()) {
                if (item.ItemType_case() == PlaylistItem::kCue &&
                    EqualsIgnoringAsciiCase(item.cue().uuid().string(), c)) {
                    return PlaylistMatch{&p, static_cast<uint32_t>(i)};
                }
            }
        }
    }
    return std::nullopt;
}

// Accepts what strtoll does, so leading blanks and trailing text pass: "2nd" gives 2. With a count
// of 4 only 0 to 3 are valid.
std::optional<std::size_t> ParseIdInteger(const std::string& id, std::size_t count) {
    const char* text = id.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max() || value < 0) {
        return std::nullopt;
    }
    if (static_cast<unsigned long long>(value) >= count) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

std::vector<std::string> SplitPlaylistId(const std::string& id) {
    // Decoding comes first, so an encoded separator such as "%2F" splits like a literal one.
    const std::string text = DecodeId(id);
    std::vector<std::string> parts;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    if (n >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        parts.push_back(text.substr(0, 2));  // a drive name
        pos = 2;
    } else if (n >= 3 && IsSeparator(text[0]) && IsSeparator(text[1]) && !IsSeparator(text[2])) {
        std::size_t end = 2;
        while (end < n && !IsSeparator(text[end])) {
            ++end;
        }
        parts.push_back(text.substr(0, end));  // a network root with its server name
        pos = end;
    }
    // A run of leading separators becomes one root part: "//srv/a/" splits into "//srv", "/", "a"
    // and an empty part.
    if (pos < n && IsSeparator(text[pos])) {
        parts.push_back(std::string(1, text[pos]));
        while (pos < n && IsSeparator(text[pos])) {
            ++pos;
        }
    }
    while (pos < n) {
        std::size_t end = pos;
        while (end < n && !IsSeparator(text[end])) {
            ++end;
        }
        parts.push_back(text.substr(pos, end - pos));
        pos = end;
        if (pos < n) {
            while (pos < n && IsSeparator(text[pos])) {
                ++pos;
            }
            if (pos == n) {
                parts.emplace_back();  // a trailing separator
            }
        }
    }
    return parts;
}

std::optional<PlaylistMatch> FindPlaylistByIdentifier(const std::string& id,
                                                      const PlaylistLevel& level) {
    const std::vector<std::string> parts = SplitPlaylistId(id);
    const PlaylistLevel* current = &level;
    std::optional<PlaylistMatch> found;
    std::size_t used = 0;
    while (used < parts.size()) {
        const std::string& c = parts[used];
        // An empty part skips the uuid search, so without this reset the previous match would
        // stand in for it.
        found.reset();
        if (!c.empty()) {
            found = DeepPlaylistUuidSearch(*current, c);
        }
        // Names come before indexes: a playlist named "2" at any depth below wins over position 2
        // of the current level.
        if (!found) {
            found = DeepNameSearch(*current, c);
        }
        if (!found) {
            if (auto index = ParseIdInteger(c, static_cast<std::size_t>(current->size()))) {
                found = PlaylistMatch{&(*current)[static_cast<int>(*index)], 0};
            }
        }
        if (!found) {
            return std::nullopt;
        }
        ++used;
        // Further parts search only inside the matched folder. A leaf ends the walk even with
        // parts left.
        if (used < parts.size() && !IsLeaf(*found->playlist)) {
            current = &found->playlist->playlists().playlists();
            continue;
        }
        break;
    }
    // Rejects an empty identifier, parts left over after a leaf (a trailing separator adds one),
    // and a path that ends on a folder.
    if (!found || used != parts.size() || !IsLeaf(*found->playlist)) {
        return std::nullopt;
    }
    return found;
}

}  // namespace zel
