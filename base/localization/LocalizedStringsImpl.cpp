/*
 * Keeps the loaded texts in a map behind a shared pointer. A load fills a private map from the
 * strings files and then swaps the pointer under the exclusive lock; a lookup copies the pointer
 * under the shared lock and searches without it. Loads take the load mutex first and the publish
 * lock second, and file reading happens while readers are free to continue.
 */
#include "base/localization/LocalizedStringsImpl.h"

#include <filesystem>
#include <utility>

#include "common/HostExecutable.h"
#include "base/logging/Log.h"

namespace zel {
namespace {

constexpr std::size_t kMaxLanguageCodeLength = 64;
constexpr char kEnglish[] = "en";

// The language must have been checked before it gets here, because normalising resolves ".." in
// the text of the path and could lead out of the folder.
std::string StringsFilePath(const std::string& resourcesFolder, const std::string& language) {
    const std::filesystem::path path = std::filesystem::path(resourcesFolder) / "Localizations" /
                                       (language + ".lproj") / "Quorvane.strings";
    return path.lexically_normal().string();
}

}  // namespace

bool IsPlainLanguageCode(std::string_view language) {
    if (language.empty() || language.size() > kMaxLanguageCodeLength) {
        return false;
    }
    // Explicit ASCII ranges keep the answer independent of the locale. "pt-BR" passes; "../x"
    // fails at its first dot.
    for (char c : language) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// Starting with an empty map rather than a null pointer lets every method use strings_ without a
// null check.
LocalizedStringsImpl::LocalizedStringsImpl() : strings_(std::make_shared<const StringsMap>()) {}

LocalizedStringsImpl::~LocalizedStringsImpl() = default;

bool LocalizedStringsImpl::LoadLanguage(const std::string& resourcesFolder,
                                        const std::string& language) {
    // Held to the end, so the emptiness found below still holds when the new map is published.
    // Otherwise two threads could both find nothing loaded and the second would replace the first
    // one's set.
    std::lock_guard loading(loadMutex_);
    {
        std::shared_lock reading(publishLock_);
        if (!strings_->empty()) {
            return false;
        }
    }
    // Built aside and published whole, so readers see English and the language together.
    auto strings = std::make_shared<StringsMap>();
    // English goes in first so that the language file replaces the keys it has and leaves English
    // for the rest.
    const bool englishRead = ReadStringsFile(StringsFilePath(resourcesFolder, kEnglish), *strings);
    bool result = englishRead;
    if (englishRead && language != kEnglish) {
        if (IsPlainLanguageCode(language)) {
            result = ReadStringsFile(StringsFilePath(resourcesFolder, language), *strings);
        } else {
            zel::LogError("Localized strings: refusing the language code \"%s\"", language.c_str());
            result = false;
        }
    }
    // A file that failed half way still leaves what it read, and that fixes the set.
    if (!strings->empty()) {
        std::unique_lock publishing(publishLock_);
        strings_ = std::move(strings);
    }
    return result;
}

bool LocalizedStringsImpl::LoadStrings(const std::string& path) {
    std::lock_guard loading(loadMutex_);
    std::shared_ptr<StringsMap> strings;
    {
        std::shared_lock reading(publishLock_);
        // Readers may hold the current map, so the additions go into a copy.
        strings = std::make_shared<StringsMap>(*strings_);
    }
    const bool read = ReadStringsFile(path, *strings);
    std::unique_lock publishing(publishLock_);
    // Published even after a failed read, so entries read before the error take effect. A reader
    // still holding the old map keeps it alive until it finishes.
    strings_ = std::move(strings);
    return read;
}

std::string LocalizedStringsImpl::GetString(std::string_view key) const {
    std::shared_ptr<const StringsMap> strings;
    {
        std::shared_lock reading(publishLock_);
        strings = strings_;
    }
    const auto found = strings->find(key);
    if (found != strings->end()) {
        return found->second;
    }
    // A string_view need not end in a zero byte, which "%s" relies on.
    const std::string text(key);
    if (strings->empty()) {
        zel::LogError("Localized strings have not been loaded yet");
    } else {
        zel::LogError("Localized string \"%s\" is not in the strings file", text.c_str());
    }
    return text;
}

std::string HostResourcesFolder() {
    const std::string host = common::GetHostExecutablePath();
    const std::size_t slash = host.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // "/opt/app/bin/host" gives "/opt/app/bin/resources"; keeping the slash also makes "/host"
    // give "/resources".
    return host.substr(0, slash + 1) + "resources";
}

LocalizedStringsImpl& GetLocalizedStrings() {
    static LocalizedStringsImpl* const strings = new LocalizedStringsImpl();
    return *strings;
}

}  // namespace zel
