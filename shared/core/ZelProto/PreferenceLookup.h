#pragma once

#include <string_view>
#include <vector>

namespace kx::data {
class Color;
class Preferences_Advanced_SearchPaths;
class Preferences_Advanced_SearchPaths_Path;
class ZelGroupsDocument;
class ZelLabelsDocument;
}  // namespace kx::data

// What the engine reads out of the preferences record beyond plain fields: the colours of the
// user's groups and labels and the folders behind the local roots of media URLs.
namespace zel {

// The colour of the first group whose name has exactly these bytes (no case folding); null when
// none does, and the caller then keeps the colour the slide's own group carries. A matching group
// without a colour gives the default (all-zero) colour.
const kx::data::Color* FindGroupColor(const kx::data::ZelGroupsDocument& groups,
                                      std::string_view name);

// As FindGroupColor, for labels matched by their text.
const kx::data::Color* FindLabelColor(const kx::data::ZelLabelsDocument& labels,
                                      std::string_view text);

// The entry that stands for a local root: the first one with that `url_root`, enabled or not.
// The current-resource root never comes from the search paths. Null when the root has no entry.
const kx::data::Preferences_Advanced_SearchPaths_Path* SearchPathForRoot(
    const kx::data::Preferences_Advanced_SearchPaths& searchPaths, int root);

// The folders to try, in the order of `roots`, when a media file is missing and relinking is on:
// the folder of each root whose entry (the first for that root) is enabled. A later enabled entry
// never stands in for a disabled first one. Empty while relinking is off.
std::vector<std::string_view> RelinkFolders(
    const kx::data::Preferences_Advanced_SearchPaths& searchPaths, const std::vector<int>& roots);

}  // namespace zel
