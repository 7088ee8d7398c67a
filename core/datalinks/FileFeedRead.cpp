#include "core/datalinks/FileFeedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <unicode/unistr.h>

#include "kxtext/rtf/PlainTextReader.h"

namespace zel {

std::optional<std::string> ReadFeedFile(const std::string& path) {
    // Non-blocking so that opening a FIFO without a writer returns at once; the type is checked
    // on the open descriptor, so a swap between the check and the read changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    // The size is a hint only: the file may grow or shrink while it is read.
    if (info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // end of file, or a read error: what was read so far stands
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::string CollectFeedLines(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());  // never longer than the bytes: one allocation, no regrowth
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        std::string_view line = bytes.substr(start, end - start);
        // Only a line ended by LF had a CR LF pair to fold.
        if (end < bytes.size() && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!text.empty()) {
            text += '\n';
        }
        text.append(line);
        start = next;
    }
    return text;
}

std::string FeedFileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasRtfExtension(const std::string& path) {
    const std::string name = FeedFileName(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    return name.compare(dot, std::string::npos, ".rtf") == 0;
}

std::optional<std::string> FileFeedText(const std::string& path) {
    std::optional<std::string> bytes = ReadFeedFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    const bool rtf = HasRtfExtension(path);
    std::string text = CollectFeedLines(*bytes);
    if (rtf) {
        // RTF is 7-bit text with escapes for everything else; the default code page here is
        // UTF-8, which reads 7-bit text unchanged.
        const icu::UnicodeString rtf(text.data(), static_cast<int32_t>(text.size()), "");
        kxtext::rtf::PlainTextReader reader;
        text.clear();
        reader.Read(rtf).toUTF8String(text);
    }
    return text;
}

}  // namespace zel
