#pragma once

#include <string>

#include "url.pb.h"

namespace rendering {

// Turns a document URL into the path of a local file or folder that exists.
class IURLResolver {
public:
    virtual ~IURLResolver() = default;

    // True with the UTF-8 path in *out when the URL names an existing local file or folder;
    // otherwise false and *out unchanged.
    virtual bool Resolve(const kx::data::URL& url, std::string* out) = 0;
};

}  // namespace rendering
