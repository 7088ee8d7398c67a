#pragma once

#include <string>

#include "url.pb.h"

namespace rendering {

// Turns a document URL into the path of a local file or folder that exists. The render bridge
// calls it while it prerolls media and slides and starts recordings; the layers above it
// implement it (the content URL rules, an operation's client channel), and the composition root
// hands the bridge the one its slides use.
class IURLResolver {
public:
    virtual ~IURLResolver() = default;

    // True with the UTF-8 path in *out when the URL names an existing local file or folder;
    // otherwise false and *out unchanged.
    virtual bool Resolve(const kx::data::URL& url, std::string* out) = 0;
};

}  // namespace rendering
