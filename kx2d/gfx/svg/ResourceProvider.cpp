/*
 * Turns resource names into bytes, either from files under one root folder or from data: URIs
 * carried in the name itself. The proxy decodes data: names and passes other names to its inner
 * provider. The folder provider checks names as text first, then resolves the path and compares it
 * with the root, which was resolved once at creation. Failures come back as null.
 */
#include "kx2d/gfx/svg/ResourceProvider.h"

#include <climits>
#include <cstdlib>

#include "common/HexDigit.h"
#include "kx2d/gfx/codec/Stream.h"

namespace kxgfx {

namespace {

// An empty result means failure, which includes a path that does not exist.
std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// A relative name made only of ordinary components: not empty, no NUL, not absolute, no ".."
// component. Empty and "." components are harmless.
bool IsSafeRelative(const std::string& name) {
    // A NUL would end the string early at c_str(), so the path opened would differ from the one
    // checked.
    if (name.find('\0') != std::string::npos || (!name.empty() && name[0] == '/')) {
        return false;
    }
    size_t start = 0;
    // The bound is inclusive so that the part after the last slash is examined too: for "a/.." the
    // second round starts at 2 and finds "..".
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Takes the standard and the URL-safe alphabets alike; -1 marks any other character, '=' included.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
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
    if (resourceName.empty() || !IsSafeRelative(resourcePath) || !IsSafeRelative(resourceName)) {
        return nullptr;
    }
    std::string candidate = root_;
    if (!resourcePath.empty()) {
        candidate += "/" + resourcePath;
    }
    candidate += "/" + resourceName;
    // Links are resolved first, so a link inside the folder that points out is caught here.
    const std::string real = RealPath(candidate);
    // The closing slash keeps siblings out: with root "/res", "/res-old/a" does not match "/res/".
    // Root "/" already ends in one, and "//" would match no resolved path.
    const std::string prefix = root_ == "/" ? root_ : root_ + "/";
    if (real.empty() || real.compare(0, prefix.size(), prefix) != 0) {
        return nullptr;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!ReadFileFully(real, bytes.get(), kMaxBytes)) {
        return nullptr;
    }
    return bytes;
}

// `inner` may be null; names that are not data: URIs then load as null.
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

// On failure `out` is left empty, but `mediaType` may already have been written.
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
    // The size test comes first because the unsigned subtraction would wrap on a shorter string.
    if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
        base64 = true;
        meta.resize(meta.size() - 7);
    }
    *mediaType = meta.substr(0, meta.find(';'));
    const std::string payload = uri.substr(comma + 1);
    if (!base64) {
        for (size_t i = 0; i < payload.size(); ++i) {
            // "%41" becomes 4 * 16 + 1 = 65; a '%' without two hex digits after it is kept
            // literally.
            if (payload[i] == '%' && i + 2 < payload.size() &&
                common::HexDigitValue(payload[i + 1]) >= 0 &&
                common::HexDigitValue(payload[i + 2]) >= 0) {
                out->push_back(uint8_t(common::HexDigitValue(payload[i + 1]) * 16 +
                                       common::HexDigitValue(payload[i + 2])));
                i += 2;
            } else {
                out->push_back(uint8_t(payload[i]));
            }
        }
        return true;
    }
    // `bits` counts the low bits of `acc` not yet written. "TW" gives 19 and 22, so acc = 1238
    // with 12 bits; 1238 >> 4 = 77 is written and 4 bits remain.
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (unsigned char c : payload) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        }
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = Base64Value(c);
        // Once '=' has been seen, only whitespace and further '=' may follow.
        if (v < 0 || padding) {
            out->clear();
            return false;
        }
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(uint8_t(acc >> bits));
        }
    }
    return true;
}

}  // namespace kxgfx
