/*
 * Reads a mounts file into memory up to a size cap and extracts the second field of each line, the
 * mount point. ReadMountPoints cuts the text into lines with views, and DecodeMountField turns
 * each field into an owned string, so the result does not depend on the buffer. Lines without a
 * space or with an empty mount point are skipped.
 */
#include "core/contenturl/MountTable.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

namespace zel::url {
namespace {

bool IsOctalDigit(char c) {
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, newline and backslash in mount points as three octal digits.
std::string DecodeMountField(std::string_view field) {
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash not followed by three octal digits is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
            IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
            const int value =
                (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            decoded.push_back(static_cast<char>(value & 0xFF));
            i += 3;
        } else {
            decoded.push_back(field[i]);
        }
    }
    return decoded;
}

std::string ReadCapped(const std::string& path) {
    std::string content;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return content;
    }
    char buffer[16384];
    // Reads until nothing more comes instead of asking for the size first, because files under
    // /proc report a size of zero.
    while (content.size() < kMaxMountsFileBytes) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (n == 0) {
            break;
        }
        // The last block is clipped so that the content never exceeds the cap.
        content.append(buffer, std::min(n, kMaxMountsFileBytes - content.size()));
    }
    return content;
}

}  // namespace

std::vector<std::string> ReadMountPoints(const std::string& mountsFile) {
    std::vector<std::string> points;
    // fopen would stop at the NUL and open a different, shorter path.
    if (mountsFile.find('\0') != std::string::npos) {
        return points;
    }
    const std::string content = ReadCapped(mountsFile);
    std::string_view rest(content);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline is still handled, and the empty rest then ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

        // Fields: device, mount point, type, options, ... separated by single spaces.
        const std::size_t first = line.find(' ');
        if (first == std::string_view::npos) {
            continue;
        }
        std::string_view afterDevice = line.substr(first + 1);
        const std::string_view mountPoint = afterDevice.substr(0, afterDevice.find(' '));
        if (!mountPoint.empty()) {
            points.push_back(DecodeMountField(mountPoint));
        }
    }
    return points;
}

}  // namespace zel::url
