#pragma once

// The environment the encoder program is started with.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zel::resi {

inline constexpr uint16_t kDefaultPort = 27251;

struct ProcessSettings {
    std::map<std::string, std::string> values;
    // The HTTP_PORT the program was given: the one port its local API is reached on.
    uint16_t port = kDefaultPort;

    // "NAME=value" texts for the child's environment.
    std::vector<std::string> Environment() const;
};

// HTTP_PORT, CENTRAL_TOKEN and CLIENT_VERSION, then "resi.config" in the folder above the
// program's folder, which may change those and add any variable except the dynamic loader's (LD_*,
// which would run code of the file's choosing inside the child). A port that is not a number from
// 1 to 65535 keeps the default.
ProcessSettings BuildProcessSettings(const std::string& location, const std::string& token,
                                     const std::string& clientVersion);
// The path of the settings file for a program location.
std::string SettingsFilePath(const std::string& location);

}  // namespace zel::resi
