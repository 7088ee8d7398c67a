#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// The whole of a regular file; nothing for a file that does not open or is not a regular file
// (a FIFO, a device, a folder), so that neither can hang or fill memory.
std::optional<std::string> ReadFeedFile(const std::string& path);

// Lines (ending at LF, a CR before the LF dropped) joined by "\n", leading blank lines dropped
// and a final line break ignored.
std::string CollectFeedLines(std::string_view bytes);

// The file name's extension is exactly ".rtf" (lower case): the text from the last dot, where a
// name whose only dot is its first character has none.
bool HasRtfExtension(const std::string& path);

// The text a file feed shows for a file: all of its lines, as plain text when the file is RTF.
// Nothing when the file cannot be read.
std::optional<std::string> FileFeedText(const std::string& path);

// The text after the last slash or backslash.
std::string FeedFileName(const std::string& path);

}  // namespace zel
