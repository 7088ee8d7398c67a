#include "core/datalinks/FileFeedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <unicode/unistr.h>

#include "base/logging/Log.h"
#include "kxtext/rtf/PlainTextReader.h"

namespace zel {

std::optional<std::string> ReadFeedFile(const std::string& path, std::size_t limit, bool* cut) {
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
        bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
    }
    char buffer[16384];
    while (bytes.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - bytes.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // end of file, or a read error: what was read so far stands
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (cut != nullptr) {
        *cut = false;
        if (bytes.size() == limit) {
            // One more byte tells a file of exactly `limit` bytes from a longer one.
            char more = 0;
            ssize_t got = 0;
            do {
                got = ::read(fd, &more, 1);
            } while (got < 0 && errno == EINTR);
            *cut = got > 0;
        }
    }
    ::close(fd);
    return bytes;
}

void CloseRtfGroups(std::string& rtf) {
    std::size_t open = 0;
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            // An escape the cut left unfinished goes: a lone backslash would escape the first
            // closing brace, and a hex escape would take one for a digit.
            if (i + 1 == rtf.size() || (rtf[i + 1] == '\'' && i + 3 >= rtf.size())) {
                rtf.resize(i);
                break;
            }
            ++i;  // an escaped brace or backslash opens and closes nothing
        } else if (rtf[i] == '{') {
            ++open;
        } else if (rtf[i] == '}' && open > 0) {
            --open;
        }
    }
    rtf.append(open, '}');
}

std::size_t CompleteUtf8Length(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Back over at most three continuation bytes to the byte that may lead them.
    std::size_t lead = bytes.size();
    int continuations = 0;
    while (lead > 0 && continuations < 3 && (byte(lead - 1) & 0xC0) == 0x80) {
        --lead;
        ++continuations;
    }
    if (lead == 0) {
        return bytes.size();
    }
    --lead;
    const unsigned char first = byte(lead);
    const std::size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return bytes.size() - lead < needed ? lead : bytes.size();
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

std::optional<std::string> FileFeedText(const std::string& path, std::size_t limit) {
    bool cut = false;
    std::optional<std::string> bytes = ReadFeedFile(path, limit, &cut);
    if (!bytes) {
        return std::nullopt;
    }
    const bool rtf = HasRtfExtension(path);
    if (cut) {
        LogWarning("File feed \"%s\" is larger than %zu bytes: it is shown up to there only",
                   path.c_str(), limit);
        if (rtf) {
            CloseRtfGroups(*bytes);
        } else {
            bytes->resize(CompleteUtf8Length(*bytes));
            // A CR whose LF was cut off ends the last line, not one more.
            if (!bytes->empty() && bytes->back() == '\r') {
                bytes->pop_back();
            }
        }
    }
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
