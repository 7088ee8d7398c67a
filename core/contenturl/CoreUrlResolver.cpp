/*
 * Turns a document URL into a path that exists on this machine by trying candidates in a fixed
 * order until one is found on disk. Resolve puts a Resolution on its stack and runs ResolveWindows
 * or ResolveMac on it, depending on the rule set fixed at construction. Both start with the
 * location the URL records, go on to its text form where the platform allows it, and then relink
 * below the user's search path folders. CheckJoined joins a folder with a remainder and asks
 * Exists about the result. An empty string stands for "not found" throughout, so later steps run
 * only while the result is empty.
 */
#include "core/contenturl/CoreUrlResolver.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/logging/Log.h"
#include "common/TextUtils.h"
#include "core/contenturl/CoreLinuxFilesystem.h"
#include "core/contenturl/CoreWindowsFilesystem.h"
#include "core/contenturl/PathExists.h"
#include "core/contenturl/UrlPathText.h"
#include "core/contenturl/WorkspaceSearchPaths.h"
#include "shared/core/ZelProto/PreferenceLookup.h"
#include "url.pb.h"

namespace zel::url {
namespace {

using kx::data::URL;
using SearchPaths = kx::data::Preferences_Advanced_SearchPaths;
using SearchPath = kx::data::Preferences_Advanced_SearchPaths_Path;

// Must equal the number of roots listed in both tables: Relink reads exactly this many, and a
// shorter list would be filled up with zeros without a compile error.
constexpr std::size_t kRootOrderSize = 11;

// The order in which relinking tries the user's folders. Neither holds the unknown root nor the
// current-resource root, which are no folders of the user.
constexpr int kWindowsRootOrder[kRootOrderSize] = {
    URL::LocalRelativePath::ROOT_USER_DOCUMENTS,   URL::LocalRelativePath::ROOT_USER_DOWNLOADS,
    URL::LocalRelativePath::ROOT_USER_MUSIC,       URL::LocalRelativePath::ROOT_USER_PICTURES,
    URL::LocalRelativePath::ROOT_USER_VIDEOS,      URL::LocalRelativePath::ROOT_USER_DESKTOP,
    URL::LocalRelativePath::ROOT_USER_HOME,        URL::LocalRelativePath::ROOT_SHOW,
    URL::LocalRelativePath::ROOT_SHARED,           URL::LocalRelativePath::ROOT_BOOT_VOLUME,
    URL::LocalRelativePath::ROOT_USER_APP_SUPPORT,
};
// Same roots as the Windows table, but desktop and videos come before music and pictures. The
// order matters when a file exists in several folders, because the first hit wins.
constexpr int kPosixRootOrder[kRootOrderSize] = {
    URL::LocalRelativePath::ROOT_USER_DOCUMENTS,   URL::LocalRelativePath::ROOT_USER_DOWNLOADS,
    URL::LocalRelativePath::ROOT_USER_DESKTOP,     URL::LocalRelativePath::ROOT_USER_VIDEOS,
    URL::LocalRelativePath::ROOT_USER_MUSIC,       URL::LocalRelativePath::ROOT_USER_PICTURES,
    URL::LocalRelativePath::ROOT_USER_HOME,        URL::LocalRelativePath::ROOT_SHOW,
    URL::LocalRelativePath::ROOT_SHARED,           URL::LocalRelativePath::ROOT_BOOT_VOLUME,
    URL::LocalRelativePath::ROOT_USER_APP_SUPPORT,
};

// Documents from another machine find their media again below the show folder under this name.
constexpr std::string_view kShowFolderName = "Quorvane";

// Only the unknown platform is replaced. Other values pass through, and one that is neither rule
// set makes Resolve return false.
std::int32_t RuleSetFor(std::int32_t platform) {
    return platform == URL::PLATFORM_UNKNOWN ? CoreUrlResolver::kHostRules : platform;
}

// Plain range tests do not depend on the locale and stay defined for the negative char values that
// UTF-8 bytes can have.
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A mount root used as a drive: its first letter and a colon.
std::string DriveOf(std::string_view root) {
    for (char c : root) {
        if (IsAsciiLetter(c)) {
            // The braces build a string of two characters, so "E:\" gives "E:"; parentheses would
            // read the letter as a repeat count.
            return {c, ':'};
        }
    }
    return {};
}

// Decodes "%20" and no other escape: "a%20b" becomes "a b", while "%41" stays as written.
std::string ReplaceEncodedSpaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 3) == "%20") {
            result.push_back(' ');
            // Together with the loop's own increment this skips all three characters of the
            // escape.
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

}  // namespace

