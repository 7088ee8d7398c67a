#include "core/contenturl/UrlPathText.h"

#include <vector>

#include "common/TextUtils.h"

namespace zel::url {
namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsPathLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Host characters as file URLs have always been read: ASCII letters, the six characters between
// 'Z' and 'a' ('[', '\\', ']', '^', '_', '`'), '.' and '-'; no digit. A digit ends the host and
// begins the path, which is joined back behind it: a host that starts with a digit leaves a bare
// "//" (dropped, so the path is read from the working folder), and "localhost" before a digit is
// dropped as localhost. Whatever a host holds names nothing a path could not name itself; which
// files a document may point at is not this reader's to limit (see README.md).
bool IsHostCharacter(char c) {
    return IsPathLetter(c) || (c >= '[' && c <= '`') || c == '.' || c == '-';
}

// What '.' of a regular expression refuses: the rest of a path after a drive must be one line.
bool IsLineBreak(char c) {
    return c == '\n' || c == '\r';
}

bool HasLineBreak(std::string_view text) {
    for (char c : text) {
        if (IsLineBreak(c)) {
            return true;
        }
    }
    return false;
}

// "C:" or "\\server" at the start of the path, else 0.
std::size_t RootNameLength(std::string_view path) {
    if (path.size() >= 2 && IsPathLetter(path[0]) && path[1] == ':') {
        return 2;
    }
    if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
        std::size_t end = 2;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        return end;
    }
    return 0;
}

bool IsDriveRootName(std::string_view rootName) {
    return rootName.size() == 2 && rootName[1] == ':';
}

}  // namespace

std::string FileUrlToPath(std::string_view text) {
    constexpr std::string_view kScheme = "file:";
    if (text.substr(0, kScheme.size()) != kScheme) {
        return {};
    }
    const std::string_view t = text.substr(kScheme.size());
    const std::size_t n = t.size();
    const std::size_t lastBar = t.rfind('|');  // npos when there is none
    std::size_t lastBreak = std::string_view::npos;
    for (std::size_t i = n; i > 0; --i) {
        if (IsLineBreak(t[i - 1])) {
            lastBreak = i - 1;
            break;
        }
    }
    const auto noBarFrom = [&](std::size_t from) {
        return lastBar == std::string_view::npos || lastBar < from;
    };
    // The path part must be "/x..." (x not '/'), "L:/..." on one line, or "x..." (x not '/'),
    // with no '|' after its first character (after the second for the "/x" form).
    const auto pathMatchesAt = [&](std::size_t p) {
        if (p >= n) {
            return false;
        }
        if (t[p] == '/') {
            return p + 1 < n && t[p + 1] != '/' && noBarFrom(p + 2);
        }
        if (p + 2 < n && IsPathLetter(t[p]) && t[p + 1] == ':' && t[p + 2] == '/' &&
            (lastBreak == std::string_view::npos || lastBreak < p + 3)) {
            return true;
        }
        return noBarFrom(p + 1);
    };

    // Try the longest host first, then shorter ones, then no authority at all: the first split
    // whose remainder is a valid path wins.
    std::size_t pathStart = std::string_view::npos;
    bool hasAuthority = false;
    if (n >= 2 && t[0] == '/' && t[1] == '/') {
        std::size_t hostEnd = 2;
        while (hostEnd < n && IsHostCharacter(t[hostEnd])) {
            ++hostEnd;
        }
        for (std::size_t end = hostEnd + 1; end-- > 2;) {
            if (pathMatchesAt(end)) {
                pathStart = end;
                hasAuthority = true;
                break;
            }
        }
    }
    if (pathStart == std::string_view::npos) {
        if (!pathMatchesAt(0)) {
            return {};
        }
        pathStart = 0;
    }

    std::string result;
    if (hasAuthority) {
        const std::string_view authority = t.substr(0, pathStart);
        if (authority != "//localhost" && authority != "//") {
            result.assign(authority);
        }
    }
    result += common::PercentDecode(t.substr(pathStart));
    return result;
}

std::pair<std::string, std::string> SplitPathRoot(std::string_view path) {
    // A drive root, optionally behind one separator.
    const std::size_t offset = !path.empty() && IsSeparator(path[0]) ? 1 : 0;
    for (std::size_t start : {offset, std::size_t{0}}) {
        if (path.size() >= start + 3 && IsPathLetter(path[start]) && path[start + 1] == ':' &&
            IsSeparator(path[start + 2]) && !HasLineBreak(path.substr(start + 3))) {
            return {std::string(path.substr(start, 3)), std::string(path.substr(start + 3))};
        }
    }
    // A share root: two separators, server, separator, share, optional separator.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t i = 2;
        while (i < path.size() && !IsSeparator(path[i])) {
            ++i;
        }
        if (i < path.size()) {
            ++i;
            while (i < path.size() && !IsSeparator(path[i])) {
                ++i;
            }
            if (i < path.size()) {
                ++i;
            }
            if (!HasLineBreak(path.substr(i))) {
                return {std::string(path.substr(0, i)), std::string(path.substr(i))};
            }
        }
    }
    return {std::string(), std::string(path)};
}

std::pair<std::string, std::string> SplitFirstComponent(std::string_view path) {
    std::size_t i = 0;
    while (i < path.size() && !IsSeparator(path[i])) {
        ++i;
    }
    if (i == path.size()) {
        return {std::string(path), std::string()};
    }
    if (i == 0) {
        return {std::string(), std::string(path)};
    }
    return {std::string(path.substr(0, i)), std::string(path.substr(i + 1))};
}

