#pragma once

// Text operations on the paths inside document URLs. They never touch the file system and run
// in time linear in their input, whatever a document puts there. Both '/' and '\' count as
// separators throughout, because documents carry paths written on either platform.

#include <string>
#include <string_view>
#include <utility>

namespace zel::url {

// "file:" URL text to a path: "file://host/p" keeps "//host" in front of the decoded path,
// "file:///p" and "file://localhost/p" give the decoded path alone. Host names hold ASCII
// letters, the six characters between 'Z' and 'a', '.' and '-'; a digit starts the path. Empty
// when the text is no "file:" URL in that form, or when its path holds a '|'. Percent escapes
// and '+' are decoded as in common::PercentDecode.
std::string FileUrlToPath(std::string_view text);

// {root, rest} of an absolute path: root is "C:\" (one separator in front of the drive letter
// is dropped) or "\\server\share\" with the trailing separator optional; empty for any other
// path, whose rest is then the whole path.
std::pair<std::string, std::string> SplitPathRoot(std::string_view path);

// {head, tail} around the first separator; see the tests for the edge forms.
std::pair<std::string, std::string> SplitFirstComponent(std::string_view path);

// The path without its last component and the separators in front of it; never shortens a
// leading drive ("C:") or server name ("\\server").
std::string ParentPath(std::string_view path);

// The components below the last component that equals `name` (case-sensitive), joined with
// `separator`; empty when no component equals it.
std::string PathBelowFolder(std::string_view path, std::string_view name, char separator);

// A path into POSIX form: a leading "X:\" becomes "/", backslashes become slashes and, with
// `stripLeadingSlash`, a leading '/' goes. Without `convert` only paths with a leading "X:\"
// change.
std::string ToMacPath(std::string_view path, bool convert, bool stripLeadingSlash);

// Joins by the Windows rule: an absolute `relative` (drive and root folder, or a server prefix)
// or one on another drive replaces `root`; one that starts with a separator keeps only root's
// drive or server; otherwise a backslash goes between unless root ends in a separator.
std::string WindowsAppend(std::string_view root, std::string_view relative);

// Joins by the POSIX rule: an absolute `relative` replaces root; otherwise a slash goes between
// unless root ends in one.
std::string PosixAppend(std::string_view root, std::string_view relative);

// Lexical normal form with backslashes: separator runs collapse, "." goes, "name\.." goes, and
// ".." right below a root folder goes. A leading drive or server name stays; under a server
// name the share counts as part of the root, so ".." never leaves it. A relative path whose
// first folder looks like a drive keeps a leading ".\". Normalising twice changes nothing.
std::string NormalizeWindowsPath(std::string_view path);

}  // namespace zel::url