// One call of Resolve: the URL, the views and, once asked for, one copy of the search paths.
class CoreUrlResolver::Resolution {
public:
    Resolution(const CoreUrlResolver& resolver, const URL& url) : r_(resolver), url_(url) {}

    std::string ResolveWindows();
    std::string ResolveMac();

private:
    bool WindowsRules() const { return r_.platform_ == kWindowsRules; }
    const SearchPaths& Paths();
    const SearchPath* FindSearchPath(int root);
    std::string RootFolder();
    std::string Relink(std::string_view relative);
    std::string CheckJoined(std::string_view root, std::string_view relative);
    bool Exists(const std::string& candidate);
    std::vector<std::string> MountRoots(std::string_view volume, std::string_view share);
    std::string ResolveExternalWindows();
    std::string RelativePart() const;

    // Both are borrowed and must outlive this object, which holds because Resolve keeps it on its
    // stack for one call.
    const CoreUrlResolver& r_;
    const URL& url_;
    std::optional<SearchPaths> paths_;
};

// Takes the snapshot on first use, so a URL that resolves without search paths never asks for one,
// and later steps of the same call see the same set.
const SearchPaths& CoreUrlResolver::Resolution::Paths() {
    if (!paths_) {
        paths_ = r_.searchPaths_->Snapshot();
    }
    return *paths_;
}

const SearchPath* CoreUrlResolver::Resolution::FindSearchPath(int root) {
    return zel::SearchPathForRoot(Paths(), root);
}

// Gives the folder that the URL's local root stands for, or an empty string when the search paths
// have no entry for it.
std::string CoreUrlResolver::Resolution::RootFolder() {
    const int root = url_.has_local() ? url_.local().root() : URL::LocalRelativePath::ROOT_UNKNOWN;
    if (root == URL::LocalRelativePath::ROOT_CURRENT_RESOURCE) {
        const std::string& own =
            url_.Storage_case() == URL::kAbsoluteString ? url_.absolute_string() : std::string();
        // The current resource's root lies two levels above the absolute path: "/a/b/c" gives
        // "/a". Without an absolute string the result is empty.
        return ParentPath(ParentPath(own));
    }
    const SearchPath* entry = FindSearchPath(root);
    return entry != nullptr ? entry->path() : std::string();
}

// Tries the relative path below the user's folders in rule set order and returns the first that
// exists.
std::string CoreUrlResolver::Resolution::Relink(std::string_view relative) {
    // rootOrder_ is a bare pointer that does not know its length, so the end comes from
    // kRootOrderSize.
    const std::vector<int> roots(r_.rootOrder_, r_.rootOrder_ + kRootOrderSize);
    for (const std::string_view folder : zel::RelinkFolders(Paths(), roots)) {
        std::string found = CheckJoined(folder, relative);
        if (!found.empty()) {
            return found;
        }
    }
    return {};
}

