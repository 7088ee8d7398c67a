#pragma once

#include <filesystem>
#include <string>


struct ZelResiEncoderProfile;

namespace zel {

// The streaming controller as the trigger engine and the exports reach it.
class IResiController {
public:
    virtual ~IResiController() = default;

    virtual void SetProcessLocation(const std::string& path) = 0;
    // The token is a secret: it is kept, never logged.
    virtual void SetAccessToken(const std::string& token) = 0;
    virtual void StartStream(const std::string& first, const std::string& second,
                             const std::string& third, const std::string& fourth) = 0;
    virtual void StopStream() = 0;
    // The stored encoder profile with this id, or an empty record; its texts point into the
    // controller's list and are read at once, never kept.
    virtual ZelResiEncoderProfile FindEncoderProfile(const std::string& id) const = 0;
};

// Where the streaming program and the capture action keep their working files.
inline std::filesystem::path ResiWorkingFolder() {
    return std::filesystem::temp_directory_path() / "Kexora" / "Quorvane" / "Resi";
}

}  // namespace zel
