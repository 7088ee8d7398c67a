#include "core/analytics/AnalyticsRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "common/HostExecutable.h"
#include "common/SettingsFile.h"
#include "common/TextUtils.h"

namespace zel::analytics {

namespace {

constexpr const char* kCachedEventsName = "/cached_events.txt";
constexpr const char* kCacheResetsName = "/cache_resets.txt";
// The collector's token travels in this header value; it is a setting with this default.
constexpr const char* kDefaultAuthorization = "Splunk 5b6c7d8e-1f2a-4b3c-9d4e-a5f6b7c8d9e0";
constexpr const char* kCollectorPath = "/services/collector/raw";
constexpr const char* kSettingsFileName = "analytics.config";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

using common::IsValidUtf8;

bool IsWhiteSpaceAt(std::string_view s, size_t i, size_t& length) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        length = 1;
        return true;
    }
    const char* cursor = s.data() + i;
    const common::DecodedCodePoint decoded =
        common::DecodeUtf8CodePoint(cursor, s.data() + s.size());
    const auto n = static_cast<size_t>(cursor - (s.data() + i));
    if (!decoded.ok || n < 2) {
        return false;
    }
    const auto cp = static_cast<uint32_t>(decoded.codePoint);
    // Unicode White_Space beyond ASCII.
    const bool white = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                       cp == 0x3000;
    length = n;
    return white;
}

std::string_view TrimWhiteSpace(std::string_view s) {
    size_t begin = 0;
    size_t length = 0;
    while (begin < s.size() && IsWhiteSpaceAt(s, begin, length)) {
        begin += length;
    }
    size_t end = s.size();
    // Walk back to the start of each trailing sequence.
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && IsContinuation(static_cast<unsigned char>(s[start]))) {
            --start;
        }
        if (!IsWhiteSpaceAt(s, start, length) || start + length != end) {
            break;
        }
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return false;
    }
    text = buffer.str();
    return true;
}

bool ReadResetCount(const std::string& path, int32_t& count) {
    std::string text;
    if (!ReadWholeFile(path, text) || !IsValidUtf8(text)) {
        return false;
    }
    return ParseResetCount(text, count);
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

bool FileSize(const std::string& path, uint64_t& size) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

// Reads the cache as UTF-8 lines (a CR before the LF dropped). A line that is not UTF-8, and a
// last line without its line feed (an append cut short by a crash), are skipped: one damaged
// record must not keep every other cached event from ever being sent. False only when the cache
// cannot be read.
bool ReadCachedEvents(const std::string& path, std::vector<std::string>& lines, bool& exists) {
    std::string text;
    exists = ReadWholeFile(path, text);
    if (!exists) {
        return false;
    }
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (IsValidUtf8(line)) {
            lines.emplace_back(line);
        }
    }
    return true;
}

// Appends `record` whole or not at all: a write cut short (a full disk, a file size limit)
// is cut back off, so the next record never starts in the middle of a broken one.
bool AppendRecord(const std::string& path, const std::string& record) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    std::string bytes;
    bytes.reserve(record.size() + 2);
    char last = '\n';
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) != 1) {
        last = '\n';
    }
    if (last != '\n') {
        bytes += '\n';  // an earlier run died mid-record: end that line before this one
    }
    bytes += record;
    bytes += '\n';
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            [[maybe_unused]] const int ignored = ::ftruncate(fd, info.st_size);
            ::close(fd);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

}  // namespace

bool IsSafeHeaderValue(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool ParseResetCount(std::string_view text, int32_t& count) {
    const std::string_view t = TrimWhiteSpace(text);
    if (t.empty()) {
        return false;
    }
    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) {
        return false;
    }
    int64_t value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return false;
        }
        value = value * 10 + (t[i] - '0');
        if (value > int64_t{2147483648}) {
            return false;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > 2147483647 || value < -2147483648LL) {
        return false;
    }
    count = static_cast<int32_t>(value);
    return true;
}

namespace {

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// A host name only: anything that could turn into another scheme, a user or a path is refused.
bool IsPlainHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), IsHostCharacter);
}

// "https://host[:port]", or "http://127.0.0.1:port" / "http://localhost:port" for a collector on
// this machine (a relay, or a test's stand-in): plain HTTP never carries the token off the machine.
// Empty when the text is anything else.
std::string CollectorUrlFromOrigin(std::string_view origin) {
    bool https = false;
    if (origin.substr(0, 8) == "https://") {
        https = true;
        origin.remove_prefix(8);
    } else if (origin.substr(0, 7) == "http://") {
        origin.remove_prefix(7);
    } else {
        return {};
    }
    std::string_view host = origin;
    std::string_view port;
    if (const size_t colon = origin.find(':'); colon != std::string_view::npos) {
        host = origin.substr(0, colon);
        port = origin.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535) {
            return {};
        }
    }
    if (!IsPlainHost(host)) {
        return {};
    }
    if (!https && host != "127.0.0.1" && host != "localhost") {
        return {};
    }
    const std::string portText = !port.empty() ? std::string(port) : https ? "443" : "80";
    return std::string(https ? "https://" : "http://") + std::string(host) + ":" + portText +
           kCollectorPath;
}

}  // namespace