// Returns the joined path if it exists, else an empty string. The remainder can override the root:
// "D:\x" replaces it under Windows rules, and a leading '/' does so under POSIX rules.
std::string CoreUrlResolver::Resolution::CheckJoined(std::string_view root,
                                                     std::string_view relative) {
    std::string candidate;
    // With no root the remainder is tested as it stands; ResolveMac relies on this for complete
    // paths.
    if (root.empty()) {
        candidate.assign(relative);
    } else if (WindowsRules()) {
        std::string folder(root);
        if (folder.size() == 2 && folder[1] == ':') {
            folder.push_back('\\');  // "C:" alone would mean the drive's current folder
        }
        candidate = WindowsAppend(folder, relative);
    } else {
        candidate = PosixAppend(root, relative);
    }
    return Exists(candidate) ? candidate : std::string();
}

bool CoreUrlResolver::Resolution::Exists(const std::string& candidate) {
    if (candidate.empty()) {
        return false;
    }
    // The two views are different pointer types, so both are cast to their shared base to fit one
    // conditional expression.
    IGenericFilesystem* view = WindowsRules() ? static_cast<IGenericFilesystem*>(r_.windows_.get())
                                              : static_cast<IGenericFilesystem*>(r_.mac_.get());
    try {
        return view != nullptr ? view->Exists(candidate) : PathExists(candidate);
    } catch (const std::system_error& error) {
        // One unreadable folder must not hide the file from the strategies that follow.
        zel::LogWarning("Content URL candidate could not be checked: %s", error.what());
        return false;
    }
}

// Lists the roots of mounted volumes, then of network drives. With a volume name, only entries
// whose name starts with "\\volume\share" count, ignoring case; with an empty one every entry that
// has a root counts.
std::vector<std::string> CoreUrlResolver::Resolution::MountRoots(std::string_view volume,
                                                                 std::string_view share) {
    std::vector<std::string> roots;
    if (!r_.windows_) {
        return roots;
    }
    std::string wanted;
    if (!volume.empty()) {
        wanted.append("\\\\").append(volume).append("\\").append(share);
    }
    const auto consider = [&](const MountEntry& entry) {
        // A connection without a drive letter offers nothing to join a path to.
        if (entry.root.empty()) {
            return;
        }
        // The length test comes first because a name shorter than the wanted prefix cannot contain
        // it.
        if (!wanted.empty() &&
            (entry.name.size() < wanted.size() ||
             !common::CompareCaseInsensitive(std::string_view(entry.name).substr(0, wanted.size()),
                                             wanted))) {
            return;
        }
        // A root reported by both lists is tried once, at its first position.
        if (std::find(roots.begin(), roots.end(), entry.root) == roots.end()) {
            roots.push_back(entry.root);
        }
    };
    for (const MountEntry& entry : r_.windows_->ListVolumes()) {
        consider(entry);
    }
    for (const MountEntry& entry : r_.windows_->ListNetworkShares()) {
        consider(entry);
    }
    return roots;
}

std::string CoreUrlResolver::Resolution::RelativePart() const {
    if (url_.has_local()) {
        return url_.local().path();
    }
    if (url_.has_external()) {
        return url_.external().path();
    }
    return {};
}

// Tries the recorded share, or else the recorded drive letter and then the mounts that match the
// volume name.
std::string CoreUrlResolver::Resolution::ResolveExternalWindows() {
    const URL::ExternalRelativePath& external = url_.external();
    // A URL marked as a network share gets this one test: volume "nas" and path "a/b" give
    // "//nas/a/b". A miss returns at once, without trying drive letters or mounts.
    if (external.has_win32() && external.win32().network_share()) {
        return CheckJoined("//" + external.win32().volume_name() + "/", external.path());
    }
    if (external.has_win32()) {
        // Taking the first letter found accepts "C", "C:" and "C:\" alike.
        const std::string& letters = external.win32().drive_letter();
        const auto letter = std::find_if(letters.begin(), letters.end(), IsAsciiLetter);
        if (letter != letters.end()) {
            std::string found = CheckJoined(std::string{*letter, ':'}, external.path());
            if (!found.empty()) {
                return found;
            }
        }
    }
    const std::string volume = external.has_win32()   ? external.win32().volume_name()
                               : external.has_macos() ? external.macos().volume_name()
                                                      : std::string();
    if (volume.empty()) {
        return {};
    }
    // A path recorded as server + "share/rest" is found on whatever drive that share is
    // connected to here.
    const auto [share, tail] = SplitFirstComponent(external.path());
    // For volume "nas" and path "media/clips/a.mov", a drive Z: connected to "\\nas\media" leads
    // to "Z:\clips/a.mov".
    for (const std::string& root : MountRoots(volume, share)) {
        std::string found = CheckJoined(DriveOf(root), tail);
        if (!found.empty()) {
            return found;
        }
    }
    return {};
}

