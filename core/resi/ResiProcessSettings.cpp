/*
 * Builds the encoder's environment in layers inside one map: built-in values first, then the
 * settings file over them, then a check of the resulting port. The order matters, because a later
 * write to a name replaces the earlier one and the port can be judged only after the file has been
 * applied. Environment() then flattens the map into the texts a process start takes.
 */
#include "core/resi/ResiProcessSettings.h"

#include <charconv>

#include "common/SettingsFile.h"
#include "base/logging/Log.h"

namespace zel::resi {

namespace {

// The dynamic loader's variables would load code of the file's choosing into the child before
// its own code runs; every other variable is the program's business.
bool IsLoaderVariable(const std::string& name) { return name.rfind("LD_", 0) == 0; }

}  // namespace

// The map holds each name once, so no variable is listed twice; the texts come out sorted by name.
std::vector<std::string> ProcessSettings::Environment() const {
    std::vector<std::string> environment;
    for (const auto& [name, value] : values) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

// "/opt/enc/app" gives "/opt/enc/../resi.config". A bare program name gives "../resi.config",
// relative to the working directory.
std::string SettingsFilePath(const std::string& location) {
    const size_t separator = location.find_last_of("/\\");
    const std::string folder =
        separator == std::string::npos ? std::string() : location.substr(0, separator + 1);
    return folder + "../resi.config";
}

ProcessSettings BuildProcessSettings(const std::string& location, const std::string& token,
                                     const std::string& clientVersion) {
    ProcessSettings settings;
    settings.values["HTTP_PORT"] = std::to_string(kDefaultPort);
    settings.values["CENTRAL_TOKEN"] = token;
    settings.values["CLIENT_VERSION"] = clientVersion;

    std::map<std::string, std::string> file;
    common::ReadSettingsFile(SettingsFilePath(location), file);
    for (auto& [name, value] : file) {
        if (IsLoaderVariable(name)) {
            // The name only: a value may be a secret.
            LogWarning("[Resi] %s: \"%s\"", "resi.config setting ignored", name.c_str());
            continue;
        }
        settings.values[name] = std::move(value);
    }

    const std::string& port = settings.values["HTTP_PORT"];
    unsigned number = 0;
    // The whole text must be digits: "8080x" stops early, while an empty text or " 8080" fails at
    // once. 0 and 70000 parse but fall outside the range.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error == std::errc() && end == port.data() + port.size() && number >= 1 &&
        number <= 65535) {
        settings.port = static_cast<uint16_t>(number);
    } else {
        LogWarning("[Resi] %s", "resi.config HTTP_PORT is not a port number; the default is used");
        // `settings.port` still holds the default, so only the text is put back; the child and the
        // controller must agree on one port.
        settings.values["HTTP_PORT"] = std::to_string(kDefaultPort);
    }
    return settings;
}

}  // namespace zel::resi