CollectorSettings LoadCollectorSettings() {
    std::map<std::string, std::string> settings;
    settings["AnalyticsCollectorHost"] = "";
    settings["AnalyticsCollectorUrl"] = "";
    settings["AnalyticsAuthorization"] = kDefaultAuthorization;
    const std::string exe = common::GetHostExecutablePath();
    const size_t slash = exe.find_last_of('/');
    if (slash != std::string::npos) {
        common::ReadSettingsFile(exe.substr(0, slash + 1) + kSettingsFileName, settings);
    }
    if (const char* host = std::getenv("ZEL_ANALYTICS_COLLECTOR_HOST")) {
        settings["AnalyticsCollectorHost"] = host;
    }
    if (const char* url = std::getenv("ZEL_ANALYTICS_COLLECTOR_URL")) {
        settings["AnalyticsCollectorUrl"] = url;
    }
    if (const char* value = std::getenv("ZEL_ANALYTICS_AUTHORIZATION")) {
        settings["AnalyticsAuthorization"] = value;
    }
    CollectorSettings out;
    out.authorization = settings["AnalyticsAuthorization"];
    if (!settings["AnalyticsCollectorUrl"].empty()) {
        // Given but refused, it sends nothing rather than falling back to another collector.
        out.url = CollectorUrlFromOrigin(settings["AnalyticsCollectorUrl"]);
        return out;
    }
    const std::string& host = settings["AnalyticsCollectorHost"];
    if (IsPlainHost(host)) {
        out.url = "https://" + host + ":443" + kCollectorPath;
    }
    return out;
}

Recorder::Recorder(std::string folder, uint64_t maxCacheBytes, std::string authorization,
                   ResetCallback onReset, RecorderOptions options)
    : authorization_(std::move(authorization)),
      cachedEventsPath_(folder + kCachedEventsName),
      cacheResetsPath_(folder + kCacheResetsName),
      onReset_(onReset),
      maxCacheBytes_(maxCacheBytes),
      options_(std::move(options)) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
    }

    std::vector<std::string> lines;
    bool exists = false;
    if (ReadCachedEvents(cachedEventsPath_, lines, exists)) {
        // One record per line: the collector's raw endpoint splits records at line feeds, so
        // joining them end to end would fuse every cached event into one broken record.
        std::string body;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                body += '\n';
            }
            body += lines[i];
        }
        if (Upload(body) && std::remove(cachedEventsPath_.c_str()) == 0) {
            int32_t count = 0;
            // A host may hand the exported creation no callback: the count is dropped then.
            if (onReset_ != nullptr && ReadResetCount(cacheResetsPath_, count)) {
                for (int32_t i = 0; i < count; ++i) {
                    onReset_();
                }
            }
            std::remove(cacheResetsPath_.c_str());
        }
    }
    EnforceCacheLimit();
}

void Recorder::Record(const std::string& event) {
    if (Upload(event)) {
        return;
    }
    Keep(event);
}

void Recorder::Keep(const std::string& event) {
    if (!AppendRecord(cachedEventsPath_, event)) {
        return;
    }
    EnforceCacheLimit();
}

bool Recorder::Upload(const std::string& body) const {
    if (!IsSafeHeaderValue(authorization_)) {
        return false;
    }
    if (options_.post) {
        return options_.post(authorization_, body);
    }
    if (options_.collectorUrl.empty()) {
        return false;
    }
    return PostToCollector(options_.collectorUrl, authorization_, body, options_.timeout,
                           options_.cancel);
}

void Recorder::EnforceCacheLimit() const {
    uint64_t size = 0;
    if (!FileSize(cachedEventsPath_, size) || size <= maxCacheBytes_) {
        return;
    }
    if (std::remove(cachedEventsPath_.c_str()) != 0) {
        return;
    }
    uint64_t ignored = 0;
    if (!FileSize(cacheResetsPath_, ignored)) {
        WriteWholeFile(cacheResetsPath_, "1");
        return;
    }
    int32_t count = 0;
    if (!ReadResetCount(cacheResetsPath_, count) || count == INT32_MAX) {
        return;
    }
    WriteWholeFile(cacheResetsPath_, std::to_string(count + 1));
}

}  // namespace zel::analytics
