/*
 * Turns a strings file into map entries. The file is read in blocks, its bytes are gathered into
 * lines, and each line is parsed alone by a cursor that moves from left to right, so an entry
 * cannot span lines. Good entries go straight into the caller's map, and malformed ones are logged
 * without stopping the read.
 */
#include "base/localization/StringsFile.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "common/TextUtils.h"
#include "base/logging/Log.h"

namespace zel {
namespace {

// Expects code points, not bytes: 0xA0 is a space here but also the second byte of "à" in UTF-8.
// Counting 0xFEFF lets a byte order mark precede the first key.
bool IsWhiteSpace(std::int32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           c == 0x180E || (c >= 0x2000 && c <= 0x200D) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// Walks one line: white space by code points, quoted texts by bytes.
class LineCursor {
public:
    explicit LineCursor(std::string_view line)
        : at_(line.data()), end_(line.data() + line.size()) {}

    void SkipWhiteSpace() {
        while (at_ < end_) {
            // Decoding moves the probe, and the cursor follows only once the character proves to
            // be white space. Bytes that do not decode therefore stay for the next step to see.
            const char* probe = at_;
            const common::DecodedCodePoint point = common::DecodeUtf8CodePoint(probe, end_);
            if (!point.ok || !IsWhiteSpace(point.codePoint)) {
                return;
            }
            at_ = probe;
        }
    }

    bool Take(char c) {
        if (at_ < end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // A quoted text closed on this line by the next quote that is not directly preceded by a
    // backslash; the bytes between are taken as they are (no escapes are decoded), so in
    // "C:\\" the last quote is preceded by a backslash and does not close.
    bool TakeQuoted(std::string* text) {
        if (at_ >= end_ || *at_ != '"') {
            return false;
        }
        // Starting one past the opening quote keeps p[-1] inside the line. An empty pair of quotes
        // succeeds with empty text, so callers test for that themselves. Without a closing quote
        // neither the cursor nor *text changes.
        for (const char* p = at_ + 1; p < end_; ++p) {
            if (*p == '"' && p[-1] != '\\') {
                text->assign(at_ + 1, p);
                at_ = p + 1;
                return true;
            }
        }
        return false;
    }

private:
    const char* at_;
    const char* end_;
};

void ReportLine(const char* problem, std::string_view line) {
    const std::string text(line);
    zel::LogError("LocalizedStringsImpl::LoadStrings - %s. Line=%s", problem, text.c_str());
}

void ReportReadError(const std::string& path, const char* reason) {
    zel::LogError("Error reading localized strings file (%s): %s", path.c_str(), reason);
}

void TakeLine(std::string_view line, StringsMap& map) {
    std::string key;
    std::string value;
    switch (ParseStringsLine(line, &key, &value)) {
        case StringsLine::Entry:
            // Replacing rather than keeping the old value is what lets a later file override an
            // earlier one in the same map.
            map.insert_or_assign(std::move(key), std::move(value));
            break;
        case StringsLine::NotAnEntry:
            break;
        case StringsLine::MissingEquals:
            ReportLine("failed to find '='", line);
            break;
        case StringsLine::MissingValue:
            ReportLine("no value found", line);
            break;
        case StringsLine::MissingSemicolon:
            ReportLine("failed to find ';'", line);
            break;
    }
}

}  // namespace

// Each step needs the cursor where the previous one left it. The outputs may be written even when
// the result is not an Entry, so use them only for an Entry. Whatever follows the ';' is not
// examined, which allows a trailing comment.
StringsLine ParseStringsLine(std::string_view line, std::string* key, std::string* value) {
    LineCursor cursor(line);
    cursor.SkipWhiteSpace();
    // An empty or unclosed key is skipped quietly, whereas an empty value is reported.
    if (!cursor.TakeQuoted(key) || key->empty()) {
        return StringsLine::NotAnEntry;
    }
    cursor.SkipWhiteSpace();
    if (!cursor.Take('=')) {
        return StringsLine::MissingEquals;
    }
    cursor.SkipWhiteSpace();
    if (!cursor.TakeQuoted(value) || value->empty()) {
        return StringsLine::MissingValue;
    }
    cursor.SkipWhiteSpace();
    if (!cursor.Take(';')) {
        return StringsLine::MissingSemicolon;
    }
    return StringsLine::Entry;
}

bool ReadStringsFile(const std::string& path, StringsMap& map) {
    // c_str() would end at the zero byte and open a different, shorter path.
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return false;
    }
    // Lives outside the read loop so that a line cut by a block boundary is joined up again.
    std::string line;
    std::size_t total = 0;
    char buffer[16384];
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (n == 0) {
            break;
        }
        total += n;
        // Tested before the block is parsed. Exactly 16 MiB, or 1024 full blocks, is accepted; one
        // byte more is refused, with the entries of the earlier blocks already in the map.
        if (total > kMaxStringsFileBytes) {
            ReportReadError(path, "the file is too large");
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                TakeLine(line, map);
                line.clear();
            } else if (c != '\r') {
                line.push_back(c);
            }
        }
    }
    // fread returns 0 both at the end and on an error, so only this test tells a complete file
    // from a broken read.
    if (std::ferror(file.get())) {
        const std::string reason = std::error_code(errno, std::system_category()).message();
        ReportReadError(path, reason.c_str());
        return false;
    }
    // The last line may lack a line break. If the file ended with one, this line is empty and
    // counts as NotAnEntry.
    TakeLine(line, map);
    return true;
}

}  // namespace zel
