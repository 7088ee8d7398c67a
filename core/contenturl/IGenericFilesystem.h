#pragma once

#include <string>

namespace zel::url {

// The one question every rule set asks of the file system. Paths are UTF-8.
class IGenericFilesystem {
public:
    virtual ~IGenericFilesystem() = default;

    // Whether a file or folder exists at `path`, following symbolic links. "Not there" in all
    // its forms (missing file or folder, a file where a folder was expected, an over-long or
    // invalid name) is false; any other failure, such as a folder the process may not search,
    // throws std::filesystem::filesystem_error naming "exists".
    virtual bool Exists(const std::string& path) = 0;
};

}  // namespace zel::url
