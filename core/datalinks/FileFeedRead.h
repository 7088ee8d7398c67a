#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Larger feed files are read up to this many bytes (16,384 lines of 64 bytes): the file is read
// again on every change, on the thread that resolves the slide's text, so a bigger file would cost
// each refresh more time and memory than a ticker's text is worth.
inline constexpr std::size_t kMaxFileFeedBytes = 1024 * 1024;

// The bytes of a regular file, at most `limit` of them, with `cut` (when given) set when the file
// held more; nothing for a file that does not open or is not a regular file (a FIFO, a device, a
// folder), so that neither can hang or fill memory.
std::optional<std::string> ReadFeedFile(const std::string& path, std::size_t limit = kMaxFileFeedBytes,
                                        bool* cut = nullptr);

// Closes the groups a cut RTF text left open, so that a reader takes the text up to the cut.
void CloseRtfGroups(std::string& rtf);

// The length of `bytes` without a UTF-8 sequence that their end cuts short. Other ill-formed
// bytes stay: they show as U+FFFD like anywhere else in the file.
std::size_t CompleteUtf8Length(std::string_view bytes);

// Lines (ending at LF, a CR before the LF dropped) joined by "\n", leading blank lines dropped
// and a final line break ignored.
std::string CollectFeedLines(std::string_view bytes);

// The file name's extension is exactly ".rtf" (lower case): the text from the last dot, where a
// name whose only dot is its first character has none.
bool HasRtfExtension(const std::string& path);

// The text a file feed shows for a file: its lines, as plain text when the file is RTF. Nothing
// when the file cannot be read. A file over `limit` bytes is read up to there, with a warning in
// the log: plain text ends at the last whole UTF-8 character before the limit, RTF has the groups
// left open closed and shows its text up to the cut.
std::optional<std::string> FileFeedText(const std::string& path, std::size_t limit = kMaxFileFeedBytes);

// The text after the last slash or backslash.
std::string FeedFileName(const std::string& path);

}  // namespace zel