std::string ParentPath(std::string_view path) {
    const std::size_t rootName = RootNameLength(path);
    std::size_t end = path.size();
    while (end > rootName && !IsSeparator(path[end - 1])) {
        --end;
    }
    while (end > rootName && IsSeparator(path[end - 1])) {
        --end;
    }
    return std::string(path.substr(0, end));
}

std::string PathBelowFolder(std::string_view path, std::string_view name, char separator) {
    // Components from the end, up to (not including) the root name. The walk stops at the
    // component nearest to the end that matches.
    const std::size_t rootName = RootNameLength(path);
    std::size_t end = path.size();
    std::size_t matchEnd = std::string_view::npos;
    while (end > rootName) {
        std::size_t start = end;
        while (start > rootName && !IsSeparator(path[start - 1])) {
            --start;
        }
        if (path.substr(start, end - start) == name) {
            matchEnd = end;
            break;
        }
        end = start;
        while (end > rootName && IsSeparator(path[end - 1])) {
            --end;
        }
    }
    if (matchEnd == std::string_view::npos) {
        return {};
    }
    std::string below;
    std::size_t i = matchEnd;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i])) {
            ++i;
        }
        std::size_t j = i;
        while (j < path.size() && !IsSeparator(path[j])) {
            ++j;
        }
        if (j > i) {
            if (!below.empty()) {
                below.push_back(separator);
            }
            below.append(path.substr(i, j - i));
        }
        i = j;
    }
    return below;
}

std::string ToMacPath(std::string_view path, bool convert, bool stripLeadingSlash) {
    const bool drive =
        path.size() >= 3 && IsPathLetter(path[0]) && path[1] == ':' && path[2] == '\\';
    if (!convert && !drive) {
        return std::string(path);
    }
    std::string result(path);
    if (stripLeadingSlash && !result.empty() && result[0] == '/') {
        result.erase(0, 1);
    }
    if (drive) {
        result.erase(0, 3);
        if (result.empty() || result[0] != '/') {
            result.insert(result.begin(), '/');
        }
    }
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

std::string WindowsAppend(std::string_view root, std::string_view relative) {
    const std::size_t relRootName = RootNameLength(relative);
    const std::string_view relName = relative.substr(0, relRootName);
    const bool relHasRootFolder =
        relRootName < relative.size() && IsSeparator(relative[relRootName]);
    const std::string_view rootName = root.substr(0, RootNameLength(root));

    if (root.empty()) {
        return std::string(relative);
    }
    if (relRootName > 0) {
        const bool sameName = common::CompareCaseInsensitive(relName, rootName);
        if (!IsDriveRootName(relName) || relHasRootFolder || !sameName) {
            return std::string(relative);  // a server path, a complete path or another drive
        }
        relative.remove_prefix(relRootName);  // "C:x" under a root on drive C is "x"
    }
    if (!relative.empty() && IsSeparator(relative[0])) {
        return std::string(rootName) + std::string(relative);
    }
    std::string joined(root);
    if (!IsSeparator(joined.back())) {
        joined.push_back('\\');
    }
    joined.append(relative);
    return joined;
}

std::string PosixAppend(std::string_view root, std::string_view relative) {
    if (root.empty() || (!relative.empty() && relative[0] == '/')) {
        return std::string(relative);
    }
    std::string joined(root);
    if (joined.back() != '/') {
        joined.push_back('/');
    }
    joined.append(relative);
    return joined;
}

std::string NormalizeWindowsPath(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    std::size_t rootNameLength = RootNameLength(path);
    std::string result(path.substr(0, rootNameLength));
    for (char& c : result) {
        if (c == '/') {
            c = '\\';
        }
    }
    std::size_t i = rootNameLength;
    const bool rootFolder = i < path.size() && IsSeparator(path[i]);
    // Under a server name the first folder is the share, and the share belongs to the root:
    // ".." stops below it as it stops below a drive's root folder.
    const bool server = rootNameLength > 2 && IsSeparator(path[0]);
    const std::size_t pinned = server && rootFolder ? 1 : 0;

    std::vector<std::string_view> parts;
    bool trailingSeparator = false;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i])) {
            ++i;
        }
        if (i == path.size()) {
            trailingSeparator = !parts.empty();
            break;
        }
        std::size_t j = i;
        while (j < path.size() && !IsSeparator(path[j])) {
            ++j;
        }
        const std::string_view part = path.substr(i, j - i);
        const bool last = j == path.size();
        if (part == ".") {
            trailingSeparator = last && !parts.empty();
        } else if (part == "..") {
            if (parts.size() > pinned && parts.back() != "..") {
                parts.pop_back();
                trailingSeparator = last && !parts.empty();
            } else if (!rootFolder) {
                parts.push_back(part);
                trailingSeparator = false;
            }
        } else {
            parts.push_back(part);
            trailingSeparator = false;
        }
        i = j;
    }

    if (rootFolder) {
        result.push_back('\\');
    } else if (result.empty() && !parts.empty() && RootNameLength(parts.front()) == 2) {
        // A relative path whose first folder looks like a drive ("./C:/x") must stay relative:
        // written bare, that folder would become a drive and the path an absolute one.
        result = ".\\";
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
            result.push_back('\\');
        }
        result.append(parts[k]);
    }
    if (trailingSeparator && !parts.empty() && parts.back() != "..") {
        result.push_back('\\');
    }
    if (result.empty()) {
        result = ".";
    }
    return result;
}

}  // namespace zel::url