// Runs from the most specific evidence to the widest search: recorded location, file URL, search
// path folders, every mount, and last the show folder for URLs from a Mac.
std::string CoreUrlResolver::Resolution::ResolveWindows() {
    std::string found;
    if (url_.has_external()) {
        found = ResolveExternalWindows();
    } else if (url_.has_local()) {
        found = CheckJoined(RootFolder(), url_.local().path());
    }
    const bool absolute = url_.Storage_case() == URL::kAbsoluteString;
    if (found.empty() && absolute &&
        (url_.platform() == URL::PLATFORM_UNKNOWN || url_.platform() == URL::PLATFORM_WIN32)) {
        std::string path = FileUrlToPath(url_.absolute_string());
        if (url_.platform() == URL::PLATFORM_UNKNOWN && !path.empty()) {
            path = NormalizeWindowsPath(path);
        }
        if (!path.empty()) {
            const auto [root, rest] = SplitPathRoot(path);
            found = CheckJoined(root, rest);
        }
    }
    const std::string relative = RelativePart();
    if (found.empty() && !relative.empty()) {
        found = Relink(relative);
        if (found.empty()) {
            // Empty arguments switch the name filter off, so the relative path is tried on every
            // mounted drive.
            for (const std::string& root : MountRoots("", "")) {
                found = CheckJoined(DriveOf(root), relative);
                if (!found.empty()) {
                    break;
                }
            }
        }
    }
    if (found.empty() && absolute && url_.platform() == URL::PLATFORM_MACOS) {
        // A document from a Mac keeps its media below a folder of the show's name; look for the
        // same files below this machine's show folder.
        if (const SearchPath* show = FindSearchPath(URL::LocalRelativePath::ROOT_SHOW)) {
            const std::string tail = PathBelowFolder(ReplaceEncodedSpaces(url_.absolute_string()),
                                                     kShowFolderName, '\\');
            if (!tail.empty()) {
                std::string candidate = WindowsAppend(show->path(), tail);
                if (Exists(candidate)) {
                    found = std::move(candidate);
                }
            }
        }
    }
    return found;
}

