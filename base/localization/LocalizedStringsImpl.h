#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/localization/StringsFile.h"

namespace zel {

// The texts the engine itself puts on screen, looked up by key in the strings file of the
// user's language: "<resources>/Localizations/<language>.lproj/Quorvane.strings", with English
// underneath. Loaded once per process; lookups may run on any thread while the load is under
// way and see either nothing or the complete set, never a half-read one.
class LocalizedStringsImpl {
public:
    LocalizedStringsImpl();
    ~LocalizedStringsImpl();
    LocalizedStringsImpl(const LocalizedStringsImpl&) = delete;
    LocalizedStringsImpl& operator=(const LocalizedStringsImpl&) = delete;

    // Loads English and then `language` on top, unless strings are loaded already (false). False
    // when English does not load (nothing changes, a later call tries again), when the language
    // file does not load (English stays in effect for the process) and when the language code
    // is not a plain code of letters, digits, '-' and '_' (English only).
    bool LoadLanguage(const std::string& resourcesFolder, const std::string& language);

    // Reads one strings file on top of what is loaded; see ReadStringsFile.
    bool LoadStrings(const std::string& path);

    // The text for `key`, or the key itself (logged) when there is none.
    std::string GetString(std::string_view key) const;

private:
    // Serialises loads; readers never take it.
    std::mutex loadMutex_;
    // Guards only the pointer: a loaded map is never changed, a load publishes a new one.
    mutable std::shared_mutex publishLock_;
    std::shared_ptr<const StringsMap> strings_;
};

// Whether `language` may become part of a path: 1 to 64 of letters, digits, '-' and '_'.
bool IsPlainLanguageCode(std::string_view language);

// "<folder of the host executable>/resources"; empty when the executable cannot be found.
std::string HostResourcesFolder();

// The process's strings, made on first use and never destroyed, so that threads still reading
// while the library unloads find them intact.
LocalizedStringsImpl& GetLocalizedStrings();

}  // namespace zel
