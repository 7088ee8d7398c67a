#include "kxgfx/svg/ResourceProvider.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/Base64.h"
#include "common/ConfinedPath.h"
#include "common/PercentDecode.h"

namespace kxgfx {

namespace {

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Names come from documents, not from URLs: a '%' in them is a plain character, and is escaped
// for the decoding that OpenConfined does.
std::string EscapePercent(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == '%') {
            out += "%25";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The whole file behind `fd`; false when reading fails or it holds more than maxBytes.
bool ReadAll(int fd, std::vector<uint8_t>* out, size_t maxBytes) {
    out->clear();
    uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (out->size() + static_cast<size_t>(n) > maxBytes) {
            return false;
        }
        out->insert(out->end(), buffer, buffer + n);
    }
}

}  // namespace

std::shared_ptr<FileResourceProvider> FileResourceProvider::Make(const std::string& rootFolder) {
    std::string real = RealPath(rootFolder);
    if (real.empty()) {
        return nullptr;
    }
    if (real.size() > 1 && real.back() == '/') {
        real.pop_back();
    }
    return std::shared_ptr<FileResourceProvider>(new FileResourceProvider(real));
}

ResourceBytes FileResourceProvider::load(const std::string& resourcePath,
                                         const std::string& resourceName) const {
    if (resourceName.empty()) {
        return nullptr;
    }
    // Absolute names, ".." components and links that lead out of the root are all refused by
    // the one confined opener, which also reads the file it checked (no window to swap it).
    const std::string request =
        resourcePath.empty() ? resourceName : resourcePath + "/" + resourceName;
    const zel::ConfinedFile file = zel::OpenConfined(
        root_, EscapePercent(request), zel::ConfinedOpenOptions{.followAbsoluteLinksInside = true});
    if (!file || file.isDirectory) {
        return nullptr;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!ReadAll(file.fd, bytes.get(), kMaxBytes)) {
        return nullptr;
    }
    return bytes;
}

std::shared_ptr<DataUriResourceProxy> DataUriResourceProxy::Make(ResourceProviderPtr inner) {
    return std::shared_ptr<DataUriResourceProxy>(new DataUriResourceProxy(std::move(inner)));
}

ResourceBytes DataUriResourceProxy::load(const std::string& resourcePath,
                                         const std::string& resourceName) const {
    if (resourceName.compare(0, 5, "data:") == 0) {
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        std::string type;
        if (!DecodeDataUri(resourceName, bytes.get(), &type)) {
            return nullptr;
        }
        return bytes;
    }
    return inner_ ? inner_->load(resourcePath, resourceName) : nullptr;
}

bool DecodeDataUri(const std::string& uri, std::vector<uint8_t>* out, std::string* mediaType) {
    out->clear();
    if (uri.compare(0, 5, "data:") != 0) {
        return false;
    }
    const size_t comma = uri.find(',', 5);
    if (comma == std::string::npos) {
        return false;
    }
    std::string meta = uri.substr(5, comma - 5);
    bool base64 = false;
    if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
        base64 = true;
        meta.resize(meta.size() - 7);
    }
    *mediaType = meta.substr(0, meta.find(';'));
    const std::string_view payload = std::string_view(uri).substr(comma + 1);
    // Data URIs keep '+' and a stray '%' as they are, and may wrap Base64 in lines and write it
    // with the URL-safe alphabet.
    const std::optional<std::string> bytes =
        base64 ? common::DecodeBase64(
                     payload, common::Base64Rules{.skipWhitespace = true, .acceptUrlSafe = true})
               : common::PercentDecode(payload, common::PercentRules{.keepBadEscapes = true});
    if (!bytes) {
        return false;
    }
    out->assign(bytes->begin(), bytes->end());
    return true;
}

}  // namespace kxgfx