// Web URLs have no local file. For others the order is recorded volume or root, the URL's own
// text, search path folders, then the show folder.
std::string CoreUrlResolver::Resolution::ResolveMac() {
    if (url_.platform() == URL::PLATFORM_WEB) {
        return {};
    }
    // An unknown platform also counts as one whose backslashes need converting.
    const bool convert = url_.platform() != URL::PLATFORM_MACOS;
    std::string found;
    std::string root;
    std::string relative;
    // Conversion must not run twice on one path: "C:\a" becomes "/a", and a second pass would
    // strip that slash and leave "a".
    bool relativeConverted = false;

    if (url_.has_external()) {
        const URL::ExternalRelativePath& external = url_.external();
        relative = external.path();
        const std::string volume = external.has_macos()   ? external.macos().volume_name()
                                   : external.has_win32() ? external.win32().volume_name()
                                                          : std::string();
        if (r_.mac_ && !volume.empty()) {
            root = r_.mac_->VolumePathForName(volume);
        }
    } else if (url_.has_local()) {
        root = RootFolder();
        relative = url_.local().path();
    }
    // Both parts are required: without a remainder the root folder itself would exist and be
    // returned as the answer.
    if (!root.empty() && !relative.empty()) {
        relative = ToMacPath(relative, convert, true);
        relativeConverted = true;
        found = CheckJoined(root, relative);
    }

    // The text form of a Windows URL names a place on a Windows machine, so it is not tested here.
    if (found.empty() && url_.platform() != URL::PLATFORM_WIN32) {
        std::string candidate;
        if (url_.Storage_case() == URL::kRelativePath) {
            // Also replaces any relative path taken from the local or external part, so relinking
            // below uses this one.
            relative = ToMacPath(url_.relative_path(), convert, true);
            relativeConverted = true;
            candidate = relative;
        } else if (url_.Storage_case() == URL::kAbsoluteString) {
            std::string path = FileUrlToPath(url_.absolute_string());
            if (r_.mac_ && path.find('~') != std::string::npos) {
                path = r_.mac_->ExpandUserHome(path);
            }
            // The leading slash is kept, since "/a/b" reduced to "a/b" would be looked up from the
            // working folder.
            candidate = ToMacPath(path, convert, false);
        }
        if (!candidate.empty()) {
            found = CheckJoined("", candidate);
        }
    }

    if (found.empty() && !relative.empty()) {
        // A path written on Windows must be in POSIX form before it can match below a folder.
        if (!relativeConverted) {
            relative = ToMacPath(relative, convert, true);
        }
        found = Relink(relative);
    }

    // An absolute text of "D:\Quorvane\Media\a.mov" becomes "/Quorvane/Media/a.mov" and then
    // "Media/a.mov", which is looked up below this machine's show folder.
    if (found.empty() && convert && url_.has_local()) {
        if (const SearchPath* show = FindSearchPath(URL::LocalRelativePath::ROOT_SHOW)) {
            const std::string& own = url_.Storage_case() == URL::kAbsoluteString
                                         ? url_.absolute_string()
                                         : std::string();
            const std::string tail =
                PathBelowFolder(ToMacPath(own, true, true), kShowFolderName, '/');
            if (!tail.empty()) {
                found = CheckJoined(show->path(), tail);
            }
        }
    }
    return found;
}

// The initializers read platform_, so it must stay the first member declared in the class. A
// missing view for the rule set not in use stays null.
CoreUrlResolver::CoreUrlResolver(std::int32_t platform, std::shared_ptr<IWindowsFilesystem> windows,
                                 std::shared_ptr<IMacFilesystem> mac,
                                 std::shared_ptr<const ISearchPathSource> searchPaths)
    : platform_(RuleSetFor(platform)),
      windows_(!windows && platform_ == kWindowsRules ? std::make_shared<CoreWindowsFilesystem>()
                                                      : std::move(windows)),
      mac_(!mac && platform_ == kPosixRules ? std::make_shared<CoreLinuxFilesystem>()
                                            : std::move(mac)),
      searchPaths_(searchPaths ? std::move(searchPaths) : WorkspaceSearchPaths()),
      rootOrder_(platform_ == kWindowsRules ? kWindowsRootOrder : kPosixRootOrder) {}

CoreUrlResolver::~CoreUrlResolver() = default;

bool CoreUrlResolver::Resolve(const URL& url, std::string* out) {
    if (out == nullptr) {
        return false;
    }
    // A fresh Resolution per call keeps the search path snapshot private to that call, so
    // concurrent calls share no changing state.
    Resolution resolution(*this, url);
    std::string result;
    if (platform_ == kPosixRules) {
        result = resolution.ResolveMac();
    } else if (platform_ == kWindowsRules) {
        result = resolution.ResolveWindows();
    }
    // The output is written only after this test, which leaves the caller's string untouched on
    // failure.
    if (result.empty()) {
        return false;
    }
    *out = std::move(result);
    return true;
}

}  // namespace zel::url
