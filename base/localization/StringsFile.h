#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zel {

// Key to value, both UTF-8 bytes as the file holds them, ordered byte-wise.
using StringsMap = std::map<std::string, std::string, std::less<>>;

// What one line of a strings file turned out to be.
enum class StringsLine {
    Entry,          // "key" = "value";
    NotAnEntry,     // blank, comment or anything not starting with a quoted key: skipped quietly
    MissingEquals,  // a key not followed by '='
    MissingValue,   // no quoted value of at least one byte after '='
    MissingSemicolon,
};

// Parses one line (without its line break). For an Entry, *key and *value receive the bytes
// between the quotes, backslashes included.
StringsLine ParseStringsLine(std::string_view line, std::string* key, std::string* value);

// Largest strings file read; a real one is a few hundred kilobytes.
inline constexpr std::size_t kMaxStringsFileBytes = 16 * 1024 * 1024;

// Reads one strings file into `map`, later keys replacing earlier ones; malformed lines are
// logged and skipped. False when the file does not open (quietly) or cannot be read to its end
// (logged; the entries read before stay in `map`).
bool ReadStringsFile(const std::string& path, StringsMap& map);

}  // namespace zel
