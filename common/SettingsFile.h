#pragma once

#include <map>
#include <string>

namespace common {

// Reads a settings file of "key=value" lines into `settings`, which may already hold defaults.
// Leading spaces are ignored, "//" starts a comment line, a key keeps no trailing spaces, and the
// value is everything after the first "=" exactly as written (less a CRLF line end). Lines that
// are too short, lack a key or lack a value are skipped; a later line wins over an earlier one
// with the same key. A file that cannot be read leaves `settings` as it was.
void ReadSettingsFile(const std::string& path, std::map<std::string, std::string>& settings);

}  // namespace common
