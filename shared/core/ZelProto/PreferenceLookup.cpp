/*
 * Searches the preference records from front to back and takes the first match. The results are
 * pointers or views into the record passed in, so it must outlive them and stay unchanged while
 * they are used.
 */
#include "PreferenceLookup.h"

#include "groups.pb.h"
#include "labels.pb.h"
#include "preferences.pb.h"
#include "url.pb.h"

namespace zel {

using namespace kx::data;

const Color* FindGroupColor(const ZelGroupsDocument& groups, std::string_view name) {
    for (const Group& group : groups.groups()) {
        if (group.name() == name) {
            // Null is kept for "no such name": an unset colour still yields a pointer, to
            // protobuf's default instance.
            return &group.color();
        }
    }
    return nullptr;
}

const Color* FindLabelColor(const ZelLabelsDocument& labels, std::string_view text) {
    for (const Action_Label& label : labels.labels()) {
        if (label.text() == text) {
            return &label.color();
        }
    }
    return nullptr;
}

const Preferences_Advanced_SearchPaths_Path* SearchPathForRoot(
    const Preferences_Advanced_SearchPaths& searchPaths, int root) {
    if (root == URL_LocalRelativePath_Root_ROOT_CURRENT_RESOURCE) {
        return nullptr;
    }
    for (const Preferences_Advanced_SearchPaths_Path& path : searchPaths.paths()) {
        if (path.url_root() == root) {
            return &path;
        }
    }
    return nullptr;
}

std::vector<std::string_view> RelinkFolders(const Preferences_Advanced_SearchPaths& searchPaths,
                                            const std::vector<int>& roots) {
    std::vector<std::string_view> folders;
    if (!searchPaths.automatically_relink()) {
        return folders;
    }
    for (const int root : roots) {
        const Preferences_Advanced_SearchPaths_Path* path = SearchPathForRoot(searchPaths, root);
        if (path != nullptr && path->enable()) {
            // Folders are added without checking for repeats or empty text, so a root listed twice
            // gives its folder twice and an enabled entry with an empty path gives an empty view.
            folders.emplace_back(path->path());
        }
    }
    return folders;
}

}  // namespace zel
