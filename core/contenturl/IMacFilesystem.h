#pragma once

#include <string>

#include "core/contenturl/IGenericFilesystem.h"

namespace zel::url {

// What the POSIX rule set needs beyond existence: named volumes and the home folder.
class IMacFilesystem : public IGenericFilesystem {
public:
    // Where the volume with this name is mounted; empty when no such volume is mounted.
    virtual std::string VolumePathForName(const std::string& name) = 0;
    // `path` with the user's home folder in place of a leading "~"; unchanged otherwise.
    virtual std::string ExpandUserHome(const std::string& path) = 0;
};

}  // namespace zel::url
